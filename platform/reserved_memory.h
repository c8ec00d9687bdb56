// A block of address space reserved up front and backed by memory only as
// far as it is used, given back whole when the block is destroyed. For a
// buffer whose final size is unknown but capped: it never moves, and only
// what was written is resident. Not thread-safe; movable only by owner.
#pragma once

#include <cstddef>

namespace nalvex::platform {

class ReservedMemory {
 public:
  ReservedMemory() = default;
  ~ReservedMemory();
  ReservedMemory(const ReservedMemory&) = delete;
  ReservedMemory& operator=(const ReservedMemory&) = delete;

  // Reserves bytes (> 0) of address space; false when the system refuses.
  // Called once.
  bool Reserve(std::size_t bytes);
  // Makes the first bytes (<= the reservation) usable; false when the
  // system has no memory for them. Earlier bytes keep their contents.
  bool Use(std::size_t bytes);

  char* data() const { return data_; }
  std::size_t reserved() const { return reserved_; }

 private:
  char* data_ = nullptr;
  std::size_t reserved_ = 0;
  std::size_t usable_ = 0;
};

}  // namespace nalvex::platform
