/*
 * Shows one job in a dialog whose labels and table are filled from the store in a single pass.
 * ShowJobDetails finds the job in the manager's listings, takes its state and pace as text,
 * decides whether a retry may be offered, and runs the dialog on its own stack. The constructor
 * builds the widgets and ends with Reload, which does the reading and writes the results into
 * them; the reload button and OnRetry come back to the same method. The helpers at the top turn
 * store values into display text.
 */
#include "app/job_details_dlg.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/gbk_text.h"
#include "app/job_manager_dlg.h"
#include "app/my_nalvex_dlg.h"
#include "app/window_pace.h"
#include "jobs/job_refresh.h"
#include "jobs/job_state.h"
#include "jobs/pace_text.h"

namespace nalvex::app {

namespace {

// Takes milliseconds since the epoch and prints them in the machine's time zone. Zero or less
// means no time is known and gives a dash.
QString LocalTime(std::int64_t ms) {
  if (ms <= 0) return QStringLiteral("—");
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The province is tested first, so a city without a province still reads as the whole country.
QString RegionText(const SearchRequest& s) {
  if (s.province.empty()) return QStringLiteral("全国");
  if (s.city.empty()) return FromGbk(s.province);
  return FromGbk(s.province) + u'/' + FromGbk(s.city);
}

// The order of the tests matters. A failed search is reported before anything else, and Complete()
// comes before finished, because finished alone means the result pages are read while companies
// are still being harvested.
QString SearchState(const SearchProgress& s) {
  if (s.failed) return QStringLiteral("页数无法读取");
  if (s.Complete()) return QStringLiteral("完成");
  if (s.finished) return QStringLiteral("结果页已读完，公司采集中");
  // A search counts as begun once its refinements are read, even with no page done yet.
  if (s.pagesDone > 0 || s.refinementsRead) return QStringLiteral("进行中");
  return QStringLiteral("未开始");
}

QString PagesText(const SearchProgress& s) {
  // The promised pages are known once every page count is read.
  const bool known = s.refinementsRead && s.refinementsCounted == s.refinements;
  // With 3 pages done of 12 promised this gives "3 / 12"; until all refinements are counted it
  // gives just "3", as the total could still grow.
  return known ? QStringLiteral("%1 / %2").arg(s.pagesDone).arg(s.pagesPromised)
               : QString::number(s.pagesDone);
}

// Builds up to two lines: the last refresh that touched the job's companies, and what the job
// found as a refresh itself. Either may be absent, and if both are, a sentence saying there was no
// refresh takes their place.
QString RefreshSummary(JobStore& jobs, std::int64_t jobId) {
  const Result<std::optional<LastRefresh>> last = jobs.LastRefreshOf(jobId);
  const Result<RefreshCounts> own = jobs.CountRefresh(jobId);
  // One failed read replaces the whole summary. If both failed, the reason given is that of the
  // first.
  if (!last.ok() || !own.ok())
    return QStringLiteral("无法读取刷新：%1")
        .arg(QString::fromStdString((last.ok() ? own.status : last.status).reason));
  QStringList lines;
  // The three texts go into one arg() call, so a job name that contains something like "%2" is not
  // expanded again.
  if (last.value)
    lines << QStringLiteral("最近一次刷新：%1（%2）\n%3")
                 .arg(QString::fromStdString(last.value->name), LocalTime(last.value->at),
                      QString::fromStdString(LastRefreshCountsText(*last.value)));
  const RefreshCounts& c = own.value;
  // All counts at zero means there is nothing to report for this job, and the line is left out.
  if (c.unchanged + c.changed + c.gone() + c.failed + c.waiting > 0)
    lines << QStringLiteral("刷新结果：%1").arg(QString::fromStdString(RefreshFoundText(c)));
  return lines.isEmpty() ? QStringLiteral("最近一次刷新：没有（这个任务的公司还没有刷新过）")
                         : lines.join(u'\n');
}

// The object name lets findChild reach the label, and the selectable text lets the user copy names
// and reasons out of it.
QLabel* Label(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

}  // namespace

// The state and pace are texts taken by the caller when the dialog opens. Reload prints them again
// as they are and reads the rest from the store.
CJobDetailsDlg::CJobDetailsDlg(JobStore& store, std::int64_t id, QString stateNow, QString paceNow,
                               std::function<bool(std::int64_t)> retryJob, QWidget* parent)
    : QDialog(parent),
      jobs(store),
      jobId(id),
      state(std::move(stateNow)),
      pace(std::move(paceNow)),
      retry(std::move(retryJob)) {
  setWindowTitle(QStringLiteral("任务详情"));
  summaryLabel = Label(this, "summary");
  directoryLabel = Label(this, "directory");
  missingLabel = Label(this, "missing");
  refreshLabel = Label(this, "lastRefresh");
  searches = new QTableWidget(0, kColumns, this);
  searches->setObjectName(QStringLiteral("searches"));
  searches->setHorizontalHeaderLabels(
      {QStringLiteral("关键字"), QStringLiteral("地区"), QStringLiteral("状态"), QStringLiteral("结果页"),
       QStringLiteral("已采集"), QStringLiteral("失败"), QStringLiteral("跳过（重复/已有）")});
  searches->setEditTriggers(QAbstractItemView::NoEditTriggers);
  searches->setSelectionBehavior(QAbstractItemView::SelectRows);
  searches->verticalHeader()->setVisible(false);
  searches->horizontalHeader()->setStretchLastSection(true);
  // One width per Column value, in the enum's order; the last column also stretches to fill the
  // table.
  const int widths[kColumns] = {120, 110, 170, 80, 70, 60, 120};
  for (int c = 0; c < kColumns; ++c) searches->setColumnWidth(c, widths[c]);

  retryButton = new QPushButton(QStringLiteral("重试缺失"), this);
  retryButton->setObjectName(QStringLiteral("retry"));
  // Buttons in a QDialog are auto-default unless told otherwise, so without this Enter could start
  // a retry.
  retryButton->setAutoDefault(false);
  retryButton->setToolTip(QStringLiteral("把无法读取的结果页和联系页重新放回任务，继续采集"));
  auto* reloadButton = new QPushButton(QStringLiteral("刷新"), this);
  reloadButton->setObjectName(QStringLiteral("reload"));
  reloadButton->setAutoDefault(false);
  auto* closeButtons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  closeButtons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
  // The Close button has the reject role, so it arrives as rejected and not as accepted.
  connect(closeButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(retryButton, &QPushButton::clicked, this, &CJobDetailsDlg::OnRetry);
  connect(reloadButton, &QPushButton::clicked, this, &CJobDetailsDlg::Reload);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(retryButton);
  buttons->addWidget(reloadButton);
  buttons->addStretch();
  buttons->addWidget(closeButtons);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(summaryLabel);
  layout->addWidget(directoryLabel);
  layout->addWidget(refreshLabel);
  layout->addWidget(new QLabel(QStringLiteral("搜索："), this));
  layout->addWidget(searches, 1);
  layout->addWidget(missingLabel);
  layout->addLayout(buttons);
  resize(820, 460);
  // This must stay last: Reload writes to the labels, the table and the retry button, which all
  // have to exist by then.
  Reload();
}

// Makes all the main reads before it touches a widget. On failure only the summary and the retry
// button change; the table and other labels keep what they last showed.
bool CJobDetailsDlg::Reload() {
  const Result<std::optional<Job>> job = jobs.FindJobById(jobId);
  const Result<JobProgress> progress = jobs.Progress(jobId);
  const Result<std::vector<SearchProgress>> walked = jobs.SearchProgresses(jobId);
  const Result<JobMissing> missing = jobs.Missing(jobId);
  const Result<JobDirectory> directory = jobs.JobDirectoryOf(jobId);
  // Points at the first failed status in reading order. The directory read is left out on purpose
  // of this chain, since the details can be shown without it.
  const Status* failed = !job.ok()        ? &job.status
                         : !progress.ok() ? &progress.status
                         : !walked.ok()   ? &walked.status
                         : !missing.ok()  ? &missing.status
                                          : nullptr;
  // A read that succeeds but holds no job means the job is no longer in the store, which gets its
  // own message.
  if (failed != nullptr || !job.value) {
    summaryLabel->setText(failed != nullptr
                              ? QStringLiteral("无法读取任务：%1").arg(QString::fromStdString(failed->reason))
                              : QStringLiteral("数据库中已没有这个任务。"));
    retryButton->setEnabled(false);
    return false;
  }
  const Job& j = *job.value;
  const JobProgress& p = progress.value;
  setWindowTitle(QStringLiteral("任务详情：%1").arg(QString::fromStdString(j.name)));
  // Each later arg() fills the lowest marker still left, so the calls have to stay in the order of
  // the numbers %1 to %8.
  summaryLabel->setText(QStringLiteral("任务：%1\n状态：%2\n搜索：已完成 %3 / %4　记录：%5 条　"
                                       "创建：%6　最近活动：%7\n跳过数据库中已有的公司：%8")
                            .arg(QString::fromStdString(j.name), state)
                            .arg(p.searchesDone)
                            .arg(p.searchesTotal)
                            .arg(p.recordsStored)
                            .arg(LocalTime(j.created), LocalTime(p.lastActivity))
                            .arg(j.skipKnown ? QStringLiteral("是") : QStringLiteral("否")));
  // A failed directory read falls back to a default JobDirectory, and the rest of the details
  // still appear.
  const JobDirectory kept = directory.ok() ? directory.value : JobDirectory{};
  const auto orUnknown = [](const std::string& s) {
    return s.empty() ? QStringLiteral("（未记录）") : QString::fromStdString(s);
  };
  // The pace handed in wins; when it is empty, the pacing kept with the job is shown.
  directoryLabel->setText(QStringLiteral("名录：%1　公司网址主机：%2\n节奏：%3")
                              .arg(orUnknown(kept.searchBase), orUnknown(kept.companyHost),
                                   pace.isEmpty() ? KeptPacingText(kept.pacing) : pace));

  searches->setRowCount(static_cast<int>(walked.value.size()));
  for (int r = 0; r < static_cast<int>(walked.value.size()); ++r) {
    const SearchProgress& s = walked.value[static_cast<std::size_t>(r)];
    // The cells are listed in the order of the Column enum and the header labels; a new column has
    // to be added in all of these places and in the widths.
    const QString cells[kColumns] = {FromGbk(s.search.keyword),
                                     RegionText(s.search),
                                     SearchState(s),
                                     PagesText(s),
                                     QString::number(s.entriesHarvested),
                                     QString::number(s.entriesFailed),
                                     QStringLiteral("%1 / %2").arg(s.entriesDuplicate).arg(s.entriesKnown)};
    // The table owns the new item and deletes the one it replaces, so repeated reloads do not pile
    // up items.
    for (int c = 0; c < kColumns; ++c) searches->setItem(r, c, new QTableWidgetItem(cells[c]));
  }

  refreshLabel->setText(RefreshSummary(jobs, jobId));

  QStringList lines;
  for (const std::string& line : MissingLines(missing.value)) lines << QString::fromStdString(line);
  missingLabel->setText(lines.isEmpty() ? QStringLiteral("缺失：没有")
                                        : QStringLiteral("缺失：\n") + lines.join(u'\n'));
  // Needs both a retry function and something missing in the data just read, so the button follows
  // each reload.
  retryButton->setEnabled(retry != nullptr && !missing.value.empty());
  return true;
}

// The result of the retry is not looked at; the reload that follows shows whatever the store then
// holds.
void CJobDetailsDlg::OnRetry() {
  if (retry == nullptr) return;
  retry(jobId);
  Reload();
}

QString CJobDetailsDlg::SummaryText() const { return summaryLabel->text(); }
QString CJobDetailsDlg::DirectoryText() const { return directoryLabel->text(); }
QString CJobDetailsDlg::MissingText() const { return missingLabel->text(); }
QString CJobDetailsDlg::RefreshText() const { return refreshLabel->text(); }

// Does nothing when there is no store or the manager does not list the job.
void ShowJobDetails(CMyNalvexDlg& window, CJobManagerDlg& manager, QWidget& parent, std::int64_t jobId) {
  if (window.Jobs() == nullptr) return;
  // Points into the manager's own list, which a later read replaces. It is used up before the
  // dialog runs its event loop and must not be touched after that.
  const JobListing* listing = nullptr;
  for (const JobListing& l : manager.Listings())
    if (l.job.id == jobId) listing = &l;
  if (listing == nullptr) return;
  const bool running = window.RunningJob() == jobId;
  // A live pace exists only for the run in hand. For other jobs the text stays empty, which makes
  // Reload show the kept pacing.
  const QString pace = running && window.Engine() != nullptr
                           ? PaceCellText(window.Engine()->Pace(), std::string())
                           : QString();
  // Stays empty while a run is in hand or the job may not be retried, and an empty function keeps
  // the dialog's retry button disabled.
  std::function<bool(std::int64_t)> retry;
  if (window.RunningJob() == 0 && MayRetry(*listing))
    retry = [&window](std::int64_t id) { return window.RetryJob(id); };
  CJobDetailsDlg details(*window.Jobs(), jobId, manager.StateText(*listing), pace, std::move(retry), &parent);
  if (window.Options().runDialog) {
    window.Options().runDialog(details);
  } else {
    details.exec();
  }
  // A retry may have changed the job while the dialog was open, so the list is read again.
  manager.Refresh();
}

}  // namespace nalvex::app
