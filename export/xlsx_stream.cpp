/*
 * Writes a workbook of one sheet as a zip archive, compressing the rows as they arrive so that
 * only their deflated form is kept. Row renders XML into batch_, Deflate compresses it into out_,
 * and Spill moves out_ to the temporary file body_. Finish comes after the last row: it writes the
 * small parts, then the sheet as three deflated pieces (head, stored rows, tail), then the zip
 * directory. The head is made last because it states the range, which is known only once the rows
 * are counted. A failure is kept in error_, and Row and Finish then refuse to go on.
 */
#include "export/xlsx_stream.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "export/whole_file.h"

namespace nalvex {

// zlib's internal state points back at its z_stream, so the struct must stay at one address; it
// lives on the heap behind z_.
struct XlsxStream::Z {
  z_stream s{};
};

namespace {

// Serves as the size of out_, the batch size at which Row compresses, and the step in which Finish
// copies the rows back.
constexpr std::size_t kChunk = 1 << 16;

// An XML declaration must be the very first thing in a part, so it is put before the text and
// never inside it.
constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Names here must match those Finish gives its parts, with a slash in front. A part of a new kind
// needs its own Override, or readers take it for plain XML.
constexpr std::string_view kContentTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/docProps/app.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
    "<Override PartName=\"/docProps/core.xml\" "
    "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
    "<Override PartName=\"/xl/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "</Types>";

constexpr std::string_view kRootRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
    "Target=\"docProps/core.xml\"/>"
    "<Relationship Id=\"rId3\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" "
    "Target=\"docProps/app.xml\"/>"
    "</Relationships>";

constexpr std::string_view kApp =
    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
    "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
    "<Application>Nalvex</Application></Properties>";

// Targets are relative to xl/, the folder of the workbook part. rId1 is the id by which the
// workbook's sheet element finds its sheet.
constexpr std::string_view kWorkbookRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
    "</Relationships>";

// Style 0 the default, 1 the bold titles, 2 a changed value (a yellow fill).
constexpr std::string_view kStyles =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"2\"><font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/>"
    "<scheme val=\"minor\"/></font><font><b/><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/>"
    "<family val=\"2\"/><scheme val=\"minor\"/></font></fonts>"
    "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill>"
    "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFEB9C\"/><bgColor "
    "indexed=\"64\"/></patternFill></fill>"
    "</fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyFill=\"1\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "<dxfs count=\"0\"/><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" "
    "defaultPivotStyle=\"PivotStyleLight16\"/></styleSheet>";

// col counts from 0. Letters have no zero digit, hence the n - 1 in each step: 25 gives "Z", and
// 26 starts with n = 27, yields 'A', leaves n = 1 and yields another 'A', so "AA". The last letter
// is found first, so each is inserted at the front.
std::string ColumnName(std::size_t col) {
  std::string name;
  for (std::size_t n = col + 1; n > 0; n = (n - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A text as libxlsxwriter wrote it: &, <, > as entities, the control
// characters other than tab and line feed as _xHHHH_, space kept when the
// text starts or ends with a blank.
void AppendText(std::string& x, std::string_view s) {
  x += !s.empty() && (IsSpace(s.front()) || IsSpace(s.back())) ? "<t xml:space=\"preserve\">" : "<t>";
  // Plain bytes are copied a run at a time.
  static constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    // Bytes from 0x80 up count as plain, so UTF-8 sequences pass through unchanged.
    for (int c = 0; c < 256; ++c) plain[c] = !(c == '&' || c == '<' || c == '>' || (c < 0x20 && c != '\t' && c != '\n'));
    return plain;
  }();
  // run is the start of the bytes not copied yet. For "a&b", the '&' at 1 copies "a", sets run to
  // 2 and adds the entity; the append after the loop copies "b".
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (kPlain[c]) continue;
    x.append(s.data() + run, i - run);
    run = i + 1;
    if (c == '&') {
      x += "&amp;";
    } else if (c == '<') {
      x += "&lt;";
    } else if (c == '>') {
      x += "&gt;";
    } else if (c < 0x20 && c != '\t' && c != '\n') {
      static const char kHex[] = "0123456789ABCDEF";
      // XML 1.0 forbids most of these characters even as entities. Two hex digits vary: a carriage
      // return, 0x0D, becomes _x000D_.
      x += "_x00";
      x += kHex[c >> 4];
      x += kHex[c & 15];
      x += '_';
    }
  }
  x.append(s.data() + run, s.size() - run);
  x += "</t>";
}

// A column width in characters as libxlsxwriter stores it (Calibri 11: a
// digit 7 pixels wide, 5 pixels of padding).
double StoredWidth(double width) {
  // The casts cut rather than round, and where they cut matters. A width of 10 gives 75.5, cut to
  // 75 pixels; 75 / 7 * 256 is cut to 2742, and 2742 / 256 is 10.7109375. Even 255, the widest
  // column Excel allows, gives 65462 and fits 16 bits.
  if (width <= 0) return 0;
  if (width < 1) return static_cast<std::uint16_t>((width * 12 + 0.5) / 7 * 256) / 256.0;
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(width * 7 + 0.5 + 5) / 7.0 * 256.0) / 256.0;
}

// Widths are multiples of 1/256, so 16 significant digits print them exactly, and %g drops
// trailing zeros.
std::string Number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.16g", v);
  return buf;
}

// Zip fields have the low byte first whatever the machine's order; bits above the 16th are
// dropped. Through Le32, 0x04034b50 goes out as 50 4B 03 04.
void Le16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Le32(std::string& out, std::uint32_t v) {
  Le16(out, v & 0xFFFF);
  Le16(out, v >> 16);
}

// Raw deflate of bytes, appended to out; flush Z_SYNC_FLUSH leaves the
// stream open on a byte boundary (so another may follow), Z_FINISH ends it.
bool DeflateWhole(std::string_view bytes, int level, int flush, std::string& out) {
  z_stream s{};
  // Negative window bits ask for raw deflate without zlib's header and checksum, which is what a
  // zip entry holds.
  if (deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  s.avail_in = static_cast<uInt>(bytes.size());
  int rc = Z_OK;
  // A full buffer may mean more output is waiting, so the loop goes on. If the data ended exactly
  // at the buffer's end, the extra call has nothing to do and returns Z_BUF_ERROR, which is
  // accepted below.
  do {
    char buffer[kChunk];
    s.next_out = reinterpret_cast<Bytef*>(buffer);
    s.avail_out = sizeof buffer;
    rc = deflate(&s, flush);
    out.append(buffer, sizeof buffer - s.avail_out);
  } while (rc == Z_OK && (s.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END)));
  deflateEnd(&s);
  return rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR;
}

// One archive member as the central directory lists it: crc and size describe the text before
// compression, offset the place of its local header. The fields are 32 bits wide as in the plain
// zip format, which sets the limits checked in Finish.
struct Entry {
  std::string name;
  std::uint32_t crc = 0, compressed = 0, size = 0, offset = 0;
};

}  // namespace

