// The window as the engine sees it.
//
// The engine drives the main window's controls through these small
// interfaces and nothing else, so it runs under the Qt dialog, under the
// command-line harvester's headless view and under the tests' recording
// fakes alike. Every text is GBK. Except for IDialogWindow::PostRecordAdded,
// every call is made on the UI thread.
#pragma once

#include <cstdint>
#include <string>

namespace nalvex {

// A push button (start 1000, pause 1001).
class IButton {
 public:
  virtual ~IButton() = default;
  virtual void SetWindowText(const std::string& text) = 0;  // caption shows at once
  virtual void EnableWindow(bool enable) = 0;               // disabled: sends no click
};

// A sorted drop-down combo box whose items carry an integer (province 1002,
// city 1003).
class IComboBox {
 public:
  virtual ~IComboBox() = default;
  virtual void ResetContent() = 0;
  // Inserts at index (0 top, -1 end) regardless of sorting; returns the index.
  virtual int InsertString(int index, const std::string& text) = 0;
  // Inserts at the item's place in the combo's sort order; returns the index.
  virtual int AddString(const std::string& text) = 0;
  virtual void SetCurSel(int index) = 0;
  virtual int GetCurSel() = 0;  // -1 when nothing is chosen
  // The value stays with the item wherever sorting moves it.
  virtual void SetItemData(int index, std::int32_t data) = 0;
  virtual std::int32_t GetItemData(int index) = 0;  // -1 for index -1
  virtual void EnableWindow(bool enable) = 0;
};

// The result list (1004), a report view of nine columns.
class IListView {
 public:
  virtual ~IListView() = default;
  virtual int GetItemCount() = 0;
  virtual void DeleteAllItems() = 0;
  // Inserts a row at the top with column 0's text; returns its index (0).
  virtual int InsertItem(const std::string& text) = 0;
  virtual void SetItemText(int row, int column, const std::string& text) = 0;
};

// The main dialog itself.
class IDialogWindow {
 public:
  virtual ~IDialogWindow() = default;
  // Data exchange: the keyword edit's (1005) current text, as typed.
  virtual std::string KeywordText() = 0;
  // A message box with the application's name as caption and an OK button.
  virtual void MessageBox(const std::string& text) = 0;
  // Called on the detail harvester's thread, once per record: queue a
  // record-added notification to the UI thread and return at once, never
  // waiting for the UI thread.
  virtual void PostRecordAdded() = 0;
};

// Hears of the crawl's end and of the harvester running dry, for callers
// that end a search by themselves (the command-line harvester). Called on
// the worker threads; must not call back into the engine's run control.
class IEngineListener {
 public:
  virtual ~IEngineListener() = default;
  // The listing crawler has walked all its pages (or found no page count).
  virtual void OnCrawlEnded() {}
  // The detail harvester found the queue empty and is about to wait.
  virtual void OnHarvesterIdle() {}
  // The crawler queued count entries from one result page.
  virtual void OnEntriesQueued(int count) { (void)count; }
  // A contact page could not be fetched or read.
  virtual void OnContactFailed() {}
  // A result page was visited (fetched or not).
  virtual void OnResultPageVisited(bool productive, int entries) {
    (void)productive;
    (void)entries;
  }
};

}  // namespace nalvex
