#include "app/settings_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/my_nalvex_dlg.h"
#include "app/window_pace.h"
#include "web/web_access.h"

namespace nalvex::app {

namespace {

const QString kSearchBaseKey = QStringLiteral("directory/searchBase");
const QString kCompanyHostKey = QStringLiteral("directory/companyHost");
const QString kProxyKey = QStringLiteral("directory/proxy");

std::string Value(QSettings& settings, const QString& key) {
  return settings.value(key).toString().trimmed().toStdString();
}

void Keep(QSettings& settings, const QString& key, const std::string& value) {
  if (value.empty()) {
    settings.remove(key);
  } else {
    settings.setValue(key, QString::fromStdString(value));
  }
}

// host[:port]: letters, digits, '.', '-' (a name or an IPv4 address), a
// port of 1..65535.
bool HostPort(const QString& text) {
  static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9.-]+(:([0-9]{1,5}))?$"));
  const QRegularExpressionMatch m = form.match(text);
  if (!m.hasMatch()) return false;
  if (m.captured(2).isEmpty()) return true;
  const int port = m.captured(2).toInt();
  return port >= 1 && port <= 65535;
}

QLineEdit* Edit(QWidget* parent, const char* name, const std::string& value, const QString& hint) {
  auto* e = new QLineEdit(QString::fromStdString(value), parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setPlaceholderText(hint);
  e->setMinimumWidth(320);
  return e;
}

}  // namespace

DirectorySetting LoadDirectorySetting(QSettings& settings) {
  return DirectorySetting{Value(settings, kSearchBaseKey), Value(settings, kCompanyHostKey),
                          Value(settings, kProxyKey)};
}

void SaveDirectorySetting(QSettings& settings, const DirectorySetting& d) {
  Keep(settings, kSearchBaseKey, d.searchBase);
  Keep(settings, kCompanyHostKey, d.companyHost);
  Keep(settings, kProxyKey, d.proxy);
  settings.sync();
}

void ApplyDirectorySetting(const DirectorySetting& d, Settings& settings) {
  if (!d.searchBase.empty()) settings.searchBase = d.searchBase;
  if (!d.companyHost.empty()) settings.companyHost = d.companyHost;
  if (!d.proxy.empty()) settings.proxy = d.proxy;
}

QString CheckDirectorySetting(const DirectorySetting& d) {
  QStringList problems;
  if (!d.searchBase.empty()) {
    // The result pages are plain HTTP: http://HOST[:PORT][/PATH].
    const QString base = QString::fromStdString(d.searchBase);
    const bool http = base.startsWith(QStringLiteral("http://"));
    const QString rest = base.mid(7);
    const QString host = rest.section(u'/', 0, 0);
    if (!http || !HostPort(host) || rest.contains(QRegularExpression(QStringLiteral("\\s"))))
      problems << QStringLiteral(
          "名录网址应写成 http://主机[:端口][/路径]，如 http://search.china.alibaba.com");
  }
  if (!d.companyHost.empty() && !HostPort(QString::fromStdString(d.companyHost)))
    problems << QStringLiteral("公司网址主机应写成 主机[:端口]（不带 http:// 和路径），如 china.alibaba.com");
  if (!d.proxy.empty()) {
    QString proxy = QString::fromStdString(d.proxy);
    if (proxy.startsWith(QStringLiteral("http://"))) proxy = proxy.mid(7);
    if (proxy.endsWith(u'/')) proxy.chop(1);
    if (!HostPort(proxy) || !proxy.contains(u':'))
      problems << QStringLiteral("代理应写成 主机:端口 或 http://主机:端口，如 192.168.1.1:8080");
  }
  return problems.join(u'\n');
}

CSettingsDlg::CSettingsDlg(const Settings& inUse, const PaceChoice& pace, bool running, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("设置"));
  searchBaseEdit =
      Edit(this, "searchBase", inUse.searchBase, QStringLiteral("http://search.china.alibaba.com"));
  companyHostEdit = Edit(this, "companyHost", inUse.companyHost, QStringLiteral("china.alibaba.com"));
  proxyEdit = Edit(this, "proxy", inUse.proxy, QStringLiteral("如 192.168.1.1:8080；留空：不用代理"));
  auto* directoryBox = new QGroupBox(QStringLiteral("名录与网络"), this);
  auto* directoryForm = new QFormLayout(directoryBox);
  directoryForm->addRow(QStringLiteral("名录网址（搜索）："), searchBaseEdit);
  directoryForm->addRow(QStringLiteral("公司网址主机："), companyHostEdit);
  directoryForm->addRow(QStringLiteral("HTTP 代理："), proxyEdit);
  auto* proxyNote = new QLabel(
      QStringLiteral(
          "办公室通过代理上网时填写代理的地址和端口；留空时按系统的 http_proxy 环境变量，没有则直接连接。"),
      this);
  proxyNote->setWordWrap(true);
  directoryForm->addRow(proxyNote);
  if (running) {
    for (QLineEdit* e : {searchBaseEdit, companyHostEdit, proxyEdit}) e->setEnabled(false);
    auto* runningNote = new QLabel(QStringLiteral("正在搜索：名录网址和代理要在搜索停止后才能更改。"), this);
    runningNote->setObjectName(QStringLiteral("runningNote"));
    runningNote->setWordWrap(true);
    directoryForm->addRow(runningNote);
  }

