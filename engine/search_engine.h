// The search engine: the one object that holds the whole state of a search.
//
// Threads. The UI thread calls every public operation except the two thread
// entries. A search adds two workers: the listing crawler (CrawlListings),
// the producer, which walks the result pages and queues ListingEntry values,
// and the detail harvester (HarvestDetails), the consumer, which turns each
// queued entry into a ContactRecord, stores it and notifies the window. They
// meet at entryQueue and entriesEvent; they meet the UI thread only at
// pendingRecords and the posted notification, so they never wait for the UI
// thread, and the UI thread may wait for them (Stop joins both).
//
// Locks. Three, never two held at once: pauseLock guards running; queueLock
// guards stopped, entryQueue and the reset and signal of entriesEvent;
// resultsLock guards pendingRecords. No lock is held while fetching,
// parsing, storing, sleeping or waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/controls.h"
#include "engine/manual_reset_event.h"
#include "engine/settings.h"
#include "core/records.h"
#include "store/ado_database.h"
#include "web/page_source.h"

namespace nalvex {

struct Province {
  std::string name;
  std::vector<std::string> cities;  // file order
};

using EntryQueue = std::deque<ListingEntry>;

// What the start button did.
enum class StartOutcome {
  Stopped,  // a search was running and has been stopped
  Refused,  // empty keyword (message shown) or an engine that cannot run
  Started,  // a new search runs; the caller resets its record counter
};

class CSearchEngine {
 public:
  // The process-wide engine, default-constructed on the first call.
  static CSearchEngine* Instance();
  // Teardown: stops a running search (as Stop does), then frees the engine.
  // Called by the window when it is destroyed.
  // The next Instance() makes a fresh one. The database slot stays.
  static void Destroy();

  CSearchEngine();
  ~CSearchEngine();
  CSearchEngine(const CSearchEngine&) = delete;
  CSearchEngine& operator=(const CSearchEngine&) = delete;

  // ---- Initialisation ----
  // Stores the controls and the dialog, opens data.mdb from the data folder
  // (Settings::dataDir, else the executable's folder) into the process's
  // database slot, creates the events and the web client. 1 on success,
  // 0 when the database cannot be opened; such an engine cannot search.
  int Initialize(IButton* startButton, IButton* pauseButton, IListView* listView, IComboBox* provinceCombo,
                 IComboBox* cityCombo, IDialogWindow* dialogWindow);
  // Settings in force; set before Initialize (the data folder, hosts) or
  // between searches (pacing).
  void SetSettings(const Settings& s) { settings = s; }
  const Settings& GetSettings() const { return settings; }
  void SetListener(IEngineListener* l) { listener = l; }
  // True when Initialize succeeded and a search can run.
  bool CanSearch() const { return initialized; }
  // The data.mdb path Initialize tried to open (for the message the window
  // shows when it failed).
  const std::string& DatabasePath() const { return databasePath; }

  // ---- Search request and URLs ----
  void SetRequest(std::string keyword, std::string province, std::string city, std::int32_t mode);
  void BuildKeywordUrl();
  void BuildProvinceUrl();
  void BuildCityUrl();
  // urlPrefix + n + refinement + urlSuffix.
  std::string PageUrl(std::int32_t n, std::string_view refinement) const;

  // ---- Region catalogue ----
  bool LoadRegions();
  int FillProvinceCombo();
  void OnProvinceChanged();
  int FillCityCombo(std::int32_t province);

  // ---- Run control (UI thread) ----
  // The start button: stops a running search; otherwise reads the keyword
  // (refusing an empty one with the message "关键字不能为空！") and the two
  // combos, sets the request and starts. An engine whose Initialize failed
  // refuses with a message naming the database.
  StartOutcome OnStartClicked();
  void Start();
  // Stops the workers and waits for them; records harvested but not yet
  // delivered are discarded (they are in the database already).
  void Stop();
  // The same, but delivers those records first, so collectedRecords holds
  // every record that reached the store (the command-line harvester).
  void StopKeepingRecords();
  void TogglePause();
  bool IsRunning();  // a search was started and not stopped
  bool IsPaused();

  // ---- Delivery (UI thread, on each record-added notification) ----
  void DeliverPending();

  // ---- Export (UI thread) ----
  void ExportToFile(std::string path);

  // ---- Worker thread entries ----
  std::int32_t CrawlListings();
  std::int32_t HarvestDetails();

  // True when the queue is empty and the harvester waits for entries.
  bool HarvesterIdle();

  // Starts a worker thread; throws std::system_error when it cannot. Tests
  // substitute a failing one.
  std::function<std::thread(std::function<void()>)> threadFactory = [](std::function<void()> f) {
    return std::thread(std::move(f));
  };

  // Sleeps of the pacing go through here; tests record them instead.
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    if (d.count() > 0) std::this_thread::sleep_for(d);
  };

  // ---- Fields, in the order of the engine's table ----
  std::string urlPrefix;
  std::string urlSuffix;
  std::string keyword;
  std::string province;
  std::string city;
  std::int32_t mode = 0;
  std::vector<ContactRecord> pendingRecords;    // resultsLock
  std::vector<ContactRecord> collectedRecords;  // UI thread only
  std::vector<Province> provinces;
  std::int32_t pageCount = 0;  // crawler only
  IDialogWindow* dialogWindow = nullptr;
  IListView* listView = nullptr;
  IButton* startButton = nullptr;
  IButton* pauseButton = nullptr;
  IComboBox* provinceCombo = nullptr;
  IComboBox* cityCombo = nullptr;
  std::thread crawlerThread;
  std::thread harvesterThread;
  std::unique_ptr<ManualResetEvent> entriesEvent;
  std::unique_ptr<ManualResetEvent> resumeEvent;
  std::mutex pauseLock;
  std::mutex queueLock;
  std::mutex resultsLock;
  bool stopped = true;                   // queueLock
  bool running = false;                  // pauseLock
  EntryQueue entryQueue;                 // queueLock
  std::vector<std::string> refinements;  // crawler only
  std::string currentRefinement;         // crawler only
  std::unique_ptr<PageSource> webClient;
  DatabaseSlot* database = nullptr;

 private:
  void Sleep(std::chrono::milliseconds d) { sleep(d); }
  void StopWorkers(bool deliver);

  Settings settings = Settings::FromEnvironment();
  IEngineListener* listener = nullptr;
  bool initialized = false;
  bool harvesterWaiting = false;  // queueLock
  std::string databasePath;
};

// Percent-encodes bytes: blank -> '+', A-Z a-z 0-9 - . _ unchanged, every
// other byte "%XX" in upper-case hex.
std::string UrlEncode(std::string_view bytes);

}  // namespace nalvex
