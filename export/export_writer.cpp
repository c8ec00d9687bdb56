#include "export/export_writer.h"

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
#include "export/xlsx_stream.h"
#include "core/gbk.h"
#include "core/record_columns.h"
#include "export/cell_text.h"
#include "export/csv_serialize.h"
#include "platform/files.h"

namespace nalvex {

using namespace gbk_literals;

namespace {

// The formats of rows and columns: the title row, then one row of cells per
// record (ExportTitles, ExportRowCells).
class TableSink : public ExportSink {
 public:
  // LineSink passes true, so harvested cells go through FormulaSafe; XlsxSink passes false,
  // because it writes each cell as a string, which a workbook does not evaluate.
  TableSink(const ExportOptions& options, bool formulaSafe) : options(options), formulaSafe(formulaSafe) {}
  bool Begin() override { return Row(ExportTitles(options)); }
  bool Add(const ContactRecord& record, bool* written) override {
    *written = Row(ExportRowCells(record, options, formulaSafe));
    return *written;
  }

 protected:
  // false once failed; Error() says why.
  virtual bool Row(const std::vector<std::string>& gbkCells) = 0;

  ExportOptions options;

 private:
  bool formulaSafe;
};

// GBK to UTF-8 for many cells, into a string kept between cells (gbk::GbkToUtf8
// makes a new one each time): every byte that is not valid GBK becomes U+FFFD.
class GbkDecoder {
 public:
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
    out.clear();
    gbk::AppendUtf8(gbkText, out);
  }
};

// CSV and text: one line per row, CR LF, GBK or UTF-8 with its mark.
class LineSink : public TableSink {
 public:
  LineSink(const std::string& path, bool quoted, const ExportOptions& options)
      : TableSink(options, true), quoted(quoted), utf8(options.encoding == ExportEncoding::Utf8Bom) {
    // The mark goes out before any row and once per file, so every part of a split export has its
    // own.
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
      // Converting into the kept strings reuses their memory from row to row. Joining works on
      // bytes in either encoding, since comma, double quote, CR and LF never occur as the second
      // byte of a GBK character.
      for (std::size_t i = 0; i < gbkCells.size(); ++i) decoder.Convert(gbkCells[i], converted[i]);
      Join(converted);
    } else {
      Join(gbkCells);
    }
    text.clear();
    // Line ends are added after joining, so a line feed inside a quoted cell also becomes CR LF.
    FileSerialize::AppendTextLine(line, text);
    return file.Write(text);
  }

 private:
  void Join(const std::vector<std::string>& cells) {
    if (quoted) {
      FileSerialize::JoinCsvLine(cells, line);
      return;
    }
    // Plain text has no quoting: a comma inside a cell cannot be told from a separator when the
    // file is read again.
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
  // Decodes just enough UTF-8 to get code points. The lead byte gives the length and the top bits,
  // and each further byte adds six bits: E6 80 A7 gives 0x6027, which lies in 0x2E80 to 0xA4CF and
  // counts two. A sequence cut off at the end is decoded from the bytes present.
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
    // Continuation bytes have the form 10xxxxxx; skipping them counts characters by their first
    // byte.
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;
    // Remembers where the first character beyond the limit starts, while counting goes on to the
    // end for the return value. With max 3, "abcd" sets cutAt to 3, is cut to "abc" and returns 4.
    if (chars++ == max) cutAt = i;
  }
  if (cutAt == std::string::npos) return 0;
  utf8.resize(cutAt);
  return chars;
}


// A workbook through XlsxStream: each row deflated as it comes, the
// package written at Close through the WholeFile (every write checked).
class XlsxSink : public TableSink {
 public:
  static constexpr std::uint32_t kMaxRows = 1048576;
  // The library refuses a longer string, which would fail the whole export, so Row cuts the text
  // first and reports the cut.
  static constexpr std::size_t kMaxCellChars = 32767;
  static constexpr double kMaxWidth = 60;

  XlsxSink(const std::string& path, const ExportOptions& options) : TableSink(options, false) {
    if (!file.Open(path)) return;
    if (!sheet.Error().empty()) file.Fail("cannot start the workbook " + path + ": " + sheet.Error());
  }

