#include "app/my_nalvex_dlg.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include "app/about_dlg.h"
#include "app/app_icon.h"
#include "app/dialog_units.h"
#include "app/gbk_text.h"
#include "app/export_dlg.h"
#include "app/export_place.h"
#include "app/job_manager_dlg.h"
#include "app/records_dlg.h"
#include "app/settings_dlg.h"
#include "app/store_setting.h"
#include "app/window_pace.h"
#include "jobs/job_directory.h"
#include "jobs/job_making.h"
#include "jobs/job_refresh.h"
#include "jobs/job_state.h"
#include "jobs/job_searches.h"
#include "jobs/job_store_opening.h"
#include "core/gbk.h"
#include "core/record_columns.h"
#include "engine/outage_watch.h"
#include "export/export_formats.h"
#include "export/export_table.h"
#include "export/export_writer.h"
#include "export/store_export.h"
#include "export/whole_file.h"
#include "store/pg_store_reader.h"
#include "store/sqlite_job_store.h"
#include "store/store_reader.h"
#include "web/web_access.h"

namespace nalvex::app {

namespace {

// Settings hold the maker's address and hotline as the environment gave
// them (the locale's encoding).
QString SettingText(const std::string& s) {
  return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}

using namespace gbk_literals;

// The top items of the combos (the catalogue's texts are GBK).
constexpr std::string_view kAllProvinces = "所有省份"_gbk;
constexpr std::string_view kAllCities = "所有城市"_gbk;

// The list is a rolling window of this many rows.
constexpr int kListRowLimit = 300;
// The text colour of a row whose record the store refused.
constexpr Qt::GlobalColor kRefusedColour = Qt::red;

QString IdName(int id) { return QString::number(id); }

// A file-system path (the local 8-bit spelling) as text.
QString PathText(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

QPushButton* MakeButton(QWidget* parent, int id, const QString& text, const QRect& geometry) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(IdName(id));
  b->setGeometry(geometry);
  // No button is the dialog's default: Enter acts only in the keyword box.
  b->setAutoDefault(false);
  b->setDefault(false);
  return b;
}

// The advertising captions carry the maker's address and hotline, which
// may be longer than their button: the caption is shown whole in a smaller
// face rather than cut off (down to 7 points), and in full as a tip.
void FitCaption(QPushButton* b) {
  b->setToolTip(b->text());
  QFont f = b->font();
  const int room = b->width() - 8;
  while (f.pointSize() > 7 && QFontMetrics(f).horizontalAdvance(b->text()) > room)
    f.setPointSize(f.pointSize() - 1);
  b->setFont(f);
}

QLabel* MakeLabel(QWidget* parent, const QString& text, const QRect& geometry) {
  auto* l = new QLabel(text, parent);
  l->setGeometry(geometry);
  return l;
}

QComboBox* MakeCombo(QWidget* parent, int id, const QRect& geometry) {
  auto* c = new QComboBox(parent);
  c->setObjectName(IdName(id));
  c->setGeometry(geometry);
  c->setEditable(false);
  c->setInsertPolicy(QComboBox::NoInsert);
  return c;
}

QString ChooseExportFileWithDialog(QWidget* owner, const QString& start) {
  QFileDialog dialog(owner);
  dialog.setDirectory(QFileInfo(start).absolutePath());
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  QStringList filters;
  for (const ExportFormat& format : kExportFormats)
    filters << QString::fromUtf8(format.dialogFilter.data(), static_cast<qsizetype>(format.dialogFilter.size()));
  dialog.setNameFilters(filters);
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  // A name typed without suffix takes the chosen type's.
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
    const qsizetype star = filter.lastIndexOf(QStringLiteral("*."));
    if (star >= 0) dialog.setDefaultSuffix(filter.mid(star + 2).chopped(1));
  });
  dialog.selectFile(QFileInfo(start).fileName());
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  return files.isEmpty() ? QString() : files.first();
}

}  // namespace

CMyNalvexDlg::CMyNalvexDlg(DialogOptions opts, QWidget* parent)
    : QDialog(parent),
      options(std::move(opts)),
      settings(options.settings ? *options.settings : ProgramSettings::FromEnvironment()),
      appIcon(AppIcon()) {
  BuildControls();
  OnInitDialog();
}

CMyNalvexDlg::~CMyNalvexDlg() { OnDestroy(); }

void CMyNalvexDlg::BuildControls() {
  setFont(DialogFont());
  const DialogUnits du(font());
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  const QString address = SettingText(settings.makerAddress);
  const QString hotline = SettingText(settings.hotline);
  setWindowTitle(QStringLiteral("叙岚zavirida--完全免费版") + u' ' + address + QStringLiteral("  ") +
                 hotline);
  // Starts at its laid-out size, never smaller; larger, the list grows
  // (resizeEvent) so that every column can be seen.
  laidOutSize = du.Size(532, 303);
  resize(laidOutSize);
  setMinimumSize(laidOutSize);

  // Created in tab order. Combos take the edit's height; the rest of their
  // laid-out height is their drop-down list.
  startButton = MakeButton(this, IDC_START, QStringLiteral("开始搜索"), du.Rect(39, 38, 55, 14));
  pauseButton = MakeButton(this, IDC_PAUSE, QStringLiteral("暂停搜索"), du.Rect(116, 38, 56, 14));
  provinceCombo = MakeCombo(this, IDC_PROVINCE, du.Rect(200, 17, 48, 14));
  cityCombo = MakeCombo(this, IDC_CITY, du.Rect(274, 18, 48, 14));
  listView = new QTreeWidget(this);
  listView->setObjectName(IdName(IDC_LIST));
  // Its last line of room goes to the line of the run below it.
  listView->setGeometry(du.Rect(9, 70, 510, 181));
  keywordEdit = new QLineEdit(this);
  keywordEdit->setObjectName(IdName(IDC_KEYWORD));
  keywordEdit->setGeometry(du.Rect(41, 17, 132, 14));
  MakeLabel(this, QStringLiteral("关键词："), du.Rect(5, 17, 35, 8));
  MakeLabel(this, QStringLiteral("省份"), du.Rect(181, 17, 17, 8));
  MakeLabel(this, QStringLiteral("城市"), du.Rect(255, 17, 17, 8));
  MakeLabel(this, QStringLiteral("已搜集名录列表："), du.Rect(8, 59, 71, 8));
  // As wide as the list, so that a block or an outage notice fits beside
  // the count.
  countLabel = MakeLabel(this, QStringLiteral("当前已搜集0条记录"), du.Rect(121, 60, 398, 8));
  countLabel->setObjectName(IdName(IDC_COUNT));
  QPushButton* exportButton =
      MakeButton(this, IDC_EXPORT, QStringLiteral("导出到本地文件"), du.Rect(188, 39, 70, 14));
  QPushButton* adSms = MakeButton(this, IDC_AD_SMS, QStringLiteral("短信群发平台--最省钱的广告工具"),
                                  du.Rect(336, 39, 171, 14));
  QPushButton* adHotline =
      MakeButton(this, IDC_AD_HOTLINE,
                 QStringLiteral("咨询热线：") + hotline +
                     QStringLiteral("  3000多个行业的企业名录任你选择:::叙岚短信网:::专业的短信群发服务商--"
                                    "提供最精准的短信宣传推广平台"),
                 du.Rect(11, 277, 501, 19));
  QPushButton* adMore =
      MakeButton(this, IDC_AD_MORE, QStringLiteral("更多搜索请登陆：叙岚短信网(") + address + u')',
                 du.Rect(335, 17, 175, 14));

  for (QPushButton* ad : {adSms, adHotline, adMore}) FitCaption(ad);
  // The job manager's button, in the free room between the export and the
  // advertising button, below the city combo.
  jobsButton = MakeButton(this, IDC_JOBS, QStringLiteral("任务"), du.Rect(266, 38, 56, 14));
  jobsButton->setToolTip(QStringLiteral("任务管理：多个关键字与地区的任务、继续、导出、删除、团队数据库"));
  // The pace's status line, in the room between the list and the bottom
  // button; empty while the pace is normal.
  paceLabel = MakeLabel(this, QString(), du.Rect(9, 264, 510, 10));
  paceLabel->setObjectName(IdName(IDC_PACE));
  // The line of the run, right under the list: the search being harvested
  // and, at its right, the job's progress with the time left.
  searchLabel = MakeLabel(this, QString(), du.Rect(9, 253, 400, 10));
  searchLabel->setObjectName(QStringLiteral("runningSearch"));
  progressBar = new QProgressBar(this);
  progressBar->setObjectName(QStringLiteral("progress"));
  progressBar->setGeometry(du.Rect(412, 253, 107, 10));
  progressBar->setRange(0, 1000);
  progressBar->setTextVisible(true);
  progressBar->hide();
  paceTimer = new QTimer(this);
  paceTimer->setInterval(1000);
  connect(paceTimer, &QTimer::timeout, this, &CMyNalvexDlg::UpdatePace);
  listRect = listView->geometry();
  paceRect = paceLabel->geometry();
  progressRect = progressBar->geometry();
  searchRect = searchLabel->geometry();
  bottomRect = adHotline->geometry();
  countRect = countLabel->geometry();
  bottomButton = adHotline;

  connect(startButton, &QPushButton::clicked, this, &CMyNalvexDlg::OnStartClicked);
  connect(pauseButton, &QPushButton::clicked, this, &CMyNalvexDlg::OnPauseClicked);
  // A choice by the user; the engine's own SetCurSel does not count.
  connect(provinceCombo, &QComboBox::activated, this, &CMyNalvexDlg::OnProvinceChanged);
  connect(exportButton, &QPushButton::clicked, this, &CMyNalvexDlg::OnExportClicked);
  connect(jobsButton, &QPushButton::clicked, this, &CMyNalvexDlg::OnJobsClicked);
  for (QPushButton* ad : {adSms, adMore, adHotline})
    connect(ad, &QPushButton::clicked, this, &CMyNalvexDlg::OnAdClicked);
  // Enter in the keyword box starts the search, as the start button does.
  connect(keywordEdit, &QLineEdit::returnPressed, this, &CMyNalvexDlg::OnStartClicked);

  provinceAdapter = std::make_unique<CComboAdapter>(provinceCombo);
  cityAdapter = std::make_unique<CComboAdapter>(cityCombo);
}

