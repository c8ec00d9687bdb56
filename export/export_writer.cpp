#include "export/export_writer.h"

#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/gb18030.h"
#include "core/gbk.h"
#include "core/record_columns.h"
#include "export/cell_text.h"
#include "export/csv_serialize.h"

namespace nalvex {

using namespace gbk_literals;

namespace {

// The formats of rows and columns: the title row, then one row of cells per
// record (ExportTitles, ExportRowCells).
class TableSink : public ExportSink {
 public:
  TableSink(const ExportOptions& options, bool formulaSafe) : options(options), formulaSafe(formulaSafe) {}
  bool Begin() override { return Row(ExportTitles(options)); }
  bool Add(const ContactRecord& record, bool* written) override {
    *written = Row(ExportRowCells(record, options, formulaSafe));
    return *written;
  }

 protected:
  // false once failed; Error() says why.
  virtual bool Row(const std::vector<std::string>& gbkCells) = 0;

 private:
  ExportOptions options;
  bool formulaSafe;
};

// GBK to UTF-8 for many cells: one iconv descriptor for the whole export
// (opening one per cell costs more than the conversion), plain ASCII copied
// as it is. Same result as gbk::GbkToUtf8: every byte that is not valid GBK
// becomes U+FFFD.
class GbkDecoder {
 public:
  GbkDecoder() : cd(iconv_open("UTF-8", "GBK")) {}
  ~GbkDecoder() {
    if (cd != kNone) iconv_close(cd);
  }
  GbkDecoder(const GbkDecoder&) = delete;
  GbkDecoder& operator=(const GbkDecoder&) = delete;

  void Convert(std::string_view gbkText, std::string& out) {
    if (std::all_of(gbkText.begin(), gbkText.end(), [](char c) { return (c & 0x80) == 0; })) {
      out.assign(gbkText);
      return;
    }
    // Characters GBK lacks come as GB18030 four-byte forms: each turned
    // back into its character, the GBK between them converted as below.
    if (gb18030::HasFourByteForms(gbkText)) {
      out = gb18030::ToUtf8(gbkText, [this](std::string_view run) {
        std::string piece;
        ConvertGbk(run, piece);
        return piece;
      });
      return;
    }
    ConvertGbk(gbkText, out);
  }

 private:
  void ConvertGbk(std::string_view gbkText, std::string& out) {
    if (cd == kNone) {
      out = gbk::GbkToUtf8(gbkText);
      return;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.resize(gbkText.size() * 2 + 8);
    char* in = const_cast<char*>(gbkText.data());
    std::size_t inLeft = gbkText.size(), used = 0;
    while (inLeft > 0) {
      char* outPtr = out.data() + used;
      std::size_t outLeft = out.size() - used;
      const std::size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
      used = out.size() - outLeft;
      if (r != static_cast<std::size_t>(-1)) break;
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      // EILSEQ, or EINVAL for a sequence cut at the end: one byte replaced.
      out.resize(used);
      out.append("\xEF\xBF\xBD");
      used = out.size();
      out.resize(used + inLeft * 2 + 8);
      ++in;
      --inLeft;
    }
    out.resize(used);
  }

 private:
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
  iconv_t cd;
};

// CSV and text: one line per row, CR LF, GBK or UTF-8 with its mark.
class LineSink : public TableSink {
 public:
  LineSink(const std::string& path, bool quoted, const ExportOptions& options)
      : TableSink(options, true), quoted(quoted), utf8(options.encoding == ExportEncoding::Utf8Bom) {
    if (file.Open(path) && utf8) file.Write("\xEF\xBB\xBF");
  }
  bool Close() override { return file.Seal(); }
  ExportResult Commit() override { return file.Commit(); }
  const std::string& Error() const override { return file.Error(); }

 protected:
  bool Row(const std::vector<std::string>& gbkCells) override {
    if (file.Failed()) return false;
    line.clear();
    if (utf8) {
      converted.resize(gbkCells.size());
      for (std::size_t i = 0; i < gbkCells.size(); ++i) decoder.Convert(gbkCells[i], converted[i]);
      Join(converted);
    } else {
      Join(gbkCells);
    }
    text.clear();
    FileSerialize::AppendTextLine(line, text);
    return file.Write(text);
  }

