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
// the help of command ("" for the program's own). given: the command line
// (without the program), so that arguments left over are listed in the
// order given (CLI11's message lists them last first); program: whose help
// the message points to.
std::string ParseErrorText(const CLI::ParseError& error, const std::string& command,
                           const std::vector<std::string>& given = {},
                           const std::string& program = "nalvex-cli");

// The help wholly in Chinese: a formatter of our own (headings, value
// tags such as 文本 and 整数 for CLI11's TEXT and INT, columns counted as a
// terminal shows Chinese), the help option and the options' group. Call
// before adding subcommands (they take the formatter and the help option
// from app), and ChineseHelpGroups once they are all added.
void UseChineseHelp(CLI::App& app);
// Puts the help option of every subcommand of app into the options' group
// (CLI11 gives a subcommand's help option a group of its own, "Options").
void ChineseHelpGroups(CLI::App& app);

}  // namespace nalvex::cli