void CMyNalvexDlg::OnInitDialog() {
  // The platform offers no system menu to extend; the About item sits in
  // the window's own context menu.
  aboutAction = new QAction(QStringLiteral("&About Nalvex..."), this);
  connect(aboutAction, &QAction::triggered, this, &CMyNalvexDlg::OnAbout);
  addAction(aboutAction);
  exportStoreAction = new QAction(QStringLiteral("导出数据库中的全部记录…"), this);
  connect(exportStoreAction, &QAction::triggered, this, &CMyNalvexDlg::OnExportStore);
  addAction(exportStoreAction);
  paceAction = new QAction(QStringLiteral("搜索节奏…"), this);
  connect(paceAction, &QAction::triggered, this, [this] {
    CSearchPaceDlg dialog(LoadSearchPace(SavedSettings()), this);
    const int result = options.runDialog ? options.runDialog(dialog) : dialog.exec();
    if (result == QDialog::Accepted) SetSearchPace(dialog.Pace());
  });
  addAction(paceAction);
  jobsAction = new QAction(QStringLiteral("任务管理…"), this);
  connect(jobsAction, &QAction::triggered, this, &CMyNalvexDlg::OnJobsClicked);
  addAction(jobsAction);
  recordsAction = new QAction(QStringLiteral("记录…"), this);
  connect(recordsAction, &QAction::triggered, this, [this] { OnRecordsClicked(); });
  addAction(recordsAction);
  settingsAction = new QAction(QStringLiteral("设置…"), this);
  connect(settingsAction, &QAction::triggered, this, [this] { RunSettingsDialog(*this, this); });
  addAction(settingsAction);
  setContextMenuPolicy(Qt::ActionsContextMenu);

  setWindowIcon(appIcon);

  // The directory and proxy chosen in 设置 before the store's engine is made.
  ApplyDirectorySetting(LoadDirectorySetting(SavedSettings()), settings);
  OpenStoreAndEngine();
  if (std::optional<std::vector<Province>> loaded = LoadRegionCatalogue(RegionCataloguePath(settings))) {
    provinces = std::move(*loaded);
    FillProvinceCombo();
  }
  cityCombo->setEnabled(false);
  SetupResultList();
  pauseButton->setEnabled(false);
}

void CMyNalvexDlg::OpenStoreAndEngine() {
  // The job manager's read of the old store ends first (a lost server is
  // not waited for).
  if (outage != nullptr && outage->Unreachable()) outage->GiveUp();
  if (jobManager != nullptr) jobManager->StopReading();
  StopFollowing();
  followReading = false;
  engine.reset();
  jobStore.reset();
  store.reset();
  outage.reset();
  databaseProblem.clear();
  databaseProblemShown = false;
  storeLost = false;
  teamStore = IsStoreUrl(options.storeName);
  if (teamStore) {
    // A team's store: its calls wait for a lost server (the workers pause),
    // and the counter line says so until it is back.
    outage = std::make_shared<StoreOutage>();
    outage->SetObserver([this](bool lost) {
      QMetaObject::invokeMethod(
          this,
          [this, lost] {
            storeLost = lost;
            SetCountLabel();
          },
          Qt::QueuedConnection);
    });
  } else {
    databasePath = options.storeName.empty() ? DatabasePath(settings) : options.storeName;
  }
  // One opener for both kinds (jobs/job_store_opening.h): its message tells
  // a server out of reach from a password missing or refused.
  StoreOpenOptions openOptions;
  openOptions.outage = outage;
  JobsStore opened = OpenStoreOfJobs(teamStore ? options.storeName : databasePath, openOptions);
  storeProblem = opened.problem;
  storeLocation = teamStore ? (opened.ok() ? opened.location : StoreDisplayName(options.storeName)) : databasePath;
  if (!opened.ok()) {
    // No engine: every start is refused; say why, and how to mend it.
    databaseProblem = QString::fromStdString(opened.message);
    countLabel->setText(teamStore ? QStringLiteral("无法打开数据库 %1").arg(QString::fromStdString(storeLocation))
                                  : QStringLiteral("无法打开数据库文件 %1").arg(PathText(databasePath)));
    countLabel->setToolTip(databaseProblem);
    return;
  }
  store = std::move(opened.file);
  jobStore = std::move(opened.jobs);
  countLabel->setToolTip(QString());
  // Made on the UI thread before any worker exists (libcurl's process
  // set-up).
  if (web == nullptr) web = MakePageSource(settings);
  MakeEngine(settings);
}

