#include "app/store_setting.h"

#include "jobs/job_store_opening.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

#include "store/open_store.h"
#include "store/pg_client.h"

namespace nalvex::app {

namespace {

std::string Encoded(const QString& text) { return QUrl::toPercentEncoding(text).toStdString(); }

}  // namespace

std::string StoreChoice::Url() const { return UrlWithPassword({}); }

std::string StoreChoice::UrlWithPassword(const QString& password) const {
  if (!team) return {};
  std::string url = "postgresql://" + Encoded(user);
  if (!password.isEmpty()) url += ":" + Encoded(password);
  const std::string h = host.trimmed().toStdString();
  url += "@" + (h.find(':') != std::string::npos ? "[" + h + "]" : h);
  url += ":" + std::to_string(port) + "/" + Encoded(database.trimmed());
  return url;
}

StoreChoice LoadStoreChoice(QSettings& settings) {
  StoreChoice c;
  settings.beginGroup(QStringLiteral("store"));
  c.team = settings.value(QStringLiteral("kind")).toString() == QStringLiteral("postgresql");
  c.host = settings.value(QStringLiteral("host")).toString();
  c.port = settings.value(QStringLiteral("port"), 5432).toInt();
  c.database = settings.value(QStringLiteral("database")).toString();
  c.user = settings.value(QStringLiteral("user")).toString();
  settings.endGroup();
  if (c.port <= 0 || c.port > 65535) c.port = 5432;
  return c;
}

void SaveStoreChoice(QSettings& settings, const StoreChoice& c) {
  settings.beginGroup(QStringLiteral("store"));
  settings.setValue(QStringLiteral("kind"), c.team ? QStringLiteral("postgresql") : QStringLiteral("local"));
  settings.setValue(QStringLiteral("host"), c.host);
  settings.setValue(QStringLiteral("port"), c.port);
  settings.setValue(QStringLiteral("database"), c.database);
  settings.setValue(QStringLiteral("user"), c.user);
  settings.endGroup();
  settings.sync();
}

std::string StoreDisplayName(const std::string& name) { return StoreLocation(name); }

QString TestStoreConnection(const std::string& url) {
  if (url.empty()) return QStringLiteral("请填写主机、数据库和用户名。");
  const JobsStore opened = OpenStoreOfJobs(url);
  return opened.ok() ? QString() : QString::fromStdString(opened.message);
}

QString StoreProblemText(const QString& message, const StoreChoice& c) {
  const QString where = QStringLiteral("%1:%2").arg(c.host).arg(c.port);
  const auto has = [&](const char* text) { return message.contains(QLatin1String(text), Qt::CaseInsensitive); };
  if (has("Connection refused"))
    return QStringLiteral("无法连接到服务器 %1：连接被拒绝。请确认数据库服务器已启动，主机和端口填写正确。").arg(where);
  if (has("could not translate host name") || has("Name or service not known"))
    return QStringLiteral("找不到主机“%1”：请检查主机名。").arg(c.host);
  if (has("timeout expired") || has("timed out"))
    return QStringLiteral("连接服务器 %1 超时：请检查网络、防火墙和端口。").arg(where);
  if (has("password authentication failed"))
    return QStringLiteral("用户“%1”的密码不对：请重新输入密码。").arg(c.user);
  if (has("no password supplied") || has("fe_sendauth"))
    return QStringLiteral("服务器要求密码：请填写密码，或把密码放在 PostgreSQL 密码文件（~/.pgpass）中。");
  if (has("does not exist") && has("database"))
    return QStringLiteral("服务器 %1 上没有数据库“%2”：请检查数据库名，或请管理员先创建它。").arg(where, c.database);
  if (has("does not exist") && has("role"))
    return QStringLiteral("服务器 %1 上没有用户“%2”：请检查用户名。").arg(where, c.user);
  if (has("no pg_hba.conf entry"))
    return QStringLiteral("服务器 %1 不允许这台电脑以用户“%2”连接：请管理员在 pg_hba.conf 中放行。").arg(where, c.user);
  if (has("has no rights on the table"))
    return QStringLiteral("用户“%1”没有使用采集用的表的权限：请让表的所有者授权。").arg(c.user);
  if (has("no Nalvex tables") || has("lacks the table"))
    return QStringLiteral("数据库“%1”中还没有采集用的表：请点“创建数据库表”。").arg(c.database);
  if (has("already"))
    return QStringLiteral("数据库“%1”中已经有采集用的表，无需再创建，可以直接使用。").arg(c.database);
  // Nothing known: the store's own Chinese sentence, without the English
  // detail it closes with (that stays in the tip).
  return message.section(QStringLiteral("\n（"), 0, 0);
}

QString PrepareTeamStore(const std::string& url) {
  bool badInput = false;
  return QString::fromStdString(CreatePgStoreAt(url, &badInput));
}

bool WantsPassword(const QString& message) {
  // The opener's words (jobs/job_store_opening.h): a server that wants a
  // password or refused the login, never one out of reach.
  return message.contains(QStringLiteral("需要密码")) || message.contains(QStringLiteral("拒绝了登录"));
}

std::string StoreNameAtStart(const StoreChoice& choice,
                             const std::function<QString(const QString& prompt)>& askPassword) {
  if (!choice.team) return {};
  const std::string url = choice.Url();
  // A server down or a port closed: asking for a password would not help.
  const JobsStore opened = OpenStoreOfJobs(url);
  if (opened.ok() || !PasswordMayHelp(opened.problem) || !askPassword) return url;
  const QString password =
      askPassword(QStringLiteral("数据库 %1 需要密码（只用于这次运行，不会保存）：")
                      .arg(QString::fromStdString(StoreDisplayName(url))));
  return password.isEmpty() ? url : choice.UrlWithPassword(password);
}

CStoreSettingDlg::CStoreSettingDlg(const StoreChoice& current, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("数据库设置"));
  localButton = new QRadioButton(QStringLiteral("本机的数据库（data.mdb）"), this);
  localButton->setObjectName(QStringLiteral("local"));
  teamButton = new QRadioButton(QStringLiteral("团队共用的 PostgreSQL 数据库"), this);
  teamButton->setObjectName(QStringLiteral("team"));
  hostEdit = new QLineEdit(current.host, this);
  hostEdit->setObjectName(QStringLiteral("host"));
  portSpin = new QSpinBox(this);
  portSpin->setObjectName(QStringLiteral("port"));
  portSpin->setRange(1, 65535);
  portSpin->setValue(current.port);
  databaseEdit = new QLineEdit(current.database, this);
  databaseEdit->setObjectName(QStringLiteral("database"));
  userEdit = new QLineEdit(current.user, this);
  userEdit->setObjectName(QStringLiteral("user"));
  passwordEdit = new QLineEdit(this);
  passwordEdit->setObjectName(QStringLiteral("password"));
  passwordEdit->setEchoMode(QLineEdit::Password);
  passwordEdit->setPlaceholderText(QStringLiteral("留空：使用 PostgreSQL 密码文件（~/.pgpass）"));
  resultLabel = new QLabel(this);
  resultLabel->setObjectName(QStringLiteral("result"));
  resultLabel->setWordWrap(true);
  // A long message wraps under the buttons and never widens the dialog.
  resultLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  resultLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* test = new QPushButton(QStringLiteral("测试连接"), this);
  test->setObjectName(QStringLiteral("test"));
  test->setAutoDefault(false);
  prepareButton = new QPushButton(QStringLiteral("创建数据库表"), this);
  prepareButton->setObjectName(QStringLiteral("prepare"));
  prepareButton->setAutoDefault(false);
  prepareButton->setToolTip(QStringLiteral("在这个 PostgreSQL 数据库中创建采集用的表（与 nalvex-cli init-db 相同）"));

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("主机："), hostEdit);
  form->addRow(QStringLiteral("端口："), portSpin);
  form->addRow(QStringLiteral("数据库："), databaseEdit);
  form->addRow(QStringLiteral("用户名："), userEdit);
  form->addRow(QStringLiteral("密码："), passwordEdit);
  auto* note = new QLabel(
      QStringLiteral("密码不会被保存：请放在 PostgreSQL 密码文件（~/.pgpass）中，或在程序启动时输入。"
                     "新的数据库请先点“创建数据库表”。"),
      this);
  note->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(localButton);
  layout->addWidget(teamButton);
  layout->addLayout(form);
  layout->addWidget(note);
  auto* testRow = new QHBoxLayout;
  testRow->addWidget(test);
  testRow->addWidget(prepareButton);
  testRow->addStretch();
  layout->addLayout(testRow);
  layout->addWidget(resultLabel);
  layout->addWidget(buttons);

  (current.team ? teamButton : localButton)->setChecked(true);
  connect(teamButton, &QRadioButton::toggled, this, &CStoreSettingDlg::UpdateEnabling);
  connect(test, &QPushButton::clicked, this, &CStoreSettingDlg::TestConnection);
  connect(prepareButton, &QPushButton::clicked, this, &CStoreSettingDlg::PrepareStore);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  UpdateEnabling();
  resize(480, sizeHint().height());
}

