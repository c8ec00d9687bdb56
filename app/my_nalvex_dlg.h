// The main window: keyword, province and city, the start/stop and
// pause/resume buttons, the result list with its running count, the export
// button and the maker's advertising buttons.
//
// The window owns its widgets and is one client of the engine: it opens the
// store (data.mdb) and the region catalogue (add.dat) from its settings'
// data folder, fills the combos from the catalogue, builds a SearchRequest
// from the keyword and the chosen province and city, and runs it on an
// engine of its own. It hears the engine as its listener: each harvested
// record is posted to the UI thread, which takes the delivered records,
// puts them on top of the list (emptied first once it holds 300 rows) and
// counts them in the label. Captions and messages are the window's.
//
// Minimising hides the window into the tray (where the desktop has one);
// a left click on the icon or its "还原" item brings it back, "退出程序"
// ends the program. A right click on the window offers the about box and
// "导出数据库中的全部记录…", which writes every record of the store (not only
// this session's) through the same save dialog.
//
// Jobs. Every search runs as a job of the window's store: data.mdb, or a
// team's PostgreSQL store (DialogOptions::storeName). The job manager
// ("任务", a window of its own, app/job_manager_dlg.h) lists the store's jobs
// and drives this window's engine through StartNewJob, ResumeJob,
// PauseSearch, ResumeSearch and StopSearch, so the buttons, the list and the
// counter line always tell the run in hand, whichever window started it.
// A run ends by itself when every search is walked and nothing is left to
// harvest: the buttons return to "开始搜索" and the counter line says
// "搜索完成，共 N 条" (N the job's stored records) and what is missing.
//
// Pace. Every run takes the pace kept in the program's settings (the
// new-job dialog's last choices, app/window_pace.h); a resumed job its own
// pacing. While a run's pace is below normal (a rate in force), it waits for
// its hours or the directory refused it, a status line between the list
// and the bottom button says so, read from the engine once a second; the
// counter line keeps the count and the block notice.
//
// The window starts at its laid-out size and may be resized: the list, the
// status line and the bottom button follow the window's right and bottom
// edges.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <atomic>
#include <deque>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app/control_adapters.h"
#include "app/new_job_dlg.h"
#include "core/region_catalogue.h"
#include "engine/engine_listener.h"
#include "engine/env.h"
#include "engine/search_engine.h"
#include "jobs/job_state.h"
#include "jobs/job_store_opening.h"
#include "datadir/program_settings.h"
#include "store/ado_database.h"
#include "store/job_store.h"
#include "store/open_store.h"
#include "store/store_reader.h"
#include "web/page_source.h"

class QAction;
class QSettings;
class QLabel;
class QComboBox;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QUrl;

namespace nalvex::app {

class CJobManagerDlg;
class CRecordsDlg;
struct DirectorySetting;

// What the window takes from outside. Every hook left empty gets the
// ordinary behaviour noted beside it; tests fill them in to answer dialogs
// without a user.
struct DialogOptions {
  // The settings; unset: ProgramSettings::FromEnvironment(), so add.dat
  // and data.mdb are found beside the executable.
  std::optional<ProgramSettings> settings;
  // Shows a message with the program's name as caption and an OK button
  // (a modal message box).
  std::function<void(const QString& text)> messageBox;
  // Asks where to export; an empty result means cancelled (the save dialog).
  std::function<QString()> chooseExportFile;
  // Opens the maker's web page (the desktop's browser).
  std::function<void(const QUrl& url)> openUrl;
  // Whether the desktop has a tray to hide into
  // (QSystemTrayIcon::isSystemTrayAvailable).
  std::function<bool()> trayAvailable;
  // The engine's environment (threads, sleeps); null: Env::Default().
  Env* env = nullptr;
  // Asks a yes/no question with the program's name as caption; true for
  // yes (a modal question box).
  std::function<bool(const QString& text)> askYesNo;
  // The store: empty for data.mdb in the settings' data folder, else a file
  // path or a team's postgresql://USER[:PASSWORD]@HOST[:PORT]/DB (a
  // password given here is kept in memory only and never shown).
  std::string storeName;
  // Runs one of the window's own dialogs (new job, export, store setting)
  // and returns its result; empty: QDialog::exec. Tests fill the dialog's
  // controls and accept it.
  std::function<int(QDialog& dialog)> runDialog;
  // The program's settings file (the store chosen); empty: the user's own
  // QSettings of the program.
  QString settingsFile;
};

class CMyNalvexDlg : public QDialog, private IEngineListener {
  Q_OBJECT