void CMyNalvexDlg::MakeEngine(const Settings& runSettings) {
  engine.reset();
  engine = std::make_unique<CSearchEngine>(runSettings, *web, *jobStore,
                                           options.env ? *options.env : Env::Default());
  engine->SetListener(this);
}

Settings CMyNalvexDlg::WindowRunSettings(const JobDirectory* kept) {
  return RunSettings(settings, LoadSearchPace(SavedSettings()), kept);
}

void CMyNalvexDlg::SetSearchPace(const PaceChoice& pace) {
  SaveSearchPace(SavedSettings(), pace);
  UpdatePace();
}

OwnRun CMyNalvexDlg::OwnRunState() {
  OwnRun own;
  if (engine == nullptr || !engine->IsRunning()) return own;
  own.running = true;
  own.paused = engine->IsPaused();
  own.blocked = blocked;
  own.directoryAway = directoryRetryAt.has_value();
  own.waitingForHours = engine->Pace().hoursOpenAt.has_value();
  return own;
}

void CMyNalvexDlg::UseDirectory(const DirectorySetting& directory) {
  if (engine != nullptr && engine->IsRunning()) return;
  const ProgramSettings given = options.settings ? *options.settings : ProgramSettings::FromEnvironment();
  const std::string proxyBefore = settings.proxy;
  settings.searchBase = given.searchBase;
  settings.companyHost = given.companyHost;
  settings.proxy = given.proxy;
  ApplyDirectorySetting(directory, settings);
  if (jobStore == nullptr) return;
  // The page source holds the proxy: the engine that fetches through it
  // goes first.
  engine.reset();
  if (settings.proxy != proxyBefore) web = MakePageSource(settings);
  MakeEngine(settings);
}

void CMyNalvexDlg::OnRecordsClicked(std::int64_t jobId) {
  if (recordsWindow == nullptr) recordsWindow = new CRecordsDlg(*this);
  recordsWindow->ShowJob(jobId);
  recordsWindow->show();
  recordsWindow->raise();
  recordsWindow->activateWindow();
}

void CMyNalvexDlg::UseRunSettings(const Settings& runSettings) {
  if (engine != nullptr && !SamePace(engine->GetSettings(), runSettings)) MakeEngine(runSettings);
}

void CMyNalvexDlg::UpdatePace() {
  if (engine == nullptr || !engine->IsRunning()) {
    paceLabel->clear();
    // Idle: the pace the start button's searches take.
    searchLabel->setText(engine == nullptr ? QString()
                                           : QStringLiteral("搜索节奏：") +
                                                 KeptPacingText(PaceRecord(JobPaceOf(LoadSearchPace(SavedSettings())))));
    return;
  }
  FollowJob();
  // The wait for a directory gone away comes before the pace: nothing is
  // fetched meanwhile.
  const QString text =
      directoryRetryAt
          ? QString::fromStdString(OutageMessage(*directoryRetryAt))
          : PaceStatusText(engine->Pace(), engine->GetSettings().hours, engine->GetSettings().maxRate);
  if (paceLabel->text() != text) paceLabel->setText(text);
  UpdateTrayTip();
}

void CMyNalvexDlg::UseStore(const std::string& storeName) {
  if (engine != nullptr && engine->IsRunning()) return;
  options.storeName = storeName;
  OpenStoreAndEngine();
  if (engine != nullptr) {
    recordCount = 0;
    finishedText.clear();
    SetCountLabel();
  } else if (isVisible()) {
    databaseProblemShown = true;
    ShowMessage(databaseProblem);
  }
  emit runStateChanged();
}

Result<std::unique_ptr<StoreReader>> CMyNalvexDlg::OpenReader() const {
  if (teamStore) return OpenPgStoreReader(options.storeName);
  return OpenSqliteStoreReader(databasePath);
}

QSettings& CMyNalvexDlg::SavedSettings() {
  if (programSettings == nullptr) {
    programSettings = options.settingsFile.isEmpty()
                          ? std::make_unique<QSettings>()
                          : std::make_unique<QSettings>(options.settingsFile, QSettings::IniFormat);
  }
  return *programSettings;
}

std::int64_t CMyNalvexDlg::RunningJob() {
  return engine != nullptr && engine->IsRunning() ? engine->JobId() : 0;
}

void CMyNalvexDlg::FillProvinceCombo() {
  // "所有省份" on top, then the provinces in file order; each item carries
  // its index in the catalogue (-1: all).
  provinceAdapter->InsertString(0, std::string(kAllProvinces));
  provinceAdapter->SetCurSel(0);
  provinceAdapter->SetItemData(0, -1);
  for (std::size_t i = 0; i < provinces.size(); ++i) {
    const int at = provinceAdapter->InsertString(-1, provinces[i].name);
    provinceAdapter->SetItemData(at, static_cast<std::int32_t>(i));
  }
}

void CMyNalvexDlg::FillCityCombo(int p) {
  if (p < 0 || p >= static_cast<int>(provinces.size())) return;
  // "所有城市" on top and chosen, the cities below it in pinyin order, each
  // carrying its index in the province's list.
  cityAdapter->ResetContent();
  cityAdapter->InsertString(0, std::string(kAllCities));
  cityAdapter->SetCurSel(0);
  cityAdapter->SetItemData(0, -1);
  const std::vector<std::string>& cities = provinces[static_cast<std::size_t>(p)].cities;
  for (std::size_t i = 0; i < cities.size(); ++i) {
    const int at = cityAdapter->AddString(cities[i]);
    cityAdapter->SetItemData(at, static_cast<std::int32_t>(i));
  }
}

SearchRequest CMyNalvexDlg::ChosenRequest(std::string keyword) {
  int p = provinceAdapter->GetItemData(provinceAdapter->GetCurSel());
  int c = cityAdapter->GetItemData(cityAdapter->GetCurSel());
  // Item data come from the catalogue; anything outside it counts as "all".
  if (p >= static_cast<int>(provinces.size())) p = -1;
  if (p < 0 || c >= static_cast<int>(provinces[static_cast<std::size_t>(p)].cities.size())) c = -1;
  SearchRequest request;
  request.keyword = std::move(keyword);
  if (p >= 0) {
    const Province& province = provinces[static_cast<std::size_t>(p)];
    request.province = province.name;
    if (c >= 0) request.city = province.cities[static_cast<std::size_t>(c)];
  }
  return request;
}

void CMyNalvexDlg::SetupResultList() {
  listView->setColumnCount(static_cast<int>(kRecordColumns.size()));
  QStringList headings;
  for (const RecordColumn& c : kRecordColumns) headings << FromGbk(c.title);
  listView->setHeaderLabels(headings);
  // 地址, the last column, takes the room a larger window gives.
  listView->header()->setStretchLastSection(true);
  listView->header()->setSectionsMovable(false);
  listView->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  for (int i = 0; i < static_cast<int>(kRecordColumns.size()); ++i)
    listView->setColumnWidth(i, kRecordColumns[i].listWidth);
  listView->setRootIsDecorated(false);
  listView->setItemsExpandable(false);
  listView->setUniformRowHeights(true);
  listView->setSelectionMode(QAbstractItemView::SingleSelection);
  listView->setSelectionBehavior(QAbstractItemView::SelectRows);
  listView->setAllColumnsShowFocus(true);
}

