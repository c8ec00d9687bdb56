/*
 * Takes an export from the user's choices to the message that reports it. RunStoreExport shows the
 * dialog, gets a file path for the chosen format and hands path and options to ExportStoreText,
 * which opens the store, runs the export and puts success or failure into words. An empty string
 * from RunStoreExport means cancelled. The dialog stores no result: Options and Format read the
 * widgets when called, so it must still exist after it closes.
 */
#include "app/export_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QDir>
#include <QVBoxLayout>

#include "app/export_place.h"
#include "app/my_nalvex_dlg.h"
#include "store/export_log.h"
#include "export/export_writer.h"
#include "export/whole_file.h"

namespace nalvex::app {

QString ExportedText(std::int64_t records, const QString& path) {
  // The path is put in last, so a % sequence in a file name is not taken for a marker.
  return QStringLiteral("已导出 %1 条记录到 %2").arg(records).arg(path);
}

QString ExportStoreText(const CMyNalvexDlg& window, const QString& path, const StoreExportOptions& options) {
  // Nothing new is said, not written as a file of titles only.
  const std::string out = QFile::encodeName(path).toStdString();
  // Tested before anything is opened, because an export written over the database file would
  // destroy the records being read. A team store skips the test.
  if (!window.TeamStore() && ExportTargetIsStore(out, window.StoreLocation()))
    return QStringLiteral("不能导出到数据库文件本身：%1").arg(path);
  Result<std::unique_ptr<StoreReader>> reader = window.OpenReader();
  if (!reader.ok()) return QStringLiteral("导出失败：%1").arg(QString::fromStdString(reader.status.reason));
  // Every export is remembered in the store, so that one of only what is
  // new can leave out what went before; a store that cannot remember still
  // exports, but cannot tell what is new.
  StoreExportOptions remembered = options;
  remembered.noEmptyFile = options.onlyNew;
  // log owns the object while remembered.log only borrows it, so log has to stay in scope until
  // ExportStoredRecords has returned.
  Result<std::unique_ptr<ExportLog>> log =
      window.TeamStore() ? OpenPgExportLog(window.StoreLocation()) : OpenSqliteExportLog(window.StoreLocation());
  if (log.ok()) remembered.log = log.value.get();
  if (!log.ok() && options.onlyNew)
    return QStringLiteral("导出失败：%1").arg(QString::fromStdString(log.status.reason));
  const StoreExportResult result = ExportStoredRecords(*reader.value, out, remembered);
  if (!result.ok()) {
    const std::string& why = result.file.message.empty() ? result.read.reason : result.file.message;
    return QStringLiteral("导出失败：%1").arg(QString::fromStdString(why));
  }
  // Without onlyNew a count of 0 is still confirmed as an export, since noEmptyFile was not set
  // for it.
  if (options.onlyNew && result.files.empty() && result.file.records == 0)
    return QStringLiteral("没有新记录：符合条件的记录以前都已导出过，没有写文件 %1。").arg(path);
  // Cells the workbook had to cut are said with the confirmation.
  QString text = ExportedText(result.file.records, path);
  for (const std::string& note : ExportNotes(result.file)) text += QLatin1Char('\n') + QString::fromStdString(note);
  return text;
}

QString ChooseSaveFile(QWidget* owner, const QString& filter, const QString& suffix, const QString& start) {
  QFileDialog dialog(owner, QStringLiteral("导出到文件"));
  if (!start.isEmpty()) {
    dialog.setDirectory(QFileInfo(start).absolutePath());
    dialog.selectFile(QFileInfo(start).fileName());
  }
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(filter);
  // Added by the dialog when the name typed has no extension, so report becomes report.xlsx for
  // the workbook format.
  dialog.setDefaultSuffix(suffix);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  return files.isEmpty() ? QString() : files.first();
}

CExportDlg::CExportDlg(const std::string& jobName, QWidget* parent) : QDialog(parent), job(jobName) {
  setWindowTitle(QStringLiteral("导出记录"));
  // Without a job the button stays visible but disabled, its text asking for one to be selected,
  // and the whole store is checked instead, so Options does not take up an empty job name.
  jobButton = new QRadioButton(
      job.empty() ? QStringLiteral("只导出一个任务的记录（请先在任务列表中选中任务）")
                  : QStringLiteral("只导出任务“%1”的记录").arg(QString::fromStdString(job)),
      this);
  jobButton->setObjectName(QStringLiteral("thisJob"));
  jobButton->setEnabled(!job.empty());
  storeButton = new QRadioButton(QStringLiteral("导出数据库中的全部记录"), this);
  storeButton->setObjectName(QStringLiteral("wholeStore"));
  (job.empty() ? storeButton : jobButton)->setChecked(true);

  sinceBox = new QCheckBox(QStringLiteral("只导出这一天起存入的记录："), this);
  sinceBox->setObjectName(QStringLiteral("since"));
  sinceDate = new QDateEdit(QDate::currentDate(), this);
  sinceDate->setObjectName(QStringLiteral("sinceDate"));
  sinceDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  sinceDate->setCalendarPopup(true);
  sinceDate->setEnabled(false);
  connect(sinceBox, &QCheckBox::toggled, sinceDate, &QWidget::setEnabled);
  uniqueBox = new QCheckBox(QStringLiteral("每家公司只保留一行（保留最近存入的）"), this);
  uniqueBox->setObjectName(QStringLiteral("unique"));
  mobileBox = new QCheckBox(QStringLiteral("只导出有手机号码的记录"), this);
  mobileBox->setObjectName(QStringLiteral("mobileOnly"));
  newBox = new QCheckBox(QStringLiteral("只导出新记录（以前用同样的条件导出过的不再导出）"), this);
  newBox->setObjectName(QStringLiteral("onlyNew"));
  phonesBox = new QCheckBox(QStringLiteral("另加三列标准格式的号码（手机、电话、传真，如 +8613812345678）"), this);
  phonesBox->setObjectName(QStringLiteral("standardPhones"));
  formatCombo = new QComboBox(this);
  formatCombo->setObjectName(QStringLiteral("format"));
  // Added in the order of kWindowExportFormats, since Format uses the combo's index as the index
  // into that array; sorting the combo would pair labels with the wrong formats.
  for (const WindowExportFormat& f : kWindowExportFormats) formatCombo->addItem(QString::fromUtf8(f.label));

  auto* scope = new QGroupBox(QStringLiteral("范围"), this);
  auto* scopeLayout = new QVBoxLayout(scope);
  scopeLayout->addWidget(jobButton);
  scopeLayout->addWidget(storeButton);
  auto* sinceRow = new QHBoxLayout;
  sinceRow->addWidget(sinceBox);
  sinceRow->addWidget(sinceDate);
  sinceRow->addStretch();
  scopeLayout->addLayout(sinceRow);
  auto* rows = new QGroupBox(QStringLiteral("记录与号码"), this);
  auto* rowsLayout = new QVBoxLayout(rows);
  rowsLayout->addWidget(uniqueBox);
  rowsLayout->addWidget(mobileBox);
  rowsLayout->addWidget(newBox);
  rowsLayout->addWidget(phonesBox);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("格式："), formatCombo);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("导出…"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(scope);
  layout->addWidget(rows);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

// Builds the options afresh from the widgets. The job and the day are set only when chosen;
// otherwise the filter keeps its defaults. The day becomes a moment in local time: 2027-01-03
// gives the start of that day on this machine, in milliseconds since the epoch, not midnight UTC.
StoreExportOptions CExportDlg::Options() const {
  StoreExportOptions o;
  if (jobButton->isChecked()) o.filter.job = job;
  // Local midnight of the day chosen.
  if (sinceBox->isChecked()) o.filter.storedSince = sinceDate->date().startOfDay().toMSecsSinceEpoch();
  o.unique = uniqueBox->isChecked();
  o.mobileOnly = mobileBox->isChecked();
  o.onlyNew = newBox->isChecked();
  o.format.phones = phonesBox->isChecked() ? PhoneStyle::E164 : PhoneStyle::AsIs;
  o.format.format = Format().format;
  o.format.encoding = Format().encoding;
  return o;
}

void CExportDlg::SetOnlyNew(bool onlyNew) { newBox->setChecked(onlyNew); }

QString RunStoreExport(CMyNalvexDlg& window, const std::string& job, QWidget* parent,
                       const std::function<int(QDialog&)>& run) {
  QSettings& kept = window.SavedSettings();
  CExportDlg dialog(job, parent);
  dialog.SetOnlyNew(LoadOnlyNewChoice(kept));
  if (run(dialog) != QDialog::Accepted) return {};
  // Saved as soon as the dialog is accepted, so the choice is kept even if the save dialog is then
  // cancelled.
  SaveOnlyNewChoice(kept, dialog.Options().onlyNew);
  const WindowExportFormat& format = dialog.Format();
  // A file dialog may change the process's working directory, on which relative paths depend, so
  // it is noted here and put back whether a path was chosen or not.
  const QString saved = QDir::currentPath();
  const QString what = dialog.Options().filter.job.empty() ? QStringLiteral("全部记录")
                                                           : QString::fromStdString(dialog.Options().filter.job);
  // The window's hook, when set, replaces the save dialog altogether, the suggested folder and
  // name included.
  const QString path =
      window.Options().chooseExportFile
          ? window.Options().chooseExportFile()
          : ChooseSaveFile(parent, QString::fromUtf8(format.filter), QString::fromLatin1(format.extension),
                           ExportStartPath(kept, window.BaseSettings(), what, QString::fromLatin1(format.extension)));
  QDir::setCurrent(saved);
  if (path.isEmpty()) return {};
  // Done before the export, so the folder is offered next time whether or not the export succeeds.
  RememberExportFolder(kept, path);
  return ExportStoreText(window, path, dialog.Options());
}

const WindowExportFormat& CExportDlg::Format() const {
  const int i = formatCombo->currentIndex();
  // An index of -1, nothing selected, falls back to the first entry, the workbook; index 2 gives
  // CSV in UTF-8 with BOM.
  return kWindowExportFormats[i < 0 ? 0 : static_cast<std::size_t>(i)];
}

}  // namespace nalvex::app
