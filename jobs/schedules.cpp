/*
 * Keeps schedules as key=value files, one folder per job under schedules/: `schedule` holds the
 * definition, `last` the state of its runs, logs/ their logs. ScheduleBook holds only the folder's
 * path, so each call works on the disk afresh. List checks a definition before handing it on, and
 * Find goes through List. SaveState does not create the job's folder, so Save or NewLogPath must
 * have made it. Moments are epoch milliseconds; IsDue counts elapsed time, while NextRunMs reckons
 * in local calendar days.
 */
#include "jobs/schedules.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace nalvex {

namespace {

namespace fs = std::filesystem;

// A day of 24 hours, for elapsed time only; AtLocal does the calendar's days, which can be 23 or
// 25 hours long.
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

using Fields = std::map<std::string, std::string>;

// *found tells a file that could not be opened from an empty one, since both give no fields.
Fields ReadFields(const std::string& path, bool* found) {
  Fields fields;
  std::ifstream in(platform::FsPath(path), std::ios::binary);
  *found = static_cast<bool>(in);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t eq = line.find('=');
    // Split at the first '=', so a value may hold more of them, as a URL ending in
    // ?sslmode=require does. A line without one is skipped, and a repeated key keeps its last
    // value.
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

// One line per value: a value can hold no line end (the texts written are
// checked or made here), so a stray one becomes a space.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// Replaced whole: a temporary file beside it, then a rename.
std::string WriteFields(const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string text;
  for (const auto& [key, value] : fields) text += key + "=" + OneLine(value) + "\n";
  // The process id keeps two processes from writing the same temporary file, and a file in the
  // same folder can be renamed without crossing file systems.
  const std::string temp = path + ".tmp-" + std::to_string(platform::CurrentProcessId());
  {
    std::ofstream out(platform::FsPath(temp), std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the test because buffered text may reach the disk only now, so a full disk
    // would otherwise go unnoticed. The rename below also needs the file closed on Windows.
    out.close();
    if (!out) {
      platform::RemoveFile(temp);
      return "无法写入 " + path;
    }
  }
  if (const int e = platform::ReplaceFile(temp, path); e != 0) {
    platform::RemoveFile(temp);
    return "无法写入 " + path + "：" + platform::ErrorText(e);
  }
  return {};
}

std::int64_t Number(const Fields& f, const char* key, std::int64_t otherwise = 0) {
  const auto it = f.find(key);
  if (it == f.end() || it->second.empty()) return otherwise;
  // stoll throws when the text does not start with a number or the number does not fit; a damaged
  // value then counts as a missing one.
  try {
    return std::stoll(it->second);
  } catch (...) {
    return otherwise;
  }
}

std::string Text(const Fields& f, const char* key) {
  const auto it = f.find(key);
  return it == f.end() ? std::string() : it->second;
}

std::tm Local(std::int64_t ms) { return platform::LocalTime(static_cast<std::time_t>(ms / 1000)); }

// The moment of a local day (from tm's date, moved by days) at hour:minute.
std::int64_t AtLocal(std::tm day, int addDays, int hour, int minute) {
  // mktime carries an overflowing day into the next month: 31 January plus 1 is day 32, which
  // becomes 1 February. With tm_isdst at -1 it works out summer time for that date, so 02:00 stays
  // 02:00 across a clock change where adding 24 hours would shift it.
  day.tm_mday += addDays;
  day.tm_hour = hour;
  day.tm_min = minute;
  day.tm_sec = 0;
  day.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&day)) * 1000;
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Makes a name fit for a folder and a task id. Bytes outside letters, digits, '.' and '-' become
// '_' and two hex digits: 任 gives _E4_BB_BB. The underscore is escaped too (a_b gives a_5Fb), so
// two different names cannot give the same id.
std::string ScheduleId(const std::string& name) {
  static const char* hex = "0123456789ABCDEF";
  std::string id;
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
      id += static_cast<char>(c);
    } else {
      id += '_';
      id += hex[c >> 4];
      id += hex[c & 15];
    }
  }
  return id;
}

