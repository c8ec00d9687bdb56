// Recording stand-ins for the engine's surroundings (environment,
// listener, directory), for the engine's tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/gbk.h"
#include "engine/engine_listener.h"
#include "engine/env.h"
#include "tests/support/temp_dir.h"
#include "web/page_source.h"

namespace nalvex::testing {

// Waits (real time, polling) until cond holds; false after limit.
inline bool WaitFor(const std::function<bool()>& cond,
                    std::chrono::seconds limit = std::chrono::seconds(300)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A company's contact page (its site's layout) with contact data, and its
// address.
inline std::string ContactUrl(int id) { return "http://site" + std::to_string(id) + ".test/contact.htm"; }
inline std::string ContactPage(int id) {
  using namespace nalvex::gbk_literals;
  const std::string n = std::to_string(id);
  return std::string(
             "<title>联系我们</title><dt>联系人：</dt><dd><a href=\"#\" onclick=\"return aliclick(this,'?tracelog=website_menu_contact')\">张"_gbk) +
         n + std::string("</a>先生（经理）</dd><li >电话：0571-"_gbk) + n +
         std::string("</li><li >移动电话：1390000000"_gbk) + n +
         std::string("</li><li >传真：0571-9</li><li >地址：杭州 西湖</li>"_gbk);
}

// The environment with its sleeps recorded instead of slept (or shortened),
// and a thread starter that can be made to fail.
class RecordingEnv : public Env {
 public:
  std::thread StartThread(std::function<void()> work) override {
    const int n = ++threadsStarted;
    if (n == failThread)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(work));
  }
  void Sleep(std::chrono::milliseconds d) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      sleeps.push_back(d.count());
    }
    if (divisor > 0) std::this_thread::sleep_for(d / divisor);
  }
  std::vector<long> Sleeps() {
    std::lock_guard<std::mutex> lock(mutex);
    return sleeps;
  }
  std::atomic<int> threadsStarted{0};
  int failThread = 0;  // the n-th StartThread throws (0: none)
  int divisor = 0;     // > 0: really sleep d / divisor

 private:
  std::mutex mutex;
  std::vector<long> sleeps;
};

// A clock that only sleeps move: a sleep of d moves it to at least the
// sleeper's now + d (two workers sleeping at once do not add up), and lasts
// a moment of real time. The wall clock moves with it from wallStart.
// HoldAt stops it at a time (sleeps there still last their moment but move
// it no further) until Release: a wait that ends later cannot end by itself,
// however fast the moments pass on the system running the test.
class ClockEnv : public Env {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  TimePoint Now() override { return TimePoint{} + std::chrono::hours(1000) + Elapsed(); }
  std::chrono::system_clock::time_point WallNow() override { return wallStart + Elapsed(); }
  void Sleep(std::chrono::milliseconds d) override {
    if (d.count() > 0) {
      std::int64_t seen = offsetMs.load();
      const std::int64_t target = std::min(seen + d.count(), holdMs.load());
      while (seen < target && !offsetMs.compare_exchange_weak(seen, target)) {
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::chrono::milliseconds Elapsed() const { return std::chrono::milliseconds(offsetMs.load()); }
  void HoldAt(std::chrono::milliseconds elapsed) { holdMs = elapsed.count(); }
  void Release() { holdMs = std::numeric_limits<std::int64_t>::max(); }
  // Set before the engine starts.
  std::chrono::system_clock::time_point wallStart = std::chrono::system_clock::now();

 private:
  std::atomic<std::int64_t> offsetMs{0};
  std::atomic<std::int64_t> holdMs{std::numeric_limits<std::int64_t>::max()};
};

// A page source in front of another, noting the clock's time of every
// fetch as it starts.
class TimedSource : public PageSource {
 public:
  TimedSource(PageSource& inner, Env& env) : inner(inner), env(env) {}
  int FetchPage(std::string url, std::string& page) override {
    FetchInfo info;
    return FetchPageInfo(std::move(url), page, info);
  }
  int FetchPageInfo(std::string url, std::string& page, FetchInfo& info) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      starts.push_back(env.Now());
      urls.push_back(url);
    }
    return inner.FetchPageInfo(std::move(url), page, info);
  }
  void Abort() override { inner.Abort(); }
  void ClearAbort() override { inner.ClearAbort(); }
  std::vector<std::chrono::steady_clock::time_point> Starts() {
    std::lock_guard<std::mutex> lock(mutex);
    return starts;
  }
  // The URL of each start, in the same order.
  std::vector<std::string> Urls() {
    std::lock_guard<std::mutex> lock(mutex);
    return urls;
  }

 private:
  PageSource& inner;
  Env& env;
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> starts;
  std::vector<std::string> urls;
};

// The most of starts (in any order) within any half-open minute, counting
// those from `from` on.
inline int MostInAMinute(std::vector<std::chrono::steady_clock::time_point> starts,
                         std::chrono::steady_clock::time_point from = {}) {
  std::sort(starts.begin(), starts.end());
  starts.erase(starts.begin(), std::lower_bound(starts.begin(), starts.end(), from));
  int most = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    while (starts[i] - starts[first] >= std::chrono::minutes(1)) ++first;
    most = std::max(most, static_cast<int>(i - first + 1));
  }
  return most;
}

