/*
 * Puts the errors and help of the CLI11 parser into Chinese. An exception's English text is tried
 * against a table of patterns, and the first full match supplies the wording; a validator's
 * refusal is only reframed around its reason, and whatever remains is quoted inside a general
 * message. Because the match is on CLI11's own wording, a message worded differently falls through
 * to the general text instead of being lost.
 */
#include "cli/option_errors.h"

#include <CLI/CLI.hpp>
#include <regex>

namespace nalvex::cli {

namespace {

std::string Joined(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& v : values) text += (text.empty() ? "" : "、") + v;
  return text;
}

// The part of message after "NAME: " (the whole message when it has none).
std::string AfterName(const std::string& message) {
  const std::size_t colon = message.find(": ");
  return colon == std::string::npos ? message : message.substr(colon + 2);
}

// CLI11's wording of each error, matched on its text (its name is not
// reliable: a subcommand's error carries the subcommand's name); the groups
// carry the option names and values into the Chinese text.
struct Rule {
  std::regex pattern;
  const char* text;  // $1, $2 stand for the groups
};

// Order matters, as the first match wins: the rules for exactly 1 argument and for 1 required
// stand before those that take any number. The table is static so that the patterns are compiled
// once.
const std::vector<Rule>& Rules() {
  static const std::vector<Rule> rules = {
      {std::regex("The following arguments? (?:was|were) not expected: (.*)"),
       "无法识别的参数：$1"},
      {std::regex("A subcommand(?: is required)?"), "请给出一个命令"},
      {std::regex("(.*) is required"), "缺少必需的参数 $1"},
      {std::regex("Expected exactly 1 arguments? to (\\S+), got \\d+"), "选项 $1 需要一个值"},
      {std::regex("Expected (?:exactly|at least) (\\d+) arguments? to (\\S+), got \\d+"),
       "选项 $2 需要 $1 个值"},
      {std::regex("(\\S+): At least (\\d+) required but received \\d+"),
       "选项 $1 需要至少 $2 个值"},
      {std::regex("(\\S+): At Most (\\d+) required but received \\d+"),
       "选项 $1 至多可给 $2 个值"},
      {std::regex("(\\S+): 1 required .* missing"), "选项 $1 需要一个值"},
      {std::regex("(\\S+): (\\d+) required .* missing"), "选项 $1 需要 $2 个值"},
      {std::regex("(\\S+) was given a disallowed flag override"), "选项 $1 不带值"},
      {std::regex("The value (.*) is not an allowed value for (\\S+)"),
       "选项 $2 的值“$1”无效"},
      {std::regex("Could not convert: (\\S+) = (.*)"), "选项 $1 的值“$2”无效"},
      {std::regex("(\\S+): too many inputs for a flag"), "选项 $1 不带值"},
      {std::regex("(\\S+): Should be true/false or a number"), "选项 $1 不带值"},
      {std::regex("(\\S+) requires (\\S+)"), "$1 需要同时给出 $2"},
      {std::regex("(\\S+) excludes (\\S+)"), "$1 与 $2 不能同时使用"},
  };
  return rules;
}

}  // namespace

// A CLI11 validator accepts by returning an empty string and refuses by returning the reason. The
// lambda holds its own copy of values, because the parameter is gone by the time the parser calls
// it.
CLI::Validator OneOf(std::vector<std::string> values) {
  return CLI::Validator(
      [values](std::string& value) -> std::string {
        for (const std::string& v : values)
          if (v == value) return {};
        return "“" + value + "”不是可选的值（可选：" + Joined(values) + "）";
      },
      "{" + Joined(values) + "}");
}

std::string ParseErrorText(const CLI::ParseError& error, const std::string& command) {
  const std::string message = error.what();
  std::string text;
  for (const Rule& rule : Rules()) {
    std::smatch match;
    // regex_match needs the whole message to fit: "--city requires --province" fills $1 and $2 of
    // the requires rule, and format puts them into its text.
    if (std::regex_match(message, match, rule.pattern)) {
      text = match.format(rule.text);
      break;
    }
  }
  if (text.empty() && error.get_name() == "ValidationError") {
    // "NAME: reason", the reason from our own validators (Chinese).
    const std::size_t colon = message.find(": ");
    text = colon == std::string::npos ? "选项的值无效：" + message
                                      : "选项 " + message.substr(0, colon) + " 的值无效：" + AfterName(message);
  }
  if (text.empty()) text = "命令行参数有误（" + message + "）";
  // With no command given there is no command's help to point to, so the commands themselves are
  // listed.
  if (message.rfind("A subcommand", 0) == 0)
    return text + "：harvest、resume、init-db、jobs、regions、export（见 nalvex-cli --help）。";
  return text + "。见 nalvex-cli " + (command.empty() ? "" : command + " ") + "--help。";
}

void UseChineseHelp(CLI::App& app) {
  app.set_help_flag("-h,--help", "显示这份帮助并退出");
  // The labels are keyed by the English words CLI11 looks up, so a key must match its spelling
  // exactly.
  auto formatter = app.get_formatter();
  formatter->label("Usage", "用法");
  formatter->label("OPTIONS", "选项");
  formatter->label("SUBCOMMAND", "命令");
  formatter->label("SUBCOMMANDS", "命令");
  formatter->label("Positionals", "参数");
  formatter->label("REQUIRED", "（必需）");
  formatter->label("Needs", "需要");
  formatter->label("Excludes", "不能与之同用");
  formatter->label("TEXT", "文本");
  formatter->label("FLOAT", "数");
  formatter->label("INT", "整数");
}

}  // namespace nalvex::cli
