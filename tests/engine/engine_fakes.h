// Recording stand-ins for the window and the directory, for the engine's
// tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/controls.h"
#include "tests/support/temp_dir.h"
#include "web/page_source.h"

namespace nalvex::testing {

class FakeButton : public IButton {
 public:
  void SetWindowText(const std::string& t) override { text = t; }
  void EnableWindow(bool e) override { enabled = e; }
  std::string text;
  bool enabled = true;
};

// A sorted combo: AddString places by byte order among the items added
// that way, below the items inserted at explicit places.
class FakeCombo : public IComboBox {
 public:
  struct Item {
    std::string text;
    std::int32_t data = 0;
    bool pinned = false;
  };
  void ResetContent() override {
    items.clear();
    sel = -1;
  }
  int InsertString(int index, const std::string& t) override {
    if (index < 0 || index > static_cast<int>(items.size())) index = static_cast<int>(items.size());
    items.insert(items.begin() + index, Item{t, 0, true});
    return index;
  }
  int AddString(const std::string& t) override {
    auto it =
        std::find_if(items.begin(), items.end(), [&](const Item& i) { return !i.pinned && t < i.text; });
    const int at = static_cast<int>(it - items.begin());
    items.insert(it, Item{t, 0, false});
    return at;
  }
  void SetCurSel(int i) override { sel = i; }
  int GetCurSel() override { return sel; }
  void SetItemData(int i, std::int32_t d) override { items.at(i).data = d; }
  std::int32_t GetItemData(int i) override { return i < 0 ? -1 : items.at(i).data; }
  void EnableWindow(bool e) override { enabled = e; }
  int Find(const std::string& t) const {
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].text == t) return static_cast<int>(i);
    return -1;
  }
  std::vector<Item> items;
  int sel = -1;
  bool enabled = true;
};

class FakeList : public IListView {
 public:
  int GetItemCount() override { return static_cast<int>(rows.size()); }
  void DeleteAllItems() override {
    rows.clear();
    ++clears;
  }
  int InsertItem(const std::string& t) override {
    rows.insert(rows.begin(), std::vector<std::string>(9));
    rows[0][0] = t;
    return 0;
  }
  void SetItemText(int row, int col, const std::string& t) override { rows.at(row).at(col) = t; }
  std::vector<std::vector<std::string>> rows;  // top row first
  int clears = 0;
};

// The dialog: records message boxes; counts record notifications, which the
// test thread (standing in for the UI thread) handles.
class FakeDialog : public IDialogWindow {
 public:
  std::string KeywordText() override {
    ++keywordReads;
    return keyword;
  }
  void MessageBox(const std::string& t) override { messages.push_back(t); }
  void PostRecordAdded() override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++posted;
    }
    cv.notify_all();
  }
  int Posted() {
    std::lock_guard<std::mutex> lock(mutex);
    return posted;
  }
  // Waits until at least n notifications were posted; false on time-out.
  bool WaitPosted(int n, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, limit, [&] { return posted >= n; });
  }
  std::string keyword;
  int keywordReads = 0;
  std::vector<std::string> messages;
  std::mutex mutex;
  std::condition_variable cv;
  int posted = 0;
};

// A scripted directory: pages by URL, every fetch recorded. A URL can be
// gated: its fetch blocks until the gate opens.
class ScriptedSource : public PageSource {
 public:
  int FetchPage(std::string url, std::string& page) override {
    std::unique_lock<std::mutex> lock(mutex);
    fetched.push_back(url);
    cv.notify_all();
    if (gates.count(url)) {
      waitingAtGate = true;
      cv.notify_all();
      cv.wait(lock, [&] { return !gates.count(url); });
      waitingAtGate = false;
    }
    auto it = pages.find(url);
    if (it == pages.end()) return 404;
    page = it->second;
    return 1;
  }
  void Gate(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex);
    gates.insert({url, true});
  }
  void Open(const std::string& url) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      gates.erase(url);
    }
    cv.notify_all();
  }
  bool WaitAtGate(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, limit, [&] { return waitingAtGate; });
  }
  bool WaitFetched(const std::string& url, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, limit,
                       [&] { return std::find(fetched.begin(), fetched.end(), url) != fetched.end(); });
  }
  std::vector<std::string> Fetched() {
    std::lock_guard<std::mutex> lock(mutex);
    return fetched;
  }
  std::map<std::string, std::string> pages;  // set before the search starts

 private:
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::string, bool> gates;
  std::vector<std::string> fetched;
  bool waitingAtGate = false;
};

}  // namespace nalvex::testing