 public:
  // Control ids, kept as the widgets' object names.
  enum ControlId {
    IDC_START = 1000,
    IDC_PAUSE = 1001,
    IDC_PROVINCE = 1002,
    IDC_CITY = 1003,
    IDC_LIST = 1004,
    IDC_KEYWORD = 1005,
    IDC_COUNT = 1006,
    IDC_EXPORT = 1007,
    IDC_AD_SMS = 1008,
    IDC_AD_HOTLINE = 1009,
    IDC_AD_MORE = 1011,
    IDC_JOBS = 1012,  // the job manager's button ("任务")
    IDC_PACE = 1013,  // the status line of the pace
  };

  explicit CMyNalvexDlg(DialogOptions options = {}, QWidget* parent = nullptr);
  ~CMyNalvexDlg() override;

  // The window's engine; null when the store could not be opened.
  CSearchEngine* Engine() const { return engine.get(); }
  // The window's job store; null when the store could not be opened.
  JobStore* Jobs() const { return jobStore.get(); }
  // Where the store is (a path, or a URL without password), and whether it
  // is a team's PostgreSQL store.
  const std::string& StoreLocation() const { return storeLocation; }
  bool TeamStore() const { return teamStore; }
  // A team store's server is out of reach (its calls wait for it).
  bool StoreUnreachable() const { return outage != nullptr && outage->Unreachable(); }
  // The program's settings (DialogOptions::settingsFile).
  QSettings& SavedSettings();
  // Opens a read-only reader on the window's store, for exports.
  Result<std::unique_ptr<StoreReader>> OpenReader() const;
  const DialogOptions& Options() const { return options; }
  const std::vector<Province>& Provinces() const { return provinces; }
  // The window's own settings (before any pace is applied).
  const ProgramSettings& BaseSettings() const { return settings; }
  // The settings of a run from the window: the kept pace, and for a job
  // that keeps one, its pacing and directory.
  Settings WindowRunSettings(const JobDirectory* kept);
  // The status line of the pace, and its update from the engine (the
  // timer's; tests call it directly).
  QLabel* PaceLabel() const { return paceLabel; }
  void UpdatePace();
  // The job of the run in hand, 0 when no search runs.
  std::int64_t RunningJob();
  // The job manager, once opened (null before).
  CJobManagerDlg* JobManager() const { return jobManager; }
  QPushButton* JobsButton() const { return jobsButton; }
  QAction* JobsAction() const { return jobsAction; }
  int RecordCount() const { return recordCount; }
  // The tray icon, once the window has gone to the tray; null before.
  QSystemTrayIcon* TrayIcon() const { return trayIcon; }
  QAction* AboutAction() const { return aboutAction; }
  QAction* ExportStoreAction() const { return exportStoreAction; }

