// The job manager ("任务"): a window of its own beside the main window,
// listing the jobs of the window's store (name, keywords and regions,
// searches done of total, records, what is missing, state, last activity
// and, for a team store, the harvesters working on it now), refreshed once
// a second while it is shown, and the pace of each job (the running job's
// now, with its blocks and time paused; another's as it keeps it). Its
// actions drive the main window's engine,
// so a job resumed here shows its records in the main list as a search
// does: new job, resume, search again (a finished job's searches walked
// again for the companies new since), pause, stop, export (with filters),
// delete, the store setting, and the jobs' schedules (计划).
//
// The list is read off the UI thread: each read runs on a thread of its own
// and the table takes its result when it ends, so a slow store, a lost
// server or a lock held by another program never holds the window. A read
// asked for while one runs follows it. Meanwhile the table shows what it
// read last, with the states and the pace of now.
#pragma once

#include <QDialog>
#include <QString>
#include <chrono>
#include <functional>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jobs/schedule_making.h"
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
  enum Column { kName, kSearches, kProgress, kRecords, kMissing, kState, kActivity, kPace, kHarvesters, kColumns };

  explicit CJobManagerDlg(CMyNalvexDlg& window);
  ~CJobManagerDlg() override;

  // Asks for the jobs to be read from the store (the timer does, once a
  // second) and shows at once the states of those last read; the table
  // takes the new list when the read ends. The selection stays on the same
  // job.
  void Refresh();
  // Refresh, then runs the event loop until a read asked for now is shown;
  // false after timeout.
  bool Reload(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // A read is under way.
  bool Reading() const { return reading; }
  // Waits for a read under way and drops its result: the window calls it
  // before its store goes.
  void StopReading();
  // The job of the selected row (0: none); selects the job of that name
  // (false when the list last read has none).
  std::int64_t SelectedJob() const;
  bool Select(const QString& name);
  QTableWidget* Table() const { return table; }
  const std::vector<JobListing>& Listings() const { return listings; }

  // The actions, as their buttons run them.
  void OnNewJob();
  void OnResume();
  // 再次搜索: the chosen finished job's searches walked again from their
  // first page, harvesting only the companies it does not hold
  // (CMyNalvexDlg::SearchJobAgain).
  void OnSearchAgain();
  void OnPause();
  void OnStop();
  void OnExport();
  void OnDelete();
  void OnStoreSetting();
  // 计划…: the schedules of the jobs (app/schedule_dlg.h), run as the
  // window runs its dialogs; where they are kept and the nalvex-cli they
  // run come from the context maker (default: this process's data folder
  // and the nalvex-cli beside the program).
  void OnSchedules();
  void SetScheduleContext(std::function<ScheduleContext()> maker) { scheduleContext = std::move(maker); }
  // "刷新": the selected job's stored companies revisited in the
  // window's engine (CMyNalvexDlg::RefreshJob); offered for a job that holds
  // records while no search runs.
  void OnRefreshJob();
  QPushButton* RefreshJobButton() const { return refreshJobButton; }

  // The state shown for a job: nalvex-cli's words (jobs/job_state.h), and
  // for the run in hand what it waits for.
  QString StateText(const JobListing& listing);
  // The details of a job (a double-click on its row): opened by the
  // details opener when one is set, else said in a message.
  void OnDetails(std::int64_t jobId);
  void SetDetailsOpener(std::function<void(QWidget& parent, std::int64_t jobId)> opener) {
    detailsOpener = std::move(opener);
  }
  QPushButton* ResumeButton() const { return resumeButton; }
  QPushButton* AgainButton() const { return againButton; }

 private:
  // What one read found: the jobs, and the pacing each keeps (by job id;
  // a job that keeps none is left out).
  struct ListRead {
    Result<std::vector<JobListing>> listed;
    std::map<std::int64_t, std::string> pacings;
  };
  // The store's name and the table as last read.
  void ShowStore();
  void StartRead();
  void OnRead(int read, const ListRead& found);
  // The table from the list last read, with the states of now.
  void Render();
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
  QPushButton* againButton = nullptr;
  QPushButton* pauseButton = nullptr;
  QPushButton* stopButton = nullptr;
  QPushButton* exportButton = nullptr;
  QPushButton* deleteButton = nullptr;
  QPushButton* storeButton = nullptr;
  QPushButton* detailsButton = nullptr;
  QPushButton* refreshJobButton = nullptr;
  QTimer* timer = nullptr;
  std::vector<JobListing> listings;
  // The pacing kept by each job of listings that keeps one: it never
  // changes once kept, so a read asks only for those not known yet.
  std::map<std::int64_t, std::string> pacings;
  QString readProblem;               // the last read failed: why
  // Reads: one thread at a time; reads counts those started (a result of
  // an older one, after StopReading, is dropped); shown: the last shown.
  std::thread reader;
  bool reading = false;
  bool readAgain = false;
  int reads = 0;
  int shown = 0;
  QString selectWhenListed;  // a job to select once the list holds it
  std::function<void(QWidget&, std::int64_t)> detailsOpener;
  std::function<ScheduleContext()> scheduleContext;
};

}  // namespace nalvex::app
