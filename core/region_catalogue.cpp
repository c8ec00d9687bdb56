#include "core/region_catalogue.h"

#include <cstdio>
#include <string_view>

namespace nalvex {

namespace {

// Reads the file as text: CR LF counts as LF. Every line feed ends a line,
// empty lines included; a last line without a line feed counts when it is
// not empty. False when the file cannot be opened.
bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::string line;
  bool pendingCr = false;
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (pendingCr && c != '\n') line += '\r';
    pendingCr = false;
    if (c == '\r') {
      pendingCr = true;
    } else if (c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  if (pendingCr) line += '\r';
  std::fclose(f);
  if (!line.empty()) lines.push_back(std::move(line));
  return true;
}

// Appends the non-empty pieces of text between separators.
void SplitSkipEmpty(std::string_view text, char separator, std::vector<std::string>& pieces) {
  std::size_t from = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, from)) {
    if (at > from) pieces.emplace_back(text.substr(from, at - from));
    from = at + 1;
  }
  if (from < text.size()) pieces.emplace_back(text.substr(from));
}

}  // namespace

std::optional<std::vector<Province>> LoadRegionCatalogue(const std::string& path) {
  std::vector<std::string> lines;
  if (!ReadLines(path, lines)) return std::nullopt;
  std::vector<Province> provinces;
  for (const std::string& line : lines) {
    std::vector<std::string> halves;
    SplitSkipEmpty(line, '*', halves);
    if (halves.size() < 2) continue;
    Province p;
    p.name = std::move(halves[0]);
    SplitSkipEmpty(halves[1], '#', p.cities);
    provinces.push_back(std::move(p));
  }
  return provinces;
}

}  // namespace nalvex
