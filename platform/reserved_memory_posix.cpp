#include <sys/mman.h>

#include "platform/reserved_memory.h"

namespace nalvex::platform {

ReservedMemory::~ReservedMemory() {
  if (data_ != nullptr) munmap(data_, reserved_);
}

bool ReservedMemory::Reserve(std::size_t bytes) {
  // Without a swap reservation: pages become resident when first written.
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  data_ = static_cast<char*>(p);
  reserved_ = bytes;
  return true;
}

bool ReservedMemory::Use(std::size_t bytes) { return data_ != nullptr && bytes <= reserved_; }

}  // namespace nalvex::platform
