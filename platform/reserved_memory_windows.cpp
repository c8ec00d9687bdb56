#include <windows.h>

#include "platform/reserved_memory.h"

namespace nalvex::platform {

namespace {
constexpr std::size_t kCommitStep = 1 << 20;  // committed a MiB at a time
}

ReservedMemory::~ReservedMemory() {
  if (data_ != nullptr) ::VirtualFree(data_, 0, MEM_RELEASE);
}

bool ReservedMemory::Reserve(std::size_t bytes) {
  void* p = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_READWRITE);
  if (p == nullptr) return false;
  data_ = static_cast<char*>(p);
  reserved_ = bytes;
  return true;
}

bool ReservedMemory::Use(std::size_t bytes) {
  if (data_ == nullptr || bytes > reserved_) return false;
  if (bytes <= usable_) return true;
  // Committed pages count against the system's commit limit, not the
  // working set: still only touched pages become resident.
  std::size_t upTo = (bytes + kCommitStep - 1) / kCommitStep * kCommitStep;
  if (upTo > reserved_) upTo = reserved_;
  if (::VirtualAlloc(data_ + usable_, upTo - usable_, MEM_COMMIT, PAGE_READWRITE) == nullptr) return false;
  usable_ = upTo;
  return true;
}

}  // namespace nalvex::platform