void CStoreSettingDlg::UpdateEnabling() {
  for (QWidget* w :
       std::initializer_list<QWidget*>{hostEdit, portSpin, databaseEdit, userEdit, passwordEdit, prepareButton})
    w->setEnabled(teamButton->isChecked());
}

StoreChoice CStoreSettingDlg::Choice() const {
  StoreChoice c;
  c.team = teamButton->isChecked();
  c.host = hostEdit->text().trimmed();
  c.port = portSpin->value();
  c.database = databaseEdit->text().trimmed();
  c.user = userEdit->text().trimmed();
  return c;
}

QString CStoreSettingDlg::Password() const { return passwordEdit->text(); }

QString CStoreSettingDlg::TestConnection() {
  const StoreChoice c = Choice();
  if (!c.team) {
    resultLabel->setText(QStringLiteral("使用本机的数据库，无需连接。"));
    return {};
  }
  const QString refused = c.host.isEmpty() || c.database.isEmpty()
                              ? QStringLiteral("请填写主机和数据库。")
                              : TestStoreConnection(c.UrlWithPassword(Password()));
  resultLabel->setText(refused.isEmpty()
                           ? QStringLiteral("连接成功：%1").arg(QString::fromStdString(c.Url()))
                           : QStringLiteral("连接失败：%1").arg(StoreProblemText(refused, c)));
  resultLabel->setToolTip(refused);
  return refused;
}

QString CStoreSettingDlg::PrepareStore() {
  const StoreChoice c = Choice();
  if (!c.team) return {};
  const QString refused = c.host.isEmpty() || c.database.isEmpty() ? QStringLiteral("请填写主机和数据库。")
                                                                   : PrepareTeamStore(c.UrlWithPassword(Password()));
  resultLabel->setText(refused.isEmpty()
                           ? QStringLiteral("已在 %1 中创建采集用的表，可以开始使用。").arg(QString::fromStdString(c.Url()))
                           : QStringLiteral("无法创建数据库表：%1").arg(StoreProblemText(refused, c)));
  resultLabel->setToolTip(refused);
  return refused;
}

QString CStoreSettingDlg::TestResult() const { return resultLabel->text(); }

}  // namespace nalvex::app
