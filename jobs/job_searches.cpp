#include "jobs/job_searches.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "jobs/clean_text.h"
#include "jobs/region_lookup.h"
#include "core/gbk.h"

namespace nalvex {

namespace {

std::string Trim(const std::string& s) {
  const char* blanks = " \t\r\n\f\v";
  const std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::vector<std::string> Names(const std::vector<Province>& provinces) {
  std::vector<std::string> names;
  for (const Province& p : provinces) names.push_back(p.name);
  return names;
}

// What a line that is not UTF-8 seems to be written in, as a clause for
// the message ("" when nothing can be said).
std::string EncodingHint(const std::string& line) {
  if (line.rfind("\xFF\xFE", 0) == 0 || line.rfind("\xFE\xFF", 0) == 0 ||
      line.find('\0') != std::string::npos)
    return "（文件像是 UTF-16 编码）";
  if (gbk::IsValidGbk(line)) return "（文件像是 GBK 编码）";
  return "";
}

}  // namespace

std::optional<std::vector<std::string>> ReadKeywordsFile(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "无法读取关键字文件：" + path;
    return std::nullopt;
  }
  std::vector<std::string> keywords;
  std::string line;  // the line being read, without its '\n'
  std::size_t lineNo = 0, total = 0;
  auto refuse = [&](const std::string& why) {
    error = "关键字文件 " + path + " 第 " + std::to_string(lineNo) + " 行" + why;
    return false;
  };
  const std::string tooLong = "太长（一行至多 " + std::to_string(kKeywordLineMaxBytes) + " 字节）。";
  // A whole line: a keyword, a blank or a comment; false when refused.
  auto take = [&] {
    ++lineNo;
    if (lineNo == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (line.size() > kKeywordLineMaxBytes) return refuse(tooLong);
    if (!IsValidUtf8(line)) return refuse("不是有效的 UTF-8" + EncodingHint(line) + "，请把文件另存为 UTF-8 编码。");
    const std::string k = Trim(line);
    line.clear();
    if (HasControlCharacter(k)) return refuse("含有控制字符：" + Escaped(k));
    if (!k.empty() && k[0] != '#') keywords.push_back(k);
    return true;
  };
  // A block at a time, so that neither a file without line ends nor an
  // endless one (a device) is ever held whole.
  std::vector<char> block(64 * 1024);
  for (;;) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    total += got;
    if (total > kKeywordsFileMaxBytes) {
      error = "关键字文件 " + path + " 太大（超过 " + std::to_string(kKeywordsFileMaxBytes / 1024 / 1024) +
              " MiB），不像是每行一个关键字的文件。";
      return std::nullopt;
    }
    const char* p = block.data();
    const char* const end = p + got;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      line.append(p, nl != nullptr ? nl : end);
      if (line.size() > kKeywordLineMaxBytes) {
        ++lineNo;
        refuse(tooLong);
        return std::nullopt;
      }
      if (nl == nullptr) break;
      if (!take()) return std::nullopt;
      p = nl + 1;
    }
  }
  if (!line.empty() && !take()) return std::nullopt;
  if (in.bad()) {
    error = "读取关键字文件时出错：" + path;
    return std::nullopt;
  }
  return keywords;
}

bool BuildSearches(const std::vector<std::string>& keywords, const RegionChoice& regions,
                   const std::vector<Province>& catalogue, std::vector<SearchRequest>& searches,
                   std::string& error) {
  // The regions first, then the product.
  std::vector<Place> places;
  const std::vector<std::string> names = Names(catalogue);
  for (const std::string& typed : regions.provinces) {
    const int index = FindName(names, typed);
    if (index < 0) {
      const std::vector<std::string> close = CloseMatches(names, typed);
      error = "未知的省份“" + typed + "”。";
      error += close.empty() ? "没有相近的省份；" : "相近的省份：" + JoinNames(close) + "。";
      error += "运行 nalvex-cli regions 可列出全部省份。";
      return false;
    }
    const Province& p = catalogue[static_cast<std::size_t>(index)];
    if (regions.eachCity) {
      for (const std::string& c : p.cities) places.push_back({p.name, c});
    } else if (!regions.city.empty()) {
      const int city = FindName(p.cities, regions.city);
      if (city < 0) {
        const std::vector<std::string> close = CloseMatches(p.cities, regions.city);
        error = typed + "没有城市“" + regions.city + "”。";
        error += close.empty() ? "没有相近的城市。" : "相近的城市：" + JoinNames(close) + "。";
        const std::vector<std::string> elsewhere = ProvincesWithCity(catalogue, regions.city);
        if (!elsewhere.empty()) error += "“" + regions.city + "”属于：" + JoinNames(elsewhere) + "。";
        error += "运行 nalvex-cli regions --province " + typed + " 可列出它的城市。";
        return false;
      }
      places.push_back({p.name, p.cities[static_cast<std::size_t>(city)]});
    } else {
      places.push_back({p.name, ""});
    }
  }
  // Provinces named whose cities are none: no search, not the whole country.
  searches = places.empty() && !regions.provinces.empty() ? std::vector<SearchRequest>{}
                                                           : CrossSearches(keywords, places);
  return true;
}

std::vector<SearchRequest> CrossSearches(const std::vector<std::string>& keywords, const std::vector<Place>& places) {
  const std::vector<Place> country(1);
  const std::vector<Place>& where = places.empty() ? country : places;
  std::vector<SearchRequest> searches;
  for (const std::string& k : keywords)
    for (const Place& p : where) searches.push_back({k, p.province, p.city});
  return searches;
}

std::string SearchText(const SearchRequest& s) {
  std::string text = "关键字 " + gbk::GbkToUtf8(s.keyword);
  if (!s.province.empty()) text += "，省份 " + gbk::GbkToUtf8(s.province);
  if (!s.city.empty()) text += "，城市 " + gbk::GbkToUtf8(s.city);
  return text;
}

std::string DescribeDifference(const std::vector<SearchRequest>& existing,
                               const std::vector<SearchRequest>& wanted) {
  const std::size_t common = std::min(existing.size(), wanted.size());
  for (std::size_t i = 0; i < common; ++i) {
    const SearchRequest& a = existing[i];
    const SearchRequest& b = wanted[i];
    if (a.keyword != b.keyword || a.province != b.province || a.city != b.city)
      return "第 " + std::to_string(i + 1) + " 个搜索不同：任务中是“" + SearchText(a) + "”，这次是“" +
             SearchText(b) + "”";
  }
  if (existing.size() != wanted.size())
    return "搜索的个数不同：任务中有 " + std::to_string(existing.size()) + " 个，这次有 " +
           std::to_string(wanted.size()) + " 个";
  return "";
}

}  // namespace nalvex