 private:
  void Join(const std::vector<std::string>& cells) {
    if (quoted) {
      FileSerialize::JoinCsvLine(cells, line);
      return;
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) line += ',';
      line += cells[i];
    }
  }
  WholeFile file;
  GbkDecoder decoder;
  bool quoted;
  bool utf8;
  std::vector<std::string> converted;
  std::string line;
  std::string text;
};

// Display width in character cells of a UTF-8 text: East Asian wide and
// full-width characters count two.
std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = b;
    std::size_t len = 1;
    if (b >= 0xF0) {
      len = 4;
      cp = b & 0x07;
    } else if (b >= 0xE0) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xC0) {
      len = 2;
      cp = b & 0x1F;
    }
    for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += len;
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6) || cp >= 0x20000;
    width += wide ? 2 : 1;
  }
  return width;
}

// Cuts a UTF-8 text to at most max characters, on a character boundary.
// Its length in characters before the cut, or 0 when it was not cut.
std::size_t CutToCharacters(std::string& utf8, std::size_t max) {
  if (utf8.size() <= max) return 0;  // no more characters than bytes
  std::size_t chars = 0, cutAt = std::string::npos;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;
    if (chars++ == max) cutAt = i;
  }
  if (cutAt == std::string::npos) return 0;
  utf8.resize(cutAt);
  return chars;
}

std::string LxwReason(lxw_error error) { return lxw_strerror(error); }

std::uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// True when the workbook at path holds xl/worksheets/sheet1.xml whole, with
// exactly rows <row> elements; why says what is wrong otherwise.
bool SheetRowsAre(const std::string& path, std::uint32_t rows, std::string& why) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!in) {
    why = "cannot read it back";
    return false;
  }
  // The end-of-directory record: the package is written without a comment.
  unsigned char end[22];
  if (std::fseek(in.get(), -22, SEEK_END) != 0 || std::fread(end, 1, 22, in.get()) != 22 ||
      Le32(end) != 0x06054b50) {
    why = "no zip directory";
    return false;
  }
  const std::uint32_t dirSize = Le32(end + 12), dirOffset = Le32(end + 16);
  std::string dir(dirSize, '\0');
  if (std::fseek(in.get(), dirOffset, SEEK_SET) != 0 ||
      std::fread(dir.data(), 1, dirSize, in.get()) != dirSize) {
    why = "zip directory unreadable";
    return false;
  }
  const std::string_view wanted = "xl/worksheets/sheet1.xml";
  std::uint32_t compressed = 0, local = 0;
  std::uint16_t method = 0;
  bool found = false;
  for (std::size_t at = 0; at + 46 <= dir.size();) {
    const auto* e = reinterpret_cast<const unsigned char*>(dir.data() + at);
    if (Le32(e) != 0x02014b50) break;
    const std::size_t nameLen = Le16(e + 28), extraLen = Le16(e + 30), commentLen = Le16(e + 32);
    if (at + 46 + nameLen > dir.size()) break;
    if (std::string_view(dir.data() + at + 46, nameLen) == wanted) {
      method = Le16(e + 10);
      compressed = Le32(e + 20);
      local = Le32(e + 42);
      found = true;
      break;
    }
    at += 46 + nameLen + extraLen + commentLen;
  }
  unsigned char header[30];
  if (!found || std::fseek(in.get(), local, SEEK_SET) != 0 || std::fread(header, 1, 30, in.get()) != 30 ||
      Le32(header) != 0x04034b50 || (method != 0 && method != 8) ||
      std::fseek(in.get(), Le16(header + 26) + Le16(header + 28), SEEK_CUR) != 0) {
    why = "no readable sheet";
    return false;
  }
  z_stream z = {};
  if (method == 8 && inflateInit2(&z, -MAX_WBITS) != Z_OK) {
    why = "out of memory";
    return false;
  }
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(method == 8 ? &z : nullptr, inflateEnd);
  constexpr std::string_view kRow = "<row ", kEnd = "</worksheet>";
  std::vector<unsigned char> input(1 << 16), output(1 << 18);
  std::string carry;  // the last 4 bytes scanned: a "<row " across two pieces
  std::string tail;   // the last bytes of the sheet, for its closing tag
  std::string piece;
  std::uint64_t counted = 0;
  std::uint32_t left = compressed;
  int status = Z_OK;
  auto scan = [&](const char* data, std::size_t size) {
    piece.assign(carry).append(data, size);
    for (std::size_t at = piece.find(kRow); at != std::string::npos; at = piece.find(kRow, at + kRow.size()))
      ++counted;
    carry.assign(piece, piece.size() > kRow.size() - 1 ? piece.size() - (kRow.size() - 1) : 0);
    tail.append(data, size);
    if (tail.size() > kEnd.size()) tail.erase(0, tail.size() - kEnd.size());
  };
  while (left > 0 && status != Z_STREAM_END) {
    const std::size_t want = std::min<std::size_t>(left, input.size());
    if (std::fread(input.data(), 1, want, in.get()) != want) {
      why = "sheet data cut short";
      return false;
    }
    left -= static_cast<std::uint32_t>(want);
    if (method == 0) {
      scan(reinterpret_cast<const char*>(input.data()), want);
      continue;
    }
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(want);
    do {
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      status = inflate(&z, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        why = "sheet data damaged";
        return false;
      }
      scan(reinterpret_cast<const char*>(output.data()), output.size() - z.avail_out);
    } while (z.avail_out == 0 && status != Z_STREAM_END);
  }
  if (method == 8 && status != Z_STREAM_END) {
    why = "sheet data cut short";
    return false;
  }
  if (tail != kEnd) {
    why = "the sheet does not end";
    return false;
  }
  if (counted != rows) {
    why = std::to_string(counted) + " of " + std::to_string(rows) + " rows in the sheet";
    return false;
  }
  return true;
}

