#include <cstdio>

#include "platform/scheduler.h"

namespace nalvex::platform {

namespace {

// An ExecStart word: quoted, with the backslash and quote escaped, and the
// unit file's own specifiers (%) and variables ($) doubled so that they
// reach the program as written.
std::string ExecWord(const std::string& word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    if (c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

std::string Specifiers(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out += '%';
    out += (c == '\n' || c == '\r') ? ' ' : c;
  }
  return out;
}

std::string Clock(int hour, int minute) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d", hour, minute);
  return text;
}

}  // namespace

SystemdUnits SystemdUnitsFor(const ScheduledTask& task) {
  SystemdUnits units;
  units.timerName = "nalvex-" + task.id + ".timer";
  units.serviceName = "nalvex-" + task.id + ".service";
  std::string exec;
  for (const std::string& word : task.command) exec += (exec.empty() ? "" : " ") + ExecWord(word);
  const std::string description = Specifiers(task.description);
  units.serviceText =
      "[Unit]\nDescription=" + description + "\n\n[Service]\nType=oneshot\nExecStart=" + exec + "\n";
  // Every day at the time; the command itself counts its days.
  units.timerText = "[Unit]\nDescription=" + description + "\n\n[Timer]\nOnCalendar=*-*-* " +
                    Clock(task.hour, task.minute) + ":00\nPersistent=true\nUnit=" + units.serviceName +
                    "\n\n[Install]\nWantedBy=timers.target\n";
  return units;
}

std::string SystemdUserFolder(const std::string& xdgConfigHome, const std::string& home) {
  auto slash = [](std::string dir) { return dir.back() == '/' ? dir : dir + '/'; };
  if (!xdgConfigHome.empty() && xdgConfigHome[0] == '/') return slash(xdgConfigHome) + "systemd/user/";
  if (!home.empty()) return slash(home) + ".config/systemd/user/";
  return {};
}

std::string WindowsCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
      line += arg;
      continue;
    }
    // Backslashes are literal except before a quote: there each one is
    // doubled, and the quote escaped.
    line += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"')
        line.append(backslashes * 2 + 1, '\\');
      else
        line.append(backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

std::string TaskNameFor(const std::string& id) { return "Nalvex\\" + id; }

std::vector<std::string> SchtasksCreateArgs(const std::string& schtasks, const ScheduledTask& task) {
  return {schtasks,
          "/Create",
          "/F",
          "/SC",
          "DAILY",
          "/MO",
          std::to_string(task.everyDays),
          "/ST",
          Clock(task.hour, task.minute),
          "/TN",
          TaskNameFor(task.id),
          "/TR",
          WindowsCommandLine(task.command)};
}

std::vector<std::string> SchtasksDeleteArgs(const std::string& schtasks, const std::string& id) {
  return {schtasks, "/Delete", "/F", "/TN", TaskNameFor(id)};
}

}  // namespace nalvex::platform
