// Cell texts of the export: formula guard, phone numbers in E.164 form, and
// the check that an export would not overwrite the store.
#include "export/cell_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/gbk.h"
#include "export/whole_file.h"
#include "export_test_support.h"
#include "tests/support/posix_only.h"

namespace nalvex {
namespace {

using testing::G;
using testing::TempDir;
using testing::WriteFile;

// A leading sign does not decide by itself: -12.5 and +86 (571) 8888.6666 read as numbers and
// stay, while +1!A1 and -2+3+cmd|... start like numbers but go on with other characters and get
// the apostrophe. A space before the equals sign leaves the cell alone, a tab or carriage return
// before it does not.
TEST(FormulaSafeTest, WhatASpreadsheetWouldComputeGetsAnApostrophe) {
  const std::pair<const char*, const char*> cases[] = {
      // Formulas and commands.
      {"=1+1", "'=1+1"},
      {"=cmd|\"/c calc\"!A1", "'=cmd|\"/c calc\"!A1"},
      {"@SUM(A1:A2)", "'@SUM(A1:A2)"},
      {"+A1", "'+A1"},
      {"-A1", "'-A1"},
      {"+=1", "'+=1"},
      {"--1", "'--1"},
      {"\t=1", "'\t=1"},
      {"\r=1", "'\r=1"},
      // A sign and a digit, then a command.
      {"-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0"},
      {"+1!A1", "'+1!A1"},
      // Numbers, phone numbers and dashes stay.
      {"+86 571 8888 6666", "+86 571 8888 6666"},
      {"+86-571-88886666", "+86-571-88886666"},
      {"+86 (571) 8888.6666", "+86 (571) 8888.6666"},
      {"-", "-"},
      {"+", "+"},
      {"- ", "- "},
      {"-12.5", "-12.5"},
      {"+ 86 571", "+ 86 571"},
      {"0571-88886666", "0571-88886666"},
      {"a=b", "a=b"},
      {"", ""},
      {" =1", " =1"},
      {"2005-3-1", "2005-3-1"},
  };
  for (const auto& [cell, safe] : cases) {
    EXPECT_EQ(FormulaSafe(cell), safe) << cell;
    // The two functions must agree: a cell looks like a formula exactly when FormulaSafe changes
    // it. For "=1+1" the expected text differs, so true; for "-12.5" it is the same, so false. The
    // std::string makes this compare characters, not pointers.
    EXPECT_EQ(LooksLikeFormula(cell), std::string(cell) != safe) << cell;
  }
  // GBK text after a sign is not a number either.
  EXPECT_EQ(FormulaSafe(G("-无")), "'" + G("-无"));
  EXPECT_EQ(FormulaSafe(G("南京")), G("南京"));
}

// The trunk zero goes when the country code is added: (010)70338491 becomes +861070338491. A
// candidate that is not valid is passed over, so "88886666 0571-88886666" gives the second number.
// Twelve digits such as 139123456789 give an empty text, not their first eleven digits.
TEST(PhoneTest, TheFirstValidNumberInE164Form) {
  const std::pair<const char*, const char*> cases[] = {
      // Mobile numbers, written in several ways.
      {"13912345678", "+8613912345678"},
      {"139 1234 5678", "+8613912345678"},
      {"15929315374", "+8615929315374"},
      // Landlines with their area code, with and without the country code.
      {"0571-88886666", "+8657188886666"},
      {"057188886666", "+8657188886666"},
      {"(010)70338491", "+861070338491"},
      {"86 0571 88886666", "+8657188886666"},
      {"+86-10-70338491", "+861070338491"},
      {"0086 571 88886666", "+8657188886666"},
      {"86-025-84001234", "+862584001234"},
      {"+86 139 1234 5678", "+8613912345678"},
      {"8613912345678", "+8613912345678"},
      // Other regions keep their own country code.
      {"+852 2123 4567", "+85221234567"},
      // A landline without its area code, too short, too long, no digits.
      {"88886666", ""},
      {"1392345678", ""},
      {"139123456789", ""},
      {"12345", ""},
      {"none", ""},
      {"", ""},
      // Two numbers in one field: the first one written.
      {"0571-88886666 13912345678", "+8657188886666"},
      {"13912345678/13800001111", "+8613912345678"},
      {"13912345678 13800001111", "+8613912345678"},
      {"88886666 0571-88886666", "+8657188886666"},
      {"12345, 0571-88886666", "+8657188886666"},
  };
  for (const auto& [text, e164] : cases) EXPECT_EQ(E164Phone(text), e164) << text;
  // GBK around the number, full-width digits.
  EXPECT_EQ(E164Phone(G("电话：0571-88886666")), "+8657188886666");
  EXPECT_EQ(E164Phone(G("０５７１－８８８８６６６６")), "+8657188886666");
}

// Unlike E164Phone, this looks past the first number: "0571-88886666 13912345678" is true although
// E164Phone returns the landline. A +852 number is false because the country code must be 86.
TEST(PhoneTest, MainlandMobilesOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"13912345678", true},
      {"+86 139 1234 5678", true},
      {"19912345678", true},
      {"0571-88886666", false},
      {"0571-88886666 13912345678", true},
      {"+852 6123 4567", false},
      {"1392345678", false},
      {"", false},
      {"12345678901", false},
  };
  for (const auto& [text, mobile] : cases) EXPECT_EQ(IsValidMainlandMobile(text), mobile) << text;
}

