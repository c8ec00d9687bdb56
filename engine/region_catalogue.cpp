// The region catalogue: add.dat beside the executable, shown in the
// province and city combos.
#include <cstdio>

#include "engine/search_engine.h"
#include "core/gbk.h"

namespace nalvex {

using namespace gbk_literals;

namespace {

constexpr std::string_view kAllProvinces = "所有省份"_gbk;
constexpr std::string_view kAllCities = "所有城市"_gbk;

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

bool CSearchEngine::LoadRegions() {
  std::string dir = settings.dataDir.empty() ? ExecutableDir() : settings.dataDir;
  if (dir.empty()) return false;
  if (dir.back() != '/') dir += '/';
  std::vector<std::string> lines;
  if (!ReadLines(dir + "add.dat", lines)) return false;
  for (const std::string& line : lines) {
    std::vector<std::string> halves;
    SplitSkipEmpty(line, '*', halves);
    // A line without a name and a city side (an empty line, no "*") names
    // no province; it is skipped.
    if (halves.size() < 2) continue;
    Province p;
    p.name = std::move(halves[0]);
    SplitSkipEmpty(halves[1], '#', p.cities);
    provinces.push_back(std::move(p));
  }
  return true;
}

int CSearchEngine::FillProvinceCombo() {
  provinceCombo->InsertString(0, std::string(kAllProvinces));
  provinceCombo->SetCurSel(0);
  provinceCombo->SetItemData(0, -1);
  for (std::size_t i = 0; i < provinces.size(); ++i) {
    const int at = provinceCombo->InsertString(-1, provinces[i].name);
    provinceCombo->SetItemData(at, static_cast<std::int32_t>(i));
  }
  return 1;
}

void CSearchEngine::OnProvinceChanged() {
  const std::int32_t p = provinceCombo->GetItemData(provinceCombo->GetCurSel());
  if (p < 0) {
    cityCombo->ResetContent();
    cityCombo->EnableWindow(false);
  } else {
    cityCombo->EnableWindow(true);
    FillCityCombo(p);
  }
}

int CSearchEngine::FillCityCombo(std::int32_t p) {
  if (p < 0 || p >= static_cast<std::int32_t>(provinces.size())) return 0;
  cityCombo->ResetContent();
  cityCombo->InsertString(0, std::string(kAllCities));
  cityCombo->SetCurSel(0);
  cityCombo->SetItemData(0, -1);
  const std::vector<std::string>& cities = provinces[p].cities;
  for (std::size_t i = 0; i < cities.size(); ++i) {
    const int at = cityCombo->AddString(cities[i]);
    cityCombo->SetItemData(at, static_cast<std::int32_t>(i));
  }
  return 1;
}

}  // namespace nalvex
