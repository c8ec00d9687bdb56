// The window as the command-line harvester shows it: no window at all.
//
// The engine drives these exactly as it drives the Qt dialog. The buttons
// keep their caption, the combos keep their items with item data (so the
// province and city are chosen the way a user chooses them), the list only
// counts its rows. HarvestMonitor is the dialog: it answers the keyword,
// turns message boxes into error lines, and carries the workers'
// notifications (records posted, crawl ended, harvester idle, progress) to
// the main thread, which waits on it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "engine/controls.h"

namespace nalvex::cli {

class HeadlessButton : public IButton {
 public:
  void SetWindowText(const std::string& text) override { caption = text; }
  void EnableWindow(bool enable) override { enabled = enable; }

  std::string caption;
  bool enabled = true;
};

class HeadlessComboBox : public IComboBox {
 public:
  void ResetContent() override;
  int InsertString(int index, const std::string& text) override;
  int AddString(const std::string& text) override;
  void SetCurSel(int index) override;
  int GetCurSel() override { return current; }
  void SetItemData(int index, std::int32_t data) override;
  std::int32_t GetItemData(int index) override;
  void EnableWindow(bool enable) override { enabled = enable; }

  // The index of the first item carrying data, or -1.
  int FindItemData(std::int32_t data) const;
  int Count() const { return static_cast<int>(items.size()); }
  const std::string& Text(int index) const { return items.at(static_cast<std::size_t>(index)).text; }

  bool enabled = true;

 private:
  struct Item {
    std::string text;
    std::int32_t data = 0;
  };
  std::vector<Item> items;
  int current = -1;
};

// Counts rows; the records themselves are in the engine's collectedRecords.
class HeadlessListView : public IListView {
 public:
  int GetItemCount() override { return rows; }
  void DeleteAllItems() override { rows = 0; }
  int InsertItem(const std::string&) override {
    ++rows;
    return 0;
  }
  void SetItemText(int, int, const std::string&) override {}

 private:
  int rows = 0;
};

// Counters as the workers report them, read by the progress display.
struct HarvestCounters {
  std::uint64_t resultPages = 0;
  std::uint64_t productivePages = 0;
  std::uint64_t companiesQueued = 0;
  std::uint64_t contactsFailed = 0;
  std::uint64_t recordsPosted = 0;
};

class HarvestMonitor : public IDialogWindow, public IEngineListener {
 public:
  // keyword: GBK, as the user typed it. errors: where message boxes go
  // (converted to UTF-8).
  HarvestMonitor(std::string keyword, std::FILE* errors);

  // ---- IDialogWindow (UI thread, except PostRecordAdded) ----
  std::string KeywordText() override { return keyword; }
  void MessageBox(const std::string& text) override;
  void PostRecordAdded() override;

  // ---- IEngineListener (worker threads) ----
  void OnCrawlEnded() override;
  void OnHarvesterIdle() override;
  void OnEntriesQueued(int count) override;
  void OnContactFailed() override;
  void OnResultPageVisited(bool productive, int entries) override;

  // Any thread, signal watcher included: ask the main thread to stop.
  void RequestStop();
  bool StopRequested();

  // Waits until something happened after `seen` (a value an earlier call
  // returned; 0 at first), a stop was requested, or `until` passed. Returns
  // the current event number.
  std::uint64_t WaitForEvent(std::uint64_t seen, std::chrono::steady_clock::time_point until);

  bool CrawlEnded();
  HarvestCounters Counters();
  // The last message box's text (GBK), empty when none was shown.
  std::string LastMessage() const { return lastMessage; }

 private:
  void Notify();

  const std::string keyword;
  std::FILE* const errors;
  std::string lastMessage;  // UI thread only

  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t events = 0;    // mutex
  bool crawlEnded = false;     // mutex
  bool stopRequested = false;  // mutex
  HarvestCounters counters;    // mutex
};

}  // namespace nalvex::cli
