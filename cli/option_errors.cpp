#include "cli/option_errors.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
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

std::string ParseErrorText(const CLI::ParseError& error, const std::string& command,
                           const std::vector<std::string>& given, const std::string& program) {
  const std::string message = error.what();
  std::string text;
  // CLI11 lists the arguments left over last first: they are put back in
  // the order given by taking, along the command line, each argument that
  // ends what is still unmatched of its list.
  static const std::regex extrasPattern("The following arguments? (?:was|were) not expected: (.*)");
  std::smatch extrasMatch;
  if (!given.empty() && std::regex_match(message, extrasMatch, extrasPattern)) {
    std::string rest = extrasMatch[1].str();
    std::string inOrder;
    for (const std::string& arg : given) {
      const bool last = rest.size() == arg.size();
      if (arg.empty() || rest.size() < arg.size() ||
          rest.compare(rest.size() - arg.size(), arg.size(), arg) != 0 ||
          (!last && rest[rest.size() - arg.size() - 1] != ' '))
        continue;
      rest.resize(last ? 0 : rest.size() - arg.size() - 1);
      inOrder += (inOrder.empty() ? "" : " ") + arg;
      if (rest.empty()) break;
    }
    if (rest.empty()) text = "无法识别的参数：" + inOrder;
  }
  for (const Rule& rule : Rules()) {
    if (!text.empty()) break;
    std::smatch match;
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
  if (message.rfind("A subcommand", 0) == 0 && !command.empty())
    return text + "（见 " + program + " " + command + " --help）。";
  if (message.rfind("A subcommand", 0) == 0)
    return text + "：harvest、resume、refresh、init-db、jobs、regions、export、schedule（见 " + program + " --help）。";
  return text + "。见 " + program + " " + (command.empty() ? "" : command + " ") + "--help。";
}

namespace {

// Columns a terminal gives text: two for East Asian wide characters (CJK,
// full-width forms, Hangul), one for the rest.
std::size_t DisplayWidth(const std::string& text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = lead;
    std::size_t n = 1;
    if (lead >= 0xF0)
      n = 4, cp = lead & 0x07;
    else if (lead >= 0xE0)
      n = 3, cp = lead & 0x0F;
    else if (lead >= 0xC0)
      n = 2, cp = lead & 0x1F;
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    if ((lead & 0xC0) == 0x80) continue;
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
    width += wide ? 2 : 1;
  }
  return width;
}

// The option's value in Chinese: CLI11 names it by its C++ type and its
// checks ("TEXT:{a、b}", "INT:INT in [1 - 9]", "FLOAT:N"), in English.
std::string ValueText(const std::string& typeName) {
  static const std::vector<std::pair<std::string, std::string>> kTypes = {
      {"TEXT", "文本"},     {"FLOAT", "数"},  {"INT", "整数"},
      {"UINT", "非负整数"}, {"NUMBER", "数"}, {"BOOLEAN", "是或否"}};
  const auto chinese = [](const std::string& type) {
    for (const auto& [english, text] : kTypes)
      if (english == type) return text;
    return type;
  };
  const std::size_t colon = typeName.find(':');
  const std::string base = typeName.substr(0, colon);
  if (colon == std::string::npos) return chinese(base);
  const std::string check = typeName.substr(colon + 1);
  if (!check.empty() && check[0] == '{') return check;  // the choices say it all
  static const std::regex range("(?:[A-Z]+ )?in \\[(.*) - (.*)\\]");
  std::smatch match;
  if (std::regex_match(check, match, range))
    return chinese(base) + "，" + match[1].str() + " 到 " + match[2].str();
  return check.empty() ? chinese(base) : check;  // a check of our own, named in Chinese
}

// CLI11's layout with Chinese words, full-width colons and columns counted
// as a terminal shows them (CLI11 counts bytes, so a Chinese value shifts
// the descriptions out of line).
class ChineseFormatter : public CLI::Formatter {
 public:
  std::string make_group(std::string group, bool positional,
                         std::vector<const CLI::Option*> opts) const override {
    std::string out = "\n" + group + "：\n";
    for (const CLI::Option* opt : opts) out += make_option(opt, positional);
    return out;
  }
  std::string make_option(const CLI::Option* opt, bool positional) const override {
    return Row(make_option_name(opt, positional) + make_option_opts(opt), make_option_desc(opt));
  }
  std::string make_option_opts(const CLI::Option* opt) const override {
    std::string out;
    if (!opt->get_option_text().empty()) return " " + opt->get_option_text();
    if (opt->get_type_size() != 0) {
      if (!opt->get_type_name().empty()) out += " " + ValueText(opt->get_type_name());
      if (!opt->get_default_str().empty()) out += "（默认 " + opt->get_default_str() + "）";
      if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) out += "（可重复）";
      if (opt->get_required()) out += " " + get_label("REQUIRED");
    }
    if (!opt->get_needs().empty()) {
      out += " " + get_label("Needs") + "：";
      for (const CLI::Option* other : opt->get_needs()) out += " " + other->get_name();
    }
    if (!opt->get_excludes().empty()) {
      out += " " + get_label("Excludes") + "：";
      for (const CLI::Option* other : opt->get_excludes()) out += " " + other->get_name();
    }
    return out;
  }
  std::string make_subcommand(const CLI::App* sub) const override {
    return Row(sub->get_display_name(true), sub->get_description());
  }
  std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override {
    // One group, as this program has: its name with a full-width colon.
    std::string text = CLI::Formatter::make_subcommands(app, mode);
    for (std::size_t at; (at = text.find(":\n")) != std::string::npos;) text.replace(at, 2, "：\n");
    return text;
  }
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string text = CLI::Formatter::make_usage(app, std::move(name));
    for (const std::string& label : {get_label("Usage") + ": ", get_label("Usage") + ":"})
      if (text.rfind(label, 0) == 0) {
        text.replace(0, label.size(), get_label("Usage") + "：");
        break;
      }
    return text;
  }

 private:
  std::string Row(const std::string& left, const std::string& description) const {
    const std::size_t column = get_column_width();
    std::string out = "  " + left;
    const std::size_t used = 2 + DisplayWidth(left);
    if (description.empty()) return out + "\n";
    if (used + 1 >= column) return out + "\n" + std::string(column, ' ') + description + "\n";
    return out + std::string(column - used, ' ') + description + "\n";
  }
};

}  // namespace

void UseChineseHelp(CLI::App& app) {
  // Before the help flag, which takes its group from here.
  app.option_defaults()->group("选项");
  app.formatter(std::make_shared<ChineseFormatter>());
  app.set_help_flag("-h,--help", "显示这份帮助并退出");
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

void ChineseHelpGroups(CLI::App& app) {
  for (CLI::App* sub : app.get_subcommands({})) {
    if (CLI::Option* help = sub->get_help_ptr()) help->group("选项");
    ChineseHelpGroups(*sub);
  }
}

}  // namespace nalvex::cli
