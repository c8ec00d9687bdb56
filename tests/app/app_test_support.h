// Shared set-up of the window's tests: one QApplication for the process
// (offscreen), a temporary data folder with add.dat and data.mdb, and a
// window opened on it whose messages and file choices are recorded.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "app/job_manager_dlg.h"
#include "app/my_nalvex_dlg.h"
#include "tools/sample_directory.h"
#include "core/records.h"
#include "datadir/program_settings.h"

namespace nalvex {
// Readable failures for record comparisons (texts shown as UTF-8).
void PrintTo(const ContactRecord& r, std::ostream* os);
}  // namespace nalvex

namespace nalvex::apptest {

// The QApplication of the test process (created on first use).
QApplication& TestApp();

// Runs the event loop until cond holds; false after timeout.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(90));

// UTF-8 text in GBK bytes (test data is written readably).
std::string Gbk(const char* utf8);

// Rows of table data in the store at path; -1 when it cannot be read.
std::int64_t StoredRowCount(const std::filesystem::path& db);

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes add.dat (given as UTF-8) into the data folder.
  void WriteRegions(const char* utf8Lines);
  // Creates an empty store in the data folder.
  void CreateDatabase();
  // Settings for a window on the data folder, without pacing.
  ProgramSettings TestSettings() const;
  // Opens the window; messages go to `messages`, the export asks
  // `exportChoice` (after moving to `exportWanderTo`), web pages go to
  // `openedUrls`, the tray is there when `trayAvailable`.
  app::CMyNalvexDlg& Open(const ProgramSettings& settings);
  app::CMyNalvexDlg& Open() { return Open(TestSettings()); }

  template <typename T>
  T* Control(int id) const {
    T* w = window->findChild<T*>(QString::number(id));
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
  }
  QPushButton* StartButton() const { return Control<QPushButton>(1000); }
  QPushButton* PauseButton() const { return Control<QPushButton>(1001); }
  QComboBox* ProvinceCombo() const { return Control<QComboBox>(1002); }
  QComboBox* CityCombo() const { return Control<QComboBox>(1003); }
  QTreeWidget* List() const { return Control<QTreeWidget>(1004); }
  QLineEdit* Keyword() const { return Control<QLineEdit>(1005); }
  QLabel* CountLabel() const { return Control<QLabel>(1006); }
  QPushButton* ExportButton() const { return Control<QPushButton>(1007); }

  // Chooses item text in a combo as the user would.
  void Choose(QComboBox* combo, const QString& text);
  static QStringList Items(QComboBox* combo);

  std::filesystem::path dataDir;
  std::unique_ptr<app::CMyNalvexDlg> window;
  QStringList messages;
  // Yes/no questions asked, and the answer given to each.
  QStringList questions;
  bool answerYes = false;
  std::deque<bool> answers;  // answered first, in order; then answerYes
  QString exportChoice;
  QString exportWanderTo;       // the folder the save dialog leaves the process in
  bool realSaveDialog = false;  // Open: let the export show its own save dialog
  bool trayAvailable = false;
  QStringList openedUrls;
  Env* env = nullptr;  // Open: the engine's environment (null: the real one)
  // Open: the window's own dialogs (new job, export, store setting) are
  // handed here instead of being shown; the result is theirs.
  std::function<int(QDialog&)> runDialog;
  std::string storeName;  // Open: the store (empty: the data folder's data.mdb)
};

// The text of a job's cell in the job manager's table (the row whose
// first cell is name), or "(no row NAME)".
QString JobCell(app::CJobManagerDlg& manager, const QString& name, int column);

// A window test against the in-process sample directory (45 companies a
// search: two result pages), with a region catalogue of 北京 and three
// cities of 江苏 and an empty store.
class DirectoryWindowTest : public WindowTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // TestSettings aimed at the sample directory.
  ProgramSettings DirectorySettings() const;

  std::unique_ptr<sample::SampleDirectory> directory;
};

}  // namespace nalvex::apptest
