#include "app/records_dlg.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>
#include <map>

#include "app/company_history_dlg.h"
#include "app/export_dlg.h"
#include "app/export_place.h"
#include "app/gbk_text.h"
#include "app/my_nalvex_dlg.h"
#include "core/record_columns.h"
#include "export/cell_text.h"
#include "export/export_formats.h"
#include "export/export_writer.h"

namespace nalvex::app {

namespace {

constexpr int kRecordColumnCount = static_cast<int>(kRecordColumns.size());
constexpr int kJobColumn = kRecordColumnCount;
constexpr int kStoredColumn = kRecordColumnCount + 1;
constexpr int kColumnCount = kRecordColumnCount + 2;

QString RegionText(const SearchRequest& s) {
  if (s.province.empty()) return QStringLiteral("全国");
  if (s.city.empty()) return FromGbk(s.province);
  return FromGbk(s.province) + u'/' + FromGbk(s.city);
}

QString ChooseRecordsFile(QWidget* owner, const QString& start) {
  QFileDialog dialog(owner, QStringLiteral("导出显示的记录"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  QStringList filters;
  for (const ExportFormat& format : kExportFormats)
    filters << QString::fromUtf8(format.dialogFilter.data(),
                                 static_cast<qsizetype>(format.dialogFilter.size()));
  dialog.setNameFilters(filters);
  dialog.setDefaultSuffix(QString::fromLatin1(kExportFormats[0].extension.data(),
                                              static_cast<qsizetype>(kExportFormats[0].extension.size())));
  // A name typed without suffix takes the chosen type's.
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& f) {
    const qsizetype star = f.lastIndexOf(QStringLiteral("*."));
    if (star >= 0) dialog.setDefaultSuffix(f.mid(star + 2).chopped(1));
  });
  dialog.setDirectory(QFileInfo(start).absolutePath());
  dialog.selectFile(QFileInfo(start).fileName());
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  return files.isEmpty() ? QString() : files.first();
}

}  // namespace

// The rows read, with their cells as shown (decoded once, when read).
class RecordsModel : public QAbstractTableModel {
 public:
  struct Row {
    std::int64_t dataId = 0;  // the stored row
    ContactRecord record;     // GBK
    QStringList cells;     // kColumnCount texts
    bool mobile = false;   // a valid mainland mobile
  };

  explicit RecordsModel(QObject* parent) : QAbstractTableModel(parent) {}

  void SetRows(std::vector<Row> read) {
    beginResetModel();
    rows = std::move(read);
    endResetModel();
  }
  const Row& At(int row) const { return rows[static_cast<std::size_t>(row)]; }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : kColumnCount;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
    return At(index.row()).cells[index.column()];
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section < kRecordColumnCount) return FromGbk(kRecordColumns[static_cast<std::size_t>(section)].title);
    return section == kJobColumn ? QStringLiteral("任务") : QStringLiteral("存入时间");
  }

 private:
  std::vector<Row> rows;
};

// The filters applied to the rows read; sorts by the shown text, in the
// locale's order (pinyin for Chinese).
class RecordsFilter : public QSortFilterProxyModel {
 public:
  explicit RecordsFilter(QObject* parent) : QSortFilterProxyModel(parent) { setSortLocaleAware(true); }

  void Set(QString findText, bool mobileOnly) {
    find = std::move(findText);
    mobile = mobileOnly;
    invalidateFilter();
  }

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex&) const override {
    const auto& row = static_cast<const RecordsModel*>(sourceModel())->At(sourceRow);
    if (mobile && !row.mobile) return false;
    if (find.isEmpty()) return true;
    for (const QString& cell : row.cells)
      if (cell.contains(find, Qt::CaseInsensitive)) return true;
    return false;
  }

 private:
  QString find;
  bool mobile = false;
};

