/*
 * Joins the rows of kExitCodes, in table order, into one sentence for the help texts.
 */
#include "cli/exit_codes.h"

namespace nalvex::cli {

std::string ExitCodesHelp() {
  std::string text = "退出码：";
  bool first = true;
  for (const ExitCodeInfo& e : kExitCodes) {
    if (!first) text += "；";
    first = false;
    text += std::to_string(e.code) + " " + e.meaning;
  }
  return text + "。";
}

}  // namespace nalvex::cli
