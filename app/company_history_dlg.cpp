/*
 * Shows what the refreshes of one stored company found, as a label over a read-only table. The
 * constructor does the whole job: it builds the widgets, reads the history from the job store,
 * then either puts a message in the label and stops, or fills the table. The static helpers turn
 * outcomes, column names and stored values into the words shown. The store is not kept, so the
 * dialog is a snapshot of the moment it was opened.
 */
#include "app/company_history_dlg.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <map>
#include <string_view>

#include "jobs/job_state.h"
#include "web/page_source.h"

namespace nalvex::app {

namespace {

// ms counts from the Unix epoch and is shown in the machine's time zone: 0 reads 1970-01-01
// 08:00:00 at UTC+8.
QString LocalTime(std::int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString GoneReason(const CompanyRefresh& r) {
  // A page read well without the company's data, or a fetch that said it
  // is not there (store/job_store.h).
  if (r.fetchResult == kFetchOk) return QStringLiteral("联系页没有公司资料");
  return QStringLiteral("联系页不存在（%1）").arg(QString::fromStdString(FetchFailureText(r.fetchResult)));
}

}  // namespace

QString CCompanyHistoryDlg::OutcomeText(RefreshOutcome outcome) {
  switch (outcome) {
    case RefreshOutcome::Unchanged:
      return QStringLiteral("未变");
    case RefreshOutcome::Changed:
      return QStringLiteral("已变");
    case RefreshOutcome::Gone:
      return QStringLiteral("已不在");
  }
  return {};
}

QString CCompanyHistoryDlg::FieldTitle(const std::string& field) {
  // The store's columns (store/record_columns.h) as the window titles them.
  static const std::map<std::string_view, const char16_t*> titles = {
      {"campany", u"公司"},    {"regtime", u"注册时间"}, {"cap", u"注册资金"}, {"addr", u"地址"},
      {"person", u"姓名"},     {"sex", u"性别"},         {"job", u"职位"},     {"tel", u"电话"},
      {"mobile", u"手机号码"}, {"fax", u"传真"}};
  // The name must match exactly; a column missing from the map is shown under its stored name, so
  // its changes still appear.
  const auto at = titles.find(field);
  return at != titles.end() ? QString::fromUtf16(at->second) : QString::fromStdString(field);
}

QString CCompanyHistoryDlg::FieldValue(const std::string& field, const std::string& value) {
  if (field == "sex") return value == "1" ? QStringLiteral("男") : QStringLiteral("女");
  return QString::fromStdString(value);
}

CCompanyHistoryDlg::CCompanyHistoryDlg(JobStore& jobs, std::int64_t dataId, const QString& company,
                                       QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("历史：%1").arg(company));
  head = new QLabel(this);
  head->setObjectName(QStringLiteral("head"));
  head->setWordWrap(true);
  head->setTextInteractionFlags(Qt::TextSelectableByMouse);
  table = new QTableWidget(0, kColumns, this);
  table->setObjectName(QStringLiteral("history"));
  table->setHorizontalHeaderLabels({QStringLiteral("时间"), QStringLiteral("刷新任务"),
                                    QStringLiteral("结果"), QStringLiteral("字段"), QStringLiteral("原值"),
                                    QStringLiteral("新值")});
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->verticalHeader()->setVisible(false);
  table->horizontalHeader()->setStretchLastSection(true);
  // The widths add up to 920, which fits the 960 the dialog is resized to; the last column's 130
  // gives way to whatever space is left, since that section stretches.
  const int widths[kColumns] = {140, 250, 190, 70, 140, 130};
  for (int c = 0; c < kColumns; ++c) table->setColumnWidth(c, widths[c]);
  auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);
  close->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
  connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(head);
  layout->addWidget(table, 1);
  layout->addWidget(close);
  resize(960, 360);

  // Read only after the widgets and layout are complete, so the early returns below still leave a
  // usable dialog with its message and an empty table.
  const Result<std::vector<CompanyRefresh>> history = jobs.CompanyHistory(dataId);
  if (!history.ok()) {
    head->setText(
        QStringLiteral("无法读取这家公司的历史：%1").arg(QString::fromStdString(history.status.reason)));
    return;
  }
  if (history.value.empty()) {
    head->setText(QStringLiteral("%1：还没有刷新过。").arg(company));
    return;
  }
  // The refresh jobs' names, read once.
  std::map<std::int64_t, QString> names;
  for (const CompanyRefresh& r : history.value) {
    if (names.contains(r.refreshId)) continue;
    const Result<std::optional<Job>> job = jobs.FindJobById(r.refreshId);
    // A job that cannot be read or is not found gets an empty name, and that is remembered too, so
    // an id is looked up once however many entries carry it.
    names[r.refreshId] = job.ok() && job.value ? QString::fromStdString(job.value->name) : QString();
  }
  // The list runs oldest first, so back() is the latest refresh, and the name and contact page
  // come from it. The empty case has returned above, which back() depends on.
  head->setText(QStringLiteral("%1　联系页：%2\n刷新 %3 次（最早的在前）")
                    .arg(QString::fromStdString(history.value.back().company),
                         QString::fromStdString(history.value.back().contactUrl))
                    .arg(history.value.size()));
  for (const CompanyRefresh& r : history.value) {
    const QString outcome = r.outcome == RefreshOutcome::Gone
                                ? OutcomeText(r.outcome) + QStringLiteral("（%1）").arg(GoneReason(r))
                                : OutcomeText(r.outcome);
    const std::size_t lines = r.changes.empty() ? 1 : r.changes.size();
    for (std::size_t i = 0; i < lines; ++i) {
      const int row = table->rowCount();
      table->insertRow(row);
      QString cells[kColumns];
      if (i == 0) {
        cells[kWhen] = LocalTime(r.at);
        cells[kRefresh] = names[r.refreshId];
        cells[kOutcome] = outcome;
      }
      if (i < r.changes.size()) {
        const FieldChange& c = r.changes[i];
        cells[kField] = FieldTitle(c.field);
        cells[kOld] = FieldValue(c.field, c.oldValue);
        cells[kNew] = FieldValue(c.field, c.newValue);
      }
      for (int col = 0; col < kColumns; ++col) {
        auto* item = new QTableWidgetItem(cells[col]);
        item->setToolTip(cells[col]);
        table->setItem(row, col, item);
      }
    }
  }
}

QString CCompanyHistoryDlg::HeadText() const { return head->text(); }

}  // namespace nalvex::app
