// Whether a store file is still the one a run opened: not renamed, deleted
// or replaced, and not written over in place (`cp other.mdb data.mdb`, or
// garbage) by anyone but SQLite.
//
// An open connection keeps working on the file it opened whatever happens
// to the path, and a file written over in place mixes the other file's
// pages with the pages the run's log later folds back in; neither is seen
// by the run's own reads. So the run leaves a mark of its own in the file
// (a random token in the table store_marks, on a page of its own, folded
// into the file at once) and later reads it back through a fresh
// connection: a page the run never writes again reads as the file now
// holds it.
//
// Not thread-safe: one thread marks and checks. Only for SQLite store
// files (a PostgreSQL store is a server's, not a file anyone can copy over).
#pragma once

#include <sys/types.h>

#include <string>

#include "core/status.h"

namespace nalvex {

class StoreIdentity {
 public:
  // No mark: Check() is always Ok.
  StoreIdentity() = default;
  StoreIdentity(const StoreIdentity&) = delete;
  StoreIdentity& operator=(const StoreIdentity&) = delete;
  StoreIdentity(StoreIdentity&&) noexcept;
  StoreIdentity& operator=(StoreIdentity&&) noexcept;
  ~StoreIdentity();

  // Marks the store file at path. Call while
  // the run's own connection is idle, so that the mark reaches the file at
  // once (readers of the store elsewhere are waited for, up to the busy
  // time-out; past it the mark is folded in by a later Check, and a file
  // written over before that is found only by the integrity check). An error: the file could not be marked
  // (the run should not go on with a store it cannot vouch for).
  static Result<StoreIdentity> Mark(const std::string& path);

  // Ok while the file that was marked still holds its mark; else an error
  // naming the file and what became of it. Once path names another file
  // (the marked one renamed, deleted or replaced) this says nothing more
  // and stays Ok: the job store refuses every write from then on and says
  // so itself (store/sqlite_job_store.h), and what the run's connection
  // holds is still the marked file's. Costs a stat and one short read.
  Status Check();

  // True once path was seen naming another file than the one marked.
  bool Moved() const { return moved_; }

  // Takes the mark out of a file that checks whole (at the end of a run),
  // unless another program holds the write lock then (never waits: the
  // mark left is one small row). Check is Ok after that.
  void Remove();

 private:
  std::string path_;
  std::string token_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool marked_ = false;
  bool folded_ = false;
  bool moved_ = false;  // the mark's page is in the file, not only in the log
};

}  // namespace nalvex