void CMyNalvexDlg::OnDestroy() {
  if (trayIcon != nullptr) trayIcon->hide();
  // A team store's lost server is not waited for on the way out.
  if (outage != nullptr && outage->Unreachable()) outage->GiveUp();
  // The job manager and the records go first: they read the store the
  // window owns.
  delete recordsWindow;
  recordsWindow = nullptr;
  delete jobManager;
  jobManager = nullptr;
  StopFollowing();
  // Stops a running search first; no worker outlives the engine, and no
  // event reaches a window that is going.
  engine.reset();
}

void CMyNalvexDlg::ShowMessage(const QString& text) {
  if (options.messageBox) {
    options.messageBox(text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok,
                  this);
  box.exec();
}

void CMyNalvexDlg::OnRecordHarvested(const ContactRecord&, const StoreResult& result) {
  // Harvester's thread: queue the notification and return at once. Shown
  // and counted whether the store took the record or not; the answer is
  // marked on the record's row.
  const int thisRun = run.load();
  const bool stored = result.stored;
  const QString reason = QString::fromStdString(result.reason);
  ++recordsPosted;
  QMetaObject::invokeMethod(
      this,
      [this, thisRun, stored, reason] {
        OnRecordAdded();
        OnStoreAnswer(thisRun, stored, reason);
        if (thisRun != run) return;
        // The run may be done once its last record is shown.
        ++recordsHandled;
        if (crawlEnded) OnHarvesterHasNothing();
      },
      Qt::QueuedConnection);
}

void CMyNalvexDlg::OnStoreAnswer(int answerRun, bool stored, const QString& reason) {
  if (answerRun != run) return;
  // The record this answer is for was delivered by now (it is handed over
  // before the store is asked); after a stop it may never have been.
  QTreeWidgetItem* item = nullptr;
  if (!unanswered.empty()) {
    item = unanswered.front();
    unanswered.pop_front();
  }
  if (stored) return;
  if (item != nullptr) {
    for (int c = 0; c < item->columnCount(); ++c) {
      item->setForeground(c, kRefusedColour);
      item->setToolTip(c, QStringLiteral("数据库拒收了这条记录：%1").arg(reason));
    }
  }
  SayRefusal(reason);
}

void CMyNalvexDlg::PostForThisRun(std::function<void()> step) {
  // Any thread: step runs on the UI thread unless another run has started
  // meanwhile (its events are not this run's).
  const int thisRun = run.load();
  QMetaObject::invokeMethod(
      this,
      [this, thisRun, step = std::move(step)] {
        if (thisRun == run) step();
      },
      Qt::QueuedConnection);
}

void CMyNalvexDlg::OnStoreFailed(const std::string& reason) {
  // A worker's thread: said on the UI thread, in the run's one refusal
  // message (the search goes on; the workers keep trying the store).
  const QString text = QString::fromStdString(reason);
  PostForThisRun([this, text] { SayRefusal(text); });
}

void CMyNalvexDlg::SayRefusal(const QString& reason) {
  if (refusalSaid) return;
  refusalSaid = true;
  ShowMessage(QStringLiteral("数据库 %1 拒收了采集到的记录（%2）。这些记录仍显示在列表中（红色）并计入数目，"
                             "但没有存入数据库。")
                  .arg(PathText(databasePath), reason));
}

void CMyNalvexDlg::OnBlocked(const BlockNotice&, std::chrono::system_clock::time_point resumeAt) {
  QMetaObject::invokeMethod(
      this, [this, resumeAt] { OnSearchBlocked(resumeAt); }, Qt::QueuedConnection);
}

void CMyNalvexDlg::OnBlockResumed() {
  QMetaObject::invokeMethod(
      this, [this] { OnSearchResumed(); }, Qt::QueuedConnection);
}

void CMyNalvexDlg::OnResultPageVisited(bool, int, int) { ++pagesVisited; }

void CMyNalvexDlg::OnDirectoryLost(int fetchResult, std::chrono::system_clock::time_point retryAt) {
  PostForThisRun([this, fetchResult, retryAt] {
    // Before any page of this run: the address may be wrong; said at once.
    // Decided here rather than on the fetching thread: the crawler wakes the
    // harvester with a page's entries before it tells of the page, so a
    // contact page may fail before the page is counted; the engine knows a
    // page that read well before it queues its entries.
    if (pagesVisited.load() == 0 && engine != nullptr && engine->KnownGoodResult().empty()) {
      DirectoryUnreachableAtStart(fetchResult);
      return;
    }
    directoryRetryAt = retryAt;
    UpdatePace();
  });
}

void CMyNalvexDlg::OnDirectoryBack() {
  PostForThisRun([this] {
    directoryRetryAt.reset();
    UpdatePace();
  });
}

void CMyNalvexDlg::DirectoryUnreachableAtStart(int fetchResult) {
  if (engine == nullptr || !engine->IsRunning()) return;
  const std::int64_t id = engine->JobId();
  const Settings& s = engine->GetSettings();
  const QString address = QString::fromStdString(s.searchBase);
  const QString reason = QString::fromStdString(FetchFailureText(fetchResult));
  StopSearch();
  // A job this run made that holds nothing is of no use to anyone.
  if (id == madeJob && jobStore != nullptr) {
    const Result<JobProgress> p = jobStore->Progress(id);
    if (p.ok() && p.value.recordsStored == 0 && p.value.pagesDone == 0) (void)jobStore->DeleteJob(id, false);
    madeJob = 0;
  }
  finishedText = QStringLiteral("无法访问名录 %1，搜索已停止").arg(address);
  SetCountLabel();
  ShowMessage(QStringLiteral("无法访问名录 %1（%2），搜索已停止。\n请检查：名录地址是否正确（设置），"
                             "这台电脑能否上网，是否需要设置 HTTP 代理。")
                  .arg(address, reason));
  emit runStateChanged();
}

void CMyNalvexDlg::OnCrawlEnded() {
  PostForThisRun([this] { OnCrawlHasEnded(); });
}

void CMyNalvexDlg::OnHarvesterIdle() {
  PostForThisRun([this] { OnHarvesterHasNothing(); });
}

void CMyNalvexDlg::OnCrawlHasEnded() {
  crawlEnded = true;
  OnHarvesterHasNothing();
}

void CMyNalvexDlg::OnHarvesterHasNothing() {
  // Every search walked and nothing left to harvest: the records of the
  // run were posted before the harvester said so, so all are shown.
  if (engine == nullptr || !engine->IsRunning() || !crawlEnded || blocked) return;
  if (!engine->HarvesterIdle()) return;
  // Idle, the harvester has no record on its way: every one was posted.
  // Those still queued for this thread come first.
  if (recordsHandled != recordsPosted.load()) return;
  FinishSearch();
}

QString CMyNalvexDlg::FinishedText(const JobProgress& p, const Result<JobMissing>& failed) {
  QString text = p.state == JobState::Finished
                     ? QStringLiteral("搜索完成，共 %1 条").arg(p.recordsStored)
                     : QStringLiteral("本机的搜索已完成，共 %1 条（其他采集器仍在采集）").arg(p.recordsStored);
  QStringList missing;
  if (failed.ok()) {
    // The lines of nalvex-cli's summary: by kind and reason, with retries.
    for (const std::string& line : MissingLines(failed.value)) missing << QString::fromStdString(line);
  } else {
    // Failed entries: a contact page that could not be read, or a record
    // the store refused.
    if (p.entriesFailed > 0) missing << QStringLiteral("%1 家公司未采集到").arg(p.entriesFailed);
    if (p.searchesFailed > 0) missing << QStringLiteral("%1 个搜索的结果页无法读取").arg(p.searchesFailed);
  }
  if (!missing.isEmpty()) text += QStringLiteral("；缺失：") + missing.join(QStringLiteral("；"));
  return text;
}

void CMyNalvexDlg::FinishSearch() {
  const std::int64_t id = engine->JobId();
  engine->Stop();
  ShowIdle();
  pauseButton->setText(QStringLiteral("暂停搜索"));
  const Result<JobProgress> p = jobStore->Progress(id);
  // A refresh stores no records of its own: its end says what it found.
  const Result<RefreshCounts> found = jobStore->CountRefresh(id);
  const bool refresh = found.ok() && found.value.unchanged + found.value.changed + found.value.gone() +
                                             found.value.failed + found.value.waiting >
                                         0;
  if (p.ok() && refresh) {
    finishedText =
        (p.value.state == JobState::Finished ? QStringLiteral("刷新完成：")
                                             : QStringLiteral("本机的刷新已完成（其他采集器仍在刷新）：")) +
        QString::fromStdString(RefreshFoundText(found.value));
  } else if (p.ok()) {
    finishedText = FinishedText(p.value, jobStore->Missing(id));
  } else {
    finishedText = QStringLiteral("搜索完成，共 %1 条").arg(recordCount);
  }
  SetCountLabel();
  madeJob = 0;
  TrayNotice(finishedText);
  emit runStateChanged();
}

void CMyNalvexDlg::TrayNotice(const QString& text) {
  if (trayIcon != nullptr && trayIcon->isVisible()) trayIcon->showMessage(windowTitle(), text);
}

void CMyNalvexDlg::UpdateTrayTip() {
  if (trayIcon == nullptr) return;
  // The tip keeps the program's name first; the state and count follow.
  QString state;
  if (engine != nullptr && engine->IsRunning())
    state = engine->IsPaused() || blocked ? QStringLiteral("已暂停") : QStringLiteral("正在采集");
  else
    state = finishedText.isEmpty() ? QStringLiteral("空闲") : finishedText;
  const QString tip = QStringLiteral("zavirida\n%1，当前已搜集 %2 条记录").arg(state).arg(recordCount);
  if (trayIcon->toolTip() != tip) trayIcon->setToolTip(tip);
}

void CMyNalvexDlg::FollowJob() {
  if (engine == nullptr || !engine->IsRunning() || jobStore == nullptr || storeLost || followReading) return;
  // Read off the UI thread: a store locked by another program holds the
  // read, never the window (the job manager reads the same way).
  StopFollowing();
  followReading = true;
  const int thisRun = run;
  const std::int64_t id = engine->JobId();
  JobStore* jobs = jobStore.get();
  followReader = std::thread([this, jobs, id, thisRun] {
    auto read = std::make_shared<Result<JobProgress>>(jobs->Progress(id));
    QMetaObject::invokeMethod(
        this,
        [this, read, thisRun] {
          followReading = false;
          if (thisRun == run && read->ok() && engine != nullptr && engine->IsRunning()) ShowFollow(read->value);
        },
        Qt::QueuedConnection);
  });
}

void CMyNalvexDlg::StopFollowing() {
  if (followReader.joinable()) followReader.join();
}

void CMyNalvexDlg::ShowFollow(const JobProgress& g) {
  // The boxes show the search being harvested.
  const int at = g.currentSearch;
  if (at >= 0 && at < static_cast<int>(runSearches.size()) && at != shownSearch) {
    shownSearch = at;
    ShowSearch(runSearches[static_cast<std::size_t>(at)]);
  }
  // Progress: the searches done, and of the one under way its pages and
  // companies handled (a search whose size is not read yet counts none).
  const std::int64_t handled = g.entriesHarvested + g.entriesFailed + g.entriesDuplicate + g.entriesKnown;
  const std::int64_t waiting = g.entriesQueued + g.entriesClaimed;
  const double pages = g.pagesPromised > 0 ? std::min(1.0, double(g.pagesDone) / double(g.pagesPromised)) : 0.0;
  const double entries = handled + waiting > 0 ? double(handled) / double(handled + waiting) : 0.0;
  const int total = std::max(1, g.searchesTotal);
  const double done = g.searchesTotal > 0 && g.searchesComplete >= g.searchesTotal
                          ? 1.0
                          : std::min(1.0, (g.searchesComplete + pages * entries) / double(total));
  progressBar->setValue(static_cast<int>(done * 1000));
  // The time left from this run's pace so far (a resumed job's earlier
  // work not counted in it).
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStarted).count();
  QString left = QStringLiteral("剩余时间计算中");
  if (done > 0.02 && elapsed > 3) {
    const long long s = static_cast<long long>(elapsed * (1 - done) / done);
    left = s >= 3600 ? QStringLiteral("剩余约 %1 小时 %2 分").arg(s / 3600).arg(s % 3600 / 60)
                     : QStringLiteral("剩余约 %1 分 %2 秒").arg(s / 60).arg(s % 60);
  }
  progressBar->setFormat(QStringLiteral("%p%"));
  progressBar->setToolTip(QStringLiteral("已完成 %1%，%2").arg(int(done * 100)).arg(left));
  if (shownSearch >= 0 && shownSearch < static_cast<int>(runSearches.size()))
    runningSearchText = QStringLiteral("正在采集：%1（第 %2/%3 个搜索）　%4")
                            .arg(QString::fromStdString(SearchText(runSearches[static_cast<std::size_t>(shownSearch)])))
                            .arg(shownSearch + 1)
                            .arg(runSearches.size())
                            .arg(left);
  // The pace in use, where the line has room for it (always in its tip).
  const QString pace = QStringLiteral("节奏：") + KeptPacingText(PaceRecord(PaceOf(engine->GetSettings())));
  const QString withPace = runningSearchText + QStringLiteral("　") + pace;
  if (searchLabel->fontMetrics().horizontalAdvance(withPace) <= searchLabel->width()) runningSearchText = withPace;
  searchLabel->setToolTip(withPace);
  if (searchLabel->text() != runningSearchText) {
    searchLabel->setText(runningSearchText);
  }
}