  // Handlers of the window's controls and notifications.
  void OnStartClicked();
  void OnPauseClicked();
  void OnProvinceChanged();
  void OnExportClicked();
  // The context menu's store export: every stored record, in stored order,
  // read through its own read-only connection (a running search goes on).
  // A failure (store unreadable, the store itself chosen, file not
  // written) is said in a message; the target then stays as it was.
  void OnExportStore();
  void OnAdClicked();
  void OnRecordAdded();
  // Opens (or raises) the job manager.
  void OnJobsClicked();
  // Opens (or raises) the records window ("记录…"), on a job's records
  // (0: every record of the store).
  void OnRecordsClicked(std::int64_t jobId = 0);
  CRecordsDlg* RecordsWindow() const { return recordsWindow; }
  QAction* RecordsAction() const { return recordsAction; }
  QAction* SettingsAction() const { return settingsAction; }
  // The directory and proxy kept in 设置 from now on (no search may run):
  // the window's settings are its own with them put in, and the engine is
  // made anew (with a page source of the new proxy).
  void UseDirectory(const DirectorySetting& directory);
  // Creates the job in the store and runs it as a search is run: its
  // records come into the list. settings: the engine's settings for this
  // run (pace), or null for WindowRunSettings; the job keeps their pacing
  // and directory. A refusal is said in a message; false then.
  bool StartNewJob(const NewJob& job, const Settings* runSettings = nullptr);
  // Puts back everything a finished job misses (as nalvex-cli resume
  // --retry-failed does) and runs it: "重试缺失" in the job manager.
  bool RetryJob(std::int64_t jobId);
  // Walks a finished job's searches again from their first page and runs
  // it, harvesting only the companies it does not hold (as nalvex-cli
  // resume --again): "再次搜索" in the job manager. A job not finished is
  // resumed where it stands. A refusal is said in a message; false then.
  bool SearchJobAgain(std::int64_t jobId);
  // Revisits the contact pages of the job's stored companies (as nalvex-cli
  // refresh NAME does, jobs/job_refresh.h): the unfinished refresh of the
  // job goes on, else one is made, and it runs as a resumed job runs
  // (progress, pause, stop). "刷新" in the job manager. A refusal (nothing
  // stored, the store) is said in a message; false then.
  bool RefreshJob(std::int64_t jobId);
  // What the run in hand is doing, for the job manager's state (jobs/job_state.h).
  OwnRun OwnRunState();
  // Why the store could not be opened (None when it was).
  StoreProblem StoreOpenProblem() const { return storeProblem; }
  // The progress bar of the run in hand (hidden while none runs) and the
  // line under the list: the search being harvested, the pace.
  QProgressBar* ProgressBar() const { return progressBar; }
  QLabel* SearchLabel() const { return searchLabel; }
  // The pace of the start button's searches, shown in the line under the
  // list and changed from the context menu ("搜索节奏…").
  void SetSearchPace(const PaceChoice& pace);
  QAction* PaceAction() const { return paceAction; }
  // Asks before the window closes (Esc, the close box) while a search
  // runs; true: it may close (the search is stopped first).
  bool ConfirmQuit();
  void reject() override;
  // Runs (resumes) a job of the store at the pacing and against the
  // directory it keeps: the keyword box shows its current search's keyword
  // and the counter starts at the records it holds. false when it did not
  // start (said in a message).
  bool ResumeJob(std::int64_t jobId);
  // The run in hand: pause, go on, stop (as the window's buttons do).
  void PauseSearch();
  void ResumeSearch();
  void StopSearch();
  // Uses another store from now on (no search may run): the engine is made
  // anew on it. A store that cannot be opened is said as at start.
  void UseStore(const std::string& storeName);
  // UI thread: the crawl has ended / the harvester found nothing to do;
  // when both hold (and no block pause holds entries back) the run is
  // done: FinishSearch.
  void OnCrawlHasEnded();
  void OnHarvesterHasNothing();
  // Ends a run that is done: stops the engine, buttons back to
  // "开始搜索", counter line "搜索完成，共 N 条" and what is missing (for a
  // refresh: "刷新完成：" and what it found, jobs/job_refresh.h).
  void FinishSearch();
  // The counter line's text for a finished job (N its stored records) and
  // what it misses (the store's answer to Missing: its lines as nalvex-cli
  // says them; not read, the counts of progress).
  static QString FinishedText(const JobProgress& progress, const Result<JobMissing>& missing);
  // At start: when the store holds a search that did not finish, asks once
  // whether to continue it, and continues it on yes.
  void OfferToResume();
  // A new run's refusal state, before a start or a resume.
  void BeginRun();
  // What a start (verb "开始") or a resume ("继续") came to, shown.
  void ShowStartResult(StartResult result, const QString& verb);
  // The store's answer for the oldest shown record still without one (the
  // answers come in harvest order). A refused record stays in the list and
  // the count, marked (kRefusedColour, a tool tip with the reason); the
  // first refusal of a run is also said in a message naming the store.
  void OnStoreAnswer(int run, bool stored, const QString& reason);
  // The engine's block events, on the UI thread. While blocked the counter
  // line says when the search goes on by itself and the pause button reads
  // "继续"; pressing it resumes at once (the engine's Resume ends the pause).
  void OnSearchBlocked(std::chrono::system_clock::time_point resumeAt);
  void OnSearchResumed();
  bool ShowsBlock() const { return blocked; }
  // Puts records on top of the list, newest on top, after emptying the list
  // when it already holds 300 rows or more (the list is a rolling window;
  // the engine keeps every record for the export).
  void ShowRecords(const std::vector<ContactRecord>& records);
  void OnAbout();
  void GoToTray();
  void RestoreFromTray();
  void ExitFromTray();

