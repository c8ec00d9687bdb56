/*
 * Turns tables of cells into CSV files and text files back into lines and cells, all as GBK bytes.
 * On the way out, cells are joined into one line per row, line feeds are widened to CR LF, and a
 * WholeFile takes the bytes and reports the result at its commit. On the way in, the encoding mark
 * is looked up first, the whole content is loaded, a splitter cuts it into non-empty lines, and
 * only then are lines cut into cells. No state outlives a call, and the readers touch the caller's
 * lists only once the file has been read.
 */
#include "export/csv_serialize.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/gbk.h"
#include "platform/files.h"

namespace FileSerialize {

namespace {

// Appends text to out as the text mode writes it: each line feed as CR LF.
void AppendTextMode(std::string_view text, std::string& out) {
  // A CR already before a line feed is kept, so "a\r\nb" goes out as "a\r\r\nb".
  std::size_t pos = 0;
  while (pos < text.size()) {
    const void* hit = std::memchr(text.data() + pos, '\n', text.size() - pos);
    if (hit == nullptr) {
      out.append(text.substr(pos));
      return;
    }
    const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    out.append(text.substr(pos, lf - pos));
    out.append("\r\n");
    pos = lf + 1;
  }
}

// A NUL inside the name would end it early for the system calls, which would then open a
// different, shorter path.
bool ValidPath(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

// The whole content of path; false when it cannot be opened or read (a
// directory included).
bool ReadWholeFile(const std::string& path, std::string& content) {
  if (!ValidPath(path)) return false;
  const int fd = nalvex::platform::OpenForReading(path);
  if (fd < 0) return false;
  std::string data;
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal that interrupts the read is no failure; the same read is tried again.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // content is replaced only after a complete read, so a failure halfway leaves the caller's
  // string as it was.
  if (ok) content = std::move(data);
  return ok;
}

// Splits a byte stream into its non-empty lines, a CR LF pair counting as a
// line feed (text-mode reading).
class LineSplitter {
 public:
  explicit LineSplitter(std::vector<std::string>& out) : lines(out) {}
  void Feed(char c) {
    // A CR is held back until the next byte shows whether it belongs to a line end. The flag
    // outlives the call because UTF-16 text arrives one unit at a time, CR and LF in separate
    // calls. "x\r\r\n" gives the line "x\r": the first CR is text, the second is part of the line
    // end.
    if (pendingCr) {
      pendingCr = false;
      if (c != '\n') current += '\r';
    }
    if (c == '\r') {
      pendingCr = true;
    } else if (c == '\n') {
      EndLine();
    } else {
      current += c;
    }
  }
  void Feed(std::string_view bytes) {
    for (char c : bytes) Feed(c);
  }
  // Must be called once after the last byte, or a last line without a line feed would be lost, as
  // would a CR still held back.
  void Finish() {
    if (pendingCr) current += '\r';
    pendingCr = false;
    EndLine();
  }

 private:
  void EndLine() {
    if (!current.empty()) lines.push_back(std::move(current));
    // A moved-from string has unspecified content, so it is emptied before the next line.
    current.clear();
  }
  std::vector<std::string>& lines;
  std::string current;
  bool pendingCr = false;
};

// One UTF-16 unit as GBK bytes; '?' where GBK has no such character.
std::string UnitToGbk(std::uint16_t unit) {
  if (unit < 0x80) return std::string(1, static_cast<char>(unit));
  if (unit >= 0xD800 && unit <= 0xDFFF) return "?";
  std::string utf8;
  if (unit < 0x800) {
    utf8 += static_cast<char>(0xC0 | (unit >> 6));
    utf8 += static_cast<char>(0x80 | (unit & 0x3F));
  } else {
    // Three-byte UTF-8: U+4E2D becomes E4 B8 AD.
    utf8 += static_cast<char>(0xE0 | (unit >> 12));
    utf8 += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (unit & 0x3F));
  }
  std::optional<std::string> gbk = nalvex::gbk::Utf8ToGbk(utf8);
  return gbk && !gbk->empty() ? *gbk : std::string("?");
}

}  // namespace

int WriteLines(const LineMap& lines, const std::string& path, nalvex::ExportResult* outcome) {
  nalvex::WholeFile file;
  if (file.Open(path)) {
    std::string text;
    for (const auto& [row, line] : lines) {
      text.clear();
      AppendTextLine(line, text);
      if (!file.Write(text)) break;
    }
  }
  // Commit is called even after a failed Open or Write, since its result is what tells the caller
  // of success or failure.
  nalvex::ExportResult result = file.Commit();
  if (outcome != nullptr) *outcome = result;
  return result.ok ? 1 : 0;
}

void AppendTextLine(std::string_view line, std::string& out) {
  AppendTextMode(line, out);
  out.append("\r\n");
}

void JoinCsvLine(const std::vector<std::string>& cells, std::string& line) {
  // Without this return, pop_back below would remove a character the caller already had in line,
  // or act on an empty string.
  if (cells.empty()) return;
  for (const std::string& cell : cells) {
    if (cell.find_first_of(",\"\r\n") == std::string::npos) {
      line += cell;
    } else {
      line += '"';
      for (char c : cell) {
        // The cells a and b"c become a,"b""c".
        if (c == '"') line += '"';
        line += c;
      }
      line += '"';
    }
    line += ',';
  }
  line.pop_back();
}

void SplitCsvLine(const std::string& line, std::vector<std::string>& cells) {
  if (line.empty()) return;
  bool quoted = false;
  std::string cell;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ',') {
      if (quoted) {
        cell += c;
      } else {
        cells.push_back(std::move(cell));
        cell.clear();
      }
    } else if (c == '"') {
      // The pair is tested before the toggle, inside and outside quotes alike: "x""" opens, takes
      // x, reads the pair as one quote, then closes.
      if (i + 1 < line.size() && line[i + 1] == '"') {
        cell += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else {
      cell += c;
    }
  }
  // The last cell has no comma after it, so it is added here; "a," gives "a" and an empty cell.
  cells.push_back(std::move(cell));
}

TextEncoding DetectTextEncoding(const std::string& path) {
  if (!ValidPath(path) || !nalvex::platform::InfoOf(path).exists) return TextEncoding::Missing;
  // Unsigned, because a signed char would never compare equal to 0xFF. The zeros match no mark, so
  // a file that exists but cannot be opened counts as Plain.
  unsigned char mark[2] = {0, 0};
  const int fd = nalvex::platform::OpenForReading(path);
  if (fd >= 0) {
    std::size_t got = 0;
    // A read may return fewer bytes than asked for, so it is repeated until both are there or the
    // file ends.
    while (got < sizeof mark) {
      const ssize_t n = ::read(fd, mark + got, sizeof mark - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got < sizeof mark) return TextEncoding::Plain;
  }
  if (mark[0] == 0xFF && mark[1] == 0xFE) return TextEncoding::Utf16Le;
  if (mark[0] == 0xFE && mark[1] == 0xFF) return TextEncoding::Utf16Be;
  if (mark[0] == 0xEF && mark[1] == 0xBB) return TextEncoding::Utf8;
  return TextEncoding::Plain;
}

int ReadTextLines(const std::string& path, std::vector<std::string>& lines) {
  const TextEncoding encoding = DetectTextEncoding(path);
  if (encoding == TextEncoding::Missing) return 0;
  std::string content;
  if (!ReadWholeFile(path, content)) return 0;

  // Lines are gathered here first and appended to the caller's list at the end.
  std::vector<std::string> found;
  LineSplitter splitter(found);
  if (encoding == TextEncoding::Utf16Le || encoding == TextEncoding::Utf16Be) {
    const bool bigEndian = encoding == TextEncoding::Utf16Be;
    // After the mark, whole units only; a last odd byte is no character.
    for (std::size_t i = 2; i + 1 < content.size(); i += 2) {
      const auto b0 = static_cast<unsigned char>(content[i]);
      const auto b1 = static_cast<unsigned char>(content[i + 1]);
      // The bytes 2D 4E give 0x4E2D in little-endian order.
      const auto unit = static_cast<std::uint16_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
      splitter.Feed(UnitToGbk(unit));
    }
  } else {
    // Splitting GBK by bytes is sound: the second byte of a character is 0x40 or above, so it is
    // never a CR, LF, comma or double quote.
    splitter.Feed(content);
  }
  splitter.Finish();
  lines.insert(lines.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  return 1;
}

int CCsvSerialize::ReadTwoColumns(const std::string& path, std::vector<std::string>& first,
                                  std::vector<std::string>& second) {
  std::vector<std::string> lines;
  if (ReadTextLines(path, lines) != 1) return 0;
  first.clear();
  second.clear();
  for (const std::string& line : lines) {
    // Fresh for each line, because SplitCsvLine appends.
    std::vector<std::string> cells;
    SplitCsvLine(line, cells);
    first.push_back(cells.empty() ? std::string() : cells[0]);
    second.push_back(cells.size() > 1 ? cells[1] : std::string());
  }
  return 1;
}

int CCsvSerialize::ReadFirstColumn(const std::string& path, std::vector<std::string>& first) {
  std::vector<std::string> lines;
  if (ReadTextLines(path, lines) != 1) return 0;
  first.clear();
  for (const std::string& line : lines) {
    std::vector<std::string> cells;
    SplitCsvLine(line, cells);
    first.push_back(cells.empty() ? std::string() : cells[0]);
  }
  return 1;
}

int CCsvSerialize::WriteTable(const nalvex::ExportTable& table, const std::string& path,
                              nalvex::ExportResult* outcome) {
  // Nothing is opened here, so a file already at path stays as it is.
  if (table.empty()) {
    if (outcome != nullptr) {
      *outcome = {};
      outcome->ok = true;
    }
    return 1;
  }
  LineMap lines;
  for (const auto& [row, cells] : table) {
    std::string& line = lines[row];
    line.clear();
    // A row without cells leaves its line empty and is still written, as a blank line.
    JoinCsvLine(cells, line);
  }
  return WriteLines(lines, path, outcome) == 1 ? 1 : 0;
}

}  // namespace FileSerialize
