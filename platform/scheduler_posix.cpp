#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files.h"
#include "platform/run_program.h"
#include "platform/scheduler.h"

namespace nalvex::platform {

namespace {

std::string Env(const char* name, const char* otherwise = "") {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string(otherwise) : std::string(v);
}

// mkdir -p, each new part private to the user.
int MakeFolders(const std::string& folder) {
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  const FileInfo info = InfoOf(folder);
  return info.folder ? 0 : ENOTDIR;
}

// The file written whole beside its name, then renamed over it.
int WriteWhole(const std::string& path, const std::string& text) {
  TempFile temp = CreateTempFileBeside(path, "unit");
  if (temp.fd < 0) return temp.error;
  std::size_t done = 0;
  int error = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(temp.fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = errno != 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (error == 0) error = SyncFile(temp.fd);
  SetPermissions(temp.fd, 0644);
  if (::close(temp.fd) != 0 && error == 0) error = errno;
  if (error == 0) error = ReplaceFile(temp.path, path);
  if (error != 0) RemoveFile(temp.path);
  return error;
}

// A user manager answers systemctl --user.
bool UserManagerRuns(const SchedulerPlace& place) {
  if (place.systemctl.empty()) return false;
  const ProgramRead run = ReadProgram({place.systemctl, "--user", "show-environment"});
  return run.started && run.exitCode == 0;
}

// The command as the user would type it.
std::string Words(const std::vector<std::string>& args) {
  std::string line = "systemctl";
  for (std::size_t i = 1; i < args.size(); ++i) line += " " + args[i];
  return line;
}

}  // namespace

SchedulerPlace SchedulerPlace::FromProcess() {
  SchedulerPlace place;
  std::string home = Env("HOME");
  if (home.empty())
    if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr) home = pw->pw_dir;
  place.unitFolder = SystemdUserFolder(Env("XDG_CONFIG_HOME"), home);
  if (std::getenv("NALVEX_SYSTEMCTL") != nullptr) place.systemctl = Env("NALVEX_SYSTEMCTL");
  if (std::getenv("NALVEX_SCHTASKS") != nullptr) place.schtasks = Env("NALVEX_SCHTASKS");
  return place;
}

SchedulerOutcome InstallScheduledTask(const ScheduledTask& task, const SchedulerPlace& place) {
  SchedulerOutcome outcome;
  if (place.unitFolder.empty()) {
    outcome.message = "找不到用户的主目录，无法写 systemd 定时器";
    return outcome;
  }
  const SystemdUnits units = SystemdUnitsFor(task);
  const std::string timer = place.unitFolder + units.timerName;
  const std::string service = place.unitFolder + units.serviceName;
  if (const int e = MakeFolders(place.unitFolder.substr(0, place.unitFolder.size() - 1)); e != 0) {
    outcome.message = "无法创建文件夹 " + place.unitFolder + "：" + ErrorText(e);
    return outcome;
  }
  int e = WriteWhole(service, units.serviceText);
  if (e == 0) e = WriteWhole(timer, units.timerText);
  if (e != 0) {
    RemoveFile(timer);
    RemoveFile(service);
    outcome.message = "无法写 systemd 定时器 " + timer + "：" + ErrorText(e);
    return outcome;
  }
  const std::vector<std::string> reload = {place.systemctl, "--user", "daemon-reload"};
  const std::vector<std::string> enable = {place.systemctl, "--user", "enable", "--now", units.timerName};
  if (!UserManagerRuns(place)) {
    outcome.ok = true;
    outcome.message = "已写入 systemd 定时器 " + timer + "；没有正在运行的 systemd 用户管理器，登录后运行“" +
                      Words(reload) + " && " + Words(enable) + "”启用它";
    return outcome;
  }
  ProgramRead run = ReadProgram(reload);
  if (run.exitCode == 0) run = ReadProgram(enable);
  if (run.exitCode != 0) {
    RemoveFile(timer);
    RemoveFile(service);
    ReadProgram(reload);
    outcome.message = "systemctl 无法启用定时器 " + units.timerName + "：" + run.output;
    return outcome;
  }
  outcome.ok = true;
  outcome.message = "已启用 systemd 定时器 " + timer;
  return outcome;
}

SchedulerOutcome RemoveScheduledTask(const std::string& id, const SchedulerPlace& place) {
  SchedulerOutcome outcome;
  ScheduledTask task;
  task.id = id;
  const SystemdUnits units = SystemdUnitsFor(task);
  const bool manager = UserManagerRuns(place);
  // A timer the manager does not know is no failure: it is gone either way.
  if (manager) ReadProgram({place.systemctl, "--user", "disable", "--now", units.timerName});
  for (const std::string& name : {units.timerName, units.serviceName}) {
    const int e = RemoveFile(place.unitFolder + name);
    if (e != 0 && e != ENOENT) {
      outcome.message = "无法删除 " + place.unitFolder + name + "：" + ErrorText(e);
      return outcome;
    }
  }
  if (manager) ReadProgram({place.systemctl, "--user", "daemon-reload"});
  outcome.ok = true;
  outcome.message = "已删除 systemd 定时器 " + place.unitFolder + units.timerName;
  return outcome;
}

std::string ScheduledTaskLocation(const std::string& id, const SchedulerPlace& place) {
  ScheduledTask task;
  task.id = id;
  const std::string timer = place.unitFolder + SystemdUnitsFor(task).timerName;
  return !place.unitFolder.empty() && InfoOf(timer).exists ? timer : std::string();
}

}  // namespace nalvex::platform
