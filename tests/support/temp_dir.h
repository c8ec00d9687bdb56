// A temporary folder for a test, and whole-file reads and writes.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"

namespace nalvex::testing {

// A fresh folder under the system temp folder, removed with its content.
class TempDir {
 public:
  TempDir() {
    const std::string made = platform::CreateTempFolder("nalvex-test");
    if (made.empty()) throw std::runtime_error("cannot make a temp folder");
    path_ = platform::FsPath(made);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The UTF-8 path of name in the folder, '/' between its parts as the
  // program writes paths on every system.
  std::string File(const std::string& name) const { return platform::Utf8((path_ / platform::FsPath(name)).generic_u8string()); }
  // Every entry below the folder, as paths relative to it.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path_))
      names.push_back(std::filesystem::relative(e.path(), path_).string());
    return names;
  }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace nalvex::testing
