// std::filesystem and the program's UTF-8 paths. A std::filesystem::path
// made from a std::string reads it in the system's narrow encoding, which on
// Windows is not UTF-8 for std::filesystem; these read and give UTF-8 on
// every system. Use them wherever std::filesystem meets a user's path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nalvex::platform {

inline std::filesystem::path FsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The path as UTF-8, with the system's own separators as they are.
inline std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline std::string Utf8(const std::u8string& text) { return std::string(text.begin(), text.end()); }

}  // namespace nalvex::platform
