// Temp folders and file contents for the export tests.
#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace nalvex::testing {

inline std::string Fixture(const std::string& name) {
  return std::string(NALVEX_TEST_DATA "/export/") + name;
}

}  // namespace nalvex::testing
