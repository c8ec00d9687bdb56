// The program's settings ("设置"): the directory the window harvests (its
// search base and company host), the HTTP proxy every fetch goes through,
// and the default pace of the window's new runs.
//
// Kept in the program's settings file (the QSettings the window opens,
// CMyNalvexDlg::SavedSettings): the directory and the proxy under
// "directory/"; the pace as the start button's searches' pace and the
// new-job dialog's first choice (app/window_pace.h). A value kept there wins
// over the built-in default and over the environment (NALVEX_SEARCH_BASE,
// NALVEX_COMPANY_HOST, NALVEX_PROXY): it is the user's own choice in the
// window; an empty value keeps what the program had.
//
// A job's own choices stay with the job: a job keeps the directory and
// pacing it was made with in the store (JobDirectory), and a resumed job
// goes on with them whatever is set here. The settings reach new runs only.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <string>

#include "app/new_job_dlg.h"
#include "engine/settings.h"
#include "jobs/page_source_making.h"
#include "web/page_source.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSettings;
class QSpinBox;

namespace nalvex::app {

class CMyNalvexDlg;

// The directory and the proxy as kept; an empty field: not set.
struct DirectorySetting {
  std::string searchBase;   // "http://host[:port][/path]"
  std::string companyHost;  // "host[:port]"
  std::string proxy;        // "host:port" or "http://host:port"
};

DirectorySetting LoadDirectorySetting(QSettings& settings);
void SaveDirectorySetting(QSettings& settings, const DirectorySetting& directory);
// settings with the kept fields that are set put in.
void ApplyDirectorySetting(const DirectorySetting& directory, Settings& settings);

// Empty when the fields can be used (empty ones included), else what is
// wrong, in words for the user.
QString CheckDirectorySetting(const DirectorySetting& directory);

class CSettingsDlg : public QDialog {
  Q_OBJECT

 public:
  // inUse: the window's settings now (shown in the fields); pace: the kept
  // default pace. running: a search runs, so the directory and the proxy
  // cannot change now (shown, not editable, with a note why).
  CSettingsDlg(const Settings& inUse, const PaceChoice& pace, bool running, QWidget* parent = nullptr);

  DirectorySetting Directory() const;
  PaceChoice Pace() const;
  // Why the fields cannot be kept (empty: they can).
  QString Problem() const;

  // Keeps the dialog open, the problem shown, while the fields are wrong.
  void accept() override;

 private:
  QLineEdit* searchBaseEdit = nullptr;
  QLineEdit* companyHostEdit = nullptr;
  QLineEdit* proxyEdit = nullptr;
  QComboBox* paceCombo = nullptr;
  QSpinBox* maxRateSpin = nullptr;
  QCheckBox* hoursBox = nullptr;
  QSpinBox* fromSpin = nullptr;
  QSpinBox* toSpin = nullptr;
  QLabel* problemLabel = nullptr;
};

// Shows 设置 over parent for the window (through its runDialog hook) and,
// when saved, keeps the directory and the pace in the window's settings
// file and gives the window the directory (CMyNalvexDlg::UseDirectory; not
// while a search runs: then the fields are not editable). true when saved.
bool RunSettingsDialog(CMyNalvexDlg& window, QWidget* parent);

}  // namespace nalvex::app
