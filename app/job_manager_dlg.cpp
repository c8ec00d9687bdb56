/*
 * Lists the store's jobs in a table and passes the user's actions on to the main window, which
 * runs the jobs. Refresh redraws from the cached listings at once and then has a worker thread
 * read the store; the worker posts its result back to OnRead, which replaces the cache on the UI
 * thread and draws again. One read runs at a time, and requests made meanwhile are folded into a
 * single further read. Reads are numbered, so a result that belongs to a store already let go is
 * dropped. StopReading has to be called before the store goes away.
 */
#include "app/job_manager_dlg.h"
#include "app/schedule_dlg.h"
#include "platform/run_program.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <set>

#include "app/export_dlg.h"
#include "app/gbk_text.h"
#include "app/job_details_dlg.h"
#include "app/my_nalvex_dlg.h"
#include "app/new_job_dlg.h"
#include "app/settings_dlg.h"
#include "app/store_setting.h"
#include "app/window_pace.h"
#include "jobs/job_making.h"
#include "jobs/job_searches.h"
#include "jobs/job_state.h"
#include "jobs/pace_text.h"

namespace nalvex::app {

namespace {

// Zero or less means no time is known and leaves the cell empty; other values are shown in the
// machine's time zone.
QString LocalTime(std::int64_t ms) {
  if (ms <= 0) return {};
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A city is shown only together with its province; without a province the region reads as the
// whole country.
QString RegionText(const SearchRequest& s) {
  if (s.province.empty()) return QStringLiteral("全国");
  if (s.city.empty()) return FromGbk(s.province);
  return FromGbk(s.province) + u'/' + FromGbk(s.city);
}

// "阀门、水泵 × 江苏/南京、江苏/苏州": the distinct keywords and regions of
// the job's searches, in their order.
QString SearchesText(const std::vector<SearchRequest>& searches) {
  // Keeps the first appearance of each text. Four searches made of two keywords in two regions
  // give two names on either side of the "×".
  QStringList keywords, regions;
  for (const SearchRequest& s : searches) {
    const QString k = FromGbk(s.keyword), r = RegionText(s);
    if (!keywords.contains(k)) keywords << k;
    if (!regions.contains(r)) regions << r;
  }
  return keywords.join(QStringLiteral("、")) + QStringLiteral(" × ") + regions.join(QStringLiteral("、"));
}

// Three failed companies and one failed search give "3 家公司，1 个搜索". A kind with no failures is left
// out, so a job that misses nothing has an empty cell.
QString MissingText(const JobProgress& p) {
  QStringList parts;
  if (p.entriesFailed > 0) parts << QStringLiteral("%1 家公司").arg(p.entriesFailed);
  if (p.searchesFailed > 0) parts << QStringLiteral("%1 个搜索").arg(p.searchesFailed);
  return parts.join(QStringLiteral("，"));
}

// The rate is rounded to one decimal, so 2.46 records a second reads as 2.5. Several harvesters of
// the same job are joined in one cell.
QString HarvestersText(const std::vector<HarvesterInfo>& harvesters) {
  QStringList parts;
  for (const HarvesterInfo& h : harvesters)
    parts << QStringLiteral("%1（进程 %2）：记录 %3，%4 条/秒")
                 .arg(QString::fromStdString(h.host))
                 .arg(h.pid)
                 .arg(h.records)
                 .arg(h.recordsPerSecond, 0, 'f', 1);
  return parts.join(QStringLiteral("；"));
}

// Auto-default is turned off because Enter in a QDialog would otherwise press one of these
// buttons, and stop and delete are among them.
QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// Builds the widgets, connects them, and ends with a first Refresh. The dialog is a child of the
// main window and keeps a reference to it for every action.
CJobManagerDlg::CJobManagerDlg(CMyNalvexDlg& w) : QDialog(&w, Qt::Window), window(w) {
  setWindowTitle(QStringLiteral("任务"));
  // Closing hides the dialog and keeps it alive, so its cache and selection are there when it is
  // shown again.
  setAttribute(Qt::WA_DeleteOnClose, false);
  storeLabel = new QLabel(this);
  storeLabel->setObjectName(QStringLiteral("store"));
  table = new QTableWidget(0, kColumns, this);
  table->setObjectName(QStringLiteral("jobs"));
  table->setHorizontalHeaderLabels({QStringLiteral("任务"), QStringLiteral("关键字与地区"), QStringLiteral("搜索"),
                                    QStringLiteral("记录"), QStringLiteral("缺失"), QStringLiteral("状态"),
                                    QStringLiteral("最近活动"), QStringLiteral("节奏"), QStringLiteral("采集器")});
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->setVisible(false);
  // One line a job; a cell too narrow ends in "…" (its tip shows it whole).
  table->setWordWrap(false);
  table->horizontalHeader()->setStretchLastSection(true);
  // One width per column, in the order of the header labels; the last visible column stretches
  // over the remaining space.
  const int widths[kColumns] = {165, 220, 50, 60, 70, 100, 140, 140, 200};
  for (int c = 0; c < kColumns; ++c) table->setColumnWidth(c, widths[c]);

  newButton = Button(this, "newJob", QStringLiteral("新建任务…"));
  resumeButton = Button(this, "resume", QStringLiteral("继续"));
  againButton = Button(this, "searchAgain", QStringLiteral("再次搜索"));
  againButton->setToolTip(
      QStringLiteral("从第一页起重新搜索这个已完成任务的每个搜索，只采集任务中还没有的公司"));
  pauseButton = Button(this, "pause", QStringLiteral("暂停"));
  stopButton = Button(this, "stop", QStringLiteral("停止"));
  exportButton = Button(this, "export", QStringLiteral("导出…"));
  deleteButton = Button(this, "delete", QStringLiteral("删除…"));
  storeButton = Button(this, "storeSetting", QStringLiteral("数据库设置…"));
  connect(newButton, &QPushButton::clicked, this, &CJobManagerDlg::OnNewJob);
  connect(resumeButton, &QPushButton::clicked, this, &CJobManagerDlg::OnResume);
  connect(againButton, &QPushButton::clicked, this, &CJobManagerDlg::OnSearchAgain);
  connect(pauseButton, &QPushButton::clicked, this, &CJobManagerDlg::OnPause);
  connect(stopButton, &QPushButton::clicked, this, &CJobManagerDlg::OnStop);
  connect(exportButton, &QPushButton::clicked, this, &CJobManagerDlg::OnExport);
  connect(deleteButton, &QPushButton::clicked, this, &CJobManagerDlg::OnDelete);
  connect(storeButton, &QPushButton::clicked, this, &CJobManagerDlg::OnStoreSetting);
  detailsButton = Button(this, "details", QStringLiteral("详情…"));
  QPushButton* recordsButton = Button(this, "records", QStringLiteral("记录…"));
  QPushButton* settingsButton = Button(this, "settings", QStringLiteral("设置…"));
  QPushButton* schedulesButton = Button(this, "schedules", QStringLiteral("计划…"));
  connect(schedulesButton, &QPushButton::clicked, this, &CJobManagerDlg::OnSchedules);
  connect(detailsButton, &QPushButton::clicked, this, [this] { OnDetails(SelectedJob()); });
  // The details in a dialog of their own (app/job_details_dlg.h).
  SetDetailsOpener([this](QWidget& parent, std::int64_t id) { ShowJobDetails(window, *this, parent, id); });
  connect(recordsButton, &QPushButton::clicked, this, [this] { window.OnRecordsClicked(SelectedJob()); });
  connect(settingsButton, &QPushButton::clicked, this, [this] { RunSettingsDialog(window, this); });

  auto* buttons = new QHBoxLayout;
  for (QPushButton* b :
       {newButton, resumeButton, againButton, pauseButton, stopButton, exportButton, deleteButton})
    buttons->addWidget(b);
  for (QPushButton* b : {detailsButton, recordsButton, schedulesButton}) buttons->addWidget(b);
  refreshJobButton = Button(this, "refreshJob", QStringLiteral("刷新"));
  refreshJobButton->setToolTip(QStringLiteral("重新访问任务已采集公司的联系页，记下哪些未变、已变、已不在"));
  connect(refreshJobButton, &QPushButton::clicked, this, &CJobManagerDlg::OnRefreshJob);
  buttons->addWidget(refreshJobButton);
  buttons->addStretch();
  buttons->addWidget(settingsButton);
  buttons->addWidget(storeButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(storeLabel);
  layout->addWidget(table, 1);
  layout->addLayout(buttons);
  resize(1000, 380);

  // Refreshes once a second while the dialog is visible. A hidden dialog leaves the store alone on
  // these ticks, though a change of the run state still refreshes it.
  timer = new QTimer(this);
  timer->setInterval(1000);
  connect(timer, &QTimer::timeout, this, [this] {
    if (isVisible()) Refresh();
  });
  timer->start();
  connect(table, &QTableWidget::itemSelectionChanged, this, &CJobManagerDlg::UpdateButtons);
  connect(table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    // The table can still show rows after StopReading has emptied the listings, so the row is
    // checked against the list before it is used.
    if (row >= 0 && row < static_cast<int>(listings.size())) OnDetails(listings[static_cast<std::size_t>(row)].job.id);
  });
  connect(&window, &CMyNalvexDlg::runStateChanged, this, &CJobManagerDlg::Refresh);
  Refresh();
}

// Waits for the worker, which would otherwise post to a destroyed dialog; a std::thread destroyed
// while joinable would also end the program.
CJobManagerDlg::~CJobManagerDlg() { StopReading(); }

// Runs the schedules dialog with the names of the listed jobs. Its messages, questions and nested
// dialogs come back through the hooks to this dialog, so they obey the same window options.
void CJobManagerDlg::OnSchedules() {
  QStringList names;
  for (const JobListing& l : listings) names << QString::fromStdString(l.job.name);
  ScheduleHooks hooks;
  hooks.message = [this](const QString& text) { ShowMessage(text); };
  hooks.ask = [this](const QString& text) { return Ask(text); };
  hooks.runDialog = [this](QDialog& d) { return RunDialog(d); };
  // A context supplied through scheduleContext is preferred; otherwise one is made around the
  // nalvex-cli program beside this one.
  ScheduleContext context = scheduleContext ? scheduleContext()
                                            : ScheduleContext::ForProcess(platform::ProgramBeside("nalvex-cli"));
  CScheduleDlg dialog(std::move(context), window.StoreLocation(), names, hooks, this);
  if (const JobListing* selected = SelectedListing()) dialog.Select(QString::fromStdString(selected->job.name));
  RunDialog(dialog);
}

// Uses the window's messageBox option when it is set, so no modal box opens in that case. Ask and
// RunDialog follow the same pattern.
void CJobManagerDlg::ShowMessage(const QString& text) {
  if (window.Options().messageBox) {
    window.Options().messageBox(text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
  box.exec();
}

// Closing the question without an answer counts as no, since only Yes returns true.
bool CJobManagerDlg::Ask(const QString& text) {
  if (window.Options().askYesNo) return window.Options().askYesNo(text);
  return QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

int CJobManagerDlg::RunDialog(QDialog& dialog) {
  return window.Options().runDialog ? window.Options().runDialog(dialog) : dialog.exec();
}

// For the run in hand, OwnRunState adds what this process knows about it and the store's listing
// alone does not say.
QString CJobManagerDlg::StateText(const JobListing& l) {
  // The words of nalvex-cli jobs; the run in hand adds what it waits for.
  if (window.RunningJob() != l.job.id) return QString::fromStdString(JobStateText(l));
  const OwnRun own = window.OwnRunState();
  return QString::fromStdString(JobStateText(l, &own));
}

// Updates the store line and redraws from the cache without reading the store, so it is cheap
// enough for every tick.
void CJobManagerDlg::ShowStore() {
  storeLabel->setText(QStringLiteral("数据库：%1%2")
                          .arg(QString::fromStdString(window.StoreLocation()),
                               window.TeamStore() ? QStringLiteral("（团队共用）") : QString()));
  if (!readProblem.isEmpty())
    storeLabel->setText(storeLabel->text() + QStringLiteral("　无法读取任务列表：%1").arg(readProblem));
  // The harvesters column is shown for a team store only.
  table->setColumnHidden(kHarvesters, !window.TeamStore());
  // With no store open, the cached rows would describe jobs that can no longer be acted on.
  if (window.Jobs() == nullptr) {
    listings.clear();
    pacings.clear();
  }
  Render();
}

// Returns without waiting for the read. The redraw comes first, so the state and pace of the run
// in hand stay current even while a slow read is under way.
void CJobManagerDlg::Refresh() {
  ShowStore();
  // A team store whose server is out of reach is not asked (its calls
  // wait for the server); the table keeps what it showed.
  if (window.Jobs() == nullptr || window.StoreUnreachable()) return;
  // However many requests arrive during a read, they set one flag, and OnRead starts one more read
  // for all of them.
  if (reading) {
    readAgain = true;
    return;
  }
  StartRead();
}

// Must be called on the UI thread with no read under way. It gives the read its number and starts
// the worker.
void CJobManagerDlg::StartRead() {
  if (reader.joinable()) reader.join();  // it has posted its result and ends
  reading = true;
  readAgain = false;
  // The number travels with the result. OnRead compares it with reads to tell whether the result
  // still counts.
  const int read = ++reads;
  JobStore* jobs = window.Jobs();
  // The store's calls are safe from any thread; the window keeps the store
  // until StopReading has waited for this read.
  reader = std::thread([this, jobs, read, known = pacings] {
    // The worker fills an object of its own and works from a copy of pacings, so it shares no list
    // with the UI thread and needs no lock.
    auto found = std::make_shared<ListRead>();
    found->listed = jobs->ListJobs();
    if (found->listed.ok()) {
      for (const JobListing& l : found->listed.value) {
        // A job's pacing is fetched once and then carried over from read to read, which saves a
        // store call per job each second. The map is rebuilt from the listed jobs, so entries of
        // deleted jobs drop out.
        const auto at = known.find(l.job.id);
        if (at != known.end()) {
          found->pacings.insert(*at);
          continue;
        }
        const Result<JobDirectory> kept = jobs->JobDirectoryOf(l.job.id);
        // A failed or empty answer is not kept, so the next read asks for that job again.
        if (kept.ok() && !kept.value.pacing.empty()) found->pacings[l.job.id] = kept.value.pacing;
      }
    }
    // The queued call runs OnRead on the dialog's thread, where the listings and widgets may be
    // changed.
    QMetaObject::invokeMethod(
        this, [this, read, found] { OnRead(read, *found); }, Qt::QueuedConnection);
  });
}

// Blocks until the worker has finished with the store, then empties the cache. The table is not
// redrawn here; the next ShowStore does that.
void CJobManagerDlg::StopReading() {
  if (reader.joinable()) reader.join();
  // What it posted is dropped, and what was read: its store is going.
  ++reads;
  // The posted result will be refused by OnRead, which then never clears this flag, so it is
  // cleared here; otherwise Refresh would wait for that read forever.
  reading = false;
  readAgain = false;
  listings.clear();
  pacings.clear();
  readProblem.clear();
}

// Refreshes and waits until a read begun after the call has been shown. False means there is no
// store, it is out of reach, or the time ran out. A read that failed also counts as shown, so true
// does not promise fresh rows.
bool CJobManagerDlg::Reload(std::chrono::milliseconds timeout) {
  // The next read starts after this call (one under way may have started
  // before what the caller did).
  const int wanted = reads + 1;
  Refresh();
  const QDeadlineTimer deadline(timeout);
  while (shown < wanted) {
    if (window.Jobs() == nullptr || window.StoreUnreachable() || deadline.hasExpired()) return false;
    // The result arrives as a queued event, so events must be handled here for the wait to end.
    // Other slots may run in the meantime.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Takes over a finished read on the UI thread, redraws, and starts the next read if one was asked
// for meanwhile.
void CJobManagerDlg::OnRead(int read, const ListRead& found) {
  // If read 7 was still queued when StopReading raised reads to 8, it is dropped here.
  if (read != reads) return;  // a read of a store that went
  reading = false;
  shown = read;
  if (!found.listed.ok()) {
    // After a failed read the old rows stay, and ShowStore puts the reason beside the store's
    // name.
    readProblem = QString::fromStdString(found.listed.status.reason);
  } else {
    readProblem.clear();
    listings = found.listed.value;
    pacings = found.pacings;
  }
  ShowStore();
  if (readAgain && window.Jobs() != nullptr && !window.StoreUnreachable()) StartRead();
}

// Draws the cached listings into the table, reusing the items already there, and brings the
// buttons up to date.
void CJobManagerDlg::Render() {
  const std::int64_t selected = SelectedJob();
  const std::int64_t running = window.RunningJob();
  // Keeps the table's selection signal quiet during the redraw; UpdateButtons is called once at
  // the end in its place.
  const QSignalBlocker quiet(table);
  table->setRowCount(static_cast<int>(listings.size()));
  int selectRow = -1;
  for (std::size_t i = 0; i < listings.size(); ++i) {
    const JobListing& l = listings[i];
    const JobProgress& p = l.progress;
    const std::string kept = pacings.contains(l.job.id) ? pacings[l.job.id] : std::string();
    // The run in hand shows its engine's live pace next to the kept one; other jobs show just the
    // pacing kept with them.
    const QString pace = running == l.job.id && window.Engine() != nullptr
                             ? PaceCellText(window.Engine()->Pace(), kept)
                             : KeptPacingText(kept);
    // The cells follow the column order of the header labels, and the code below relies on
    // cells[kName] being the job's name.
    const QString cells[kColumns] = {
        QString::fromStdString(l.job.name),
        SearchesText(l.job.searches),
        QString::fromStdString(SearchesDoneText(p)),
        QString::number(p.recordsStored),
        MissingText(p),
        StateText(l),
        LocalTime(p.lastActivity),
        pace,
        HarvestersText(l.harvesters),
    };
    const int row = static_cast<int>(i);
    for (int c = 0; c < kColumns; ++c) {
      QTableWidgetItem* item = table->item(row, c);
      if (item == nullptr) {
        item = new QTableWidgetItem;
        table->setItem(row, c, item);
      }
      // Unchanged cells are left alone, as this runs every second. The tip is set together with
      // the text, so the two agree.
      if (item->text() != cells[c]) {
        item->setText(cells[c]);
        item->setToolTip(cells[c]);
      }
      if (c == kRecords || c == kProgress) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (l.job.id == selected) selectRow = row;
    // Looks for the job just created by OnNewJob, which is not in the list until a later read. The
    // name is cleared at the first match, so it acts once.
    if (!selectWhenListed.isEmpty() && cells[kName] == selectWhenListed) {
      selectRow = row;
      selectWhenListed.clear();
    }
  }
  if (selectRow >= 0) table->selectRow(selectRow);
  UpdateButtons();
}

// The pointer leads into listings and is valid until a read or StopReading replaces them. Callers
// that open a dialog or hand control to the window first copy what they need.
const JobListing* CJobManagerDlg::SelectedListing() const {
  const QList<QTableWidgetItem*> items = table->selectedItems();
  if (items.isEmpty()) return nullptr;
  const int row = items.first()->row();
  if (row < 0 || row >= static_cast<int>(listings.size())) return nullptr;
  return &listings[static_cast<std::size_t>(row)];
}

// Gives 0 when nothing is selected, which the callers treat as no job.
std::int64_t CJobManagerDlg::SelectedJob() const {
  const JobListing* l = SelectedListing();
  return l != nullptr ? l->job.id : 0;
}

// Looks through the jobs already listed and does not wait for a read. It also cancels a selection
// still pending from OnNewJob, so that cannot override this one later.
bool CJobManagerDlg::Select(const QString& name) {
  selectWhenListed.clear();
  for (std::size_t i = 0; i < listings.size(); ++i) {
    if (QString::fromStdString(listings[i].job.name) == name) {
      table->selectRow(static_cast<int>(i));
      return true;
    }
  }
  return false;
}

// Sets each button from the selection, the run in hand and the store. Runs after each redraw and
// each change of selection.
void CJobManagerDlg::UpdateButtons() {
  const JobListing* l = SelectedListing();
  const std::int64_t running = window.RunningJob();
  const bool here = l != nullptr && running == l->job.id;
  // A run held up by a block counts as paused: it can be resumed, and pausing it makes no sense.
  const bool paused = here && (window.Engine()->IsPaused() || window.ShowsBlock());
  const bool haveStore = window.Jobs() != nullptr;
  newButton->setEnabled(haveStore && running == 0);
  // A finished job that misses something is tried again (what may pass).
  const bool retry = l != nullptr && running == 0 && MayRetry(*l);
  resumeButton->setText(retry ? QStringLiteral("重试缺失") : QStringLiteral("继续"));
  // One button serves three cases: continue the paused run, retry what a finished job misses, or
  // resume an unfinished job. OnResume makes the same distinction when it is pressed.
  resumeButton->setEnabled(l != nullptr &&
                           (paused || retry || (running == 0 && l->progress.state != JobState::Finished)));
  againButton->setEnabled(haveStore && l != nullptr && running == 0 &&
                          l->progress.state == JobState::Finished);
  pauseButton->setEnabled(here && !paused);
  stopButton->setEnabled(here);
  exportButton->setEnabled(haveStore);
  // Another job's run does not prevent deletion; only the job running here is protected.
  deleteButton->setEnabled(l != nullptr && !here);
  storeButton->setEnabled(running == 0);
  detailsButton->setEnabled(l != nullptr && haveStore);
  // A refresh visits companies already harvested, so a job without records has nothing to refresh.
  refreshJobButton->setEnabled(l != nullptr && running == 0 && l->progress.recordsStored > 0);
}

void CJobManagerDlg::OnRefreshJob() {
  const JobListing* l = SelectedListing();
  if (l == nullptr) return;
  // The id is copied first because a change of the run state calls Refresh, and the listing may
  // not outlive that.
  const std::int64_t id = l->job.id;
  window.RefreshJob(id);
  Refresh();
}

// Asks for the new job and its pace and starts it. Cancelling leaves the saved pace as it was.
void CJobManagerDlg::OnNewJob() {
  CNewJobDlg dialog(window.Provinces(), this);
  dialog.SetPace(LoadPaceChoice(window.SavedSettings()));
  if (RunDialog(dialog) != QDialog::Accepted) return;
  const std::optional<NewJob> job = dialog.Job();
  if (!job) return;
  // The choices are the next job's default (they stay with the job: the
  // start button's searches keep their own pace).
  SavePaceChoice(window.SavedSettings(), dialog.Pace());
  // The job runs at the pace chosen for it, which it keeps.
  const Settings run = ApplyPace(dialog.Pace(), window.BaseSettings());
  if (window.StartNewJob(*job, &run)) {
    // The list is read in the background, so the new row cannot be selected yet; Render does it
    // once the name turns up.
    selectWhenListed = QString::fromStdString(job->name);
    Refresh();
  }
}

// Decides again from the present state and does not go by the button's caption: the run in hand is
// resumed, a job with something to retry is retried, and any other is handed to ResumeJob.
void CJobManagerDlg::OnResume() {
  const JobListing* l = SelectedListing();
  if (l == nullptr) return;
  const std::int64_t id = l->job.id;
  if (window.RunningJob() == id) {
    window.ResumeSearch();
  } else if (window.RunningJob() == 0 && MayRetry(*l)) {
    window.RetryJob(id);
  } else {
    window.ResumeJob(id);
  }
  Refresh();
}

void CJobManagerDlg::OnSearchAgain() {
  const JobListing* l = SelectedListing();
  if (l == nullptr || window.RunningJob() != 0) return;
  window.SearchJobAgain(l->job.id);
  Refresh();
}

// The opener set in the constructor normally shows the details; the message below serves when it
// has been replaced by an empty one.
void CJobManagerDlg::OnDetails(std::int64_t jobId) {
  if (jobId == 0) return;
  if (detailsOpener) {
    detailsOpener(*this, jobId);
    return;
  }
  // Without a details window: what the store says of the job, in a message.
  for (const JobListing& l : listings) {
    if (l.job.id != jobId) continue;
    QStringList lines;
    lines << QStringLiteral("任务 %1：%2，搜索 %3，记录 %4")
                 .arg(QString::fromStdString(l.job.name), StateText(l),
                      QString::fromStdString(SearchesDoneText(l.progress)))
                 .arg(l.progress.recordsStored);
    for (const SearchRequest& s : l.job.searches) lines << QString::fromStdString(SearchText(s));
    for (const std::string& m : MissingLines(l.missing)) lines << QString::fromStdString(m);
    const std::string kept = pacings.contains(jobId) ? pacings[jobId] : std::string();
    if (!kept.empty()) lines << QStringLiteral("节奏：") + KeptPacingText(kept);
    ShowMessage(lines.join(u'\n'));
    return;
  }
}

void CJobManagerDlg::OnPause() {
  // Acts only if the selected job is the one running here; 0 is excluded because it stands for
  // both no selection and no run.
  if (SelectedJob() != 0 && SelectedJob() == window.RunningJob()) window.PauseSearch();
  Refresh();
}

void CJobManagerDlg::OnStop() {
  if (SelectedJob() != 0 && SelectedJob() == window.RunningJob()) window.StopSearch();
  Refresh();
}

void CJobManagerDlg::OnExport() {
  // Export works without a selection too; the job name is then passed as an empty string.
  const JobListing* l = SelectedListing();
  const QString said = RunStoreExport(window, l != nullptr ? l->job.name : std::string(), this,
                                      [this](QDialog& dialog) { return RunDialog(dialog); });
  if (!said.isEmpty()) ShowMessage(said);
}

// Asks up to three questions. A no to either of the first two cancels the deletion, while a no to
// the last one just keeps the records.
void CJobManagerDlg::OnDelete() {
  const JobListing* selected = SelectedListing();
  if (selected == nullptr || window.RunningJob() == selected->job.id || window.Jobs() == nullptr) return;
  // A full copy, because the questions below run an event loop in which the timer can replace the
  // listings.
  const JobListing l = *selected;
  const QString name = QString::fromStdString(l.job.name);
  if (!l.harvesters.empty() &&
      !Ask(QStringLiteral("任务“%1”正由其他采集器采集，删除后它们会停下。仍要删除吗？").arg(name)))
    return;
  if (!Ask(QStringLiteral("删除任务“%1”吗？删除后不能恢复。").arg(name))) return;
  // The count comes from the last listing. It is the number quoted in the question and in the
  // closing message, not one reported by DeleteJob.
  const std::int64_t records = l.progress.recordsStored;
  const bool withRecords =
      records > 0 &&
      Ask(QStringLiteral("同时删除这个任务采集的 %1 条记录吗？（选“否”：记录留在数据库中）").arg(records));
  const Status deleted = window.Jobs()->DeleteJob(l.job.id, withRecords);
  if (!deleted.ok()) {
    ShowMessage(QStringLiteral("无法删除任务“%1”：%2").arg(name, QString::fromStdString(deleted.reason)));
  } else {
    ShowMessage(withRecords ? QStringLiteral("已删除任务“%1”及其 %2 条记录。").arg(name).arg(records)
                            : QStringLiteral("已删除任务“%1”，它采集的记录留在数据库中。").arg(name));
  }
  Refresh();
}

// Changes the store the window works on. Cancelling the dialog leaves both the saved choice and
// the open store as they are.
void CJobManagerDlg::OnStoreSetting() {
  // Checked here as well as in UpdateButtons, because a run writes to the store that would be
  // exchanged.
  if (window.RunningJob() != 0) {
    ShowMessage(QStringLiteral("请先停止当前的搜索，再更换数据库。"));
    return;
  }
  QSettings& programSettings = window.SavedSettings();
  CStoreSettingDlg dialog(LoadStoreChoice(programSettings), this);
  if (RunDialog(dialog) != QDialog::Accepted) return;
  const StoreChoice choice = dialog.Choice();
  SaveStoreChoice(programSettings, choice);
  // The password is taken from the dialog and joined into the URL for this call. A choice other
  // than a team store is passed as an empty string.
  window.UseStore(choice.team ? choice.UrlWithPassword(dialog.Password()) : std::string());
  Refresh();
}

}  // namespace nalvex::app