  const PaceFields fields = PaceFields::Make(this, pace);
  paceCombo = fields.pace;
  maxRateSpin = fields.maxRate;
  hoursBox = fields.hours;
  fromSpin = fields.from;
  toSpin = fields.to;
  auto* paceBox = new QGroupBox(QStringLiteral("默认采集速度（开始搜索的搜索、新建任务）"), this);
  auto* paceForm = new QFormLayout(paceBox);
  paceForm->addRow(QStringLiteral("方式："), paceCombo);
  paceForm->addRow(QStringLiteral("最快："), maxRateSpin);
  paceForm->addRow(fields.HoursRow(this));
  auto* jobNote =
      new QLabel(QStringLiteral("已有的任务按它自己保存的名录和节奏继续，不受这里的更改影响。"), this);
  jobNote->setWordWrap(true);
  paceForm->addRow(jobNote);

  problemLabel = new QLabel(this);
  problemLabel->setObjectName(QStringLiteral("problem"));
  problemLabel->setStyleSheet(QStringLiteral("color: #b00000"));
  problemLabel->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("保存"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  connect(buttons, &QDialogButtonBox::accepted, this, &CSettingsDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(directoryBox);
  layout->addWidget(paceBox);
  layout->addWidget(problemLabel);
  layout->addWidget(buttons);
}

DirectorySetting CSettingsDlg::Directory() const {
  return DirectorySetting{searchBaseEdit->text().trimmed().toStdString(),
                          companyHostEdit->text().trimmed().toStdString(),
                          proxyEdit->text().trimmed().toStdString()};
}

PaceChoice CSettingsDlg::Pace() const {
  PaceChoice pace;
  pace.adaptive = paceCombo->currentIndex() == 0;
  pace.maxRate = maxRateSpin->value();
  if (hoursBox->isChecked() && fromSpin->value() != toSpin->value())
    pace.hours = std::make_pair(fromSpin->value(), toSpin->value());
  return pace;
}

QString CSettingsDlg::Problem() const {
  QString problem = CheckDirectorySetting(Directory());
  if (hoursBox->isChecked() && fromSpin->value() == toSpin->value()) {
    if (!problem.isEmpty()) problem += u'\n';
    problem += QStringLiteral("采集时段的开始和结束不能相同。");
  }
  return problem;
}

void CSettingsDlg::accept() {
  const QString problem = Problem();
  problemLabel->setText(problem);
  if (problem.isEmpty()) QDialog::accept();
}

bool RunSettingsDialog(CMyNalvexDlg& window, QWidget* parent) {
  const bool running = window.Engine() != nullptr && window.Engine()->IsRunning();
  CSettingsDlg dialog(window.BaseSettings(), LoadSearchPace(window.SavedSettings()), running, parent);
  const int result = window.Options().runDialog ? window.Options().runDialog(dialog) : dialog.exec();
  if (result != QDialog::Accepted) return false;
  // The default of both: the start button's searches and the new-job
  // dialog's first choice.
  SaveSearchPace(window.SavedSettings(), dialog.Pace());
  SavePaceChoice(window.SavedSettings(), dialog.Pace());
  if (!running) {
    SaveDirectorySetting(window.SavedSettings(), dialog.Directory());
    window.UseDirectory(dialog.Directory());
  }
  return true;
}

}  // namespace nalvex::app
