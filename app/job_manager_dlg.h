// The job manager ("任务"): a window of its own beside the main window,
// listing the jobs of the window's store (name, keywords and regions,
// searches done of total, records, what is missing, state, last activity
// and, for a team store, the harvesters working on it now), refreshed once
// a second while it is shown. Its actions drive the main window's engine,
// so a job resumed here shows its records in the main list as a search
// does: new job, resume, pause, stop, export (with filters), delete, and
// the store setting.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <vector>

#include "store/job_store.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace nalvex::app {

class CMyNalvexDlg;

class CJobManagerDlg : public QDialog {
  Q_OBJECT

 public:
  // Columns of the job table.
  enum Column { kName, kSearches, kProgress, kRecords, kMissing, kState, kActivity, kHarvesters, kColumns };

  explicit CJobManagerDlg(CMyNalvexDlg& window);

  // Reads the jobs from the store and shows them (the timer calls it);
  // the selection stays on the same job.
  void Refresh();
  // The job of the selected row (0: none); selects the job of that name.
  std::int64_t SelectedJob() const;
  bool Select(const QString& name);
  QTableWidget* Table() const { return table; }
  const std::vector<JobListing>& Listings() const { return listings; }

  // The actions, as their buttons run them.
  void OnNewJob();
  void OnResume();
  void OnPause();
  void OnStop();
  void OnExport();
  void OnDelete();
  void OnStoreSetting();

  // The state shown for a job (running here, paused, finished...).
  QString StateText(const JobListing& listing);

 private:
  void UpdateButtons();
  void ShowMessage(const QString& text);
  bool Ask(const QString& text);
  int RunDialog(QDialog& dialog);
  const JobListing* SelectedListing() const;

  CMyNalvexDlg& window;
  QTableWidget* table = nullptr;
  QLabel* storeLabel = nullptr;
  QPushButton* newButton = nullptr;
  QPushButton* resumeButton = nullptr;
  QPushButton* pauseButton = nullptr;
  QPushButton* stopButton = nullptr;
  QPushButton* exportButton = nullptr;
  QPushButton* deleteButton = nullptr;
  QPushButton* storeButton = nullptr;
  QTimer* timer = nullptr;
  std::vector<JobListing> listings;
};

}  // namespace nalvex::app
