// What a store says about one record, and how long anything that opens a
// store waits for another program's lock on it.
//
// Records reach the store through the JobStore (store/job_store.h), which
// the engine writes every outcome through; the engine reports each record's
// StoreResult to its listener (engine/engine_listener.h).
#pragma once

#include <chrono>
#include <string>

namespace nalvex {

// How long a statement waits for another program's lock on the store before
// it fails (every store, and every reader the program opens on one).
inline constexpr std::chrono::milliseconds kStoreBusyTimeout{5000};

// What the store said about one record.
struct StoreResult {
  bool stored = false;
  std::string reason;  // UTF-8; empty when stored, else why the store refused the row
};

}  // namespace nalvex
