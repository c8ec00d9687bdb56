// The outcome of a call that can fail: Status, or a value with its Status.
//
// Both are [[nodiscard]]: a caller that does not act on a failure says so
// with a (void) cast and a comment saying why the failure does not matter
// there.
#pragma once

#include <string>
#include <utility>

namespace nalvex {

enum class StatusCode {
  Ok,
  NotFound,   // no such job
  Exists,     // CreateJob: a job of that name exists
  Invalid,    // the arguments cannot describe a job or a unit
  LeaseLost,  // the unit is no longer this owner's (taken after its lease ran out, or done): nothing written
  Busy,       // another program held the store's write lock past the busy time-out and the retries
  ReadOnly,   // the store cannot be written
  Failed,     // any other store failure (disk full, I/O error, corrupt file, lost server)
};

// The outcome of a call: Ok, or a code with a UTF-8 reason for the user.
struct [[nodiscard]] Status {
  StatusCode code = StatusCode::Ok;
  std::string reason;  // empty when ok

  bool ok() const { return code == StatusCode::Ok; }
  static Status Ok() { return {}; }
  static Status Error(StatusCode code, std::string reason) { return {code, std::move(reason)}; }
};

// A value, meaningful only when status is ok.
template <typename T>
struct [[nodiscard]] Result {
  Status status;
  T value{};

  bool ok() const { return status.ok(); }
};

}  // namespace nalvex