bool CMyNalvexDlg::AskYesNo(const QString& text, bool defaultYes) {
  if (options.askYesNo) return options.askYesNo(text);
  return QMessageBox::question(this, QGuiApplication::applicationDisplayName(), text,
                               QMessageBox::Yes | QMessageBox::No,
                               defaultYes ? QMessageBox::Yes : QMessageBox::No) == QMessageBox::Yes;
}

bool CMyNalvexDlg::ConfirmQuit() {
  if (engine == nullptr || !engine->IsRunning()) return true;
  if (!AskYesNo(QStringLiteral("正在搜索，确定要退出吗？\n已采集的记录都已存入数据库；这个任务以后可以在“任务”中继续，"
                               "或再次搜索同样的关键字和地区时继续。"),
                false))
    return false;
  StopSearch();
  return true;
}

void CMyNalvexDlg::reject() {
  // Esc and the close box both come here.
  if (!ConfirmQuit()) return;
  QDialog::reject();
}

bool CMyNalvexDlg::RetryJob(std::int64_t jobId) {
  if (!ReadyToRun()) return false;
  // Asked for by the user: every missing unit, those that failed for good too.
  const Result<RequeuedUnits> back = RetryMissing(*jobStore, jobId, true);
  if (!back.ok()) {
    ShowMessage(QStringLiteral("无法重新排入缺失的部分：%1").arg(QString::fromStdString(back.status.reason)));
    return false;
  }
  return ResumeJob(jobId);
}

