// Reading a store's rows back whole, for tests and benchmarks (library
// nalvex_store_readback, never linked into the programs, which read records
// through store/store_reader.h). Their counterpart for writing single rows
// is store/record_insert.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nalvex {

// One row of table data, texts as the store holds them (UTF-8).
struct StoredRow {
  std::string company;
  std::string regTime;
  std::string capital;
  std::string address;
  std::string person;
  std::int64_t sex = 0;
  std::string job;
  std::string tel;
  std::string mobile;
  std::string fax;

  friend bool operator==(const StoredRow&, const StoredRow&) = default;
};

// Every row of table data of the store at path, in the order stored;
// nullopt when the file cannot be read as a store. Opens its own read-only
// connection, so it may run while the program writes.
std::optional<std::vector<StoredRow>> ReadStoredRows(const std::string& path);

// The number of rows of table data, or -1 when the file cannot be read.
std::int64_t CountStoredRows(const std::string& path);

}  // namespace nalvex
