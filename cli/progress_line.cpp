#include "cli/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/console.h"

namespace nalvex::cli {

namespace {

// The code point at s[at] and its length (1 for a byte that starts no
// well-formed sequence, taken as one column).
std::uint32_t Next(std::string_view s, std::size_t at, std::size_t& length) {
  // Plain char may be signed; unsigned keeps sign extension out of the bit tests and shifts below.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(at);
  // 0 marks a continuation byte or one from 0xF8 up, neither of which can start a sequence.
  std::size_t n = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || at + n > s.size()) {
    length = 1;
    return 0xFFFD;
  }
  // Keeps the lead byte's payload bits: the mask is 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
  std::uint32_t cp = n == 1 ? lead : lead & (0xFF >> (n + 1));
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(at + i) & 0xC0) != 0x80) {
      // Only the lead is consumed, so the bytes after it are each tried again as a start of their
      // own.
      length = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b(at + i) & 0x3F);
  }
  length = n;
  return cp;
}

int Columns(std::uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
  if ((cp >= 0x0300 && cp <= 0x036F) || cp == 0x200B || (cp >= 0xFE00 && cp <= 0xFE0F)) return 0;
  const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) ||
                    (cp >= 0x3041 && cp <= 0x33FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
                    (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
                    (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                    (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                    (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
                    (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD);
  return wide ? 2 : 1;
}

std::string Joined(const std::vector<LineField>& fields) {
  std::string line;
  for (const LineField& f : fields) line += (line.empty() ? "" : " | ") + f.text;
  return line;
}

}  // namespace

int DisplayWidth(std::string_view utf8) {
  int width = 0;
  // Next sets length to at least 1 even for malformed input, so the walk moves on at every step.
  for (std::size_t at = 0, length = 0; at < utf8.size(); at += length) width += Columns(Next(utf8, at, length));
  return width;
}

// Text that fits is returned unchanged; otherwise one column is kept for the "…". With 5 columns,
// three wide characters (6 columns) become two and the ellipsis: 4 + 1 = 5. A wide character that
// would straddle the edge is left out, so the result can be a column short.
std::string FitWidth(std::string_view utf8, int columns) {
  if (DisplayWidth(utf8) <= columns) return std::string(utf8);
  if (columns <= 0) return {};
  std::string out;
  int width = 0;
  for (std::size_t at = 0, length = 0; at < utf8.size(); at += length) {
    const int w = Columns(Next(utf8, at, length));
    if (width + w > columns - 1) break;  // room for the ellipsis (one column)
    out.append(utf8.substr(at, length));
    width += w;
  }
  return out + "…";
}

std::string FitFields(std::vector<LineField> fields, int columns) {
  // Each field keeps its place, so that the line reads the same way however
  // much of it is shown.
  struct Placed {
    LineField field;
    std::size_t place;
  };
  std::vector<Placed> shown, dropped;
  for (std::size_t i = 0; i < fields.size(); ++i) shown.push_back({std::move(fields[i]), i});
  // Rebuilt from shown on every call, so each measurement sees the fields as they stand at that
  // moment.
  auto line = [&] {
    std::vector<LineField> in;
    for (const Placed& p : shown) in.push_back(p.field);
    return Joined(in);
  };
  while (DisplayWidth(line()) > columns && !shown.empty()) {
    // The field of the highest rank (the last of them): shortened if it can
    // be, else dropped; the last field standing is cut instead.
    auto worst = shown.begin();
    for (auto it = shown.begin(); it != shown.end(); ++it)
      if (it->field.rank >= worst->field.rank) worst = it;
    // Clearing shorterText means a field is shortened once at most, so every round shortens, drops
    // or breaks and the loop ends.
    if (!worst->field.shorterText.empty()) {
      worst->field.text = std::move(worst->field.shorterText);
      worst->field.shorterText.clear();
    } else if (shown.size() > 1) {
      dropped.push_back(std::move(*worst));
      shown.erase(worst);
    } else {
      break;
    }
  }
  // A field dropped before another was shortened may fit again: the most
  // important first, each in its place.
  std::stable_sort(dropped.begin(), dropped.end(),
                   [](const Placed& a, const Placed& b) { return a.field.rank < b.field.rank; });
  // With 27 columns, take A (10 wide, rank 0), B (20, or 5 shortened, rank 1) and C (6, rank 2).
  // All three need 42; C is dropped (33), B is shortened (18), and C then fits again at 18 + 3 + 6
  // = 27. A field that still does not fit is taken out, and the less important ones after it are
  // tried all the same.
  for (Placed& p : dropped) {
    auto at = std::find_if(shown.begin(), shown.end(), [&](const Placed& s) { return s.place > p.place; });
    at = shown.insert(at, p);
    if (DisplayWidth(line()) > columns) shown.erase(at);
  }
  return FitWidth(line(), columns);
}

int TerminalColumns(std::FILE* stream) {
  if (const int columns = platform::TerminalColumns(stream); columns > 0) return columns;
  if (const char* env = std::getenv("COLUMNS")) {
    const int n = std::atoi(env);
    if (n > 0) return n;
  }
  return 80;
}

double TimeLeft(const JobProgress& p, double entriesPerSecond) {
  if (entriesPerSecond <= 0) return -1;
  // Every company found so far, whatever became of it: the basis for the averages below.
  const std::int64_t queued = p.entriesQueued + p.entriesClaimed + p.entriesHarvested + p.entriesFailed +
                              p.entriesDuplicate + p.entriesKnown;
  const double waiting = static_cast<double>(p.entriesQueued + p.entriesClaimed);
  // Companies a page holds, from the pages walked (none walked: unknown).
  if (p.pagesDone <= 0) return -1;
  const double perPage = static_cast<double>(queued) / static_cast<double>(p.pagesDone);
  const double promised = static_cast<double>(std::max<std::int64_t>(0, p.pagesPromised - p.pagesDone)) * perPage;
  double unknown = 0;
  const std::int32_t uncounted = p.searchesTotal - p.searchesCounted;
  if (uncounted > 0) {
    if (p.searchesCounted <= 0) return -1;
    // Uncounted searches are taken to be as large as the counted ones on average. With 200
    // companies from 10 pages, 15 pages promised and 2 of 4 searches counted: promised is 5 * 20 =
    // 100 and unknown 2 * 300 / 2 = 300. With 50 waiting at 2 a second, that leaves 450 / 2 = 225
    // s.
    unknown = uncounted * (static_cast<double>(queued) + promised) / p.searchesCounted;
  }
  return (waiting + promised + unknown) / entriesPerSecond;
}

double TimeLeftSmoother::Next(double estimate, double now) {
  if (estimate < 0) {
    finish_ = -1;
    return -1;
  }
  const double target = now + estimate;
  if (finish_ < 0) {
    finish_ = target;
  } else {
    // An exponential follow in real time: the same lag whatever the ticks.
    constexpr double kLagSeconds = 20;
    const double weight = 1 - std::exp(-std::max(0.0, now - last_) / kLagSeconds);
    finish_ += (target - finish_) * weight;
  }
  last_ = now;
  return std::max(0.0, finish_ - now);
}

std::string ClockText(double seconds) {
  if (seconds < 0) return "--";
  const long long s = static_cast<long long>(seconds + 0.5);
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return text;
}

std::string Duration(double seconds) {
  // Rounded before the unit is chosen, so 59.6 reads 1 分 0 秒 and not 60 秒.
  const long long s = static_cast<long long>(seconds + 0.5);
  if (s >= 3600) return std::to_string(s / 3600) + " 小时 " + std::to_string(s / 60 % 60) + " 分";
  if (s >= 60) return std::to_string(s / 60) + " 分 " + std::to_string(s % 60) + " 秒";
  return std::to_string(s) + " 秒";
}

}  // namespace nalvex::cli