 signals:
  // A run started, paused, went on, stopped or finished (the job manager
  // updates its buttons).
  void runStateChanged();

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildControls();
  void OnInitDialog();
  void SetupResultList();
  void OnDestroy();
  void ShowMessage(const QString& text);
  void SetCountLabel();
  void OpenStoreAndEngine();
  void FillProvinceCombo();
  void FillCityCombo(int province);
  // The request the keyword box and the combos describe.
  SearchRequest ChosenRequest(std::string keyword);
  // Captions and enabling of a running search, and of none.
  void ShowRunning();
  void ShowIdle();
  // After a start or resume was asked for: what came of it, and the
  // keyword box and counter of the job's current search.
  bool ShowJobStarted(StartResult result, const QString& verb, std::int64_t jobId);
  // Asks a yes/no question (DialogOptions::askYesNo); defaultYes: the
  // button Enter presses.
  bool AskYesNo(const QString& text, bool defaultYes);
  // The job's current search into the boxes, and the progress bar with
  // the time left, from the store (the timer's, once a second).
  void FollowJob();
  void ShowFollow(const JobProgress& progress);
  // Waits for the read FollowJob started (before the store goes).
  void StopFollowing();
  // A run that could not reach the directory before it read anything:
  // stopped at once, said with the address and what to check, and the job
  // it made (holding nothing) deleted.
  void DirectoryUnreachableAtStart(int fetchResult);
  // The tray's tip: the state and the count.
  void UpdateTrayTip();
  // A tray notice (where the desktop shows one).
  void TrayNotice(const QString& text);
  // The engine on the store, with these settings (the store stays).
  void MakeEngine(const Settings& runSettings);
  // Before a run: the engine runs with these settings (made anew when its
  // pace or directory differ).
  void UseRunSettings(const Settings& runSettings);
  // A new run may start: a store, no run in hand, a writable store; else
  // said in a message.
  bool ReadyToRun();
  // The keyword box and the combos show this search.
  void ShowSearch(const SearchRequest& search);

  // IEngineListener, on the detail harvester's thread: queue the
  // record-added notification and return at once.
  void OnRecordHarvested(const ContactRecord& record, const StoreResult& result) override;
  // IEngineListener, on either worker: posted to the UI thread.
  void OnBlocked(const BlockNotice& notice, std::chrono::system_clock::time_point resumeAt) override;
  void OnBlockResumed() override;
  void OnDirectoryLost(int fetchResult, std::chrono::system_clock::time_point retryAt) override;
  void OnDirectoryBack() override;
  void OnResultPageVisited(bool productive, int entries, int fetchResult) override;
  // IEngineListener, on either worker's thread: a store failing (full disk,
  // moved-away file) is said once per run, in the refusal message.
  void OnStoreFailed(const std::string& reason) override;
  // IEngineListener: posted to the UI thread.
  void OnCrawlEnded() override;
  void OnHarvesterIdle() override;
  // UI thread: the run's refusal message, the first time only.
  void SayRefusal(const QString& reason);
  // Runs step on the UI thread if the run is still the one of now.
  void PostForThisRun(std::function<void()> step);