  bool Close() override {
    if (!file.Failed()) {
      std::vector<double> columns;
      // Room for the filter button beside the title, at most kMaxWidth.
      for (const double w : widths) columns.push_back(std::min(kMaxWidth, w + 3));
      if (!sheet.Finish(columns, row > 0, file) && !file.Failed())
        file.Fail("cannot write " + file.Target() + ": " + sheet.Error());
    }
    return file.Seal();
  }
  ExportResult Commit() override { return file.Commit(); }
  const std::string& Error() const override { return file.Error(); }
  std::vector<CutCell> TakeCutCells() override { return std::exchange(cutCells, {}); }
  bool AddMarked(const ContactRecord& record, const std::vector<std::string>& changedFields,
                 bool* written) override {
    filled = CellsShowing(record, changedFields, options);
    const bool ok = Add(record, written);
    filled.clear();
    return ok;
  }

 protected:
  bool Row(const std::vector<std::string>& gbkCells) override {
    if (file.Failed()) return false;
    if (row >= kMaxRows) {
      file.Fail("cannot write " + file.Target() + ": a sheet holds at most 1048575 records");
      return false;
    }
    if (widths.size() < gbkCells.size()) widths.resize(gbkCells.size(), 0);
    cells.resize(gbkCells.size());
    bool written = false;
    for (std::size_t col = 0; col < gbkCells.size(); ++col) {
      std::string& cell = cells[col];
      cell.clear();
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
      widths[col] = std::max(widths[col], static_cast<double>(DisplayWidth(cell)));
      if (row == 0) {
        if (titles.size() <= col) titles.resize(col + 1);
        titles[col] = cell;
      }
    }
    if (!sheet.Row(cells, row == 0, filled)) {
      file.Fail("cannot write " + file.Target() + ": " + sheet.Error());
      return false;
    }
    ++row;
    if (written) ++rowsWithCells;  // a row without cells leaves no <row> in the sheet
    return true;
  }

