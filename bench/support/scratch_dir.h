// A fresh folder under the system temp folder for a benchmark's stores and
// files, removed with its content.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace nalvex::bench {

struct ScratchDir {
  std::filesystem::path dir;
  int serial = 0;  // for names of its own: ++serial
  explicit ScratchDir(const std::string& prefix) {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()));
    std::filesystem::create_directories(dir);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

}  // namespace nalvex::bench
