// The command-line harvester when the directory refuses it: the --on-block
// choice, what the main thread knows of a block under way, and the progress
// line that tells it.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace nalvex::cli {


enum class OnBlock {
  Wait,  // pause as the engine does, go on by itself (the default)
  Stop,  // end the harvest with kExitBlocked (cli/exit_codes.h)
};

// "wait" or "stop"; empty for anything else.
std::optional<OnBlock> ParseOnBlock(std::string_view text);

// A block under way, as the listener hears it (worker threads) and the main
// thread reads it. Safe from any thread.
class BlockWatch {
 public:
  void Blocked(std::chrono::system_clock::time_point resumeAt);
  void Resumed();
  // When the search goes on by itself; empty while no block is under way.
  std::optional<std::chrono::system_clock::time_point> ResumeAt() const;
  // Blocks heard since the start.
  unsigned long Blocks() const;
  // How long the search has been paused by blocks, the one under way included.
  std::chrono::steady_clock::duration Paused() const;

 private:
  mutable std::mutex mutex;
  std::optional<std::chrono::system_clock::time_point> resumeAt;
  unsigned long blocks = 0;
  std::chrono::steady_clock::duration paused{};
  std::optional<std::chrono::steady_clock::time_point> pausedSince;
};

// The progress line's text: the block message while a block is under way
// (the window's counter line says the same), else countersText as it is.
std::string ProgressText(const BlockWatch& watch, const std::string& countersText);

// Whether the harvest ends now: a block is under way and --on-block stop.
bool StopsOnBlock(OnBlock choice, const BlockWatch& watch);

}  // namespace nalvex::cli