// A local wall time in December 2026 (day 16 unless given).
inline std::chrono::system_clock::time_point LocalAt(int hour, int minute = 0, int second = 0, int day = 16) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// Hears everything; the test thread stands in for the owner's thread.
class RecordingListener : public IEngineListener {
 public:
  void OnRecordHarvested(const ContactRecord& record, const StoreResult& result) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      harvested.push_back(record);
      results.push_back(result);
    }
    cv.notify_all();
  }
  void OnResultPageVisited(bool productive, int entries, int fetchResult) override {
    std::lock_guard<std::mutex> lock(mutex);
    pages.push_back({productive, entries});
    pageResults.push_back(fetchResult);
  }
  void OnEntriesSkipped(std::int64_t duplicate, std::int64_t known) override {
    std::lock_guard<std::mutex> lock(mutex);
    skippedDuplicate += duplicate;
    skippedKnown += known;
  }
  std::vector<int> PageResults() {
    std::lock_guard<std::mutex> lock(mutex);
    return pageResults;
  }
  std::pair<std::int64_t, std::int64_t> Skipped() {
    std::lock_guard<std::mutex> lock(mutex);
    return {skippedDuplicate, skippedKnown};
  }
  void OnContactFailed(const ListingEntry& entry, int fetchResult) override {
    std::lock_guard<std::mutex> lock(mutex);
    failures.push_back({entry.contactUrl, fetchResult});
  }
  void OnCrawlEnded() override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ended = true;
    }
    cv.notify_all();
  }
  void OnHarvesterIdle() override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++idle;
    }
    cv.notify_all();
  }
  void OnStoreFailed(const std::string& reason) override {
    std::lock_guard<std::mutex> lock(mutex);
    storeFailures.push_back(reason);
  }
  // An outage: the fetch result that declared it and its pause (the wait
  // until retryAt, to the second).
  void OnDirectoryLost(int fetchResult, std::chrono::system_clock::time_point retryAt) override {
    if (onLost) onLost();
    {
      std::lock_guard<std::mutex> lock(mutex);
      lost.push_back({fetchResult,
                      std::chrono::round<std::chrono::seconds>(retryAt - std::chrono::system_clock::now())});
      away = true;
    }
    cv.notify_all();
  }
  void OnBlocked(const BlockNotice& notice, std::chrono::system_clock::time_point) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      blocks.push_back(notice.reason);
    }
    cv.notify_all();
    if (onBlocked) onBlocked(notice);
  }
  // Set before the search starts: called on the engine's thread that
  // declared the outage, before the outage is noted here.
  std::function<void()> onLost;
  // Set before the search starts: called on the engine's thread that
  // declared the block, before it waits the pause.
  std::function<void(const BlockNotice&)> onBlocked;
  std::vector<BlockReason> Blocks() {
    std::lock_guard<std::mutex> lock(mutex);
    return blocks;
  }
  void OnDirectoryBack() override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++back;
      away = false;
    }
    cv.notify_all();
  }
  std::vector<std::pair<int, std::chrono::seconds>> Lost() {
    std::lock_guard<std::mutex> lock(mutex);
    return lost;
  }
  int Back() {
    std::lock_guard<std::mutex> lock(mutex);
    return back;
  }
  bool Away() {
    std::lock_guard<std::mutex> lock(mutex);
    return away;
  }
  std::vector<std::string> StoreFailures() {
    std::lock_guard<std::mutex> lock(mutex);
    return storeFailures;
  }
  int Posted() {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(harvested.size());
  }
  // Waits until at least n records were reported; false on time-out.
  bool WaitPosted(int n, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, limit, [&] { return static_cast<int>(harvested.size()) >= n; });
  }
  bool WaitEnded(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, limit, [&] { return ended; });
  }
  // Waits until cond holds (checked on every record, the crawl's end and
  // every idle harvester).
  bool WaitUntil(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, limit, [&] {
      lock.unlock();
      const bool done = cond();
      lock.lock();
      return done;
    });
  }
  std::vector<std::pair<bool, int>> Pages() {
    std::lock_guard<std::mutex> lock(mutex);
    return pages;
  }
  std::vector<std::pair<std::string, int>> Failures() {
    std::lock_guard<std::mutex> lock(mutex);
    return failures;
  }
  std::vector<StoreResult> Results() {
    std::lock_guard<std::mutex> lock(mutex);
    return results;
  }
  bool Ended() {
    std::lock_guard<std::mutex> lock(mutex);
    return ended;
  }

 private:
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<ContactRecord> harvested;
  std::vector<StoreResult> results;
  std::vector<std::pair<bool, int>> pages;
  std::vector<int> pageResults;
  std::int64_t skippedDuplicate = 0, skippedKnown = 0;
  std::vector<std::pair<std::string, int>> failures;
  std::vector<std::string> storeFailures;
  std::vector<std::pair<int, std::chrono::seconds>> lost;
  std::vector<BlockReason> blocks;
  int back = 0;
  bool away = false;
  bool ended = false;
  int idle = 0;
};

