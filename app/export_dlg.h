// Exporting stored records from the window: the export dialog (a job or
// the whole store, since a day, one row per company, mobile numbers only,
// standard phone columns, and the format), the save dialog for one format,
// and the export itself with the message that confirms it (naming the file
// and the count) or says why nothing was written.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

#include "export/store_export.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QRadioButton;
class QWidget;

namespace nalvex::app {

class CMyNalvexDlg;

// The formats the window offers, workbook first.
struct WindowExportFormat {
  const char* label;      // the choice in the export dialog (UTF-8)
  const char* filter;     // the save dialog's filter (UTF-8)
  const char* extension;  // without the dot
  ExportKind format;
  ExportEncoding encoding;
};
inline constexpr WindowExportFormat kWindowExportFormats[] = {
    {"Excel 工作簿（.xlsx）", "Excel 工作簿 (*.xlsx)", "xlsx", ExportKind::Xlsx, ExportEncoding::Gbk},
    {"CSV，GBK 编码（中文 Windows 的 Excel）", "CSV 文件 (*.csv)", "csv", ExportKind::Csv, ExportEncoding::Gbk},
    {"CSV，UTF-8 编码（带 BOM）", "CSV 文件 (*.csv)", "csv", ExportKind::Csv, ExportEncoding::Utf8Bom},
    {"文本文件（.txt，GBK）", "文本文件 (*.txt)", "txt", ExportKind::Text, ExportEncoding::Gbk},
    {"名片文件（.vcf，可导入手机通讯录）", "名片文件 (*.vcf)", "vcf", ExportKind::Vcf, ExportEncoding::Gbk},
};

// "已导出 N 条记录到 FILE".
QString ExportedText(std::int64_t records, const QString& path);

// Writes the records of the window's store that options let through to
// path (read through a read-only connection, so a running search goes on);
// the message to show: the confirmation, or why nothing was written (the
// store itself chosen, store unreadable, unknown job, file not written).
QString ExportStoreText(const CMyNalvexDlg& window, const QString& path, const StoreExportOptions& options);

// Asks where to save a file of one format, opening at start (a folder and
// a suggested name; empty: the current folder); empty when cancelled.
QString ChooseSaveFile(QWidget* owner, const QString& filter, const QString& suffix, const QString& start = {});

// The job manager's export of the store: the export dialog (its "只导出新
// 记录" as last chosen, kept again), the save dialog (the window's
// chooseExportFile hook, else ChooseSaveFile at ExportStartPath), the
// export, and the folder remembered. An export of what is new that finds
// nothing new writes no file and says so. run shows a dialog (the window's
// runDialog). The message to show; empty when cancelled.
QString RunStoreExport(CMyNalvexDlg& window, const std::string& job, QWidget* parent,
                       const std::function<int(QDialog&)>& run);

class CExportDlg : public QDialog {
  Q_OBJECT

 public:
  // job: the job the export may be limited to (UTF-8 name; empty: none
  // chosen, the whole store).
  CExportDlg(const std::string& job, QWidget* parent = nullptr);

  StoreExportOptions Options() const;
  void SetOnlyNew(bool onlyNew);
  const WindowExportFormat& Format() const;

 private:
  std::string job;
  QRadioButton* jobButton = nullptr;
  QRadioButton* storeButton = nullptr;
  QCheckBox* sinceBox = nullptr;
  QDateEdit* sinceDate = nullptr;
  QCheckBox* uniqueBox = nullptr;
  QCheckBox* mobileBox = nullptr;
  QCheckBox* newBox = nullptr;
  QCheckBox* phonesBox = nullptr;
  QComboBox* formatCombo = nullptr;
};

}  // namespace nalvex::app