CRecordsDlg::CRecordsDlg(CMyNalvexDlg& w) : QDialog(&w, Qt::Window), window(w) {
  setWindowTitle(QStringLiteral("记录"));
  model = new RecordsModel(this);
  filter = new RecordsFilter(this);
  filter->setSourceModel(model);
  table = new QTableView(this);
  table->setObjectName(QStringLiteral("records"));
  table->setModel(filter);
  table->setSortingEnabled(true);
  table->sortByColumn(kStoredColumn, Qt::DescendingOrder);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setWordWrap(false);
  table->verticalHeader()->setVisible(false);
  table->horizontalHeader()->setStretchLastSection(true);
  for (int c = 0; c < kRecordColumnCount; ++c)
    table->setColumnWidth(c, kRecordColumns[static_cast<std::size_t>(c)].listWidth);
  table->setColumnWidth(kJobColumn, 150);

  jobCombo = new QComboBox(this);
  jobCombo->setObjectName(QStringLiteral("job"));
  searchCombo = new QComboBox(this);
  searchCombo->setObjectName(QStringLiteral("search"));
  keywordEdit = new QLineEdit(this);
  keywordEdit->setObjectName(QStringLiteral("keyword"));
  keywordEdit->setPlaceholderText(QStringLiteral("采集时的关键字（完全相同）"));
  provinceCombo = new QComboBox(this);
  provinceCombo->setObjectName(QStringLiteral("province"));
  cityCombo = new QComboBox(this);
  cityCombo->setObjectName(QStringLiteral("city"));
  mobileBox = new QCheckBox(QStringLiteral("只看有手机号码的"), this);
  mobileBox->setObjectName(QStringLiteral("mobileOnly"));
  sinceBox = new QCheckBox(QStringLiteral("存入日期从："), this);
  sinceBox->setObjectName(QStringLiteral("since"));
  sinceDate = new QDateEdit(QDate::currentDate(), this);
  sinceDate->setObjectName(QStringLiteral("sinceDate"));
  sinceDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  sinceDate->setCalendarPopup(true);
  sinceDate->setEnabled(false);
  findEdit = new QLineEdit(this);
  findEdit->setObjectName(QStringLiteral("find"));
  findEdit->setPlaceholderText(QStringLiteral("在显示的记录中查找：公司、姓名、号码、地址…"));
  findEdit->setClearButtonEnabled(true);
  countLabel = new QLabel(this);
  countLabel->setObjectName(QStringLiteral("count"));
  auto* reloadButton = new QPushButton(QStringLiteral("刷新"), this);
  reloadButton->setObjectName(QStringLiteral("reload"));
  reloadButton->setAutoDefault(false);
  exportButton = new QPushButton(QStringLiteral("导出显示的记录…"), this);
  exportButton->setObjectName(QStringLiteral("export"));
  exportButton->setAutoDefault(false);
  historyButton = new QPushButton(QStringLiteral("历史…"), this);
  historyButton->setObjectName(QStringLiteral("history"));
  historyButton->setAutoDefault(false);
  historyButton->setToolTip(
      QStringLiteral("选中公司每次刷新的结果：未变、已变（哪些字段，原值和新值）、已不在"));
  historyButton->setEnabled(false);

  provinceCombo->addItem(QStringLiteral("所有地区"), -1);
  for (std::size_t p = 0; p < window.Provinces().size(); ++p)
    provinceCombo->addItem(FromGbk(window.Provinces()[p].name), static_cast<int>(p));
  FillCities();

  auto* filters = new QGridLayout;
  filters->addWidget(new QLabel(QStringLiteral("任务："), this), 0, 0);
  filters->addWidget(jobCombo, 0, 1);
  filters->addWidget(new QLabel(QStringLiteral("搜索："), this), 0, 2);
  filters->addWidget(searchCombo, 0, 3);
  filters->addWidget(new QLabel(QStringLiteral("关键字："), this), 0, 4);
  filters->addWidget(keywordEdit, 0, 5);
  filters->addWidget(new QLabel(QStringLiteral("地区："), this), 1, 0);
  auto* region = new QHBoxLayout;
  region->addWidget(provinceCombo);
  region->addWidget(cityCombo);
  filters->addLayout(region, 1, 1);
  auto* since = new QHBoxLayout;
  since->addWidget(sinceBox);
  since->addWidget(sinceDate);
  filters->addLayout(since, 1, 3);
  filters->addWidget(mobileBox, 1, 5);
  filters->setColumnStretch(1, 1);
  filters->setColumnStretch(3, 1);
  filters->setColumnStretch(5, 1);
  auto* findRow = new QHBoxLayout;
  findRow->addWidget(new QLabel(QStringLiteral("查找："), this));
  findRow->addWidget(findEdit, 1);
  findRow->addWidget(reloadButton);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(countLabel, 1);
  bottom->addWidget(historyButton);
  bottom->addWidget(exportButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(filters);
  layout->addLayout(findRow);
  layout->addWidget(table, 1);
  layout->addLayout(bottom);
  resize(1180, 560);

  connect(jobCombo, &QComboBox::currentIndexChanged, this, [this] {
    if (filling) return;
    FillSearches();
    Reload();
  });
  connect(searchCombo, &QComboBox::currentIndexChanged, this, [this] {
    if (!filling) ShowSearch(searchCombo->currentData().toInt());
  });
  connect(keywordEdit, &QLineEdit::editingFinished, this, [this] { Reload(); });
  connect(provinceCombo, &QComboBox::currentIndexChanged, this, [this] {
    if (filling) return;
    FillCities();
    Reload();
  });
  connect(cityCombo, &QComboBox::currentIndexChanged, this, [this] {
    if (!filling) Reload();
  });
  connect(mobileBox, &QCheckBox::toggled, this, [this] { ApplyFilters(); });
  connect(sinceBox, &QCheckBox::toggled, this, [this](bool on) {
    sinceDate->setEnabled(on);
    Reload();
  });
  connect(sinceDate, &QDateEdit::dateChanged, this, [this] {
    if (sinceBox->isChecked()) Reload();
  });
  connect(findEdit, &QLineEdit::textChanged, this, [this] { ApplyFilters(); });
  connect(reloadButton, &QPushButton::clicked, this, [this] {
    const std::int64_t job = jobCombo->currentData().toLongLong();
    FillJobs();
    const int i = jobCombo->findData(QVariant::fromValue<qlonglong>(job));
    filling = true;
    jobCombo->setCurrentIndex(i < 0 ? 0 : i);
    filling = false;
    Reload();
  });
  connect(exportButton, &QPushButton::clicked, this, [this] { OnExport(); });
  connect(historyButton, &QPushButton::clicked, this, [this] { OnHistory(); });
  connect(table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid()) OnHistory(index.row());
  });
  connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { historyButton->setEnabled(table->selectionModel()->hasSelection()); });
}

