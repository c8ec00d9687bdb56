// 计划: the schedules of the data folder (jobs/schedules.h), opened from
// the job manager's "计划…": each with its interval and time, its next run,
// its last run's result, its exports' folder and its last log; add, edit
// and remove through the same library calls as nalvex-cli schedule
// (jobs/schedule_making.h), so that a schedule made here is the one the
// command line lists, and the other way round.
//
// Everything runs on the UI thread: a change writes a few small files and
// runs systemctl or schtasks a few times, and the list reads small files
// (and, on Windows, asks schtasks once per schedule whether its task is
// there).
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "jobs/schedule_making.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimeEdit;

namespace nalvex::app {

// What the dialogs ask of the window; empty: a message box, a question
// box, QDialog::exec.
struct ScheduleHooks {
  std::function<void(const QString&)> message;
  std::function<bool(const QString&)> ask;
  std::function<int(QDialog&)> runDialog;
};

// The form of one schedule (添加 or 修改).
class CScheduleFormDlg : public QDialog {
  Q_OBJECT

 public:
  // jobs: the names to choose from; editing: the schedule changed (its job
  // fixed), else null.
  CScheduleFormDlg(const QStringList& jobs, const Schedule* editing, const QString& defaultOut,
                   QWidget* parent = nullptr);
  ScheduleRequest Request() const;  // the store is the caller's to add

  QComboBox* Job() const { return job; }
  QSpinBox* Days() const { return days; }
  QTimeEdit* At() const { return at; }
  QLineEdit* Out() const { return out; }

 private:
  QComboBox* job = nullptr;
  QSpinBox* days = nullptr;
  QTimeEdit* at = nullptr;
  QLineEdit* out = nullptr;
  bool editing = false;
};

class CScheduleDlg : public QDialog {
  Q_OBJECT

 public:
  enum Column { kJob, kEvery, kNext, kLast, kOut, kLog, kColumns };

  // context: where schedules are kept and what the scheduler runs; store:
  // the store the window's jobs are in (a schedule's job must be there);
  // jobs: their names.
  CScheduleDlg(ScheduleContext context, std::string store, QStringList jobs, ScheduleHooks hooks,
               QWidget* parent = nullptr);

  // Reads the schedules again.
  void Reload();
  // The buttons' actions: the form through hooks.runDialog, then the change.
  void OnAdd();
  void OnEdit();
  void OnRemove();
  // Selects the schedule of that job; false when there is none.
  bool Select(const QString& job);

  QTableWidget* Table() const { return table; }
  const std::vector<ScheduleListing>& Listings() const { return listings; }

 private:
  void Change(const ScheduleRequest& request);
  void UpdateButtons();
  const ScheduleListing* Selected() const;
  void Say(const QString& text);
  int Run(QDialog& dialog);

  ScheduleContext context;
  std::string store;
  QStringList jobs;
  ScheduleHooks hooks;
  QTableWidget* table = nullptr;
  QLabel* place = nullptr;
  QPushButton* editButton = nullptr;
  QPushButton* removeButton = nullptr;
  std::vector<ScheduleListing> listings;
};

}  // namespace nalvex::app
