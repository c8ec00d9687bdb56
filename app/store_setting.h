// Which store the window works on: this computer's data.mdb or a team's
// PostgreSQL store, kept in the program's settings (QSettings) without any
// password; the "数据库设置" dialog that changes it, with a test of the
// connection; and the password asked at start when libpq finds none (in
// PGPASSWORD or the PostgreSQL password file, ~/.pgpass).
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSettings;
class QSpinBox;

namespace nalvex::app {

struct StoreChoice {
  bool team = false;  // false: this computer's data.mdb
  QString host;
  int port = 5432;
  QString database;
  QString user;

  // postgresql://USER@HOST:PORT/DB (percent-encoded), never with a
  // password; empty for this computer's store.
  std::string Url() const;
  // The same with the password (for opening only; never kept).
  std::string UrlWithPassword(const QString& password) const;
};

// Read from and written to the program's settings (group "store").
StoreChoice LoadStoreChoice(QSettings& settings);
void SaveStoreChoice(QSettings& settings, const StoreChoice& choice);

// A store's name for messages: a path as it is, a URL without its password.
std::string StoreDisplayName(const std::string& name);

// Opens the store at url once and looks for its tables: empty when it can
// be harvested into, else the message (naming it, never the password).
QString TestStoreConnection(const std::string& url);

// A refused connection or preparation said in Chinese for choice: what
// went wrong and what to check, from the store's message (libpq's English
// within it is read, not shown). The message itself goes in the tip.
QString StoreProblemText(const QString& message, const StoreChoice& choice);

// Creates the tables of a team store at url, as `nalvex-cli init-db` does
// (refused when they exist already); empty when made, else the message.
QString PrepareTeamStore(const std::string& url);

// True when the message of a refused connection says that a password was
// wanted or wrong (so asking for one may help).
bool WantsPassword(const QString& message);

// The store name the window opens at start for choice: "" for data.mdb;
// for a team store its URL, with the password asked through askPassword
// (empty or cancelled: none) when libpq finds none itself.
std::string StoreNameAtStart(const StoreChoice& choice,
                             const std::function<QString(const QString& prompt)>& askPassword);

// The "数据库设置" dialog: local or team store, host, port, database and
// user, a password field used only now (never kept), and "测试连接".
class CStoreSettingDlg : public QDialog {
  Q_OBJECT

 public:
  CStoreSettingDlg(const StoreChoice& current, QWidget* parent = nullptr);

  StoreChoice Choice() const;
  QString Password() const;
  // Tests the connection of the choice shown; the result is shown in the
  // dialog and returned (empty: it works).
  QString TestConnection();
  QString TestResult() const;
  // Creates the tables in the team store of the choice shown ("创建数据库表");
  // the result is shown in the dialog and returned (empty: made).
  QString PrepareStore();

 private:
  void UpdateEnabling();

  QRadioButton* localButton = nullptr;
  QRadioButton* teamButton = nullptr;
  QLineEdit* hostEdit = nullptr;
  QSpinBox* portSpin = nullptr;
  QLineEdit* databaseEdit = nullptr;
  QLineEdit* userEdit = nullptr;
  QLineEdit* passwordEdit = nullptr;
  QLabel* resultLabel = nullptr;
  QPushButton* prepareButton = nullptr;
};

}  // namespace nalvex::app
