// The records window ("记录"): the records of the window's store, every
// one, a job's or a search's, in a table that sorts by any column (a click
// on its heading), with a search box over every shown cell and filters:
// the job, the keyword and the region of the search that harvested the
// row, only rows with a mobile number, and stored since a day.
// The line above the table counts what is shown of what was read; "导出…"
// writes what is shown, in the order shown, in any of the export formats
// (export/export_formats.h) through the one export writer.
//
// Reading. The job, the keyword, the region and the day go to the store
// reader (the store's own filters, one read-only snapshot per read); the
// search box and the mobile filter the rows read, at once as they are typed
// or ticked. A read happens when the window opens, on "刷新" and when a
// store-side filter changes;
// a search that runs meanwhile does not change what is shown until then.
// Rows stored outside a job carry no job, keyword or time (the reader's
// rule): a filter on any of those leaves them out.
//
// "历史" (or a double click on a row) opens the history of the selected
// row's company (app/company_history_dlg.h): what each refresh found of it.
//
// Owned by the main window (CMyNalvexDlg::OnRecordsClicked), which deletes
// it before its store goes. UI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "store/job_store.h"
#include "store/store_reader.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace nalvex::app {

class CMyNalvexDlg;
class RecordsModel;
class RecordsFilter;

class CRecordsDlg : public QDialog {
  Q_OBJECT

 public:
  // Columns: the record's columns (kRecordColumns), then the job and the
  // time it was stored.
  explicit CRecordsDlg(CMyNalvexDlg& window);
  ~CRecordsDlg() override;

  // The records of a job (0: of every job and none), read anew.
  void ShowJob(std::int64_t jobId);
  // Chooses one of the job's searches (seq from 0): its keyword and region
  // become the filters; -1: any search of the job.
  void ShowSearch(int seq);
  // Reads the store again with the job, keyword and day chosen; false when
  // it could not be read (said on the count line).
  bool Reload();

  // What is shown, after filters and sort.
  int ShownCount() const;
  int ReadCount() const;
  QString ShownText(int row, int column) const;
  // The shown records, in the order shown (GBK).
  std::vector<ContactRecord> ShownRecords() const;
  // The count line.
  QString CountText() const;
  // Writes the shown records to a file chosen by the save dialog (the
  // window's chooseExportFile hook, else a dialog of every format at the
  // last export folder with a suggested name); its format follows its
  // extension. Nothing shown: nothing written, said. The message to show
  // (also shown), empty when cancelled.
  QString OnExport();

  // The history of the company on the shown row (the selected one when
  // row is -1), in its own dialog (through the window's runDialog hook
  // when set). Nothing selected: nothing opened.
  void OnHistory(int row = -1);
  QPushButton* HistoryButton() const { return historyButton; }

  QTableView* Table() const { return table; }

 private:
  void FillJobs();
  void FillSearches();
  void FillCities();
  // The in-memory filters from the controls, applied now.
  void ApplyFilters();
  void ShowCount();
  void ShowMessage(const QString& text);

  CMyNalvexDlg& window;
  RecordsModel* model = nullptr;
  RecordsFilter* filter = nullptr;
  QTableView* table = nullptr;
  QComboBox* jobCombo = nullptr;
  QComboBox* searchCombo = nullptr;
  QLineEdit* keywordEdit = nullptr;
  QComboBox* provinceCombo = nullptr;
  QComboBox* cityCombo = nullptr;
  QCheckBox* mobileBox = nullptr;
  QCheckBox* sinceBox = nullptr;
  QDateEdit* sinceDate = nullptr;
  QLineEdit* findEdit = nullptr;
  QLabel* countLabel = nullptr;
  QPushButton* exportButton = nullptr;
  QPushButton* historyButton = nullptr;
  std::vector<Job> jobs;  // the job combo's, as last listed
  QString readProblem;
  bool filling = false;  // the combos are being filled: no read on their signals
};

}  // namespace nalvex::app