CRecordsDlg::~CRecordsDlg() = default;

void CRecordsDlg::FillJobs() {
  filling = true;
  jobCombo->clear();
  jobCombo->addItem(QStringLiteral("全部记录（所有任务）"), QVariant::fromValue<qlonglong>(0));
  jobs.clear();
  if (window.Jobs() != nullptr) {
    Result<std::vector<JobListing>> listed = window.Jobs()->ListJobs();
    if (listed.ok())
      for (JobListing& l : listed.value) jobs.push_back(std::move(l.job));
  }
  for (const Job& j : jobs)
    jobCombo->addItem(QString::fromStdString(j.name), QVariant::fromValue<qlonglong>(j.id));
  filling = false;
}

void CRecordsDlg::FillSearches() {
  filling = true;
  searchCombo->clear();
  searchCombo->addItem(QStringLiteral("任务的全部搜索"), -1);
  const std::int64_t id = jobCombo->currentData().toLongLong();
  for (const Job& j : jobs) {
    if (j.id != id) continue;
    for (std::size_t s = 0; s < j.searches.size(); ++s)
      searchCombo->addItem(FromGbk(j.searches[s].keyword) + QStringLiteral(" · ") + RegionText(j.searches[s]),
                           static_cast<int>(s));
  }
  searchCombo->setEnabled(id != 0);
  filling = false;
}

