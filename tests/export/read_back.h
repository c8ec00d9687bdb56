// An export read back as other programs read it: a workbook by openpyxl, a
// CSV file by Python's csv module (Debian's /usr/bin/python3, which has
// openpyxl). Linked by the tests of every program that writes exports.
#pragma once

#include <filesystem>
#include <string>

#include "export_test_support.h"

namespace nalvex::testing {

// The rows of file, one line each: its cells joined by tabs, each cell as
// "TYPE:TEXT" (TYPE openpyxl's data type, "s" for a text; a CSV file's
// cells are all "s:"). An empty workbook cell prints as emptyCell. The
// script is written into dir. Fails the test when the reader fails, and
// then returns what it printed.
std::string ReadBackRows(const std::filesystem::path& dir, const std::filesystem::path& file,
                         const std::string& emptyCell);

}  // namespace nalvex::testing