// A workbook through libxlsxwriter. Constant-memory mode streams each row to
// a temporary file as the next one starts, so memory stays flat; it allows
// rows in order only, which is how the export writes them.
class XlsxSink : public TableSink {
 public:
  static constexpr lxw_row_t kMaxRows = 1048576;
  static constexpr std::size_t kMaxCellChars = 32767;
  static constexpr double kMaxWidth = 60;

  XlsxSink(const std::string& path, const ExportOptions& options) : TableSink(options, false) {
    if (!file.Open(path)) return;
    lxw_workbook_options lxwOptions = {};
    lxwOptions.constant_memory = LXW_TRUE;
    workbook = workbook_new_opt(file.WorkingPath().c_str(), &lxwOptions);
    if (workbook != nullptr) sheet = workbook_add_worksheet(workbook, nullptr);
    if (sheet == nullptr) {
      file.Fail("cannot start the workbook " + path + ": out of memory or no room for temporary files");
      return;
    }
    bold = workbook_add_format(workbook);
    format_set_bold(bold);
  }
  ~XlsxSink() override { CloseWorkbook(); }

  bool Close() override {
    if (!file.Failed() && row > 0) {
      worksheet_freeze_panes(sheet, 1, 0);
      const auto lastCol = static_cast<lxw_col_t>(widths.empty() ? 0 : widths.size() - 1);
      worksheet_autofilter(sheet, 0, 0, row - 1, lastCol);
      for (std::size_t col = 0; col < widths.size(); ++col) {
        // Room for the filter button beside the title, at most kMaxWidth.
        const double width = std::min(kMaxWidth, widths[col] + 3);
        worksheet_set_column(sheet, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col), width, nullptr);
      }
    }
    errno = 0;
    const lxw_error error = CloseWorkbook();
    const int closeErrno = errno;
    if (error != LXW_NO_ERROR) {
      // The library keeps the system's reason to itself; errno usually still holds it.
      std::string reason = LxwReason(error);
      if (closeErrno != 0)
        reason += " (" + std::error_code(closeErrno, std::generic_category()).message() + ")";
      file.Fail("cannot write " + file.Target() + ": " + reason);
    }
    if (!file.Failed()) CheckSheet();
    return file.Seal();
  }
  ExportResult Commit() override { return file.Commit(); }
  const std::string& Error() const override { return file.Error(); }
  std::vector<CutCell> TakeCutCells() override { return std::exchange(cutCells, {}); }

 protected:
  bool Row(const std::vector<std::string>& gbkCells) override {
    if (file.Failed()) return false;
    if (row >= kMaxRows) {
      file.Fail("cannot write " + file.Target() + ": a sheet holds at most 1048575 records");
      return false;
    }
    if (widths.size() < gbkCells.size()) widths.resize(gbkCells.size(), 0);
    bool written = false;
    for (std::size_t col = 0; col < gbkCells.size(); ++col) {
      if (gbkCells[col].empty()) continue;  // an empty text is no cell
      written = true;
      decoder.Convert(gbkCells[col], cell);
      if (const std::size_t chars = CutToCharacters(cell, kMaxCellChars); chars > 0) {
        CutCell cut;
        cut.file = file.Target();
        cut.row = static_cast<std::int64_t>(row) + 1;
        if (col < titles.size()) cut.column = titles[col];
        cut.characters = static_cast<std::int64_t>(chars);
        cutCells.push_back(std::move(cut));
      }
      const lxw_error error = worksheet_write_string(sheet, row, static_cast<lxw_col_t>(col), cell.c_str(),
                                                     row == 0 ? bold : nullptr);
      if (error != LXW_NO_ERROR) {
        file.Fail("cannot write " + file.Target() + ": " + LxwReason(error));
        return false;
      }
      widths[col] = std::max(widths[col], static_cast<double>(DisplayWidth(cell)));
      if (row == 0) {
        if (titles.size() <= col) titles.resize(col + 1);
        titles[col] = cell;
      }
    }
    ++row;
    if (written) ++rowsWithCells;  // a row without cells leaves no <row> in the sheet
    return true;
  }

 private:
  lxw_error CloseWorkbook() {
    if (workbook == nullptr) return LXW_NO_ERROR;
    const lxw_error error = workbook_close(workbook);
    workbook = nullptr;
    sheet = nullptr;
    return error;
  }

  // libxlsxwriter does not check its writes to its own temporary files
  // (row data, each part of the package): on a full disk it can close a
  // well-formed zip whose sheet is cut short. So the sheet is read back:
  // complete when it inflates to the end, closes with </worksheet> and
  // holds one <row> per row written.
  void CheckSheet() {
    const std::string& path = file.WorkingPath();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;  // a device: nothing to read back
    std::string why;
    if (!SheetRowsAre(path, rowsWithCells, why))
      file.Fail("cannot write " + file.Target() + ": the workbook came out incomplete (" + why +
                "; is the disk full?)");
  }

  WholeFile file;
  GbkDecoder decoder;
  lxw_workbook* workbook = nullptr;
  lxw_worksheet* sheet = nullptr;
  lxw_format* bold = nullptr;
  lxw_row_t row = 0;
  std::uint32_t rowsWithCells = 0;
  std::vector<double> widths;
  std::vector<std::string> titles;  // UTF-8, from the first row
  std::vector<CutCell> cutCells;    // since the last TakeCutCells
  std::string cell;
};