void CRecordsDlg::FillCities() {
  const bool wasFilling = filling;
  filling = true;
  cityCombo->clear();
  cityCombo->addItem(QStringLiteral("所有城市"), -1);
  const int p = provinceCombo->currentData().toInt();
  if (p >= 0)
    for (const std::string& city : window.Provinces()[static_cast<std::size_t>(p)].cities)
      cityCombo->addItem(FromGbk(city));
  cityCombo->setEnabled(p >= 0);
  filling = wasFilling;
}

void CRecordsDlg::ShowJob(std::int64_t jobId) {
  FillJobs();
  const int i = jobCombo->findData(QVariant::fromValue<qlonglong>(jobId));
  filling = true;
  jobCombo->setCurrentIndex(i < 0 ? 0 : i);
  filling = false;
  FillSearches();
  ShowSearch(-1);
}

void CRecordsDlg::ShowSearch(int seq) {
  const std::int64_t id = jobCombo->currentData().toLongLong();
  const SearchRequest* search = nullptr;
  for (const Job& j : jobs)
    if (j.id == id && seq >= 0 && static_cast<std::size_t>(seq) < j.searches.size())
      search = &j.searches[static_cast<std::size_t>(seq)];
  filling = true;
  const int at = searchCombo->findData(seq);
  searchCombo->setCurrentIndex(at < 0 ? 0 : at);
  keywordEdit->setText(search != nullptr ? FromGbk(search->keyword) : QString());
  const int p =
      search != nullptr && !search->province.empty() ? provinceCombo->findText(FromGbk(search->province)) : 0;
  provinceCombo->setCurrentIndex(p < 0 ? 0 : p);
  FillCities();
  const int c = search != nullptr && !search->city.empty() ? cityCombo->findText(FromGbk(search->city)) : 0;
  cityCombo->setCurrentIndex(c < 0 ? 0 : c);
  filling = false;
  Reload();
}

bool CRecordsDlg::Reload() {
  readProblem.clear();
  std::vector<RecordsModel::Row> rows;
  Result<std::unique_ptr<StoreReader>> reader = window.OpenReader();
  if (!reader.ok()) {
    readProblem = QString::fromStdString(reader.status.reason);
  } else {
    RecordFilter f;
    const std::int64_t id = jobCombo->currentData().toLongLong();
    std::map<std::int64_t, QString> names;
    for (const Job& j : jobs) {
      names[j.id] = QString::fromStdString(j.name);
      if (j.id == id) f.job = j.name;
    }
    f.keyword = keywordEdit->text().trimmed().toStdString();
    const int p = provinceCombo->currentData().toInt();
    if (p >= 0) {
      f.province = FromGbk(window.Provinces()[static_cast<std::size_t>(p)].name).toStdString();
      if (cityCombo->currentIndex() > 0) f.city = cityCombo->currentText().toStdString();
    }
    if (sinceBox->isChecked()) f.storedSince = sinceDate->date().startOfDay().toMSecsSinceEpoch();
    const Result<std::int64_t> read = reader.value->ForEach(f, [&](const StoredRecord& stored) {
      RecordsModel::Row row;
      row.dataId = stored.id;
      row.record = stored.record;
      for (const RecordColumn& c : kRecordColumns) row.cells << FromGbk(c.text(stored.record));
      const auto name = names.find(stored.jobId);
      row.cells << (name != names.end() ? name->second : QString());
      row.cells << (stored.storedAt > 0 ? QDateTime::fromMSecsSinceEpoch(stored.storedAt)
                                              .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                        : QString());
      row.mobile = !StandardizePhones(stored.record).mobile.empty();
      rows.push_back(std::move(row));
      return true;
    });
    if (!read.ok()) {
      readProblem = QString::fromStdString(read.status.reason);
      rows.clear();
    }
  }
  model->SetRows(std::move(rows));
  ApplyFilters();
  return readProblem.isEmpty();
}

void CRecordsDlg::ApplyFilters() {
  filter->Set(findEdit->text().trimmed(), mobileBox->isChecked());
  ShowCount();
}

