// One company's history ("历史", from the records window): each refresh
// that revisited the stored row, oldest first, with when it was made, the
// refresh job, and what it found: 未变, 已变 (each changed field on a line
// of its own with its old and new value) or 已不在 (with why: the contact
// page not there, or without the company's data). A company never
// refreshed says so.
//
// Read from the store (JobStore::CompanyHistory) on the UI thread when the
// dialog opens; a failed read is said in the dialog. The store outlives
// the dialog.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>

#include "store/job_store.h"

class QLabel;
class QTableWidget;

namespace nalvex::app {

class CCompanyHistoryDlg : public QDialog {
  Q_OBJECT

 public:
  // Columns of the history's table: a refresh takes one row, or one row
  // per changed field (its time, job and outcome on the first).
  enum Column { kWhen, kRefresh, kOutcome, kField, kOld, kNew, kColumns };

  // dataId: the stored row (StoredRecord::id); company: its name as shown.
  CCompanyHistoryDlg(JobStore& jobs, std::int64_t dataId, const QString& company, QWidget* parent = nullptr);

  QTableWidget* Table() const { return table; }
  // The line above the table: the company, its contact page, how many
  // refreshes; or that it was never refreshed, or why it could not be read.
  QString HeadText() const;

  // The words of an outcome: 未变, 已变, 已不在.
  static QString OutcomeText(RefreshOutcome outcome);
  // A store column's title (姓名 for person...), and a value as shown (the
  // sex as 男 or 女).
  static QString FieldTitle(const std::string& field);
  static QString FieldValue(const std::string& field, const std::string& value);

 private:
  QLabel* head = nullptr;
  QTableWidget* table = nullptr;
};

}  // namespace nalvex::app
