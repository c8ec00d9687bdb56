#include "app_test_support.h"

#include <sqlite3.h>

#include <QDir>
#include <QTableWidget>
#include <QTest>
#include <atomic>
#include <fstream>
#include <random>

#include "core/gbk.h"
#include "platform/paths.h"
#include "store/ado_database.h"

namespace nalvex {
// Stays in namespace nalvex so that GoogleTest finds it by argument-dependent lookup when a
// comparison of records fails.
void PrintTo(const ContactRecord& r, std::ostream* os) {
  using gbk::GbkToUtf8;
  *os << "{" << GbkToUtf8(r.company) << " | " << GbkToUtf8(r.person) << " sex " << r.sex << " "
      << GbkToUtf8(r.job) << " | tel " << GbkToUtf8(r.tel) << " mobile " << GbkToUtf8(r.mobile) << " fax "
      << GbkToUtf8(r.fax) << " | " << GbkToUtf8(r.address) << " | " << GbkToUtf8(r.capital) << " | "
      << GbkToUtf8(r.regTime) << "}";
}
}  // namespace nalvex

namespace nalvex::apptest {

QApplication& TestApp() {
  // Runs once, on the first call. The platform must be chosen before the QApplication is
  // constructed; a value already in the environment wins.
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because QApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  return QTest::qWaitFor(cond, static_cast<int>(timeout.count()));
}

// Text that GBK cannot hold fails the test, which then carries on with an empty string.
std::string Gbk(const char* utf8) {
  auto g = gbk::Utf8ToGbk(utf8);
  EXPECT_TRUE(g.has_value()) << utf8;
  return g.value_or(std::string());
}

std::int64_t StoredRowCount(const std::filesystem::path& db) {
  sqlite3* c = nullptr;
  std::int64_t n = -1;
  if (sqlite3_open_v2(nalvex::platform::Utf8(db).c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c, "SELECT COUNT(*) FROM data", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(c);
  return n;
}

void WindowTest::SetUp() {
  // Widgets need a QApplication, so it is made before a test can open the window.
  TestApp();
  // The serial separates tests within one process, the random number separates processes running
  // at once.
  static std::atomic<int> serial{0};
  std::random_device rd;
  dataDir = std::filesystem::temp_directory_path() /
            ("nalvex-app-" + std::to_string(rd()) + "-" + std::to_string(serial++));
  std::filesystem::create_directories(dataDir);
}

void WindowTest::TearDown() {
  window.reset();  // stops a running search
  // With an error code, a folder that cannot be removed neither throws nor fails the test.
  std::error_code ec;
  std::filesystem::remove_all(dataDir, ec);
}

void WindowTest::WriteRegions(const char* utf8Lines) {
  // The temporary stream closes at the end of the statement, so the file is complete on return.
  std::ofstream(dataDir / "add.dat", std::ios::binary) << Gbk(utf8Lines);
}

void WindowTest::CreateDatabase() { ASSERT_EQ(CreateStore((dataDir / "data.mdb").string()), 1); }

ProgramSettings WindowTest::TestSettings() const {
  ProgramSettings s;
  s.dataDir = (dataDir / "").string();  // with the system's trailing separator
  s.pacing = Pacing::None();
  s.searchBase = "http://127.0.0.1:9";  // nothing listens there
  s.companyHost = "127.0.0.1:9";
  return s;
}

// The callbacks read the fixture's members when they run, so answers, exportChoice or runDialog
// may still change after Open. env, storeName and realSaveDialog are read here and must be set
// beforehand.
app::CMyNalvexDlg& WindowTest::Open(const ProgramSettings& settings) {
  app::DialogOptions o;
  o.settings = settings;
  o.messageBox = [this](const QString& text) { messages << text; };
  o.askYesNo = [this](const QString& text) {
    questions << text;
    // With answers {true, false} and answerYes false, three questions get yes, no, no.
    if (answers.empty()) return answerYes;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  };
  if (!realSaveDialog) {
    o.chooseExportFile = [this] {
      if (!exportWanderTo.isEmpty()) QDir::setCurrent(exportWanderTo);
      return exportChoice;
    };
  }
  o.openUrl = [this](const QUrl& url) { openedUrls << url.toString(); };
  o.trayAvailable = [this] { return trayAvailable; };
  o.env = env;
  o.runDialog = [this](QDialog& dialog) {
    // An unexpected dialog fails the test and counts as rejected, rather than waiting for a user.
    EXPECT_TRUE(runDialog) << "a dialog the test did not expect: " << dialog.windowTitle().toStdString();
    return runDialog ? runDialog(dialog) : int(QDialog::Rejected);
  };
  o.storeName = storeName;
  // The program's settings in the data folder, never the user's.
  o.settingsFile = QString::fromStdString((dataDir / "nalvex.ini").string());
  window = std::make_unique<app::CMyNalvexDlg>(std::move(o));
  return *window;
}

void WindowTest::Choose(QComboBox* combo, const QString& text) {
  const int i = combo->findText(text);
  ASSERT_GE(i, 0) << text.toStdString();
  combo->setCurrentIndex(i);
  // Setting the index from code does not emit activated, which Qt keeps for a user's choice, so it
  // is emitted by hand.
  emit combo->activated(i);
}

QStringList WindowTest::Items(QComboBox* combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  return items;
}

// Takes the first row whose name matches. The rows searched need an item in column 0, and the
// matching row one in the column asked for.
QString JobCell(app::CJobManagerDlg& manager, const QString& name, int column) {
  QTableWidget* t = manager.Table();
  for (int r = 0; r < t->rowCount(); ++r)
    if (t->item(r, 0)->text() == name) return t->item(r, column)->text();
  return "(no row " + name + ")";
}

void DirectoryWindowTest::SetUp() {
  WindowTest::SetUp();
  // One province a line, '*' before its cities and '#' between them. The base SetUp must have made
  // the folder first.
  WriteRegions("北京*北京\n江苏*南京#苏州#无锡\n");
  CreateDatabase();
  sample::Options o;
  o.companiesPerSearch = 45;  // two result pages
  directory = std::make_unique<sample::SampleDirectory>(o);
  ASSERT_TRUE(directory->Start());
}

void DirectoryWindowTest::TearDown() {
  // The window goes first, which stops a running search while the directory it talks to still
  // exists.
  WindowTest::TearDown();
  directory.reset();
}

ProgramSettings DirectoryWindowTest::DirectorySettings() const {
  ProgramSettings s = TestSettings();
  s.searchBase = directory->BaseUrl();
  s.companyHost = directory->CompanyHost();
  return s;
}

}  // namespace nalvex::apptest