// A scripted directory: pages by URL, every fetch recorded. A URL can be
// gated: its fetch blocks until the gate opens or the source is aborted
// (then, like every fetch while aborted, it returns kFetchAborted).
class ScriptedSource : public PageSource {
 public:
  int FetchPage(std::string url, std::string& page) override {
    std::unique_lock<std::mutex> lock(mutex);
    fetched.push_back(url);
    cv.notify_all();
    if (gates.count(url) && !aborted) {
      waitingAtGate = true;
      cv.notify_all();
      cv.wait(lock, [&] { return !gates.count(url) || aborted; });
      waitingAtGate = false;
    }
    if (aborted) {
      ++abortedFetches;
      return kFetchAborted;
    }
    if (down) return kRefused;
    auto failing = failFirst.find(url);
    if (failing != failFirst.end() && !failing->second.empty()) {
      const int result = failing->second.front();
      failing->second.erase(failing->second.begin());
      if (result != 0) return result;  // 0: this fetch gets the page
    }
    auto it = pages.find(url);
    if (it == pages.end()) return 404;
    page = it->second;
    return 1;
  }
  // A redirect (a 3xx of failFirst) carries the location set for its URL.
  int FetchPageInfo(std::string url, std::string& page, FetchInfo& info) override {
    const int result = PageSource::FetchPageInfo(url, page, info);
    std::lock_guard<std::mutex> lock(mutex);
    if (info.redirect && locations.count(url)) info.location = locations[url];
    return result;
  }
  void Abort() override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      aborted = true;
    }
    cv.notify_all();
  }
  void ClearAbort() override {
    std::lock_guard<std::mutex> lock(mutex);
    aborted = false;
  }
  int AbortedFetches() {
    std::lock_guard<std::mutex> lock(mutex);
    return abortedFetches;
  }
  // How often url was fetched.
  int Count(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(std::count(fetched.begin(), fetched.end(), url));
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
  // Set before the search starts: a URL answers these results, one a fetch,
  // before its page (a page that fails for a while); a 0 among them is a
  // fetch that gets the page.
  std::map<std::string, std::vector<int>> failFirst;
  std::map<std::string, std::string> locations;  // set before the search starts
  // While set, every fetch fails as a directory that cannot be reached
  // does (a refused connection), after any gate.
  std::atomic<bool> down{false};
  static constexpr int kRefused = 12007;

 private:
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::string, bool> gates;
  std::vector<std::string> fetched;
  bool waitingAtGate = false;
  bool aborted = false;
  int abortedFetches = 0;
};

}  // namespace nalvex::testing