bool CMyNalvexDlg::SearchJobAgain(std::int64_t jobId) {
  if (!ReadyToRun()) return false;
  const Result<bool> again = jobStore->WalkAgain(jobId);
  if (!again.ok()) {
    ShowMessage(QStringLiteral("无法再次搜索任务：%1").arg(QString::fromStdString(again.status.reason)));
    return false;
  }
  return ResumeJob(jobId);
}

bool CMyNalvexDlg::RefreshJob(std::int64_t jobId) {
  if (!ReadyToRun()) return false;
  const Result<std::optional<Job>> job = jobStore->FindJobById(jobId);
  if (!job.ok() || !job.value) {
    ShowMessage(QStringLiteral("无法刷新任务：%1")
                    .arg(job.ok() ? QStringLiteral("数据库中已没有这个任务。")
                                  : QString::fromStdString(job.status.reason)));
    return false;
  }
  const long long now = QDateTime::currentMSecsSinceEpoch();
  const Result<RefreshToRun> refresh =
      FindOrMakeRefresh(*jobStore, RefreshScope{jobId, std::nullopt}, job.value->name, now);
  if (!refresh.ok()) {
    ShowMessage(QStringLiteral("无法建立刷新任务：%1").arg(QString::fromStdString(refresh.status.reason)));
    return false;
  }
  // The refresh job keeps the refreshed job's directory and pace: it runs
  // as any kept job is resumed.
  return ResumeJob(refresh.value.job.id);
}

void CMyNalvexDlg::OnSearchBlocked(std::chrono::system_clock::time_point resumeAt) {
  // A notice that arrives after the search was stopped changes nothing.
  if (engine == nullptr || !engine->IsRunning()) return;
  blocked = true;
  blockText = QString::fromUtf8(BlockedMessage(resumeAt));
  pauseButton->setText(QStringLiteral("继续"));
  SetCountLabel();
  UpdatePace();
}

void CMyNalvexDlg::OnSearchResumed() {
  if (!blocked) return;
  blocked = false;
  pauseButton->setText(engine != nullptr && engine->IsPaused() ? QStringLiteral("继续")
                                                               : QStringLiteral("暂停"));
  SetCountLabel();
  UpdatePace();
}

void CMyNalvexDlg::OnRecordAdded() {
  // After a stop the engine has nothing left to deliver; the notification
  // still counts.
  if (engine != nullptr) ShowRecords(engine->DeliverPending());
  ++recordCount;
  SetCountLabel();
}

void CMyNalvexDlg::ShowRecords(const std::vector<ContactRecord>& records) {
  // The list is emptied only to make room for new records: the end of a
  // search (nothing new) leaves it as the user sees it.
  if (records.empty()) return;
  if (listView->topLevelItemCount() >= kListRowLimit) {
    // Rows still waiting for their answer go with the list; the answers
    // still come, in order.
    for (QTreeWidgetItem*& waiting : unanswered) waiting = nullptr;
    listView->clear();
  }
  for (const ContactRecord& r : records) {
    QStringList cells;
    for (const RecordColumn& c : kRecordColumns) cells << FromGbk(c.text(r));
    auto* item = new QTreeWidgetItem(cells);
    listView->insertTopLevelItem(0, item);
    unanswered.push_back(item);
  }
}

void CMyNalvexDlg::SetCountLabel() {
  if (!finishedText.isEmpty()) {
    countLabel->setText(finishedText);
    // Whole, should what is missing make the line wider than the label.
    countLabel->setToolTip(finishedText);
    return;
  }
  countLabel->setToolTip(QString());
  // The block message stays beside the count until the search goes on;
  // records fetched before the block are still counted meanwhile.
  QString text = QStringLiteral("当前已搜集") + QString::number(recordCount) + QStringLiteral("条记录");
  if (storeLost) text += QStringLiteral("　") + QString::fromUtf8(kStoreUnreachableText);
  if (blocked) text += QStringLiteral("　") + blockText;
  countLabel->setText(text);
}

void CMyNalvexDlg::ShowRunning() {
  startButton->setText(QStringLiteral("停止"));
  pauseButton->setEnabled(true);
  pauseButton->setText(QStringLiteral("暂停"));
  paceTimer->start();
  progressBar->setValue(0);
  progressBar->setFormat(QStringLiteral("%p%"));
  progressBar->show();
  UpdatePace();
  emit runStateChanged();
}

void CMyNalvexDlg::ShowIdle() {
  if (blocked) {
    blocked = false;
    SetCountLabel();
  }
  // The pause button keeps its caption until the next start.
  startButton->setText(QStringLiteral("开始搜索"));
  pauseButton->setEnabled(false);
  paceTimer->stop();
  directoryRetryAt.reset();
  progressBar->hide();
  runningSearchText.clear();
  UpdatePace();
  UpdateTrayTip();
  emit runStateChanged();
}

void CMyNalvexDlg::StopSearch() {
  if (engine == nullptr || !engine->IsRunning()) return;
  // Workers waiting for a lost team server are not waited for: the wait
  // ends, their units go back with their leases, and the store is opened
  // afresh for the next start.
  const bool lost = outage != nullptr && outage->Unreachable();
  if (lost) outage->GiveUp();
  engine->Stop();
  ShowIdle();
  if (lost) UseStore(options.storeName);
}

void CMyNalvexDlg::OnStartClicked() {
  if (engine != nullptr && engine->IsRunning()) {
    StopSearch();
    return;
  }
  // A keyword the directory cannot be asked for in GBK would reach it with
  // "?" in place of the character; say so instead.
  QString bad;
  const std::optional<std::string> keyword = ToGbk(keywordEdit->text(), &bad);
  if (!keyword) {
    ShowMessage(QStringLiteral("关键字中的“%1”无法用于搜索，请删去或换用其他字词。").arg(bad));
    return;
  }
  if (engine == nullptr) {
    const QString path = PathText(databasePath);
    ShowMessage(
        QStringLiteral("无法打开数据库文件 %1，不能开始搜索。请用 nalvex-cli init-db %1 创建一个空的数据库。")
            .arg(path));
    return;
  }
  if (keyword->empty()) {
    ShowMessage(QStringLiteral("关键字不能为空！"));
    return;
  }
  // A store that cannot be written (read-only file or folder) would refuse
  // every record: say so before the search rather than after.
  std::string unwritable;
  if (store != nullptr && !store->CheckWritable(&unwritable)) {
    ShowMessage(QString::fromStdString(unwritable));
    return;
  }
  const SearchRequest request = ChosenRequest(*keyword);
  bool skipKnown = false;
  if (const Result<std::vector<JobListing>> listed = jobStore->ListJobs(); listed.ok()) {
    // The same search stopped before its end: go on with it rather than
    // fetch everything again.
    if (const std::optional<JobListing> unfinished = UnfinishedJobFor(listed.value, {request})) {
      if (AskYesNo(QStringLiteral("这个搜索有一个没有完成的任务“%1”（已采集 %2 条记录）。\n继续这个任务吗？"
                                  "（选“否”：新开一个任务）")
                       .arg(QString::fromStdString(unfinished->job.name))
                       .arg(unfinished->progress.recordsStored),
                   true)) {
        ResumeJob(unfinished->job.id);
        return;
      }
    }
    const std::int64_t known = RecordsOfSameSearches(listed.value, {request});
    if (known > 0)
      skipKnown = AskYesNo(QStringLiteral("数据库中已有这个搜索采集的 %1 条记录。\n跳过已采集过的公司吗？"
                                          "（选“否”：全部重新采集）")
                               .arg(known),
                           true);
  }
  UseRunSettings(WindowRunSettings(nullptr));
  BeginRun();
  std::string error;
  const StartResult started = StartSearch(*engine, *jobStore, request, skipKnown, &error);
  if (started == StartResult::StoreFailed) {
    ShowMessage(QStringLiteral("无法在数据库 %1 中开始搜索：%2")
                    .arg(QString::fromStdString(storeLocation), QString::fromStdString(error)));
    return;
  }
  ShowStartResult(started, QStringLiteral("开始"));
  if (started != StartResult::Started) return;
  // The count line keeps the last search's count until a record comes.
  madeJob = engine->JobId();
  runSearches = {request};
  shownSearch = 0;
  runStarted = std::chrono::steady_clock::now();
  FollowJob();
}

