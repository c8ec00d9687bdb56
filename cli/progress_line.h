// The live progress line of a harvest on a terminal, and the estimate of
// the time left that it shows.
//
// The line is redrawn in place ("\r", the text, erase to the line's end)
// and must never wrap: a wrapped line cannot be redrawn in place and leaves
// its first part behind on every redraw. So it is cut to the terminal's
// width, counted in columns (a Chinese character takes two), dropping the
// least important fields first.
#pragma once

#include <cstdio>

#include <string>
#include <string_view>
#include <vector>

#include "store/job_store.h"

namespace nalvex::cli {

// The columns utf8 takes on a terminal: two for wide (East Asian)
// characters, none for combining marks and control characters, one else.
int DisplayWidth(std::string_view utf8);

// utf8 cut to at most columns columns, ending with "…" when cut.
std::string FitWidth(std::string_view utf8, int columns);

struct LineField {
  std::string text;
  int rank = 0;             // fields of the highest rank go first when the line is too wide
  std::string shorterText;  // tried before the field is dropped; empty: none
};

// The fields joined by " | ", in their order, within columns: fields are
// shortened, then dropped, highest rank first, and what is left cut.
std::string FitFields(std::vector<LineField> fields, int columns);

// The width of the terminal stream goes to (its window size; else $COLUMNS;
// else 80).
int TerminalColumns(std::FILE* stream);

// Seconds left for the job at entriesPerSecond (companies done a second),
// or -1 when it cannot be told yet. Counts the companies waiting, those the
// page counts read promise on pages not yet walked (at the companies a page
// has given so far), and for searches whose size is not known yet as many
// as a search of known size holds on average.
double TimeLeft(const JobProgress& progress, double entriesPerSecond);

// The time left as the line shows it: the estimates above jump as page
// counts are read and the pace changes (3:37, 5:50, 3:04 within 12 s), so
// the line follows the finish time they give with a lag of some 20 s,
// counting down by itself meanwhile. One per line; not thread-safe.
class TimeLeftSmoother {
 public:
  // estimate: TimeLeft's seconds (-1: unknown, which forgets the past);
  // now: seconds on any steady clock. The seconds to show, or -1.
  double Next(double estimate, double now);

 private:
  double finish_ = -1;  // the smoothed finish time, on now's clock
  double last_ = 0;     // when Next was last called
};

// seconds as H:MM:SS; "--" for a negative value.
std::string ClockText(double seconds);
// seconds in words: "3 分 5 秒", "1 小时 2 分", "12 秒".
std::string Duration(double seconds);

}  // namespace nalvex::cli
