// The engine object: initialisation, teardown, run control, delivery and
// export. Everything here runs on the UI thread.
#include "engine/search_engine.h"

#include <system_error>

#include "export/export_table.h"
#include "core/gbk.h"
#include "web/web_access.h"

namespace nalvex {

using namespace gbk_literals;

namespace {

CSearchEngine* g_engine = nullptr;

constexpr std::string_view kStartCaption = "开始搜索"_gbk;
constexpr std::string_view kStopCaption = "停止"_gbk;
constexpr std::string_view kPauseCaption = "暂停"_gbk;
constexpr std::string_view kResumeCaption = "继续"_gbk;
constexpr std::string_view kEmptyKeyword = "关键字不能为空！"_gbk;
constexpr std::string_view kMale = "男"_gbk;
constexpr std::string_view kFemale = "女"_gbk;
constexpr std::size_t kListRowLimit = 300;

// A file-system path (UTF-8 on this platform) in a GBK message.
std::string PathForMessage(const std::string& path) { return gbk::Utf8ToGbk(path).value_or(path); }

}  // namespace

CSearchEngine* CSearchEngine::Instance() {
  if (g_engine == nullptr) g_engine = new CSearchEngine();
  return g_engine;
}

void CSearchEngine::Destroy() {
  delete g_engine;
  g_engine = nullptr;
}

CSearchEngine::CSearchEngine() = default;

CSearchEngine::~CSearchEngine() {
  // No worker may outlive the engine it works on.
  if (crawlerThread.joinable() || harvesterThread.joinable()) Stop();
}

int CSearchEngine::Initialize(IButton* startButton_, IButton* pauseButton_, IListView* listView_,
                              IComboBox* provinceCombo_, IComboBox* cityCombo_,
                              IDialogWindow* dialogWindow_) {
  startButton = startButton_;
  pauseButton = pauseButton_;
  listView = listView_;
  provinceCombo = provinceCombo_;
  cityCombo = cityCombo_;
  dialogWindow = dialogWindow_;
  entriesEvent.reset();
  resumeEvent.reset();
  database = nullptr;
  initialized = false;

  database = &ProcessDatabaseSlot();

  if (!settings.databaseFile.empty()) {
    databasePath = settings.databaseFile;
  } else {
    std::string dir = settings.dataDir.empty() ? ExecutableDir() : settings.dataDir;
    if (dir.empty()) return 0;
    if (dir.back() != '/') dir += '/';
    databasePath = dir + "data.mdb";
  }
  if (OpenDatabase(*database, databasePath, "") != 1) return 0;

  resumeEvent = std::make_unique<ManualResetEvent>(false);
  entriesEvent = std::make_unique<ManualResetEvent>(false);
  webClient = std::make_unique<DUZI::CWebAccess>("", 1, 0, nullptr, nullptr, 0);
  initialized = true;
  return 1;
}

StartOutcome CSearchEngine::OnStartClicked() {
  if (IsRunning()) {
    Stop();
    return StartOutcome::Stopped;
  }
  if (!initialized) {
    const std::string path = PathForMessage(databasePath);
    dialogWindow->MessageBox(std::string("无法打开数据库文件 "_gbk) + path +
                             std::string("，不能开始搜索。请用 nalvex-cli init-db "_gbk) + path +
                             std::string(" 创建一个空的数据库。"_gbk));
    return StartOutcome::Refused;
  }
  std::string typed = dialogWindow->KeywordText();
  if (typed.empty()) {
    dialogWindow->MessageBox(std::string(kEmptyKeyword));
    return StartOutcome::Refused;
  }

  std::int32_t p = provinceCombo->GetItemData(provinceCombo->GetCurSel());
  std::int32_t c = cityCombo->GetItemData(cityCombo->GetCurSel());
  // Item data come from the catalogue; anything outside it counts as "all".
  if (p >= static_cast<std::int32_t>(provinces.size())) p = -1;
  if (p < 0 || c >= static_cast<std::int32_t>(provinces[p].cities.size())) c = -1;

  if (p >= 0 && c >= 0) {
    SetRequest(std::move(typed), provinces[p].name, provinces[p].cities[c], 2);
    BuildCityUrl();
  } else if (p >= 0) {
    SetRequest(std::move(typed), provinces[p].name, std::string(), 1);
    BuildProvinceUrl();
  } else {
    SetRequest(std::move(typed), std::string(), std::string(), 0);
    BuildKeywordUrl();
  }
  Start();
  return IsRunning() ? StartOutcome::Started : StartOutcome::Refused;
}

void CSearchEngine::Start() {
  collectedRecords.clear();
  {
    std::lock_guard<std::mutex> lock(queueLock);
    stopped = false;
  }
  {
    std::lock_guard<std::mutex> lock(pauseLock);
    running = true;
  }
  startButton->SetWindowText(std::string(kStopCaption));
  pauseButton->EnableWindow(true);
  pauseButton->SetWindowText(std::string(kPauseCaption));
  listView->DeleteAllItems();

  // The workers run on this engine; a thread that cannot be started leaves
  // the search unable to work, so it is stopped again at once.
  try {
    crawlerThread = threadFactory([this] { CrawlListings(); });
    harvesterThread = threadFactory([this] { HarvestDetails(); });
  } catch (const std::system_error&) {
    dialogWindow->MessageBox(std::string("无法启动搜索线程，搜索已停止。"_gbk));
    Stop();
  }
}

void CSearchEngine::StopWorkers(bool deliver) {
  {
    std::lock_guard<std::mutex> lock(queueLock);
    if (resumeEvent) resumeEvent->Set();
    if (entriesEvent) entriesEvent->Set();
    stopped = true;
  }
  {
    std::lock_guard<std::mutex> lock(pauseLock);
    running = true;
  }
  if (crawlerThread.joinable()) crawlerThread.join();
  if (harvesterThread.joinable()) harvesterThread.join();
  {
    std::lock_guard<std::mutex> lock(queueLock);
    entryQueue.clear();
    harvesterWaiting = false;
  }
  if (deliver) DeliverPending();
  {
    std::lock_guard<std::mutex> lock(resultsLock);
    pendingRecords.clear();
  }
  if (startButton) startButton->SetWindowText(std::string(kStartCaption));
  if (pauseButton) pauseButton->EnableWindow(false);
}

void CSearchEngine::Stop() { StopWorkers(false); }

void CSearchEngine::StopKeepingRecords() { StopWorkers(true); }

void CSearchEngine::TogglePause() {
  if (!resumeEvent) return;
  std::lock_guard<std::mutex> lock(pauseLock);
  if (running) {
    running = false;
    resumeEvent->Reset();
    pauseButton->SetWindowText(std::string(kResumeCaption));
  } else {
    running = true;
    resumeEvent->Set();
    pauseButton->SetWindowText(std::string(kPauseCaption));
  }
}

bool CSearchEngine::IsRunning() {
  std::lock_guard<std::mutex> lock(queueLock);
  return !stopped;
}

bool CSearchEngine::IsPaused() {
  std::lock_guard<std::mutex> lock(pauseLock);
  return !running;
}

bool CSearchEngine::HarvesterIdle() {
  std::lock_guard<std::mutex> lock(queueLock);
  return entryQueue.empty() && harvesterWaiting;
}

void CSearchEngine::DeliverPending() {
  // The list is a rolling window; collectedRecords keeps everything.
  if (listView->GetItemCount() >= static_cast<int>(kListRowLimit)) listView->DeleteAllItems();
  std::lock_guard<std::mutex> lock(resultsLock);
  for (const ContactRecord& r : pendingRecords) {
    collectedRecords.push_back(r);
    const int row = listView->InsertItem(r.company);
    listView->SetItemText(row, 1, r.mobile);
    listView->SetItemText(row, 2, r.person);
    listView->SetItemText(row, 3, std::string(r.sex == 1 ? kMale : kFemale));
    listView->SetItemText(row, 4, r.job);
    listView->SetItemText(row, 5, r.fax);
    listView->SetItemText(row, 6, r.capital);
    listView->SetItemText(row, 7, r.regTime);
    listView->SetItemText(row, 8, r.address);
  }
  pendingRecords.clear();
}

void CSearchEngine::ExportToFile(std::string path) { ExportRecords(collectedRecords, path); }

}  // namespace nalvex