// Numbers are sorted by what they are, not by the field they were written in, but a field's own
// number has priority. With 0571-88886666 as the mobile and 010-70338491 as the telephone, the
// telephone column gets +861070338491 and the other number appears in no column.
TEST(PhoneTest, TheStandardColumnsOfARecord) {
  struct Case {
    const char* name;
    const char* mobile;
    const char* tel;
    const char* fax;
    StandardPhones phones;
  };
  const Case cases[] = {
      {"each field its own",
       "13912345678",
       "0571-88886666",
       "0571-88886667",
       {"+8613912345678", "+8657188886666", "+8657188886667"}},
      {"a mobile as the telephone moves over", "", "13912345678", "", {"+8613912345678", "", ""}},
      {"the mobile field wins, the telephone keeps its mobile",
       "13800001111",
       "13912345678",
       "",
       {"+8613800001111", "+8613912345678", ""}},
      {"mobile and landline in the telephone field",
       "",
       "13912345678 0571-88886666",
       "",
       {"+8613912345678", "+8657188886666", ""}},
      {"a landline as the mobile is a landline", "0571-88886666", "", "", {"", "+8657188886666", ""}},
      {"the telephone field's own number comes first",
       "0571-88886666",
       "010-70338491",
       "",
       {"", "+861070338491", ""}},
      {"invalid everywhere", "12345", "88886666", "fax", {"", "", ""}},
  };
  for (const Case& c : cases) {
    ContactRecord r;
    r.mobile = c.mobile;
    r.tel = c.tel;
    r.fax = c.fax;
    // This copy is compared after the call, to show that standardizing leaves the harvested fields
    // as written.
    const ContactRecord before = r;
    const StandardPhones phones = StandardizePhones(r);
    EXPECT_EQ(phones.mobile, c.phones.mobile) << c.name;
    EXPECT_EQ(phones.tel, c.phones.tel) << c.name;
    EXPECT_EQ(phones.fax, c.phones.fax) << c.name;
    EXPECT_EQ(r, before);
  }
}

// A target counts as the store when it reaches the same file by another path or link, or when it
// is the store's name with -wal, -shm or -journal added. Other suffixes such as -old do not count,
// nor does the same file name in another folder.
TEST(ExportTargetIsStoreTest, TheStoreAndItsCompanionsByAnyName) {
  NALVEX_SKIP_WITHOUT_POSIX("symbolic links");
  TempDir dir;
  const std::filesystem::path here = std::filesystem::current_path();
  // The relative names in the cases resolve against the working directory, so it has to be the
  // temp folder before any file is made or any path compared.
  std::filesystem::current_path(dir.Path());
  WriteFile("s.db", "store");
  WriteFile("s.db-wal", "wal");
  WriteFile("other.csv", "");
  std::filesystem::create_directory("sub");
  std::filesystem::create_symlink("s.db", "link.csv");
  // A hard link has no target to follow. Only comparing the identity of the files themselves shows
  // that hard.csv and s.db are one file.
  std::filesystem::create_hard_link("s.db", "hard.csv");
  // The cases keep a pointer into this string through c_str(), so it must outlive them and stay
  // unchanged.
  const std::string abs = dir.File("s.db");
  // Each inner pair is the export target, then the store's path. The store may itself be given
  // through a link, and an empty path on either side matches nothing.
  const std::pair<std::pair<const char*, std::string>, bool> cases[] = {
      {{"s.db", "s.db"}, true},        {{"./s.db", "s.db"}, true},
      {{"sub/../s.db", abs}, true},    {{abs.c_str(), "./s.db"}, true},
      {{"s.db-wal", "s.db"}, true},    {{"s.db-shm", "s.db"}, true},  // not there yet: by name
      {{"./s.db-journal", abs}, true}, {{"link.csv", "s.db"}, true},
      {{"hard.csv", "s.db"}, true},    {{"s.db", "link.csv"}, true},
      {{"other.csv", "s.db"}, false},  {{"s.db-old", "s.db"}, false},
      {{"sub/s.db", "s.db"}, false},   {{"s.db", ""}, false},
      {{"", "s.db"}, false},
  };
  for (const auto& [paths, store] : cases)
    EXPECT_EQ(ExportTargetIsStore(paths.first, paths.second), store) << paths.first << " vs " << paths.second;
  // The working directory belongs to the whole process, so it is put back for the tests that run
  // later. The checks above are EXPECT, which lets a mismatch still reach this line.
  std::filesystem::current_path(here);
}

}  // namespace
}  // namespace nalvex