std::optional<int> ParseEvery(const std::string& text, std::string* error) {
  const std::string digits = text.size() > 1 && text.back() == 'd' ? text.substr(0, text.size() - 1) : "";
  // Three digits at most keep stoi from overflowing. A lone "d" leaves no digits and is refused,
  // 0d falls to the range check, and 007d passes as 7.
  if (AllDigits(digits) && digits.size() <= 3) {
    const int days = std::stoi(digits);
    if (days >= 1 && days <= kMaxEveryDays) return days;
  }
  if (error)
    *error = "“" + text + "”不是间隔：请写成天数加 d，如 7d（每 7 天），1d 到 " +
             std::to_string(kMaxEveryDays) + "d";
  return std::nullopt;
}

std::optional<std::pair<int, int>> ParseAt(const std::string& text, std::string* error) {
  const std::size_t colon = text.find(':');
  // One or two characters before the colon and exactly two after: 2:00 passes, 2:0 and 002:00 do
  // not.
  if (colon != std::string::npos && colon >= 1 && colon <= 2 && text.size() - colon == 3) {
    const std::string h = text.substr(0, colon), m = text.substr(colon + 1);
    // Digits only, so the signs and spaces stoi would accept are refused, and the range check
    // needs no lower bound.
    if (AllDigits(h) && AllDigits(m)) {
      const int hour = std::stoi(h), minute = std::stoi(m);
      if (hour <= 23 && minute <= 59) return std::make_pair(hour, minute);
    }
  }
  if (error) *error = "“" + text + "”不是时间：请写成本地时间 时:分，如 02:00（00:00 到 23:59）";
  return std::nullopt;
}

std::string EveryText(int days) { return std::to_string(days) + "d"; }

std::string AtText(int hour, int minute) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d", hour, minute);
  return text;
}

// The data folder must end in '/', as the name is simply appended.
ScheduleBook::ScheduleBook(std::string dataFolder) : folder_(std::move(dataFolder) + "schedules/") {}

std::string ScheduleBook::FolderOf(const std::string& name) const { return folder_ + ScheduleId(name) + "/"; }

