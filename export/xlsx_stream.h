// A one-sheet workbook written as its rows come: every cell an inline text
// cell (never a number, date or formula), an optional bold title row frozen
// under an auto-filter, column widths set at the end.
//
//   XlsxStream sheet;
//   sheet.Row({"公司", "手机号码"}, true);  // UTF-8 cells; empty ones left out
//   ...
//   std::string error;
//   sheet.Finish(widths, file, error);      // the package, through file
//
// The sheet's rows are deflated (fastest level) as they come into an unnamed
// temporary file, so memory stays flat whatever the number of rows; Finish
// writes the package (the parts a spreadsheet needs, the sheet's head with
// the column widths known by then, the rows copied as they were deflated,
// its tail) through a WholeFile, whose checked writes report a full disk.
// The cells are written as libxlsxwriter wrote them in its constant-memory
// mode (the same escapes, the same widths), so readers see no difference.
//
// One object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace nalvex {

class WholeFile;

class XlsxStream {
 public:
  XlsxStream();
  ~XlsxStream();
  XlsxStream(const XlsxStream&) = delete;
  XlsxStream& operator=(const XlsxStream&) = delete;

  // Appends one row of UTF-8 cells (an empty cell is no cell); bold: in the
  // title style; the cells at filled (ascending) in the changed style, a
  // yellow fill. false (error() says why) when the rows cannot be kept.
  bool Row(const std::vector<std::string>& cells, bool bold, const std::vector<std::size_t>& filled = {});
  // Writes the package through file: widths (characters, one per column)
  // set on the columns; with title, the first row frozen and filtered. false
  // with error set when the rows could not be read back or file failed.
  bool Finish(const std::vector<double>& widths, bool title, WholeFile& file);

  const std::string& Error() const { return error_; }
  std::uint32_t Rows() const { return rows_; }

 private:
  bool Deflate(std::string_view bytes, int flush);
  bool Spill();

  std::FILE* body_ = nullptr;  // the rows, deflated
  struct Z;
  Z* z_ = nullptr;
  std::string out_, batch_;
  std::vector<std::string> names_;  // column letters
  std::uint32_t crc_ = 0;
  std::uint64_t bodyBytes_ = 0;       // uncompressed
  std::uint64_t bodyCompressed_ = 0;  // in body_
  std::uint32_t rows_ = 0;
  std::size_t columns_ = 0;  // the widest row's
  std::string error_;
};

}  // namespace nalvex