// Failures are left in error_ instead of thrown. Row and Finish test it before they touch z_ or
// body_, so a half-built object can be kept and asked for its error.
XlsxStream::XlsxStream() : z_(new Z) {
  if (deflateInit2(&z_->s, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    delete z_;
    z_ = nullptr;
    error_ = "out of memory";
    return;
  }
  body_ = std::tmpfile();
  if (body_ == nullptr)
    error_ = "no room for a temporary file (" + std::error_code(errno, std::generic_category()).message() + ")";
  // zlib writes through a pointer into out_, so out_ must not be resized after this.
  out_.resize(kChunk);
  if (z_ != nullptr) {
    z_->s.next_out = reinterpret_cast<Bytef*>(out_.data());
    z_->s.avail_out = kChunk;
  }
}

XlsxStream::~XlsxStream() {
  if (z_ != nullptr) {
    deflateEnd(&z_->s);
    delete z_;
  }
  if (body_ != nullptr) std::fclose(body_);
}

// Moves the used part of out_ to body_ and gives zlib the whole buffer again. bodyCompressed_
// grows only after a complete write, since Finish reads back exactly that many bytes.
bool XlsxStream::Spill() {
  const std::size_t n = kChunk - z_->s.avail_out;
  if (n > 0 && std::fwrite(out_.data(), 1, n, body_) != n) {
    error_ = "cannot keep the rows in a temporary file (" +
             std::error_code(errno, std::generic_category()).message() + ")";
    return false;
  }
  bodyCompressed_ += n;
  z_->s.next_out = reinterpret_cast<Bytef*>(out_.data());
  z_->s.avail_out = kChunk;
  return true;
}

bool XlsxStream::Deflate(std::string_view bytes, int flush) {
  // The zip checksum and size cover the bytes before compression, so both are counted here, ahead
  // of deflate.
  crc_ = static_cast<std::uint32_t>(crc32(crc_, reinterpret_cast<const Bytef*>(bytes.data()),
                                          static_cast<uInt>(bytes.size())));
  bodyBytes_ += bytes.size();
  z_->s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z_->s.avail_in = static_cast<uInt>(bytes.size());
  for (;;) {
    if (z_->s.avail_out == 0 && !Spill()) return false;
    const int rc = deflate(&z_->s, flush);
    if (rc == Z_STREAM_ERROR) {
      error_ = "the rows could not be compressed";
      return false;
    }
    // Input used up is not enough: with no output space left, zlib may still hold flushed bytes,
    // and the same call must be repeated after a Spill.
    if (z_->s.avail_in == 0 && z_->s.avail_out > 0) return true;
  }
}

// filled holds column numbers from 0 and must be ascending, as it is searched by halves. true may
// only mean that the row waits in batch_.
bool XlsxStream::Row(const std::vector<std::string>& cells, bool bold,
                     const std::vector<std::size_t>& filled) {
  if (!error_.empty()) return false;
  // Counted even when the row turns out to have no cells, so the next row keeps its true number
  // and the sheet shows a blank line.
  const std::uint32_t r = ++rows_;
  if (cells.size() > columns_) columns_ = cells.size();
  char number[16];
  const int digits = std::snprintf(number, sizeof number, "%u", r);
  const std::string_view rowNumber(number, static_cast<std::size_t>(digits));
  while (names_.size() < cells.size()) names_.push_back(ColumnName(names_.size()));
  // Written straight into the batch deflated next.
  std::string& x = batch_;
  // While x still ends at start, no cell has been written, so the row tag is opened by the first
  // cell that has text.
  const std::size_t start = x.size();
  // A cell right after the one before needs no reference (readers count
  // the cells of a row); one after a gap names its place.
  std::size_t next = 0;
  // With cells "a", "", "b" in row 5, the first needs no reference; the third has col 2 while next
  // is 1, so it is written with r="C5".
  for (std::size_t col = 0; col < cells.size(); ++col) {
    if (cells[col].empty()) continue;  // an empty text is no cell
    if (x.size() == start) x.append("<row r=\"").append(rowNumber).append("\">");
    if (col == next) {
      x += "<c";
    } else {
      x += "<c r=\"";
      x += names_[col];
      x += rowNumber;
      x += '"';
    }
    next = col + 1;
    const bool fill = std::binary_search(filled.begin(), filled.end(), col);
    // Bold wins over the fill, as no style combines them. Inline strings keep each text in its
    // cell, so no table of shared strings has to grow in memory.
    x += bold   ? " s=\"1\" t=\"inlineStr\"><is>"
         : fill ? " s=\"2\" t=\"inlineStr\"><is>"
                : " t=\"inlineStr\"><is>";
    AppendText(x, cells[col]);
    x += "</is></c>";
  }
  if (x.size() == start) return true;  // a row without cells leaves no <row>
  x += "</row>";
  // Deflated a batch of rows at a time: fewer calls, the same stream.
  if (x.size() < kChunk) return true;
  const bool ok = Deflate(x, Z_NO_FLUSH);
  x.clear();
  return ok;
}

// widths has one entry per column, or is empty for default widths; title says that row 1 holds the
// titles. The file must be empty at the start, as offsets count from its first byte. After false
// it may hold part of an archive and must not be committed.
bool XlsxStream::Finish(const std::vector<double>& widths, bool title, WholeFile& file) {
  if (!error_.empty()) return false;
  // The rows' stream is left open on a byte boundary: the sheet's tail, a
  // deflate stream of its own, follows it.
  if (!Deflate(batch_, Z_SYNC_FLUSH) || !Spill()) return false;
  batch_.clear();
  // stdio requires a flush or a seek between writing and reading. The flush also brings out a
  // write error, such as a full disk, that buffering had hidden.
  if (std::fflush(body_) != 0 || std::fseek(body_, 0, SEEK_SET) != 0) {
    error_ = "cannot read the rows back from a temporary file";
    return false;
  }

  // lastCol counts from 0: three widths give 2, so ten rows make the range A1:C10. Without widths
  // the widest row decides, and an empty sheet falls back to column A and row 1.
  const std::size_t lastCol = widths.empty() ? (columns_ == 0 ? 0 : columns_ - 1) : widths.size() - 1;
  const std::string range = "A1:" + ColumnName(lastCol) + std::to_string(rows_ == 0 ? 1 : rows_);
  const bool filtered = title && rows_ > 0;

  std::string head(kXmlHead);
  head +=
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
  head += "<dimension ref=\"" + (rows_ == 0 ? std::string("A1") : range) + "\"/>";
  head += "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\">";
  if (filtered)
    head += "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
            "<selection pane=\"bottomLeft\"/>";
  head += "</sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
  // The format fixes the order of a worksheet's elements: views, default row format, columns,
  // rows, filter, margins. Columns count from 1 here.
  if (!widths.empty()) {
    head += "<cols>";
    for (std::size_t col = 0; col < widths.size(); ++col)
      head += "<col min=\"" + std::to_string(col + 1) + "\" max=\"" + std::to_string(col + 1) + "\" width=\"" +
              Number(StoredWidth(widths[col])) + "\" customWidth=\"1\"/>";
    head += "</cols>";
  }
  head += "<sheetData>";
  std::string tail = "</sheetData>";
  if (filtered) tail += "<autoFilter ref=\"" + range + "\"/>";
  tail += "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
          "</worksheet>";

  std::string workbook(kXmlHead);
  workbook +=
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>";
  // Excel pairs a filter with this hidden name, so it must cover the same range as autoFilter, in
  // absolute form: A1:C10 becomes Sheet1!$A$1:$C$10. localSheetId counts sheets from 0, unlike
  // sheetId.
  if (filtered) {
    const std::string last = ColumnName(lastCol);
    workbook += "<definedNames><definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" hidden=\"1\">"
                "Sheet1!$A$1:$" + last + "$" + std::to_string(rows_) + "</definedName></definedNames>";
  }
  workbook += "</workbook>";

  // One reading of the clock serves both the creation time, in UTC, and the zip timestamps, in
  // local time.
  const std::time_t now = std::time(nullptr);
  std::tm utc{}, local{};
  gmtime_r(&now, &utc);
  char created[32];
  std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::string core(kXmlHead);
  core += "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
          "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:creator>Nalvex</dc:creator>"
          "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" +
          std::string(created) + "</dcterms:created></cp:coreProperties>";
  localtime_r(&now, &local);
  // Hours start at bit 11, minutes at bit 5, and seconds are halved to fit five bits: 13:45:30
  // gives 26624 + 1440 + 15 = 28079.
  const std::uint32_t dosTime = static_cast<std::uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  // Zip years count from 1980 and tm_year from 1900, so 100 is stored as 20. max keeps a clock set
  // before 1980 from giving a negative year.
  const std::uint32_t dosDate =
      static_cast<std::uint32_t>(std::max(0, local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);

  std::vector<Entry> entries;
  std::uint64_t offset = 0;
  // The CRC and sizes stand ahead of the data, so an entry must be fully compressed before its
  // header is written. The header's own start is noted in e.offset before offset moves past it.
  const auto local_header = [&](Entry& e) {
    std::string h;
    Le32(h, 0x04034b50);
    Le16(h, 20);
    Le16(h, 0);
    Le16(h, 8);
    Le16(h, dosTime);
    Le16(h, dosDate);
    Le32(h, e.crc);
    Le32(h, e.compressed);
    Le32(h, e.size);
    Le16(h, static_cast<std::uint32_t>(e.name.size()));
    Le16(h, 0);
    h += e.name;
    e.offset = static_cast<std::uint32_t>(offset);
    offset += h.size();
    return file.Write(h);
  };
  // Compresses a small part in memory and writes it at once. prefix is empty for texts that
  // already begin with the XML declaration. The entry is listed only after both writes succeed.
  const auto part = [&](const std::string& name, std::string_view prefix, std::string_view text) {
    std::string whole(prefix);
    whole += text;
    std::string packed;
    if (!DeflateWhole(whole, Z_DEFAULT_COMPRESSION, Z_FINISH, packed)) return false;
    Entry e;
    e.name = name;
    e.crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(whole.data()),
                                             static_cast<uInt>(whole.size())));
    e.size = static_cast<std::uint32_t>(whole.size());
    e.compressed = static_cast<std::uint32_t>(packed.size());
    if (!local_header(e) || !file.Write(packed)) return false;
    offset += packed.size();
    entries.push_back(e);
    return true;
  };

  bool ok = part("[Content_Types].xml", kXmlHead, kContentTypes) && part("_rels/.rels", kXmlHead, kRootRels) &&
            part("docProps/app.xml", kXmlHead, kApp) && part("docProps/core.xml", "", core) &&
            part("xl/_rels/workbook.xml.rels", kXmlHead, kWorkbookRels) && part("xl/styles.xml", kXmlHead, kStyles) &&
            part("xl/workbook.xml", "", workbook);
  if (!ok) {
    // part fails either on a write, which leaves its reason in file, or in deflate, which leaves
    // none.
    error_ = file.Failed() ? file.Error() : "out of memory";
    return false;
  }

  // The sheet: its head, the rows as deflated, its tail.
  std::string packedHead, packedTail;
  // The sync flush ends the head on a whole byte without marking the end of the stream, as was
  // done for the rows; only the tail is finished. Each piece refers back only to its own bytes, so
  // a reader can inflate the three as one stream.
  if (!DeflateWhole(head, Z_BEST_SPEED, Z_SYNC_FLUSH, packedHead) ||
      !DeflateWhole(tail, Z_BEST_SPEED, Z_FINISH, packedTail)) {
    error_ = "out of memory";
    return false;
  }
  const std::uint64_t size = head.size() + bodyBytes_ + tail.size();
  const std::uint64_t compressed = packedHead.size() + bodyCompressed_ + packedTail.size();
  // Checked in 64 bits before the values are narrowed below, where a larger one would silently
  // wrap.
  if (size > 0xFFFFFFFFull || compressed > 0xFFFFFFFFull || offset + compressed > 0xFFFFFFFFull) {
    error_ = "the sheet is larger than a workbook file holds (4 GiB)";
    return false;
  }
  Entry sheet;
  sheet.name = "xl/worksheets/sheet1.xml";
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(head.data()),
                                                       static_cast<uInt>(head.size())));
  // crc32_combine gets the CRC of joined pieces from their separate CRCs and the length of the
  // second, so the rows need not be inflated again. The order must be head, rows, tail.
  crc = static_cast<std::uint32_t>(crc32_combine(crc, crc_, static_cast<z_off_t>(bodyBytes_)));
  const std::uint32_t tailCrc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(tail.data()), static_cast<uInt>(tail.size())));
  sheet.crc = static_cast<std::uint32_t>(crc32_combine(crc, tailCrc, static_cast<z_off_t>(tail.size())));
  sheet.size = static_cast<std::uint32_t>(size);
  sheet.compressed = static_cast<std::uint32_t>(compressed);
  if (!local_header(sheet) || !file.Write(packedHead)) {
    error_ = file.Error();
    return false;
  }
  std::string chunk(kChunk, '\0');
  std::uint64_t copied = 0;
  // The rows are copied still compressed. The last step is shorter: 150,000 bytes go as 65,536,
  // 65,536 and 18,928.
  while (copied < bodyCompressed_) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, bodyCompressed_ - copied));
    if (std::fread(chunk.data(), 1, want, body_) != want) {
      error_ = "cannot read the rows back from a temporary file";
      return false;
    }
    if (!file.Write(std::string_view(chunk.data(), want))) {
      error_ = file.Error();
      return false;
    }
    copied += want;
  }
  if (!file.Write(packedTail)) {
    error_ = file.Error();
    return false;
  }
  // Covers all three pieces; the sheet's header was already added by local_header. offset is now
  // where the central directory begins.
  offset += compressed;
  entries.push_back(sheet);

  // The central directory and its end.
  std::string dir;
  // Readers find the parts through this directory, so its times, CRCs, sizes and names must agree
  // with the local headers. Only here is each header's offset recorded.
  for (const Entry& e : entries) {
    Le32(dir, 0x02014b50);
    Le16(dir, 20);
    Le16(dir, 20);
    Le16(dir, 0);
    Le16(dir, 8);
    Le16(dir, dosTime);
    Le16(dir, dosDate);
    Le32(dir, e.crc);
    Le32(dir, e.compressed);
    Le32(dir, e.size);
    Le16(dir, static_cast<std::uint32_t>(e.name.size()));
    Le16(dir, 0);
    Le16(dir, 0);
    Le16(dir, 0);
    Le16(dir, 0);
    Le32(dir, 0);
    Le32(dir, e.offset);
    dir += e.name;
  }
  std::string end;
  // The entry count appears twice, for this disk and for the whole archive, which are the same
  // here: seven parts and the sheet make 8. offset was not advanced by dir, so it still gives the
  // directory's start.
  Le32(end, 0x06054b50);
  Le16(end, 0);
  Le16(end, 0);
  Le16(end, static_cast<std::uint32_t>(entries.size()));
  Le16(end, static_cast<std::uint32_t>(entries.size()));
  Le32(end, static_cast<std::uint32_t>(dir.size()));
  Le32(end, static_cast<std::uint32_t>(offset));
  Le16(end, 0);
  if (!file.Write(dir) || !file.Write(end)) {
    error_ = file.Error();
    return false;
  }
  return true;
}

}  // namespace nalvex
