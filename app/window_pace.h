// The pace of the window's runs: the new-job dialog's choices kept in the
// program's settings as the dialog's next default, the pace of the start
// button's searches (shown and changed in the main window), the settings of
// each run made of them and of what a job keeps, and the words the window
// shows for the pace.
//
// A job keeps its pace with it in the store (jobs/job_directory.h: the
// record nalvex-cli keeps, "adaptive", "normal" or "none", and for a job
// made in the window its own ceiling and hours), so a resumed job goes on
// at its own pace, whichever program made it, and a job's choices never
// become those of later searches. A job that keeps no limits of its own
// (one nalvex-cli made) runs at this computer's: the start button's pace.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "app/new_job_dlg.h"
#include "engine/pacer.h"
#include "engine/settings.h"
#include "store/job_store.h"

class QSettings;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QSpinBox;
class QWidget;

namespace nalvex::app {

// The new-job dialog's kept choices (adaptive, no ceiling, any hour when
// nothing is kept).
// The pace fields every pace form shows (object names pace, maxRate, hours,
// hoursFrom, hoursTo), children of parent, showing pace; the hours' spins
// are enabled while their box is ticked. Each dialog reads them itself.
struct PaceFields {
  QComboBox* pace = nullptr;
  QSpinBox* maxRate = nullptr;
  QCheckBox* hours = nullptr;
  QSpinBox* from = nullptr;
  QSpinBox* to = nullptr;

  static PaceFields Make(QWidget* parent, const PaceChoice& shown);
  void Show(const PaceChoice& shown);
  // The hours' box with its two spins, "到" between them, as one row.
  QHBoxLayout* HoursRow(QWidget* parent) const;
};

PaceChoice LoadPaceChoice(QSettings& settings);
void SavePaceChoice(QSettings& settings, const PaceChoice& pace);

// The pace of the start button's searches (the same default), kept apart
// from the dialog's: what the main window's pace control shows and sets.
PaceChoice LoadSearchPace(QSettings& settings);
void SaveSearchPace(QSettings& settings, const PaceChoice& pace);

// The settings of one run: the window's, with pace (the start button's),
// and for a job that keeps a directory its pace, search base and company
// host.
Settings RunSettings(const Settings& window, const PaceChoice& pace, const JobDirectory* kept);

// The same pace: what a running engine could not change.
bool SamePace(const Settings& a, const Settings& b);

// The window's status line while a run's pace is below normal (a rate in
// force), waits for its hours, or was refused by the directory; empty
// otherwise. hours and maxRate: the run's (a rate at the ceiling is the
// user's, one below it learned from the directory).
QString PaceStatusText(const PaceState& state, const std::optional<HourWindow>& hours, int maxRate);

// The job manager's pace cell: the running job's pace now (the pacing it
// keeps, with the rate, hours and blocks), or the pacing another job keeps
// (jobs/pace_text.h: the same words nalvex-cli says).
QString PaceCellText(const PaceState& running, const std::string& keptRecord = {});
QString KeptPacingText(const std::string& pacingRecord);

}  // namespace nalvex::app

#include <QDialog>

class QComboBox;
class QSpinBox;
class QCheckBox;

namespace nalvex::app {

// "搜索节奏": the pace of the start button's searches (adaptive or normal,
// a ceiling a minute, the hours), from the main window's context menu.
class CSearchPaceDlg : public QDialog {
 public:
  CSearchPaceDlg(const PaceChoice& pace, QWidget* parent = nullptr);
  PaceChoice Pace() const;

 private:
  QComboBox* paceCombo = nullptr;
  QSpinBox* maxRateSpin = nullptr;
  QCheckBox* hoursBox = nullptr;
  QSpinBox* fromSpin = nullptr;
  QSpinBox* toSpin = nullptr;
};

}  // namespace nalvex::app
