/*
 * Embeds a Python script, writes it into the caller's folder, runs it over an exported file
 * through a shell pipe and returns what it printed, one line per row.
 */
#include "read_back.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace nalvex::testing {

namespace {

constexpr char kReadBack[] = R"(import csv, sys
path, empty = sys.argv[1], sys.argv[2]
if path.endswith('.xlsx'):
    import openpyxl
    for row in openpyxl.load_workbook(path).active.iter_rows():
        print('\t'.join(empty if c.value is None else c.data_type + ':' + str(c.value) for c in row))
else:
    with open(path, encoding='utf-8-sig', newline='') as f:
        for row in csv.reader(f):
            print('\t'.join('s:' + v for v in row))
)";

}  // namespace

std::string ReadBackRows(const std::filesystem::path& dir, const std::filesystem::path& file,
                         const std::string& emptyCell) {
  const std::filesystem::path script = dir / "read_back.py";
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before python opens it. Later calls with the same dir reuse it.
  if (!std::filesystem::exists(script)) std::ofstream(script) << kReadBack;
  const std::string command = std::string(kPython) + " '" + script.string() + "' '" + file.string() + "' '" +
                              emptyCell + "' 2>&1";
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return "cannot run python";
  std::string printed;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) printed.append(buffer, n);
  // The command ends in 2>&1, so after a failure printed also holds Python's traceback for the
  // message.
  EXPECT_EQ(pclose(out), 0) << printed;
  return printed;
}

}  // namespace nalvex::testing
