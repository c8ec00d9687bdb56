/*
 * Reads a phone number by looking up its leading digits in a rule table built into the program.
 * The text is first stripped of separators into a small buffer; then growing prefixes of that
 * buffer, each paired with the total length, are looked up in a hash map. The map is built from
 * the table text on first use and is constant afterwards, so concurrent callers share it without a
 * lock.
 */
#include "export/cn_numbers.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace nalvex {

namespace {

constexpr std::string_view kTable =
#include "cn_numbers.inc"
    ;

// Counts a leading '+'. It must stay below 32, the room Key leaves for a length.
constexpr std::size_t kMaxWritten = 20;

// A digit or '+' as one of eleven values.
std::uint64_t Code(char c) { return c == '+' ? 10 : static_cast<std::uint64_t>(c - '0'); }

// The key of a prefix of prefixLength characters (value: their codes in base
// eleven) in numbers of length characters.
std::uint64_t Key(std::uint64_t value, std::size_t prefixLength, std::size_t length) {
  // Both lengths must be below 32 so that neither spills into its neighbour. The prefix length
  // keeps "0" and "00" apart, whose values are both 0.
  return (value * 32 + prefixLength) * 32 + length;
}

struct Rules {
  std::unordered_map<std::uint64_t, bool> mobileByKey;  // true: mobile, false: landline
  std::size_t longestPrefix = 0;
};

const Rules& TheRules() {
  static const Rules rules = [] {
    Rules r;
    std::size_t at = 0;
    while (at < kTable.size()) {
      std::size_t end = kTable.find('\n', at);
      if (end == std::string_view::npos) end = kTable.size();
      const std::string_view line = kTable.substr(at, end - at);
      at = end + 1;
      if (line.empty() || line[0] == '#') continue;
      // PREFIX FROM TO LENGTH KIND
      const std::size_t space = line.find(' ');
      const std::string_view prefix = line.substr(0, space);
      const char from = line[space + 1], to = line[space + 3];
      const std::size_t length = static_cast<std::size_t>(std::stoi(std::string(line.substr(space + 5))));
      const bool mobile = line.back() == 'M';
      std::uint64_t value = 0;
      for (char c : prefix) value = value * 11 + Code(c);
      // A range becomes one entry per last digit: prefix 057 with 1 to 3 gives 0571, 0572 and
      // 0573.
      for (char d = from; d <= to; ++d) r.mobileByKey[Key(value * 11 + Code(d), prefix.size() + 1, length)] = mobile;
      r.longestPrefix = std::max(r.longestPrefix, prefix.size() + 1);
    }
    return r;
  }();
  return rules;
}

}  // namespace

std::optional<CnNumber> ReadCnNumber(std::string_view text) {
  char written[kMaxWritten];
  std::size_t n = 0;
  int open = 0, closed = 0;
  // Blanks and '-' leave this unchanged, so "( )" is refused like "()", and a blank after the
  // final digit does no harm.
  char last = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      if (n == kMaxWritten) return std::nullopt;
      written[n++] = c;
      last = c;
    } else if (c == ' ' || c == '-') {
      if (c == '-' && n == 0) return std::nullopt;
    } else if (c == '+' && n == 0 && open == 0) {
      written[n++] = c;
      last = c;
    } else if (c == '(' && open == 0 && (n == 0 || (n == 3 && written[0] == '+'))) {
      open = 1;
      last = c;
    } else if (c == ')' && open == 1 && closed == 0 && n > 0 && last != '(') {
      closed = 1;
      last = c;
    } else {
      return std::nullopt;
    }
  }
  if (n == 0 || last < '0' || last > '9' || open != closed) return std::nullopt;
  const Rules& rules = TheRules();
  std::uint64_t value = 0;
  for (std::size_t k = 1; k <= n && k <= rules.longestPrefix; ++k) {
    value = value * 11 + Code(written[k - 1]);
    const auto it = rules.mobileByKey.find(Key(value, k, n));
    if (it == rules.mobileByKey.end()) continue;
    // Country code first, then one trunk 0: "+86057188886666" and "057188886666" both leave
    // "57188886666".
    std::string_view national(written, n);
    if (national.substr(0, 3) == "+86")
      national.remove_prefix(3);
    else if (national.substr(0, 2) == "86")
      national.remove_prefix(2);
    if (!national.empty() && national[0] == '0') national.remove_prefix(1);
    CnNumber number;
    number.e164.reserve(3 + national.size());
    number.e164 = "+86";
    number.e164 += national;
    number.mobile = it->second;
    return number;
  }
  return std::nullopt;
}

}  // namespace nalvex
