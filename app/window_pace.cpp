#include "app/window_pace.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QPushButton>
#include <QSpinBox>

#include "jobs/job_directory.h"
#include "jobs/pace_text.h"

namespace nalvex::app {

namespace {

// Keys of the program's settings.
const QString kAdaptiveKey = QStringLiteral("pace/adaptive");
const QString kMaxRateKey = QStringLiteral("pace/maxRate");
const QString kHoursFromKey = QStringLiteral("pace/hoursFrom");
const QString kHoursToKey = QStringLiteral("pace/hoursTo");
// The start button's pace: the same keys under "searchPace/".
const QString kSearchPrefix = QStringLiteral("searchPace/");

QString RateText(const PaceState& state) { return QString::fromStdString(PaceRateText(state)); }

PaceChoice LoadPace(QSettings& settings, const QString& prefix) {
  PaceChoice pace;
  pace.adaptive = settings.value(prefix + kAdaptiveKey, true).toBool();
  pace.maxRate = std::max(0, settings.value(prefix + kMaxRateKey, 0).toInt());
  bool fromOk = false, toOk = false;
  const int from = settings.value(prefix + kHoursFromKey).toInt(&fromOk);
  const int to = settings.value(prefix + kHoursToKey).toInt(&toOk);
  // Hours the dialog could not have chosen are no hours.
  if (fromOk && toOk && from >= 0 && from < 24 && to >= 0 && to < 24 && from != to)
    pace.hours = std::make_pair(from, to);
  return pace;
}

void SavePace(QSettings& settings, const QString& prefix, const PaceChoice& pace) {
  settings.setValue(prefix + kAdaptiveKey, pace.adaptive);
  settings.setValue(prefix + kMaxRateKey, pace.maxRate);
  if (pace.hours) {
    settings.setValue(prefix + kHoursFromKey, pace.hours->first);
    settings.setValue(prefix + kHoursToKey, pace.hours->second);
  } else {
    settings.remove(prefix + kHoursFromKey);
    settings.remove(prefix + kHoursToKey);
  }
  settings.sync();
}

}  // namespace

PaceChoice LoadPaceChoice(QSettings& settings) { return LoadPace(settings, QString()); }
void SavePaceChoice(QSettings& settings, const PaceChoice& pace) { SavePace(settings, QString(), pace); }
PaceChoice LoadSearchPace(QSettings& settings) { return LoadPace(settings, kSearchPrefix); }
void SaveSearchPace(QSettings& settings, const PaceChoice& pace) { SavePace(settings, kSearchPrefix, pace); }

Settings RunSettings(const Settings& window, const PaceChoice& pace, const JobDirectory* kept) {
  Settings s = ApplyPace(pace, window);
  return kept == nullptr ? s : WithKeptDirectory(s, *kept);
}

bool SamePace(const Settings& a, const Settings& b) {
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
    const bool ceiling = maxRate > 0 && state.rate >= maxRate;
    parts << QStringLiteral("采集节奏：%1（%2）")
                 .arg(rate, ceiling ? QStringLiteral("设定的上限，低于正常速度")
                                    : QStringLiteral("名录限制访问，已自动放慢"));
  }
  const QString blocks = QString::fromStdString(BlocksText(state));
  if (!blocks.isEmpty()) parts << blocks;
  return parts.join(QStringLiteral("　"));
}

QString PaceCellText(const PaceState& running, const std::string& keptRecord) {
  return QString::fromStdString(RunningPaceText(keptRecord, running));
}

QString KeptPacingText(const std::string& record) { return QString::fromStdString(nalvex::KeptPacingText(record)); }

CSearchPaceDlg::CSearchPaceDlg(const PaceChoice& pace, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("搜索节奏"));
  paceCombo = new QComboBox(this);
  paceCombo->setObjectName(QStringLiteral("pace"));
  paceCombo->addItems({QStringLiteral("自适应（名录限制时自动放慢）"), QStringLiteral("正常（固定间隔）")});
  paceCombo->setCurrentIndex(pace.adaptive ? 0 : 1);
  maxRateSpin = new QSpinBox(this);
  maxRateSpin->setObjectName(QStringLiteral("maxRate"));
  maxRateSpin->setRange(0, 100000);
  maxRateSpin->setSpecialValueText(QStringLiteral("不限"));
  maxRateSpin->setSuffix(QStringLiteral(" 次/分钟"));
  maxRateSpin->setValue(pace.maxRate);
  hoursBox = new QCheckBox(QStringLiteral("只在这些钟点采集："), this);
  hoursBox->setObjectName(QStringLiteral("hours"));
  fromSpin = new QSpinBox(this);
  fromSpin->setObjectName(QStringLiteral("hoursFrom"));
  toSpin = new QSpinBox(this);
  toSpin->setObjectName(QStringLiteral("hoursTo"));
  for (QSpinBox* s : {fromSpin, toSpin}) {
    s->setRange(0, 23);
    s->setSuffix(QStringLiteral(" 点"));
  }
  hoursBox->setChecked(pace.hours.has_value());
  fromSpin->setValue(pace.hours ? pace.hours->first : 20);
  toSpin->setValue(pace.hours ? pace.hours->second : 7);
  auto* hours = new QHBoxLayout;
  hours->addWidget(hoursBox);
  hours->addWidget(fromSpin);
  hours->addWidget(new QLabel(QStringLiteral("至"), this));
  hours->addWidget(toSpin);
  auto* form = new QFormLayout(this);
  form->addRow(new QLabel(QStringLiteral("“开始搜索”的搜索按这里的节奏采集；任务按它自己的节奏采集。"), this));
  form->addRow(QStringLiteral("节奏："), paceCombo);
  form->addRow(QStringLiteral("上限："), maxRateSpin);
  form->addRow(hours);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  form->addRow(buttons);
}

PaceChoice CSearchPaceDlg::Pace() const {
  PaceChoice pace;
  pace.adaptive = paceCombo->currentIndex() == 0;
  pace.maxRate = maxRateSpin->value();
  if (hoursBox->isChecked() && fromSpin->value() != toSpin->value())
    pace.hours = std::make_pair(fromSpin->value(), toSpin->value());
  return pace;
}

}  // namespace nalvex::app
