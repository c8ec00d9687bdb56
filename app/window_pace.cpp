/*
 * Keeps the pace choices in QSettings, combines them with what a job keeps into one run's
 * settings, and words a run's pace for the window. RunSettings takes the PaceChoice that
 * LoadPaceChoice returns and lets a kept job override parts of it. The display functions work from
 * a PaceState or a kept name alone and share the rate and refusal wording. No state is held here
 * between calls.
 */
#include "app/window_pace.h"

#include <QSettings>

namespace nalvex::app {

namespace {

// Keys of the program's settings.
const QString kAdaptiveKey = QStringLiteral("pace/adaptive");
const QString kMaxRateKey = QStringLiteral("pace/maxRate");
const QString kHoursFromKey = QStringLiteral("pace/hoursFrom");
const QString kHoursToKey = QStringLiteral("pace/hoursTo");

QString RateText(const PaceState& state) { return QString::fromStdString(PaceRateText(state)); }

// "名录拒绝访问 2 次，共暂停 1 分 5 秒"; empty without a block.
QString BlocksText(const PaceState& state) {
  if (state.blocks <= 0) return {};
  // The cast drops fractions: 65.9 s paused gives 65, shown as 1 分 5 秒.
  const long long s = std::chrono::duration_cast<std::chrono::seconds>(state.paused).count();
  return QStringLiteral("名录拒绝访问 %1 次，共暂停 %2 分 %3 秒").arg(state.blocks).arg(s / 60).arg(s % 60);
}

}  // namespace

PaceChoice LoadPaceChoice(QSettings& settings) {
  PaceChoice pace;
  pace.adaptive = settings.value(kAdaptiveKey, true).toBool();
  // A negative or unreadable value becomes 0, which PaceStatusText treats as no ceiling.
  pace.maxRate = std::max(0, settings.value(kMaxRateKey, 0).toInt());
  // A missing key leaves its flag false, so half a window counts as none. 22 to 6 passes the check
  // below; 8 to 8 does not.
  bool fromOk = false, toOk = false;
  const int from = settings.value(kHoursFromKey).toInt(&fromOk);
  const int to = settings.value(kHoursToKey).toInt(&toOk);
  // Hours the dialog could not have chosen are no hours.
  if (fromOk && toOk && from >= 0 && from < 24 && to >= 0 && to < 24 && from != to)
    pace.hours = std::make_pair(from, to);
  return pace;
}

void SavePaceChoice(QSettings& settings, const PaceChoice& pace) {
  settings.setValue(kAdaptiveKey, pace.adaptive);
  settings.setValue(kMaxRateKey, pace.maxRate);
  if (pace.hours) {
    settings.setValue(kHoursFromKey, pace.hours->first);
    settings.setValue(kHoursToKey, pace.hours->second);
  } else {
    // Left in place, the old hours would come back at the next load.
    settings.remove(kHoursFromKey);
    settings.remove(kHoursToKey);
  }
  settings.sync();
}

// RunSettings and KeptPacingText compare these exact strings; an unknown spelling is taken there
// as adaptive.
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

Settings RunSettings(const Settings& window, const PaceChoice& pace, const JobDirectory* kept) {
  PaceChoice chosen = pace;
  // "none" also turns adaptive on here; the mode is replaced after ApplyPace, which keeps the
  // ceiling and hours it set.
  if (kept != nullptr && !kept->pacing.empty()) chosen.adaptive = kept->pacing != "normal";
  Settings s = ApplyPace(chosen, window);
  if (kept == nullptr) return s;
  // A job harvested without pauses (a directory on this machine) goes on so.
  if (kept->pacing == "none") {
    s.pacingMode = PacingMode::None;
    s.pacing = Pacing::None();
  }
  if (!kept->searchBase.empty()) s.searchBase = kept->searchBase;
  if (!kept->companyHost.empty()) s.companyHost = kept->companyHost;
  return s;
}

bool SamePace(const Settings& a, const Settings& b) {
  // Absent hours become -1, -1, which no loaded window can equal, as its hours are 0 to 23.
  const auto hours = [](const std::optional<HourWindow>& h) {
    return h ? std::make_pair(h->from, h->to) : std::make_pair(-1, -1);
  };
  return a.pacingMode == b.pacingMode && a.maxRate == b.maxRate && hours(a.hours) == hours(b.hours) &&
         a.pacing.productivePage == b.pacing.productivePage && a.pacing.otherPage == b.pacing.otherPage &&
         a.pacing.contactPage == b.pacing.contactPage && a.searchBase == b.searchBase &&
         a.companyHost == b.companyHost;
}

QString PaceStatusText(const PaceState& state, const std::optional<HourWindow>& hours, int maxRate) {
  QStringList parts;
  if (state.hoursOpenAt && hours)
    parts << QString::fromStdString(HoursWaitMessage(*hours, *state.hoursOpenAt));
  const QString rate = RateText(state);
  if (!rate.isEmpty()) {
    // With maxRate 10, a rate of 10 is worded as the user's ceiling and 6 as the directory's
    // limit; with maxRate 0 it is the directory's.
    const bool ceiling = maxRate > 0 && state.rate >= maxRate;
    parts << QStringLiteral("采集节奏：%1（%2）")
                 .arg(rate, ceiling ? QStringLiteral("设定的上限，低于正常速度")
                                    : QStringLiteral("名录限制访问，已自动放慢"));
  }
  const QString blocks = BlocksText(state);
  if (!blocks.isEmpty()) parts << blocks;
  return parts.join(QStringLiteral("　"));
}

QString PaceCellText(const PaceState& running) {
  const QString rate = RateText(running);
  // An empty rate text covers both unlimited and normal runs, so the mode tells them apart.
  QString text = rate.isEmpty() ? (running.mode == PacingMode::None ? QStringLiteral("不限速") : QStringLiteral("正常"))
                                : rate;
  if (running.hoursOpenAt) text += QStringLiteral("，等待采集时段");
  const QString blocks = BlocksText(running);
  if (!blocks.isEmpty()) text += QStringLiteral("；") + blocks;
  return text;
}

QString KeptPacingText(const std::string& name) {
  if (name.empty()) return {};
  if (name == "normal") return QStringLiteral("正常（固定间隔）");
  if (name == "none") return QStringLiteral("不限速");
  return QStringLiteral("自适应");
}

}  // namespace nalvex::app