  DialogOptions options;
  ProgramSettings settings;
  QIcon appIcon;
  QSystemTrayIcon* trayIcon = nullptr;
  QMenu* trayMenu = nullptr;
  QAction* aboutAction = nullptr;
  QAction* exportStoreAction = nullptr;
  // Destroyed in reverse: the engine first, then what it uses.
  std::unique_ptr<PageSource> web;
  std::unique_ptr<SqliteStore> store;     // data.mdb only: its writability is checked before a search
  std::shared_ptr<StoreOutage> outage;    // team store: a lost server is waited for and said
  std::unique_ptr<JobStore> jobStore;     // the same store: every search runs as a job in it
  std::unique_ptr<CSearchEngine> engine;
  StoreProblem storeProblem = StoreProblem::None;
  QProgressBar* progressBar = nullptr;
  QLabel* searchLabel = nullptr;
  QRect progressRect, searchRect;
  QAction* paceAction = nullptr;
  // The run in hand: its searches (the boxes follow them), the one shown,
  // whether this run made the job (a quick search), when it started and
  // whether any result page was visited yet.
  std::vector<SearchRequest> runSearches;
  int shownSearch = -1;
  std::int64_t madeJob = 0;
  std::chrono::steady_clock::time_point runStarted;
  std::atomic<std::int64_t> pagesVisited{0};
  QString runningSearchText;
  std::thread followReader;    // FollowJob's read of the store
  bool followReading = false;  // UI thread: a read is under way
  std::string databasePath;   // data.mdb opened, or tried (file-system spelling); empty for a team store
  std::string storeLocation;  // for messages: the path, or the URL without password
  bool teamStore = false;
  CJobManagerDlg* jobManager = nullptr;
  QPushButton* jobsButton = nullptr;
  QAction* jobsAction = nullptr;
  CRecordsDlg* recordsWindow = nullptr;
  QAction* recordsAction = nullptr;
  QAction* settingsAction = nullptr;
  // The list and the bottom button at the laid-out size (they follow the
  // window's edges when it is resized).
  QRect listRect, bottomRect, countRect, paceRect;
  QPushButton* bottomButton = nullptr;
  QSize laidOutSize;
  std::unique_ptr<QSettings> programSettings;
  std::vector<Province> provinces;
  QComboBox* provinceCombo = nullptr;
  QComboBox* cityCombo = nullptr;
  QPushButton* pauseButton = nullptr;
  QPushButton* startButton = nullptr;
  QTreeWidget* listView = nullptr;
  QLineEdit* keywordEdit = nullptr;
  QLabel* countLabel = nullptr;
  QLabel* paceLabel = nullptr;
  // The directory cannot be reached: the search waits, trying again then
  // (UI thread).
  std::optional<std::chrono::system_clock::time_point> directoryRetryAt;
  QTimer* paceTimer = nullptr;  // runs while a search runs
  int recordCount = 0;
  // Shown records waiting for the store's answer, oldest first; null where
  // the rolling list has dropped the row.
  std::deque<QTreeWidgetItem*> unanswered;
  std::atomic<int> run{0};   // counts starts (UI thread); answers of older runs are ignored
  bool refusalSaid = false;  // this run's first refusal was said
  // A block pause is shown (counter line and "继续"); UI thread.
  bool blocked = false;
  QString blockText;
  // The run in hand: its crawl has ended (UI thread, from the posted
  // event); the line shown once it finished ("搜索完成，共 N 条").
  bool crawlEnded = false;
  QString finishedText;
  // Records of the run in hand posted by the workers, and handled here.
  std::atomic<std::int64_t> recordsPosted{0};
  std::int64_t recordsHandled = 0;
  // The server of a team store is out of reach (the workers wait).
  bool storeLost = false;
  // Set when the store could not be opened; shown once the window is up.
  QString databaseProblem;
  bool databaseProblemShown = false;
  bool resumeOffered = false;
  // The combos' sorted-list behaviour (pinyin order, item data).
  std::unique_ptr<CComboAdapter> provinceAdapter;
  std::unique_ptr<CComboAdapter> cityAdapter;
};

}  // namespace nalvex::app