 private:
  WholeFile file;
  GbkDecoder decoder;
  XlsxStream sheet;
  std::uint32_t row = 0;
  std::uint32_t rowsWithCells = 0;
  std::vector<double> widths;
  std::vector<std::string> titles;  // UTF-8, from the first row
  std::vector<CutCell> cutCells;    // since the last TakeCutCells
  std::vector<std::string> cells;   // the row, UTF-8
  std::vector<std::size_t> filled;  // the row's cells marked changed (AddMarked)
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
    // A card without a number is skipped, not failed: true with *written false lets ExportWriter
    // go on without counting the record.
    if (TrimmedText(r.mobile).empty() && TrimmedText(r.tel).empty()) return true;
    card.clear();
    Line("BEGIN:VCARD");
    Line("VERSION:3.0");
    // Text is converted before it is escaped, because the backslash byte 5C can be the second half
    // of a GBK character and escaping GBK bytes would split it.
    const std::string person = Utf8(TrimmedText(r.person));
    const std::string company = Utf8(TrimmedText(r.company));
    Line("FN:" + Escaped(person.empty() ? company : person));
    // N has five parts separated by semicolons. The whole name goes in the first and the other
    // four stay empty.
    Line("N:" + Escaped(person) + ";;;;");
    if (!company.empty()) Line("ORG:" + Escaped(company));
    if (const std::string job = Utf8(TrimmedText(r.job)); !job.empty()) Line("TITLE:" + Escaped(job));
    const StandardPhones standard = StandardizePhones(r);
    std::vector<std::string> writtenNumbers;
    // Each voice number once; the fax as well, even when it is the telephone.
    auto tel = [&](const char* type, const std::string& number) {
      // Lets callers pass a number without testing it first; a missing one adds no line.
      if (number.empty()) return;
      const bool fax = std::string_view(type) == "WORK,FAX";
      for (const std::string& w : writtenNumbers)
        if (!fax && w == number) return;
      // A fax number is not remembered, so it never suppresses a voice number. If mobile and
      // telephone standardize to the same number, the CELL line is written and the WORK,VOICE one
      // is dropped.
      if (!fax) writtenNumbers.push_back(number);
      Line(std::string("TEL;TYPE=") + type + ":" + Escaped(number));
    };
    tel("CELL", standard.mobile);
    tel("WORK,VOICE", standard.tel);
    // A landline written as the mobile beside a telephone of its own.
    if (const std::string other = E164Phone(r.mobile); other != standard.mobile) tel("WORK,VOICE", other);
    // Fields in which the phone library reads no number go as written.
    if (E164Phone(r.mobile).empty()) tel("CELL", Utf8(TrimmedText(r.mobile)));
    // Raw text is used when E164Phone gives nothing for the field, so a number that was read is
    // not repeated in its original spelling.
    if (E164Phone(r.tel).empty()) tel("WORK,VOICE", Utf8(TrimmedText(r.tel)));
    tel("WORK,FAX", standard.fax.empty() ? Utf8(TrimmedText(r.fax)) : standard.fax);
    if (const std::string address = Utf8(TrimmedText(r.address)); !address.empty())
      Line("ADR;TYPE=WORK:;;" + Escaped(address) + ";;;;");
    Line("END:VCARD");
    // The card is gathered in memory and written in one call, and *written becomes true only after
    // that succeeds.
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
        // A CR LF pair is one break and gives a single \n escape; a lone CR or LF gives one as
        // well.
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
      // Keeps a sequence cut off at the end from reaching past the line.
      len = std::min(len, line.size() - i);
      if (width + len > 75) {
        card += "\r\n ";
        // The blank that starts a continuation counts towards its 75 bytes. A line of 100 ASCII
        // characters becomes 75 bytes, then a blank and the remaining 25.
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

// Gives each format a plain function of the same signature for the table. Args are fixed at
// compile time and go between path and options: Make<LineSink, true> calls LineSink(path, true,
// options).
template <typename Sink, auto... Args>
std::unique_ptr<ExportSink> Make(const std::string& path, const ExportOptions& options) {
  return std::make_unique<Sink>(path, Args..., options);
}

}  // namespace

// CSV and TXT share LineSink and differ in the quoted flag alone.
const std::array<ExportFormat, 4> kExportFormats = {{
    {ExportKind::Csv, "CSV", "csv", "CSV Files (*.csv)", Make<LineSink, true>},
    {ExportKind::Text, "TXT", "txt", "Txt Files (*.txt)", Make<LineSink, false>},
    {ExportKind::Xlsx, "XLSX", "xlsx", "Excel 工作簿 (*.xlsx)", Make<XlsxSink>},
    {ExportKind::Vcf, "VCF", "vcf", "vCard 联系人名片 (*.vcf)", Make<VcardSink>},
}};

std::string_view ExportExtension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  // Directories are not treated specially: "out.d/list" yields "d/list", which matches no format,
  // while a bare "csv" counts as CSV.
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

// The order here must match ExportRowCells: the telephone directly after 手机号码 with Full columns,
// the three standard numbers at the end with E164. A change in one needs the same change in the
// other, or titles stand over the wrong cells.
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
  // The 4 is the telephone plus the three standard numbers, the most that options can add.
  cells.reserve(kRecordColumns.size() + 4);
  const bool full = options.columns == ExportColumns::Full;
  auto harvested = [&](std::string_view text) {
    cells.push_back(formulaSafe ? FormulaSafe(text) : std::string(text));
  };
  for (const RecordColumn& c : kRecordColumns) {
    // The sex column gives "女" for any value but 1, so without a person it would state something
    // unknown. An empty cell is still added to keep later cells under their titles.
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

std::vector<std::size_t> CellsShowing(const ContactRecord& record, const std::vector<std::string>& fields,
                                      const ExportOptions& options) {
  // Decided by the cells themselves: a field's cells are those that differ
  // when the field does, so the columns' order, the telephone beside the
  // mobile and the standard forms need no second list.
  const std::vector<std::string> cells = ExportRowCells(record, options, false);
  std::vector<bool> marked(cells.size(), false);
  for (const std::string& field : fields) {
    ContactRecord other = record;
    const std::string mark = "\x01";
    if (field == "campany") other.company += mark;
    if (field == "regtime") other.regTime += mark;
    if (field == "cap") other.capital += mark;
    if (field == "addr") other.address += mark;
    if (field == "person") other.person += mark;
    if (field == "sex") other.sex = record.sex == 1 ? 0 : 1;
    if (field == "job") other.job += mark;
    if (field == "tel") other.tel += mark;
    if (field == "mobile") other.mobile += mark;
    if (field == "fax") other.fax += mark;
    const std::vector<std::string> changed = ExportRowCells(other, options, false);
    for (std::size_t c = 0; c < cells.size() && c < changed.size(); ++c)
      if (cells[c] != changed[c]) marked[c] = true;
  }
  std::vector<std::size_t> out;
  for (std::size_t c = 0; c < marked.size(); ++c)
    if (marked[c]) out.push_back(c);
  return out;
}

std::string SplitPartPath(const std::string& path, std::int64_t part) {
  std::string number = std::to_string(part);
  // Three digits keep the parts in order when sorted by name; from 1000 on the number is simply
  // longer.
  if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory. "out/list.csv" with part 2 gives
  // "out/list-002.csv", while "out.d/list" gives "out.d/list-002".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + "-" + number;
  return path.substr(0, dot) + "-" + number + path.substr(dot);
}

ExportWriter::ExportWriter(const std::string& path, const ExportOptions& options)
    : path_(path), options_(options) {
  // A format set in the options wins over the file name, so the extension matters only when none
  // is set.
  format_ = options.format == ExportKind::None ? ExportFormatFor(path) : ExportFormatOf(options.format);
  if (format_ == nullptr) {
    error_ = "cannot export to " + path + ": the file name must end in " + ExportExtensionsText();
    return;
  }
  StartPart();
}

ExportWriter::~ExportWriter() = default;

bool ExportWriter::StartPart() {
  // Parts already closed stay in parts_, so its size plus one is the number of the next file.
  const std::string file =
      options_.splitRows > 0 ? SplitPartPath(path_, static_cast<std::int64_t>(parts_.size()) + 1) : path_;
  try {
    parts_.push_back(format_->writer(file, options_));
    files_.push_back(file);
    inPart_ = 0;
    // A sink's constructor cannot return an error, so a file that failed to open shows up here,
    // through Begin.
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

bool ExportWriter::Add(const ContactRecord& record) { return Add(record, {}); }

bool ExportWriter::Add(const ContactRecord& record, const std::vector<std::string>& changedFields) {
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
    if (!(changedFields.empty() ? parts_.back()->Add(record, &written)
                                : parts_.back()->AddMarked(record, changedFields, &written))) {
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

ExportResult ExportWriter::Finish() { return Finish(nullptr); }

ExportResult ExportWriter::Finish(const std::atomic<bool>* stop) {
  if (finished_) return result_;
  finished_ = true;
  // Every part is completed before any is put in place, so a failure
  // leaves all the targets as they were; so does a stop asked for
  // meanwhile (a workbook's close can take seconds).
  if (error_.empty() && !parts_.empty() && !parts_.back()->Close()) error_ = parts_.back()->Error();
  if (error_.empty() && stop != nullptr && stop->load())
    error_ = "interrupted before the file was put in place";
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
  // Taking the list empties it in the sink, so no cut is counted twice. Each one is counted, but
  // details are kept up to kCutCellsListed, which bounds the memory used.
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
  // With 12 cells cut and 10 listed, one closing note speaks for the other 2.
  const std::int64_t unlisted = result.cutCellCount - static_cast<std::int64_t>(result.cutCells.size());
  if (unlisted > 0)
    notes.push_back("注意：另有 " + std::to_string(unlisted) + " 个单元格同样超过 32767 个字符，只写入了前 32767 个（未逐一列出）。");
  return notes;
}

ExportResult ExportRecords(const std::vector<ContactRecord>& records, const std::string& path,
                           const ExportOptions& options) {
  ExportWriter writer(path, options);
  // Finish runs after a failed Add as well: it drops the unfinished files and returns the reason.
  // An empty list still gives a file, holding just the titles in the row-based formats.
  for (const ContactRecord& record : records)
    if (!writer.Add(record)) break;
  return writer.Finish();
}

}  // namespace nalvex