void CMyNalvexDlg::BeginRun() {
  // What the last run posted before it stopped is shown and counted as
  // that run's, before this one's count is set.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  ++run;  // answers still posted by an earlier run are ignored
  refusalSaid = false;
  unanswered.clear();
  crawlEnded = false;
  finishedText.clear();
  // No worker runs now (a stop joins them).
  recordsPosted = 0;
  recordsHandled = 0;
  pagesVisited = 0;
  runningSearchText.clear();
}

bool CMyNalvexDlg::ReadyToRun() {
  if (engine == nullptr) {
    ShowMessage(databaseProblem.isEmpty() ? QStringLiteral("没有可用的数据库，不能搜索。") : databaseProblem);
    return false;
  }
  if (engine->IsRunning()) {
    ShowMessage(QStringLiteral("正在搜索，请先停止当前的搜索。"));
    return false;
  }
  std::string unwritable;
  if (store != nullptr && !store->CheckWritable(&unwritable)) {
    ShowMessage(QString::fromStdString(unwritable));
    return false;
  }
  return true;
}

bool CMyNalvexDlg::StartNewJob(const NewJob& job, const Settings* runSettings) {
  if (!ReadyToRun()) return false;
  const Settings run = runSettings != nullptr ? *runSettings : WindowRunSettings(nullptr);
  // The job keeps its directory and its whole pace (ceiling and hours
  // included): a resume goes on with them, and later searches never take them.
  const Result<Job> created = MakeJob(*jobStore, JobSpec{job.name, job.searches, job.skipKnown,
                                                         JobDirectory{run.searchBase, run.companyHost,
                                                                      PaceRecord(PaceOf(run))}});
  if (!created.ok()) {
    ShowMessage(created.status.code == StatusCode::Exists
                    ? QStringLiteral("数据库中已有名为“%1”的任务，请换一个名称。").arg(QString::fromStdString(job.name))
                    : QStringLiteral("无法创建任务：%1").arg(QString::fromStdString(created.status.reason)));
    return false;
  }
  UseRunSettings(run);
  BeginRun();
  return ShowJobStarted(engine->StartJob(created.value.id), QStringLiteral("开始"), created.value.id);
}

bool CMyNalvexDlg::ResumeJob(std::int64_t jobId) {
  if (!ReadyToRun()) return false;
  const Result<JobDirectory> kept = jobStore->JobDirectoryOf(jobId);
  if (!kept.ok()) {
    ShowMessage(QStringLiteral("无法继续任务：%1").arg(QString::fromStdString(kept.status.reason)));
    return false;
  }
  const Settings run = WindowRunSettings(&kept.value);
  // A job made before it kept its pacing keeps this run's from now on.
  if (kept.value.empty())
    (void)jobStore->SetJobDirectory(jobId, JobDirectory{run.searchBase, run.companyHost, PacingName(run.pacingMode)});
  madeJob = 0;
  UseRunSettings(run);
  BeginRun();
  return ShowJobStarted(engine->StartJob(jobId), QStringLiteral("继续"), jobId);
}

bool CMyNalvexDlg::ShowJobStarted(StartResult result, const QString& verb, std::int64_t jobId) {
  ShowStartResult(result, verb);
  if (result != StartResult::Started) return false;
  // The keyword box and the combos show the job's current search; the
  // count goes on from the records the job holds.
  const Result<std::optional<Job>> job = jobStore->FindJobById(jobId);
  const Result<JobProgress> progress = jobStore->Progress(jobId);
  runSearches.clear();
  shownSearch = -1;
  runStarted = std::chrono::steady_clock::now();
  if (job.ok() && job.value && !job.value->searches.empty()) {
    runSearches = job.value->searches;
    const std::int32_t at = progress.ok() ? progress.value.currentSearch : -1;
    const std::size_t index =
        at >= 0 && static_cast<std::size_t>(at) < job.value->searches.size() ? static_cast<std::size_t>(at) : 0;
    shownSearch = static_cast<int>(index);
    ShowSearch(job.value->searches[index]);
  }
  FollowJob();
  if (progress.ok()) recordCount = static_cast<int>(progress.value.recordsStored);
  SetCountLabel();
  return true;
}

void CMyNalvexDlg::ShowSearch(const SearchRequest& search) {
  keywordEdit->setText(FromGbk(search.keyword));
  const int p = provinceCombo->findText(FromGbk(search.province.empty() ? std::string(kAllProvinces)
                                                                          : search.province));
  if (p < 0) return;
  provinceCombo->setCurrentIndex(p);
  OnProvinceChanged();
  if (search.province.empty()) return;
  const int c = cityCombo->findText(FromGbk(search.city.empty() ? std::string(kAllCities) : search.city));
  if (c >= 0) cityCombo->setCurrentIndex(c);
}

void CMyNalvexDlg::ShowStartResult(StartResult result, const QString& verb) {
  switch (result) {
    case StartResult::Started:
      recordCount = 0;
      ShowRunning();
      listView->clear();
      break;
    case StartResult::NoThread:
      // The engine has cleared its records and stopped again.
      listView->clear();
      ShowMessage(QStringLiteral("无法启动搜索线程，搜索已停止。"));
      pauseButton->setText(QStringLiteral("暂停"));
      ShowIdle();
      break;
    case StartResult::StoreFailed:
      ShowMessage(QStringLiteral("无法在数据库文件 %1 中%2搜索：%3")
                      .arg(PathText(databasePath), verb, QString::fromStdString(engine->StartError())));
      break;
    case StartResult::EmptyKeyword:
    case StartResult::AlreadyRunning:
      break;
  }
}

