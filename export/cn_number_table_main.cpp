// Writes data/cn_numbers.txt: the mainland numbers the export reads by its
// own rules (export/cn_numbers.h), taken from libphonenumber's metadata by
// asking the library itself.
//
//   nalvex-cn-number-table > data/cn_numbers.txt
//
// A number as written is a string of digits (and a leading '+'), separators
// removed. For each shape (a root such as "0" for a landline written with
// its trunk prefix, "1" for a mobile, "86"/"+86" before either, and a
// landline without trunk prefix) and each total length, the digits after the
// root are explored as a tree: a prefix is sampled with 36 completions (every
// digit repeated, every digit followed by zeros, every digit after zeros,
// and six pseudo-random ones). When the library gives all of them the same
// verdict (valid, the same E.164 number as "+86" and the national digits,
// and the same kind: mobile or not), the prefix is written as a rule; when
// it finds them all invalid the prefix is left to the library; otherwise
// the next digit is explored, down to a depth beyond which the library
// decides. Sibling rules of one kind are merged into digit ranges. A
// check over random numbers in the table's ranges follows (on stderr).
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

// 'M' mobile, 'F' any other valid number, 'I' invalid, 'X' valid but not
// what the written digits say (a carrier prefix taken off, ...).
char Verdict(const std::string& written, std::size_t nationalFrom) {
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  PhoneNumber number;
  if (util.Parse(written, "CN", &number) != PhoneNumberUtil::NO_PARSING_ERROR || !util.IsValidNumber(number))
    return 'I';
  std::string e164;
  util.Format(number, PhoneNumberUtil::E164, &e164);
  if (e164 != "+86" + written.substr(nationalFrom)) return 'X';
  const auto type = util.GetNumberType(number);
  return (type == PhoneNumberUtil::MOBILE || type == PhoneNumberUtil::FIXED_LINE_OR_MOBILE) ? 'M' : 'F';
}

struct Shape {
  std::string root;          // as written
  std::size_t nationalFrom;  // where the national digits start in the written number
  int minLength, maxLength;  // of the written number
  int maxDepth;              // digits after the root explored at most
};

struct Rule {
  std::string prefix;  // without its last digit
  char from, to;       // the last digit's range
  int length;
  char kind;
};

std::mt19937_64 rng(20260101);
std::vector<Rule> rules;

char Sample(const std::string& prefix, int length, std::size_t nationalFrom) {
  const int rest = length - static_cast<int>(prefix.size());
  if (rest <= 0) return Verdict(prefix.substr(0, static_cast<std::size_t>(length)), nationalFrom);
  std::vector<std::string> fills;
  for (char d = '0'; d <= '9'; ++d) {
    fills.emplace_back(static_cast<std::size_t>(rest), d);
    std::string a(static_cast<std::size_t>(rest), '0');
    a[0] = d;
    fills.push_back(a);
    std::string b(static_cast<std::size_t>(rest), d);
    b[0] = '0';
    fills.push_back(b);
  }
  for (int k = 0; k < 6; ++k) {
    std::string r;
    for (int i = 0; i < rest; ++i) r += static_cast<char>('0' + rng() % 10);
    fills.push_back(r);
  }
  char seen = 0;
  for (const std::string& f : fills) {
    const char v = Verdict(prefix + f, nationalFrom);
    if (seen == 0) seen = v;
    if (v != seen) return '?';
  }
  return seen;
}

void Explore(const std::string& prefix, int length, const Shape& shape) {
  for (char d = '0'; d <= '9'; ++d) {
    const std::string next = prefix + d;
    const char v = Sample(next, length, shape.nationalFrom);
    if (v == 'M' || v == 'F') {
      if (!rules.empty()) {
        Rule& last = rules.back();
        if (last.prefix == prefix && last.length == length && last.kind == v && last.to + 1 == d) {
          last.to = d;
          continue;
        }
      }
      rules.push_back({prefix, d, d, length, v});
    } else if (v == '?' && static_cast<int>(next.size() - shape.root.size()) < shape.maxDepth &&
               static_cast<int>(next.size()) < length) {
      Explore(next, length, shape);
    }
  }
}

}  // namespace

int main() {
  const std::vector<Shape> shapes = {
      {"0", 1, 10, 12, 8},     // 0571-88886666, 010-12345678
      {"1", 0, 11, 11, 7},     // 13912345678
      {"860", 3, 12, 14, 8},   // 86-0571-88886666
      {"86", 2, 11, 13, 8},    // 86-571-88886666, 86-13912345678
      {"+860", 4, 13, 15, 8},  // +86 0571 88886666
      {"+86", 3, 12, 14, 8},   // +86 571 88886666, +86 139 1234 5678
  };
  for (const Shape& shape : shapes)
    for (int length = shape.minLength; length <= shape.maxLength; ++length) Explore(shape.root, length, shape);

  std::printf(
      "# Mainland numbers read without the phone library (export/cn_numbers.h).\n"
      "# Made by nalvex-cn-number-table from libphonenumber's metadata: each line\n"
      "# is a number as written (digits, a leading '+', separators removed) that\n"
      "# the library reads as a valid number of +86 with the written national\n"
      "# digits, for every number that starts with PREFIX and then a digit FROM\n"
      "# to TO and has LENGTH characters in all; KIND M is a mobile, F any other\n"
      "# number (a landline). Numbers no line covers go to the library.\n"
      "# PREFIX FROM TO LENGTH KIND\n");
  for (const Rule& r : rules) std::printf("%s %c %c %d %c\n", r.prefix.c_str(), r.from, r.to, r.length, r.kind);

  // The check: random numbers inside the rules, against the library.
  std::size_t checked = 0, wrong = 0;
  for (const Rule& r : rules) {
    const std::size_t from = r.prefix.rfind("+86", 0) == 0 ? 3 : r.prefix.rfind("86", 0) == 0 ? 2 : 0;
    for (int k = 0; k < 40; ++k) {
      std::string n = r.prefix + static_cast<char>(r.from + rng() % (r.to - r.from + 1));
      while (static_cast<int>(n.size()) < r.length) n += static_cast<char>('0' + rng() % 10);
      const std::size_t national = n[from] == '0' ? from + 1 : from;
      ++checked;
      if (Verdict(n, national) != r.kind) {
        ++wrong;
        std::fprintf(stderr, "differs: %s (%c)\n", n.c_str(), r.kind);
      }
    }
  }
  std::fprintf(stderr, "%zu rules; %zu random numbers checked, %zu differ\n", rules.size(), checked, wrong);
  return wrong == 0 ? 0 : 1;
}
