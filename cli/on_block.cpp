/*
 * Reads the --on-block choice and keeps, under a mutex, the state of a block that worker threads
 * report and the main thread asks about: when the search resumes, and how long it has been paused.
 */
#include "cli/on_block.h"

#include "engine/block_detector.h"

namespace nalvex::cli {

std::optional<OnBlock> ParseOnBlock(std::string_view text) {
  if (text == "wait") return OnBlock::Wait;
  if (text == "stop") return OnBlock::Stop;
  return std::nullopt;
}

void BlockWatch::Blocked(std::chrono::system_clock::time_point at) {
  std::lock_guard<std::mutex> lock(mutex);
  resumeAt = at;
  ++blocks;
  // A block reported again before the search resumes keeps the first start: reported at 0 s and 10
  // s and resumed at 30 s, it adds 30 s to paused, not 20.
  if (!pausedSince) pausedSince = std::chrono::steady_clock::now();
}

void BlockWatch::Resumed() {
  std::lock_guard<std::mutex> lock(mutex);
  resumeAt.reset();
  // Without a block under way this adds nothing.
  if (pausedSince) paused += std::chrono::steady_clock::now() - *pausedSince;
  pausedSince.reset();
}

std::chrono::steady_clock::duration BlockWatch::Paused() const {
  std::lock_guard<std::mutex> lock(mutex);
  return paused + (pausedSince ? std::chrono::steady_clock::now() - *pausedSince : std::chrono::steady_clock::duration{});
}

std::optional<std::chrono::system_clock::time_point> BlockWatch::ResumeAt() const {
  std::lock_guard<std::mutex> lock(mutex);
  return resumeAt;
}

unsigned long BlockWatch::Blocks() const {
  std::lock_guard<std::mutex> lock(mutex);
  return blocks;
}

std::string ProgressText(const BlockWatch& watch, const std::string& countersText) {
  const auto at = watch.ResumeAt();
  return at ? BlockedMessage(*at) : countersText;
}

bool StopsOnBlock(OnBlock choice, const BlockWatch& watch) {
  return choice == OnBlock::Stop && watch.ResumeAt().has_value();
}

}  // namespace nalvex::cli