std::string_view TrimmedText(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Contact cards, vCard 3.0 in UTF-8.
class VcardSink : public ExportSink {
 public:
  VcardSink(const std::string& path, const ExportOptions&) { file.Open(path); }
  bool Begin() override { return !file.Failed(); }
  bool Add(const ContactRecord& r, bool* written) override {
    *written = false;
    if (file.Failed()) return false;
    if (TrimmedText(r.mobile).empty() && TrimmedText(r.tel).empty()) return true;
    card.clear();
    Line("BEGIN:VCARD");
    Line("VERSION:3.0");
    const std::string person = Utf8(TrimmedText(r.person));
    const std::string company = Utf8(TrimmedText(r.company));
    Line("FN:" + Escaped(person.empty() ? company : person));
    Line("N:" + Escaped(person) + ";;;;");
    if (!company.empty()) Line("ORG:" + Escaped(company));
    if (const std::string job = Utf8(TrimmedText(r.job)); !job.empty()) Line("TITLE:" + Escaped(job));
    const StandardPhones standard = StandardizePhones(r);
    std::vector<std::string> writtenNumbers;
    // Each voice number once; the fax as well, even when it is the telephone.
    auto tel = [&](const char* type, const std::string& number) {
      if (number.empty()) return;
      const bool fax = std::string_view(type) == "WORK,FAX";
      for (const std::string& w : writtenNumbers)
        if (!fax && w == number) return;
      if (!fax) writtenNumbers.push_back(number);
      Line(std::string("TEL;TYPE=") + type + ":" + Escaped(number));
    };
    tel("CELL", standard.mobile);
    tel("WORK,VOICE", standard.tel);
    // A landline written as the mobile beside a telephone of its own.
    if (const std::string other = E164Phone(r.mobile); other != standard.mobile) tel("WORK,VOICE", other);
    // Fields in which the phone library reads no number go as written.
    if (E164Phone(r.mobile).empty()) tel("CELL", Utf8(TrimmedText(r.mobile)));
    if (E164Phone(r.tel).empty()) tel("WORK,VOICE", Utf8(TrimmedText(r.tel)));
    tel("WORK,FAX", standard.fax.empty() ? Utf8(TrimmedText(r.fax)) : standard.fax);
    if (const std::string address = Utf8(TrimmedText(r.address)); !address.empty())
      Line("ADR;TYPE=WORK:;;" + Escaped(address) + ";;;;");
    Line("END:VCARD");
    if (!file.Write(card)) return false;
    *written = true;
    return true;
  }
  bool Close() override { return file.Seal(); }
  ExportResult Commit() override { return file.Commit(); }
  const std::string& Error() const override { return file.Error(); }

 private:
  std::string Utf8(std::string_view gbk) {
    std::string out;
    decoder.Convert(gbk, out);
    return out;
  }
  // Backslash, comma, semicolon and line breaks are escaped in a value.
  static std::string Escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\\' || c == ',' || c == ';') {
        out += '\\';
        out += c;
      } else if (c == '\r' || c == '\n') {
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += "\\n";
      } else {
        out += c;
      }
    }
    return out;
  }
  // A content line, folded so that no line passes 75 bytes: a break (CR LF
  // and a blank) before a character, never inside one.
  void Line(const std::string& line) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < line.size();) {
      std::size_t len = 1;
      const auto b = static_cast<unsigned char>(line[i]);
      if (b >= 0xF0) len = 4;
      else if (b >= 0xE0) len = 3;
      else if (b >= 0xC0) len = 2;
      len = std::min(len, line.size() - i);
      if (width + len > 75) {
        card += "\r\n ";
        width = 1;
      }
      card.append(line, i, len);
      width += len;
      i += len;
    }
    card += "\r\n";
  }

  WholeFile file;
  GbkDecoder decoder;
  std::string card;
};

