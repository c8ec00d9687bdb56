// Comma-separated and line files of GBK text, as the Windows text mode
// writes and reads them, on every platform.
//
// Writing: bytes go out unchanged (GBK, no byte-order mark), except that
// every line feed, one inside a cell included, is written as CR LF.
// Reading: a CR LF pair reads as a line feed. Paths are file names as the
// file system spells them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_table.h"
#include "export/whole_file.h"

namespace FileSerialize {

// Row number -> one finished line (without line end), written in ascending
// row order.
using LineMap = std::map<std::int32_t, std::string>;

// Writes every line followed by a line end (CR LF) as the whole new content
// of path (see nalvex::WholeFile: a temporary file renamed over path). 1 when
// the whole file is in place; 0 when it cannot be created, a write, the
// flush or the close fails (disk full, ...), and then path is exactly as it
// was before. The reason goes to *outcome when given.
int WriteLines(const LineMap& lines, const std::string& path, nalvex::ExportResult* outcome = nullptr);

// Appends line to out as the text mode writes it: every line feed in it as
// CR LF, then a closing CR LF.
void AppendTextLine(std::string_view line, std::string& out);

// Appends one CSV line made of cells to line. A cell holding a comma, a
// double quote or a line break (CR or LF) is enclosed in double quotes with
// each of its double quotes doubled; an empty cell stays empty; no cells
// leave line unchanged.
void JoinCsvLine(const std::vector<std::string>& cells, std::string& line);

// Appends the cells of one line to cells. An empty line adds none; a doubled
// double quote is one literal quote wherever it stands (so "" reads as ");
// a lone double quote toggles quoting, in which a comma is part of the cell;
// a trailing comma ends the line with an empty cell.
void SplitCsvLine(const std::string& line, std::vector<std::string>& cells);

// The mark a text file begins with.
enum class TextEncoding : std::int32_t {
  Missing = -1,  // no file at the path
  Plain = 0,     // no recognised mark, or shorter than two bytes
  Utf16Le = 1,   // FF FE
  Utf16Be = 2,   // FE FF
  Utf8 = 3,      // EF BB
};
TextEncoding DetectTextEncoding(const std::string& path);

// Appends the non-empty lines of a text file to lines. A file marked as
// UTF-16 (either byte order) is read unit by unit after its mark, each unit
// converted to GBK by itself ('?' where GBK has no such character, a lone
// surrogate included); any other file is read as bytes, a UTF-8 mark
// staying at the start of the first line. 1 when the file was read; 0 when
// it is missing or cannot be read, lines then untouched.
int ReadTextLines(const std::string& path, std::vector<std::string>& lines);

class CCsvSerialize {
 public:
  // Fills first with the first cell of every non-empty line of path and
  // second with the second cell (empty when the line has one). Both lists
  // are emptied first, so their entries stay in step. 1 when the file was
  // read; 0 otherwise, lists untouched.
  virtual int ReadTwoColumns(const std::string& path, std::vector<std::string>& first,
                             std::vector<std::string>& second);
  // The same, first column only.
  virtual int ReadFirstColumn(const std::string& path, std::vector<std::string>& first);

  // Writes table as a CSV file, one line per row in ascending row order,
  // whole or not at all as WriteLines does. A table without rows creates no
  // file and returns 1. 1 when written, 0 when the file cannot be created
  // or written (the reason in *outcome when given).
  int WriteTable(const nalvex::ExportTable& table, const std::string& path,
                 nalvex::ExportResult* outcome = nullptr);
};

}  // namespace FileSerialize
