// A job's details (the job manager's "详情…", or a double click on its
// row): its name, state, records and times, the directory and pace it
// keeps, every search with its progress (pages walked of those promised,
// companies harvested, failed, skipped), and what is missing by kind and
// reason, in the command line's words (jobs/job_state.h). "重试缺失" hands
// the job to the function it was given (the main window's retry of what is
// missing) and reads the details again; it is offered only while something
// is missing.
//
// Below the summary, the job's last refresh (when, and what it found of
// the job's companies: new, changed, gone, unchanged, in nalvex-cli jobs
// NAME's words, jobs/job_refresh.h); for a refresh job, what it found.
//
// The details are read from the store on the UI thread when the dialog
// opens and on "刷新"; a failed read is said in the dialog.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>

#include "store/job_store.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace nalvex::app {

class CJobManagerDlg;
class CMyNalvexDlg;

class CJobDetailsDlg : public QDialog {
  Q_OBJECT

 public:
  // Columns of the searches' table.
  enum Column { kKeyword, kRegion, kState, kPages, kHarvested, kFailed, kSkipped, kColumns };

  // jobs: the store (outlives the dialog). state and pace: the job's state
  // and pace as the job manager shows them now. retry: asked to retry what
  // the job misses (null: no retry offered); true when it started.
  CJobDetailsDlg(JobStore& jobs, std::int64_t jobId, QString state, QString pace,
                 std::function<bool(std::int64_t jobId)> retry, QWidget* parent = nullptr);

  // Reads the job again; false when it could not be read (said).
  bool Reload();
  // Runs the retry given, then reads again.
  void OnRetry();

  QTableWidget* Searches() const { return searches; }
  // The labels' texts, for tests and the screenshot: the summary, the
  // directory and pace, what is missing.
  QString SummaryText() const;
  QString DirectoryText() const;
  QString MissingText() const;
  // The job's last refresh, or what a refresh job found.
  QString RefreshText() const;
  QPushButton* RetryButton() const { return retryButton; }

 private:
  JobStore& jobs;
  std::int64_t jobId;
  QString state;
  QString pace;
  std::function<bool(std::int64_t)> retry;
  QLabel* summaryLabel = nullptr;
  QLabel* directoryLabel = nullptr;
  QLabel* missingLabel = nullptr;
  QLabel* refreshLabel = nullptr;
  QTableWidget* searches = nullptr;
  QPushButton* retryButton = nullptr;
};

// The job manager's details of a job (its opener): the dialog over parent,
// with the state and pace the manager shows and, while the job may be
// retried (a finished job missing units, no run in hand), the window's
// RetryJob; shown through the window's runDialog hook. The manager reads
// the store again afterwards.
void ShowJobDetails(CMyNalvexDlg& window, CJobManagerDlg& manager, QWidget& parent, std::int64_t jobId);

}  // namespace nalvex::app