template <typename Sink, auto... Args>
std::unique_ptr<ExportSink> Make(const std::string& path, const ExportOptions& options) {
  return std::make_unique<Sink>(path, Args..., options);
}

}  // namespace

const std::array<ExportFormat, 4> kExportFormats = {{
    {ExportKind::Csv, "CSV", "csv", "CSV Files (*.csv)", Make<LineSink, true>},
    {ExportKind::Text, "TXT", "txt", "Txt Files (*.txt)", Make<LineSink, false>},
    {ExportKind::Xlsx, "XLSX", "xlsx", "Excel 工作簿 (*.xlsx)", Make<XlsxSink>},
    {ExportKind::Vcf, "VCF", "vcf", "vCard 联系人名片 (*.vcf)", Make<VcardSink>},
}};

std::string_view ExportExtension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

const ExportFormat* ExportFormatFor(std::string_view path) {
  const std::string_view extension = ExportExtension(path);
  for (const ExportFormat& f : kExportFormats)
    if (f.extension == extension) return &f;
  return nullptr;
}

const ExportFormat* ExportFormatOf(ExportKind kind) {
  for (const ExportFormat& f : kExportFormats)
    if (f.kind == kind) return &f;
  return nullptr;
}

ExportKind ExportKindFor(std::string_view path) {
  const ExportFormat* format = ExportFormatFor(path);
  return format == nullptr ? ExportKind::None : format->kind;
}