void CMyNalvexDlg::OfferToResume() {
  if (engine == nullptr || jobStore == nullptr || engine->IsRunning()) return;
  const Result<std::optional<UnfinishedJob>> found = jobStore->NewestUnfinishedJob();
  if (!found.ok() || !found.value) return;
  const UnfinishedJob& job = *found.value;
  const QString text = QStringLiteral("上次的搜索没有完成（关键字：%1，已采集 %2 条记录）。是否继续？")
                           .arg(FromGbk(job.keyword))
                           .arg(job.storedRecords);
  const bool yes = options.askYesNo
                       ? options.askYesNo(text)
                       : QMessageBox::question(this, QGuiApplication::applicationDisplayName(), text,
                                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  // No: the job stays in the store, unfinished.
  if (!yes) return;
  ResumeJob(job.jobId);
}

void CMyNalvexDlg::PauseSearch() {
  if (engine == nullptr || !engine->IsRunning() || engine->IsPaused()) return;
  engine->Pause();
  pauseButton->setText(QStringLiteral("继续"));
  emit runStateChanged();
}

void CMyNalvexDlg::ResumeSearch() {
  if (engine == nullptr || !engine->IsRunning()) return;
  if (blocked || engine->IsPaused()) OnPauseClicked();
}

void CMyNalvexDlg::OnPauseClicked() {
  if (engine == nullptr) return;
  const auto told = qScopeGuard([this] { emit runStateChanged(); });
  if (blocked) {
    // "继续" during a block: go on now, with the probe page.
    blocked = false;
    engine->Resume();
    pauseButton->setText(QStringLiteral("暂停"));
    SetCountLabel();
    return;
  }
  if (engine->IsPaused()) {
    engine->Resume();
    pauseButton->setText(QStringLiteral("暂停"));
  } else {
    engine->Pause();
    pauseButton->setText(QStringLiteral("继续"));
  }
}

void CMyNalvexDlg::OnProvinceChanged() {
  const int p = provinceAdapter->GetItemData(provinceAdapter->GetCurSel());
  if (p < 0) {
    cityAdapter->ResetContent();
    cityAdapter->EnableWindow(false);
  } else {
    cityAdapter->EnableWindow(true);
    FillCityCombo(p);
  }
}

void CMyNalvexDlg::OnExportClicked() {
  // The dialog may wander through folders; the program's current
  // directory is put back whatever the user does.
  const QString saved = QDir::currentPath();
  const QString path =
      options.chooseExportFile
          ? options.chooseExportFile()
          : ChooseExportFileWithDialog(this, ExportStartPath(SavedSettings(), settings, QStringLiteral("记录"),
                                                             QStringLiteral("csv")));
  QDir::setCurrent(saved);
  RememberExportFolder(SavedSettings(), path);
  if (!path.isEmpty()) {
    // Before any search (or without a store) the file holds the title line.
    static const std::vector<ContactRecord> kNone;
    const ExportResult result = ExportRecords(engine != nullptr ? engine->CollectedRecords() : kNone,
                                              QFile::encodeName(path).toStdString(),
                                              ExportOptions{.columns = ExportColumns::FirstVersion});
    // The file is written whole or left as it was; either is said.
    ShowMessage(result.ok ? ExportedText(result.records, path)
                          : QStringLiteral("导出失败：%1").arg(QString::fromStdString(result.message)));
  }
  QDir::setCurrent(saved);
}

void CMyNalvexDlg::OnExportStore() {
  const QString saved = QDir::currentPath();
  const QString path =
      options.chooseExportFile
          ? options.chooseExportFile()
          : ChooseExportFileWithDialog(this, ExportStartPath(SavedSettings(), settings, QStringLiteral("全部记录"),
                                                             QStringLiteral("csv")));
  QDir::setCurrent(saved);
  if (path.isEmpty()) return;
  RememberExportFolder(SavedSettings(), path);
  StoreExportOptions exportOptions;
  exportOptions.format.format = ExportKindFor(QFile::encodeName(path).toStdString());
  ShowMessage(ExportStoreText(*this, path, exportOptions));
  QDir::setCurrent(saved);
}

void CMyNalvexDlg::OnAdClicked() {
  const QUrl url = QUrl::fromUserInput(SettingText(settings.makerAddress));
  if (!url.isValid()) return;
  if (options.openUrl) {
    options.openUrl(url);
  } else {
    QDesktopServices::openUrl(url);
  }
}

void CMyNalvexDlg::OnAbout() {
  CAboutDlg about(teamStore ? QString::fromStdString(storeLocation) : PathText(databasePath), this);
  about.exec();
}

void CMyNalvexDlg::OnJobsClicked() {
  if (jobManager == nullptr) jobManager = new CJobManagerDlg(*this);
  jobManager->show();
  jobManager->raise();
  jobManager->activateWindow();
}

void CMyNalvexDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Whatever the window gains goes to the list (wider: more columns seen),
  // the counter line and the bottom button; the rest stays where it is.
  const int dx = std::max(0, width() - laidOutSize.width());
  const int dy = std::max(0, height() - laidOutSize.height());
  listView->setGeometry(listRect.adjusted(0, 0, dx, dy));
  countLabel->setGeometry(countRect.adjusted(0, 0, dx, 0));
  paceLabel->setGeometry(paceRect.translated(0, dy).adjusted(0, 0, dx, 0));
  progressBar->setGeometry(progressRect.translated(dx, dy));
  searchLabel->setGeometry(searchRect.translated(0, dy).adjusted(0, 0, dx, 0));
  bottomButton->setGeometry(bottomRect.translated(0, dy).adjusted(0, 0, dx, 0));
}

void CMyNalvexDlg::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || !(windowState() & Qt::WindowMinimized)) return;
  // Without a tray, a hidden window could not be brought back to a running
  // search: then the window just minimises.
  const bool tray =
      options.trayAvailable ? options.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
  if (tray) QTimer::singleShot(0, this, &CMyNalvexDlg::GoToTray);
}

void CMyNalvexDlg::GoToTray() {
  if (!(windowState() & Qt::WindowMinimized) || !isVisible()) return;
  if (trayIcon == nullptr) {
    trayIcon = new QSystemTrayIcon(appIcon, this);
    trayIcon->setToolTip(QStringLiteral("zavirida"));
    trayMenu = new QMenu(this);
    trayMenu->addAction(QStringLiteral("还原"), this, &CMyNalvexDlg::RestoreFromTray);
    trayMenu->addAction(QStringLiteral("退出程序"), this, &CMyNalvexDlg::ExitFromTray);
    trayIcon->setContextMenu(trayMenu);
    connect(trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      // The left button; a double click acts as its first press only.
      if (reason == QSystemTrayIcon::Trigger) RestoreFromTray();
    });
  }
  trayIcon->show();
  hide();
}

void CMyNalvexDlg::RestoreFromTray() {
  showNormal();
  raise();
  activateWindow();
  if (trayIcon != nullptr) trayIcon->hide();
}

void CMyNalvexDlg::ExitFromTray() {
  // "退出程序" during a search asks as Esc does.
  if (!ConfirmQuit()) return;
  if (trayIcon != nullptr) trayIcon->hide();
  done(QDialog::Rejected);
}

void CMyNalvexDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!databaseProblem.isEmpty() && !databaseProblemShown) {
    databaseProblemShown = true;
    QTimer::singleShot(0, this, [this] { ShowMessage(databaseProblem); });
  }
  if (engine != nullptr && !resumeOffered) {
    resumeOffered = true;
    QTimer::singleShot(0, this, [this] { OfferToResume(); });
  }
}

}  // namespace nalvex::app
