/*
 * Stands in for the dialog's widgets with plain in-memory state, and links the engine's callbacks
 * to a waiting main thread. The combo box keeps its items and a selected index that stays valid as
 * items come and go. The monitor changes counters and flags under one mutex; events the main
 * thread must see also raise an event number, which WaitForEvent compares with the caller's last
 * one.
 */
#include "cli/headless_view.h"

#include <algorithm>

#include "core/gbk.h"

namespace nalvex::cli {

void HeadlessComboBox::ResetContent() {
  items.clear();
  current = -1;
}

int HeadlessComboBox::InsertString(int index, const std::string& text) {
  // An index outside the list, -1 included, appends.
  if (index < 0 || index > Count()) index = Count();
  items.insert(items.begin() + index, Item{text, 0});
  // Keeps the same item selected: with 2 selected, an insert at 1 moves the selection to 3.
  if (current >= index) ++current;
  return index;
}

// The binary search relies on items already being in this order, so InsertString at other
// positions would upset where later texts land.
int HeadlessComboBox::AddString(const std::string& text) {
  // A sorted combo: byte order of the GBK text, after any equal items.
  auto at = std::upper_bound(items.begin(), items.end(), text,
                             [](const std::string& t, const Item& item) { return t < item.text; });
  return InsertString(static_cast<int>(at - items.begin()), text);
}

void HeadlessComboBox::SetCurSel(int index) { current = (index >= 0 && index < Count()) ? index : -1; }

void HeadlessComboBox::SetItemData(int index, std::int32_t data) {
  if (index >= 0 && index < Count()) items[static_cast<std::size_t>(index)].data = data;
}

std::int32_t HeadlessComboBox::GetItemData(int index) {
  if (index < 0 || index >= Count()) return -1;
  return items[static_cast<std::size_t>(index)].data;
}

int HeadlessComboBox::FindItemData(std::int32_t data) const {
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].data == data) return static_cast<int>(i);
  return -1;
}

HarvestMonitor::HarvestMonitor(std::string keyword_, std::FILE* errors_)
    : keyword(std::move(keyword_)), errors(errors_) {}

void HarvestMonitor::MessageBox(const std::string& text) {
  // Kept in GBK whether or not errors is null; only the printed copy is converted.
  lastMessage = text;
  if (errors != nullptr) std::fprintf(errors, "%s\n", gbk::GbkToUtf8(text).c_str());
}

// Callers hold mutex, so a change of events cannot slip between the waiter's test and its sleep.
void HarvestMonitor::Notify() {
  ++events;
  changed.notify_all();
}

void HarvestMonitor::PostRecordAdded() {
  std::lock_guard<std::mutex> lock(mutex);
  ++counters.recordsPosted;
  Notify();
}

void HarvestMonitor::OnCrawlEnded() {
  std::lock_guard<std::mutex> lock(mutex);
  crawlEnded = true;
  Notify();
}

void HarvestMonitor::OnHarvesterIdle() {
  std::lock_guard<std::mutex> lock(mutex);
  Notify();
}

void HarvestMonitor::OnEntriesQueued(int count) {
  std::lock_guard<std::mutex> lock(mutex);
  if (count > 0) counters.companiesQueued += static_cast<std::uint64_t>(count);
}

void HarvestMonitor::OnContactFailed() {
  std::lock_guard<std::mutex> lock(mutex);
  ++counters.contactsFailed;
}

void HarvestMonitor::OnResultPageVisited(bool productive, int) {
  std::lock_guard<std::mutex> lock(mutex);
  ++counters.resultPages;
  if (productive) ++counters.productivePages;
}

void HarvestMonitor::RequestStop() {
  std::lock_guard<std::mutex> lock(mutex);
  stopRequested = true;
  Notify();
}

bool HarvestMonitor::StopRequested() {
  std::lock_guard<std::mutex> lock(mutex);
  return stopRequested;
}

std::uint64_t HarvestMonitor::WaitForEvent(std::uint64_t seen, std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex);
  // A stop request ends this and each later wait at once, as stopRequested is not cleared again.
  changed.wait_until(lock, until, [&] { return events != seen || stopRequested; });
  return events;
}

bool HarvestMonitor::CrawlEnded() {
  std::lock_guard<std::mutex> lock(mutex);
  return crawlEnded;
}

HarvestCounters HarvestMonitor::Counters() {
  std::lock_guard<std::mutex> lock(mutex);
  return counters;
}

}  // namespace nalvex::cli