std::string ExportExtensionsText() {
  std::string text;
  for (std::size_t i = 0; i < kExportFormats.size(); ++i) {
    if (i > 0) text += i + 1 == kExportFormats.size() ? " 或 " : "、";
    text += ".";
    text += kExportFormats[i].extension;
  }
  return text;
}

std::vector<std::string> ExportTitles(const ExportOptions& options) {
  std::vector<std::string> titles;
  for (const RecordColumn& c : kRecordColumns) {
    titles.emplace_back(c.title);
    if (options.columns == ExportColumns::Full && c.title == "手机号码"_gbk) titles.emplace_back("电话"_gbk);
  }
  if (options.phones == PhoneStyle::E164) {
    titles.emplace_back("手机(标准)"_gbk);
    titles.emplace_back("电话(标准)"_gbk);
    titles.emplace_back("传真(标准)"_gbk);
  }
  return titles;
}

std::vector<std::string> ExportRowCells(const ContactRecord& r, const ExportOptions& options, bool formulaSafe) {
  std::vector<std::string> cells;
  cells.reserve(kRecordColumns.size() + 4);
  const bool full = options.columns == ExportColumns::Full;
  auto harvested = [&](std::string_view text) {
    cells.push_back(formulaSafe ? FormulaSafe(text) : std::string(text));
  };
  for (const RecordColumn& c : kRecordColumns) {
    if (full && c.title == "性别"_gbk && TrimmedText(r.person).empty()) {
      cells.emplace_back();  // no contact person, no sex
    } else if (c.harvested) {
      harvested(c.text(r));
    } else {
      cells.emplace_back(c.text(r));
    }
    if (full && c.title == "手机号码"_gbk) harvested(r.tel);
  }
  if (options.phones == PhoneStyle::E164) {
    StandardPhones standard = StandardizePhones(r);
    // E.164 texts start with "+" and a digit, never a formula.
    cells.push_back(std::move(standard.mobile));
    cells.push_back(std::move(standard.tel));
    cells.push_back(std::move(standard.fax));
  }
  return cells;
}

std::string SplitPartPath(const std::string& path, std::int64_t part) {
  std::string number = std::to_string(part);
  if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + "-" + number;
  return path.substr(0, dot) + "-" + number + path.substr(dot);
}

ExportWriter::ExportWriter(const std::string& path, const ExportOptions& options)
    : path_(path), options_(options) {
  format_ = options.format == ExportKind::None ? ExportFormatFor(path) : ExportFormatOf(options.format);
  if (format_ == nullptr) {
    error_ = "cannot export to " + path + ": the file name must end in " + ExportExtensionsText();
    return;
  }
  StartPart();
}

ExportWriter::~ExportWriter() = default;

bool ExportWriter::StartPart() {
  const std::string file =
      options_.splitRows > 0 ? SplitPartPath(path_, static_cast<std::int64_t>(parts_.size()) + 1) : path_;
  try {
    parts_.push_back(format_->writer(file, options_));
    files_.push_back(file);
    inPart_ = 0;
    if (!parts_.back()->Begin()) {
      error_ = parts_.back()->Error();
      if (error_.empty()) error_ = "cannot write " + file;
      return false;
    }
  } catch (const std::exception& e) {
    error_ = "cannot export to " + file + ": " + e.what();
    return false;
  }
  return true;
}