int CRecordsDlg::ShownCount() const { return filter->rowCount(); }
int CRecordsDlg::ReadCount() const { return model->rowCount(); }

QString CRecordsDlg::ShownText(int row, int column) const {
  return filter->data(filter->index(row, column), Qt::DisplayRole).toString();
}

std::vector<ContactRecord> CRecordsDlg::ShownRecords() const {
  std::vector<ContactRecord> shown;
  shown.reserve(static_cast<std::size_t>(filter->rowCount()));
  for (int r = 0; r < filter->rowCount(); ++r)
    shown.push_back(model->At(filter->mapToSource(filter->index(r, 0)).row()).record);
  return shown;
}

QString CRecordsDlg::CountText() const { return countLabel->text(); }

void CRecordsDlg::ShowCount() {
  if (!readProblem.isEmpty()) {
    countLabel->setText(QStringLiteral("无法读取数据库：%1").arg(readProblem));
  } else if (ShownCount() == ReadCount()) {
    countLabel->setText(QStringLiteral("共 %1 条记录").arg(ReadCount()));
  } else {
    countLabel->setText(QStringLiteral("显示 %1 条，共读出 %2 条记录").arg(ShownCount()).arg(ReadCount()));
  }
  exportButton->setEnabled(ShownCount() > 0);
  // A read empties the selection without a signal.
  historyButton->setEnabled(table->selectionModel()->hasSelection());
}

QString CRecordsDlg::OnExport() {
  if (ShownCount() == 0) {
    const QString text = QStringLiteral("没有显示的记录，没有导出。");
    ShowMessage(text);
    return text;
  }
  QSettings& kept = window.SavedSettings();
  const QString what = jobCombo->currentIndex() > 0 ? jobCombo->currentText() : QStringLiteral("记录");
  const QString extension = QString::fromLatin1(kExportFormats[0].extension.data(),
                                                static_cast<qsizetype>(kExportFormats[0].extension.size()));
  const QString saved = QDir::currentPath();
  const QString path =
      window.Options().chooseExportFile
          ? window.Options().chooseExportFile()
          : ChooseRecordsFile(this, ExportStartPath(kept, window.BaseSettings(), what, extension));
  QDir::setCurrent(saved);
  if (path.isEmpty()) return {};
  RememberExportFolder(kept, path);
  const std::string out = QFile::encodeName(path).toStdString();
  QString text;
  if (!window.TeamStore() && ExportTargetIsStore(out, window.StoreLocation())) {
    text = QStringLiteral("不能导出到数据库文件本身：%1").arg(path);
  } else {
    // The format follows the name (export/export_formats.h); an unknown
    // one is refused by the writer and said.
    ExportWriter writer(out, ExportOptions{});
    for (const ContactRecord& r : ShownRecords())
      if (!writer.Add(r)) break;
    const ExportResult result = writer.Finish();
    if (!result.ok) {
      text = QStringLiteral("导出失败：%1").arg(QString::fromStdString(result.message));
    } else {
      text = ExportedText(result.records, path);
      for (const std::string& note : CutCellNotes(result)) text += u'\n' + QString::fromStdString(note);
    }
  }
  ShowMessage(text);
  return text;
}

void CRecordsDlg::OnHistory(int row) {
  if (row < 0) {
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    if (selected.isEmpty()) return;
    row = selected.first().row();
  }
  if (row >= filter->rowCount() || window.Jobs() == nullptr) return;
  const RecordsModel::Row& shown = model->At(filter->mapToSource(filter->index(row, 0)).row());
  CCompanyHistoryDlg history(*window.Jobs(), shown.dataId, FromGbk(shown.record.company), this);
  if (window.Options().runDialog) {
    window.Options().runDialog(history);
  } else {
    history.exec();
  }
}

void CRecordsDlg::ShowMessage(const QString& text) {
  if (window.Options().messageBox) {
    window.Options().messageBox(text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("记录"), text, QMessageBox::Ok, this);
  box.exec();
}

}  // namespace nalvex::app