std::vector<Schedule> ScheduleBook::List(std::vector<std::string>* problems) const {
  std::vector<Schedule> schedules;
  std::error_code ec;
  // A schedules folder that does not exist yet sets ec, so the list is empty and no problem is
  // noted.
  for (fs::directory_iterator it(platform::FsPath(folder_), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    const std::string folder = platform::Utf8(it->path().generic_u8string());
    bool found = false;
    const Fields f = ReadFields(folder + "/schedule", &found);
    Schedule s;
    s.name = Text(f, "name");
    s.everyDays = static_cast<int>(Number(f, "every", 0));
    // The fallback is -1 because 0 is a real hour and minute; a missing value must fail the check
    // below and not pass as midnight.
    s.hour = static_cast<int>(Number(f, "hour", -1));
    s.minute = static_cast<int>(Number(f, "minute", -1));
    s.outDir = Text(f, "out");
    s.store = Text(f, "store");
    s.createdMs = Number(f, "created");
    // The folder must bear the id of the name inside it. A copied or renamed folder would
    // otherwise list a schedule whose State, Save and Remove go to another folder.
    if (!found || s.name.empty() || ScheduleId(s.name) != platform::Utf8(it->path().filename().u8string()) ||
        s.everyDays < 1 || s.everyDays > kMaxEveryDays || s.hour < 0 || s.hour > 23 || s.minute < 0 ||
        s.minute > 59 || s.outDir.empty()) {
      if (problems) problems->push_back("无法读取计划 " + folder + "/schedule");
      continue;
    }
    schedules.push_back(std::move(s));
  }
  std::sort(schedules.begin(), schedules.end(),
            [](const Schedule& a, const Schedule& b) { return a.name < b.name; });
  return schedules;
}

std::optional<Schedule> ScheduleBook::Find(const std::string& name) const {
  for (Schedule& s : List())
    if (s.name == name) return std::move(s);
  return std::nullopt;
}

std::string ScheduleBook::Save(const Schedule& s) const {
  const std::string folder = FolderOf(s.name);
  std::error_code ec;
  fs::create_directories(platform::FsPath(folder), ec);
  if (ec) return "无法创建文件夹 " + folder + "：" + ec.message();
  // Only the definition is replaced; `last` and logs/ stay, so an edited schedule keeps its run
  // history.
  return WriteFields(folder + "schedule", {{"name", s.name},
                                           {"every", std::to_string(s.everyDays)},
                                           {"hour", std::to_string(s.hour)},
                                           {"minute", std::to_string(s.minute)},
                                           {"out", s.outDir},
                                           {"store", s.store},
                                           {"created", std::to_string(s.createdMs)}});
}

std::string ScheduleBook::Remove(const std::string& name) const {
  std::error_code ec;
  // Takes the state and the logs along with the definition. A folder that is already gone is no
  // error.
  fs::remove_all(platform::FsPath(FolderOf(name)), ec);
  return ec ? "无法删除 " + FolderOf(name) + "：" + ec.message() : std::string();
}

ScheduleState ScheduleBook::State(const std::string& name) const {
  bool found = false;
  const Fields f = ReadFields(FolderOf(name) + "last", &found);
  ScheduleState state;
  // Without the file the state keeps its defaults, which IsDue takes as never run.
  if (!found) return state;
  state.lastScheduledMs = Number(f, "scheduled");
  state.lastSuccessMs = Number(f, "success");
  // The start time marks that a run was recorded, since SaveState writes the run.* fields only
  // when there is one.
  if (Number(f, "run.start") > 0) {
    ScheduleRunRecord r;
    r.startedMs = Number(f, "run.start");
    r.endedMs = Number(f, "run.end");
    r.pid = Number(f, "run.pid");
    r.exitCode = static_cast<int>(Number(f, "run.exit", -1));
    r.scheduled = Number(f, "run.scheduled") != 0;
    r.result = Text(f, "run.result");
    r.log = Text(f, "run.log");
    r.exportFile = Text(f, "run.export");
    state.last = std::move(r);
  }
  return state;
}

std::string ScheduleBook::SaveState(const std::string& name, const ScheduleState& state) const {
  // The file is replaced whole, so a state saved without `last` wipes the run recorded before. A
  // caller changing one value starts from what State returns.
  std::vector<std::pair<std::string, std::string>> fields = {
      {"scheduled", std::to_string(state.lastScheduledMs)}, {"success", std::to_string(state.lastSuccessMs)}};
  if (state.last) {
    const ScheduleRunRecord& r = *state.last;
    fields.insert(fields.end(), {{"run.start", std::to_string(r.startedMs)},
                                 {"run.end", std::to_string(r.endedMs)},
                                 {"run.pid", std::to_string(r.pid)},
                                 {"run.exit", std::to_string(r.exitCode)},
                                 {"run.scheduled", r.scheduled ? "1" : "0"},
                                 {"run.result", r.result},
                                 {"run.log", r.log},
                                 {"run.export", r.exportFile}});
  }
  return WriteFields(FolderOf(name) + "last", fields);
}

std::string ScheduleBook::NewLogPath(const std::string& name, std::int64_t startedMs,
                                     std::string* error) const {
  const std::string logs = FolderOf(name) + "logs/";
  std::error_code ec;
  fs::create_directories(platform::FsPath(logs), ec);
  if (ec) {
    if (error) *error = "无法创建文件夹 " + logs + "：" + ec.message();
    return {};
  }
  const std::tm t = Local(startedMs);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  std::string path = logs + stamp + ".log";
  // Two runs in one second: each its own log.
  for (int n = 2; platform::InfoOf(path).exists; ++n) path = logs + stamp + "-" + std::to_string(n) + ".log";
  return path;
}

bool IsDue(const Schedule& schedule, const ScheduleState& state, std::int64_t nowMs) {
  // Due at once when no scheduled run is recorded, or when the recorded one lies in the future, as
  // after the clock was set back; waiting would last until the clock caught up.
  if (state.lastScheduledMs <= 0 || state.lastScheduledMs > nowMs) return true;
  // Half a day of slack: a 7d schedule is due after 6.5 days, or 156 hours. Without it, a run that
  // started at 02:05 would not be due at 02:00 a week later and would slip by a day.
  return nowMs - state.lastScheduledMs >= schedule.everyDays * kDayMs - kDayMs / 2;
}

std::int64_t NextRunMs(const Schedule& schedule, const ScheduleState& state, std::int64_t nowMs) {
  const std::tm today = Local(nowMs);
  std::int64_t next = AtLocal(today, 0, schedule.hour, schedule.minute);
  // A time that is exactly now counts as past, so the result always looks ahead.
  if (next <= nowMs) next = AtLocal(today, 1, schedule.hour, schedule.minute);
  if (state.lastScheduledMs > 0 && state.lastScheduledMs <= nowMs) {
    // The timer fires each day; the run does the work once its days are up.
    const std::int64_t earliest =
        AtLocal(Local(state.lastScheduledMs), schedule.everyDays, schedule.hour, schedule.minute);
    // With 7d at 02:00, a last run on the 1st and now the 3rd at 10:00, the next firing is the 4th
    // but the result is the 8th. When the days are already up, the next firing stands.
    if (earliest > next) next = earliest;
  }
  return next;
}

std::string LastRunText(const ScheduleState& state) {
  if (!state.last) return "还没有运行过";
  const ScheduleRunRecord& r = *state.last;
  // An end of 0 means no result was written, so the process is asked. Only Ended counts as broken
  // off; another answer reads as still running.
  if (r.endedMs == 0) {
    if (platform::StateOfProcess(r.pid) == platform::ProcessState::Ended)
      return "中断：" + LocalMinuteText(r.startedMs) + " 开始的运行（进程 " + std::to_string(r.pid) +
             "）没有写下结果";
    return "正在运行（" + LocalMinuteText(r.startedMs) + " 开始，进程 " + std::to_string(r.pid) + "）";
  }
  return r.result + "（" + LocalMinuteText(r.startedMs) + "，退出码 " + std::to_string(r.exitCode) + "）";
}

std::string LocalMinuteText(std::int64_t ms) {
  const std::tm t = Local(ms);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min);
  return text;
}

std::string LocalDayText(std::int64_t ms) {
  const std::tm t = Local(ms);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return text;
}

std::string LocalMomentText(std::int64_t ms) {
  const std::tm t = Local(ms);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(((ms % 1000) + 1000) % 1000));
  return text;
}

// The system clock, because these moments are stored and compared again by later processes, which
// a steady clock's values would not allow.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string DatedExportPath(const std::string& outDir, const std::string& name, std::int64_t ms) {
  std::string safe;
  // The byte is unsigned so that the bytes of Chinese characters are not taken for negative values
  // below 0x20; they pass unchanged, while a/b:c becomes a_b_c.
  for (unsigned char c : name)
    safe += (c < 0x20 || std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos)
                ? '_'
                : static_cast<char>(c);
  // outDir is joined as it stands and must end in a slash, as AddSchedule stores it.
  const std::string stem = outDir + safe + "-" + LocalDayText(ms);
  std::string path = stem + ".csv";
  // A second export on the same day gets -2, the next -3, so an earlier file is not overwritten.
  for (int n = 2; platform::InfoOf(path).exists; ++n) path = stem + "-" + std::to_string(n) + ".csv";
  return path;
}

}  // namespace nalvex
