#include "app/window_pace.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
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

QString KeptPacingText(const std::string& record) {
  return QString::fromStdString(nalvex::KeptPacingText(record));
}

PaceFields PaceFields::Make(QWidget* parent, const PaceChoice& shown) {
  PaceFields f;
  f.pace = new QComboBox(parent);
  f.pace->setObjectName(QStringLiteral("pace"));
  f.pace->addItems({QStringLiteral("自适应（被名录限制时自动放慢）"), QStringLiteral("正常（固定间隔）")});
  f.maxRate = new QSpinBox(parent);
  f.maxRate->setObjectName(QStringLiteral("maxRate"));
  f.maxRate->setRange(0, 100000);
  f.maxRate->setSpecialValueText(QStringLiteral("不限"));
  f.maxRate->setSuffix(QStringLiteral(" 次/分钟"));
  f.hours = new QCheckBox(QStringLiteral("只在这些时间采集："), parent);
  f.hours->setObjectName(QStringLiteral("hours"));
  f.from = new QSpinBox(parent);
  f.from->setObjectName(QStringLiteral("hoursFrom"));
  f.to = new QSpinBox(parent);
  f.to->setObjectName(QStringLiteral("hoursTo"));
  for (QSpinBox* s : {f.from, f.to}) {
    s->setRange(0, 23);
    s->setSuffix(QStringLiteral(" 点"));
    QObject::connect(f.hours, &QCheckBox::toggled, s, &QWidget::setEnabled);
  }
  f.from->setValue(22);
  f.to->setValue(7);
  f.Show(shown);
  return f;
}

void PaceFields::Show(const PaceChoice& shown) {
  pace->setCurrentIndex(shown.adaptive ? 0 : 1);
  maxRate->setValue(shown.maxRate);
  hours->setChecked(shown.hours.has_value());
  from->setEnabled(shown.hours.has_value());
  to->setEnabled(shown.hours.has_value());
  if (shown.hours) {
    from->setValue(shown.hours->first);
    to->setValue(shown.hours->second);
  }
}

QHBoxLayout* PaceFields::HoursRow(QWidget* parent) const {
  auto* row = new QHBoxLayout;
  row->addWidget(hours);
  row->addWidget(from);
  row->addWidget(new QLabel(QStringLiteral("到"), parent));
  row->addWidget(to);
  row->addStretch();
  return row;
}

CSearchPaceDlg::CSearchPaceDlg(const PaceChoice& pace, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("搜索节奏"));
  const PaceFields fields = PaceFields::Make(this, pace);
  paceCombo = fields.pace;
  maxRateSpin = fields.maxRate;
  hoursBox = fields.hours;
  fromSpin = fields.from;
  toSpin = fields.to;
  auto* form = new QFormLayout(this);
  form->addRow(
      new QLabel(QStringLiteral("“开始搜索”的搜索按这里的节奏采集；任务按它自己的节奏采集。"), this));
  form->addRow(QStringLiteral("节奏："), paceCombo);
  form->addRow(QStringLiteral("上限："), maxRateSpin);
  form->addRow(fields.HoursRow(this));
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