bool ExportWriter::Add(const ContactRecord& record) {
  lastWritten_ = false;
  if (finished_ || !error_.empty()) return false;
  try {
    if (options_.splitRows > 0 && inPart_ >= options_.splitRows) {
      if (!parts_.back()->Close()) {
        error_ = parts_.back()->Error();
        return false;
      }
      if (!StartPart()) return false;
    }
    bool written = false;
    if (!parts_.back()->Add(record, &written)) {
      error_ = parts_.back()->Error();
      if (error_.empty()) error_ = "cannot write " + files_.back();
      return false;
    }
    if (written) {
      ++records_;
      ++inPart_;
      lastWritten_ = true;
    } else {
      ++leftOut_;
    }
    TakeCutCells(*parts_.back());
  } catch (const std::exception& e) {
    // Out of memory in the middle: the files are abandoned like any failure.
    error_ = std::string("cannot export: ") + e.what();
    return false;
  }
  return true;
}

ExportResult ExportWriter::Finish() {
  if (finished_) return result_;
  finished_ = true;
  // Every part is completed before any is put in place, so a failure
  // leaves all the targets as they were.
  if (error_.empty() && !parts_.empty() && !parts_.back()->Close()) error_ = parts_.back()->Error();
  if (error_.empty()) {
    for (std::size_t k = 0; k < parts_.size(); ++k) {
      const ExportResult committed = parts_[k]->Commit();
      if (!committed.ok) {
        error_ = committed.message;
        break;
      }
    }
  }
  parts_.clear();  // parts not committed are abandoned
  result_.ok = error_.empty();
  result_.message = error_;
  result_.records = result_.ok ? records_ : 0;
  if (result_.ok) {
    result_.cutCells = std::move(cutCells_);
    result_.cutCellCount = cutCellCount_;
    result_.leftOut = leftOut_;
    // Only a card file leaves records out.
    if (leftOut_ > 0) result_.leftOutReason = "没有手机号码或电话";
  }
  if (!result_.ok) files_.clear();
  return result_;
}

const std::string& ExportWriter::Error() const { return error_; }

void ExportWriter::TakeCutCells(ExportSink& part) {
  for (CutCell& cut : part.TakeCutCells()) {
    ++cutCellCount_;
    if (cutCells_.size() >= ExportResult::kCutCellsListed) continue;
    cut.record = records_;
    cutCells_.push_back(std::move(cut));
  }
}

std::vector<std::string> ExportNotes(const ExportResult& result) {
  std::vector<std::string> notes;
  if (result.leftOut > 0)
    notes.push_back("注意：有 " + std::to_string(result.leftOut) + " 条记录" + result.leftOutReason +
                    "，这种格式的文件不收录，没有导出。");
  for (std::string& note : CutCellNotes(result)) notes.push_back(std::move(note));
  return notes;
}

std::vector<std::string> CutCellNotes(const ExportResult& result) {
  std::vector<std::string> notes;
  for (const CutCell& c : result.cutCells)
    notes.push_back("注意：" + c.file + " 第 " + std::to_string(c.row) + " 行（第 " + std::to_string(c.record) +
                    " 条记录）“" + c.column + "”列有 " + std::to_string(c.characters) +
                    " 个字符，超过工作簿单元格能容纳的 32767 个，只写入了前 32767 个。");
  const std::int64_t unlisted = result.cutCellCount - static_cast<std::int64_t>(result.cutCells.size());
  if (unlisted > 0)
    notes.push_back("注意：另有 " + std::to_string(unlisted) + " 个单元格同样超过 32767 个字符，只写入了前 32767 个（未逐一列出）。");
  return notes;
}

ExportResult ExportRecords(const std::vector<ContactRecord>& records, const std::string& path,
                           const ExportOptions& options) {
  ExportWriter writer(path, options);
  for (const ContactRecord& record : records)
    if (!writer.Add(record)) break;
  return writer.Finish();
}

}  // namespace nalvex
