// Temp folders, file contents and programs for the export tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "core/gbk.h"
#include "platform/system.h"
#include "export/whole_file.h"
#include "tests/support/temp_dir.h"

namespace nalvex {

// A cut cell in a test's failure message.
inline void PrintTo(const CutCell& c, std::ostream* os) {
  *os << "{" << c.file << ", record " << c.record << ", row " << c.row << ", " << c.column << ", "
      << c.characters << " characters}";
}

}  // namespace nalvex

namespace nalvex::testing {

// Debian's Python, which has the readers the tests check exports with
// (openpyxl, vobject).
inline constexpr char kPython[] = "/usr/bin/python3";

// Why the Python readers (csv, openpyxl, vobject) cannot read back here; empty
// when they can. They run with the Linux build; the Windows build's files
// are compared with the Linux build's byte for byte instead.
inline std::string WithoutPythonReaders() {
  if (!platform::kPosix) return std::string("the Python readers run with the Linux build, not on ") + platform::kSystemName;
  if (!std::filesystem::exists(kPython)) return std::string(kPython) + " is not installed";
  return {};
}

inline std::string Fixture(const std::string& name) {
  return std::string(NALVEX_TEST_DATA "/export/") + name;
}

// A GBK text from UTF-8 (the core holds GBK).
inline std::string G(const std::string& utf8) { return gbk::Utf8ToGbk(utf8).value(); }

// The bytes as lower-case hex digits.
inline std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Runs a program and returns what it printed; fails the test on a non-zero exit.
inline std::string RunProgram(const std::string& command) {
  FILE* out = popen((command + " 2>&1").c_str(), "r");
  if (out == nullptr) return "cannot run " + command;
  std::string printed;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) printed.append(buffer, n);
  EXPECT_EQ(pclose(out), 0) << command << "\n" << printed;
  return printed;
}

}  // namespace nalvex::testing
