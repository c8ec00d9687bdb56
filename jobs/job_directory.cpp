/*
 * Turns a job's pacing into a one-line record and back, and settles which directory addresses and
 * pacing a run uses when its job has kept some already. UseJobDirectory stores the run's choice
 * for a job that has none; otherwise kept values replace whatever was not given explicitly,
 * changing the caller's settings in place. WithKeptDirectory lays kept values over a base
 * unconditionally, apart from the pacing rule in WithJobPace. CheckDirectory judges the addresses
 * separately and returns a message, empty when they pass.
 */
#include "jobs/job_directory.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "jobs/clean_text.h"

namespace nalvex {

std::string PaceRecord(const JobPace& pace) {
  std::string text = pace.name.empty() ? std::string("adaptive") : pace.name;
  // The name alone means no limits were recorded. With limits, max= is written even when hours are
  // absent, as in "normal max=30", so a reader can tell "no window" from "nothing recorded".
  if (!pace.limitsKept) return text;
  text += " max=" + std::to_string(pace.maxRate);
  if (pace.hours) text += " hours=" + std::to_string(pace.hours->first) + "-" + std::to_string(pace.hours->second);
  return text;
}

JobPace ParsePaceRecord(const std::string& record) {
  JobPace pace;
  std::istringstream words(record);
  std::string word;
  // The first word is taken as the name whatever it holds, and an unknown one becomes adaptive.
  // Later words may come in either order, and unrecognised ones are skipped.
  if (words >> word) pace.name = word == "normal" || word == "none" ? word : "adaptive";
  while (words >> word) {
    if (word.rfind("max=", 0) == 0) {
      pace.limitsKept = true;
      const long n = std::strtol(word.c_str() + 4, nullptr, 10);
      // Text without digits gives 0 and is dropped like any value out of range: maxRate keeps its
      // default although limitsKept is already set.
      if (n > 0 && n <= 1000000) pace.maxRate = static_cast<int>(n);
    } else if (word.rfind("hours=", 0) == 0) {
      pace.limitsKept = true;
      int from = -1, to = -1;
      // Hours a job could not have kept are no hours.
      if (std::sscanf(word.c_str() + 6, "%d-%d", &from, &to) == 2 && from >= 0 && from < 24 && to >= 0 &&
          to < 24 && from != to)
        pace.hours = std::make_pair(from, to);
    }
  }
  return pace;
}

std::string PacingName(PacingMode mode) {
  switch (mode) {
    case PacingMode::Normal:
      return "normal";
    case PacingMode::None:
      return "none";
    case PacingMode::Adaptive:
      break;
  }
  return "adaptive";
}

void SetPacingByName(Settings& settings, const std::string& name) {
  // Normal and adaptive share the default Pacing and differ only in the mode set below.
  settings.pacing = name == "none" ? Pacing::None() : Pacing{};
  settings.pacingMode = name == "none"     ? PacingMode::None
                        : name == "normal" ? PacingMode::Normal
                                           : PacingMode::Adaptive;
}

Settings WithJobPace(Settings settings, const JobPace& pace) {
  // A base without pauses (a directory on this machine) keeps them off.
  if (settings.pacingMode != PacingMode::None || pace.name == "none") SetPacingByName(settings, pace.name);
  // Recorded limits replace both ceiling and hours, even when the name above was not applied; a
  // record without hours therefore clears the base's window.
  if (!pace.limitsKept) return settings;
  settings.maxRate = pace.maxRate;
  settings.hours.reset();
  if (pace.hours) settings.hours = HourWindow{pace.hours->first, pace.hours->second};
  return settings;
}

JobPace PaceOf(const Settings& settings) {
  JobPace pace;
  pace.name = PacingName(settings.pacingMode);
  pace.limitsKept = true;
  pace.maxRate = settings.maxRate;
  if (settings.hours) pace.hours = std::make_pair(settings.hours->from, settings.hours->to);
  return pace;
}

Settings WithKeptDirectory(Settings base, const JobDirectory& kept) {
  // An empty field means nothing was kept. Parsing an empty pacing record would still yield a
  // pace, which could overwrite the base's mode.
  if (!kept.pacing.empty()) base = WithJobPace(std::move(base), ParsePaceRecord(kept.pacing));
  if (!kept.searchBase.empty()) base.searchBase = kept.searchBase;
  if (!kept.companyHost.empty()) base.companyHost = kept.companyHost;
  return base;
}

JobDirectory DirectoryOf(const DirectoryChoice& choice) {
  return JobDirectory{choice.settings->searchBase, choice.settings->companyHost, choice.pacingName};
}

Status UseJobDirectory(JobStore& jobs, std::int64_t jobId, DirectoryChoice& choice,
                       std::vector<std::string>& notes) {
  const Result<JobDirectory> kept = jobs.JobDirectoryOf(jobId);
  // A failed read returns before choice or notes are touched.
  if (!kept.ok()) return kept.status;
  // A job made before its directory was kept: it keeps this run's from now on.
  if (kept.value.empty()) return jobs.SetJobDirectory(jobId, DirectoryOf(choice));
  Settings& s = *choice.settings;
  // Settles one value. A kept value silently replaces one that was not given; a given one wins for
  // this run and adds a note, and the store is not written. With b.test given and a.test kept, the
  // run uses b.test and the job still holds a.test.
  auto take = [&notes](std::string& value, const std::string& keptValue, bool given, const char* option) {
    if (keptValue.empty() || value == keptValue) return;
    if (!given) {
      value = keptValue;
      return;
    }
    notes.push_back(std::string("这次使用 ") + option + " " + value + "（任务记录的是 " + keptValue +
                    "，任务仍保留它）");
  };
  take(s.searchBase, kept.value.searchBase, choice.searchBaseGiven, "--search-base");
  take(s.companyHost, kept.value.companyHost, choice.companyHostGiven, "--company-host");
  const std::string before = choice.pacingName;
  // The pacing's name only: the command line gives its ceiling and hours for each run.
  const std::string keptName = kept.value.pacing.empty() ? std::string() : ParsePaceRecord(kept.value.pacing).name;
  take(choice.pacingName, keptName, choice.pacingGiven, "--pacing");
  // SetPacingByName replaces settings.pacing as a whole, so it runs only when the name changed;
  // otherwise the run's own pacing stands.
  if (choice.pacingName != before) SetPacingByName(s, choice.pacingName);
  return Status::Ok();
}

namespace {

// HOST[:PORT]: letters, digits, '-', '.', or a bracketed IPv6 address; a
// port of 1-65535.
bool IsHostAndPort(const std::string& text) {
  std::string host = text, port;
  const std::size_t colon = text.rfind(':');
  // A ']' after the last colon puts that colon inside the brackets: [::1] has no port, while
  // [::1]:8080 splits before 8080.
  if (colon != std::string::npos && text.find(']', colon) == std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // Five digits at most also keep strtol from overflowing; an empty port, as in "host:", is
    // refused.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    const long n = std::strtol(port.c_str(), nullptr, 10);
    if (n < 1 || n > 65535) return false;
  }
  if (host.empty()) return false;
  if (host.front() == '[') return host.back() == ']' && host.find_first_not_of("0123456789abcdefABCDEF:.[]") == std::string::npos;
  return host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
             std::string::npos &&
         host.front() != '.' && host.front() != '-';
}

}  // namespace

std::string CheckDirectory(const Settings& settings) {
  const std::string& base = settings.searchBase;
  const std::string scheme = "http://";
  std::string rest = base.rfind(scheme, 0) == 0 ? base.substr(scheme.size()) : std::string();
  const std::string host = rest.substr(0, rest.find('/'));
  if (rest.empty() || !IsHostAndPort(host) || base.find_first_of(" \t\r\n\x7f") != std::string::npos ||
      HasControlCharacter(base))
    return "名录地址“" + Escaped(base) + "”无效：--search-base（或 NALVEX_SEARCH_BASE）应为 http://主机[:端口]，" +
           "如 http://127.0.0.1:8080。";
  // The permitted characters already exclude slashes, blanks and control characters, so this value
  // needs no separate test for them. Escaped makes the refused text printable in the message.
  if (!IsHostAndPort(settings.companyHost))
    return "公司主机“" + Escaped(settings.companyHost) + "”无效：--company-host（或 NALVEX_COMPANY_HOST）应为 " +
           "主机[:端口]，不带 http:// 和路径，如 127.0.0.1:8080。";
  return {};
}

}  // namespace nalvex
