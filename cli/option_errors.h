// The option parser's side of nalvex-cli in Chinese like the rest: its
// errors told in Chinese (CLI11 words them in English), a choice among
// fixed values checked with a Chinese message, and the help's headings.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
class ParseError;
class Validator;
}  // namespace CLI

namespace nalvex::cli {

// Accepts exactly one of values; anything else is refused with
// "“X”不是可选的值（可选：a、b）".
CLI::Validator OneOf(std::vector<std::string> values);

// The message for a parse error (UTF-8, Chinese), ending with a pointer to
// the help of command ("" for the program's own).
std::string ParseErrorText(const CLI::ParseError& error, const std::string& command);

// The help's headings and the help option in Chinese. Call before adding
// subcommands (they take the help option from app).
void UseChineseHelp(CLI::App& app);

}  // namespace nalvex::cli
