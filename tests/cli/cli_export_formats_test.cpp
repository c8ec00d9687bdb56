// The exports of records harvested from the sample directory, read back by
// real readers (Python's csv, openpyxl, vobject): the telephone beside the
// mobile, a standard mobile column that holds mobiles only, no sex without a
// contact person, workbook text exactly as harvested; split files; and
// exports of only what is new after more harvesting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "core/gbk.h"
#include "export/cell_text.h"
#include "store/ado_database.h"
#include "store/record_insert.h"
#include "tests/export/export_test_support.h"
#include "tests/store/store_test_support.h"
#include "tools/sample_directory.h"

namespace nalvex::clitest {
namespace {

using namespace gbk_literals;

constexpr char kPython[] = "/usr/bin/python3";

// Prints every row (tables) or card (contact cards) as one line of
// tab-separated fields; an empty cell is an empty field. A card: FN, N's
// family name, ORG, TITLE, the TEL lines as "TYPE=value" joined by "|",
// the street of ADR.
constexpr char kReader[] = R"(import csv, sys
path = sys.argv[1]
out = sys.stdout
if path.endswith('.xlsx'):
    import openpyxl
    for row in openpyxl.load_workbook(path).active.iter_rows():
        for c in row:
            assert c.value is None or c.data_type == 's', (c.coordinate, c.data_type)
        out.write('\t'.join('' if c.value is None else str(c.value) for c in row) + '\n')
elif path.endswith('.vcf'):
    import vobject
    with open(path, encoding='utf-8', newline='') as f:
        for card in vobject.readComponents(f.read()):
            assert card.version.value == '3.0'
            tels = '|'.join(','.join(t.params.get('TYPE', [])) + '=' + t.value for t in card.contents.get('tel', []))
            title = card.title.value if hasattr(card, 'title') else ''
            org = ';'.join(card.org.value) if hasattr(card, 'org') else ''
            street = card.adr.value.street if hasattr(card, 'adr') else ''
            out.write('\t'.join([card.fn.value, card.n.value.family, org, title, tels, street]) + '\n')
else:
    with open(path, encoding='utf-8-sig', newline='') as f:
        if path.endswith('.csv'):
            rows = csv.reader(f)
        else:
            rows = [line.split(',') for line in f.read().split('\r\n')[:-1]]
        for row in rows:
            out.write('\t'.join(row) + '\n')
)";

std::vector<std::vector<std::string>> Read(const TempDir& dir, const std::string& file) {
  const std::string script = dir.File("reader.py");
  if (!std::filesystem::exists(script)) testing::WriteFile(script, kReader);
  FILE* pipe = popen((std::string(kPython) + " '" + script + "' '" + file + "' 2>&1").c_str(), "r");
  std::string printed;
  char buffer[4096];
  std::size_t n;
  while (pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) printed.append(buffer, n);
  EXPECT_EQ(pipe != nullptr ? pclose(pipe) : -1, 0) << printed;
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      cells.push_back(line.substr(start, tab - start));
    cells.push_back(line.substr(start));
    rows.push_back(cells);
  }
  return rows;
}

std::string U(std::string_view gbkText) { return gbk::GbkToUtf8(gbkText); }

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

class ExportSampleData : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
    sample::Options options;
    options.companiesPerSearch = 300;
    directory = std::make_unique<sample::SampleDirectory>(options);
    ASSERT_TRUE(directory->Start());
    ASSERT_EQ(CreateStore(db), 1);
  }
  Outcome Cli(std::vector<std::string> args, int exitCode = 0) {
    const Outcome o = RunCli(std::move(args), dir.Path());
    EXPECT_EQ(o.exitCode, exitCode) << o.err;
    return o;
  }
  void Harvest(const std::string& keyword, const std::string& job) {
    Cli({"harvest", "--db", db, "--search-base", directory->BaseUrl(), "--company-host", directory->CompanyHost(),
         "--keyword", keyword, "--pacing", "none", "--job", job, "--quiet"});
  }
  std::vector<ContactRecord> Truth(const std::string& keywordUtf8) const {
    return directory->ExpectedRecords({*gbk::Utf8ToGbk(keywordUtf8), "", ""});
  }

  TempDir dir;
  std::string db = dir.File("data.mdb");
  std::unique_ptr<sample::SampleDirectory> directory;
};

// A store another program wrote holds characters GBK lacks (outside the
// BMP, and a few inside it): every format keeps them. UTF-8 files hold the
// characters; a GBK file holds their GB18030 four-byte forms and is, byte for
// byte, the GBK it was wherever the text is GBK. A card file folds its long
// lines at 75 octets without splitting a character, and the export says how
// many records a card file left out and why.
TEST(ExportForeignStore, EveryFormatKeepsEveryCharacterTheStoreHolds) {
  if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
  TempDir dir;
  const std::string db = dir.File("data.mdb");
  ASSERT_EQ(CreateStore(db), 1);
  // 𠮷 and 𠀀 lie outside the BMP, 😀 too; ₩ is in the BMP but not in GBK.
  const std::string foreign = "𠮷野家𠀀😀₩有限公司";
  const std::string address = std::string("上海市浦东新区") + "😀𠮷" + std::string(30, 'x') + "路𠀀号";
  {
    testing::OtherConnection other(db);
    ASSERT_TRUE(other.Exec("INSERT INTO data (CAMPANY, PERSON, MOBILE, ADDR) VALUES ('" + foreign + "', '张𠀀', "
                           "'13912345678', '" + address + "'), ('杭州钢管厂', '李四', '13800000000', '杭州'),"
                           " ('无电话公司', '王五', '', '南京')"));
  }
  struct Case {
    const char* file;
    std::vector<const char*> extra;
  };
  for (const Case& c : {Case{"u.csv", {"--encoding", "utf-8-bom"}}, Case{"w.xlsx", {}}, Case{"c.vcf", {}}}) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args = {"export", "--db", db, "--out", dir.File(c.file)};
    for (const char* e : c.extra) args.emplace_back(e);
    const Outcome o = RunCli(args, dir.Path());
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const auto rows = Read(dir, dir.File(c.file));
    std::string all;
    for (const auto& row : rows)
      for (const std::string& cell : row) all += cell + "\t";
    EXPECT_NE(all.find(foreign), std::string::npos) << all;
    EXPECT_NE(all.find(address), std::string::npos) << all;
    EXPECT_NE(all.find("张𠀀"), std::string::npos) << all;
    EXPECT_EQ(all.find('?'), std::string::npos) << all;
    const bool cards = std::string(c.file).ends_with(".vcf");
    EXPECT_EQ(o.err.find("有 1 条记录没有手机号码或电话") != std::string::npos, cards) << o.err;
    if (cards) {
      // Folded: no line over 75 octets, a character never cut, unfolded whole.
      const std::string text = testing::ReadFile(dir.File(c.file));
      std::size_t start = 0, longest = 0;
      for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        longest = std::max(longest, end - start);
      EXPECT_LE(longest, 75u);
      EXPECT_GT(text.find("\r\n "), 0u) << "no line was long enough to fold";
    }
  }
  // GBK (the default): the GBK rows byte for byte, the others GB18030.
  const Outcome o = RunCli({"export", "--db", db, "--out", dir.File("g.csv")}, dir.Path());
  ASSERT_EQ(o.exitCode, 0) << o.err;
  const std::string bytes = testing::ReadFile(dir.File("g.csv"));
  EXPECT_NE(bytes.find(*gbk::Utf8ToGbk("杭州钢管厂,13800000000,,李四,")), std::string::npos);
  const std::string script = dir.File("gb18030.py");
  testing::WriteFile(script, "import sys\nsys.stdout.write(open(sys.argv[1], 'rb').read().decode('gb18030'))\n");
  const std::string decoded = testing::RunProgram(std::string(kPython) + " '" + script + "' '" + dir.File("g.csv") + "'");
  EXPECT_NE(decoded.find(foreign), std::string::npos) << decoded;
  EXPECT_NE(decoded.find(address), std::string::npos) << decoded;
}

TEST_F(ExportSampleData, EveryFormatReadsBackWithTelephoneCleanMobilesAndNoSexWithoutPerson) {
  Harvest("手机", "phones");
  std::vector<ContactRecord> truth = Truth("手机");
  ASSERT_EQ(truth.size(), 300u);
  // The directory writes nothing a spreadsheet would compute; one row such
  // as a page once gave ("-经理") is stored after the harvest.
  ContactRecord computedJob = truth.front();
  computedJob.job = *gbk::Utf8ToGbk("-经理");
  computedJob.person = *gbk::Utf8ToGbk("=王伟");
  {
    std::string message;
    auto records = SqliteRecordInserter::Open(db, &message);
    ASSERT_NE(records, nullptr) << message;
    ASSERT_TRUE(records->Insert(computedJob).stored);
  }
  truth.push_back(computedJob);

  // What the sample data holds, so that each rule below is exercised.
  int withTel = 0, landlineAsMobile = 0, withoutPerson = 0, computed = 0, cards = 0;
  for (const ContactRecord& r : truth) {
    withTel += !Trimmed(r.tel).empty();
    const std::string mobile = Trimmed(r.mobile);
    landlineAsMobile += !mobile.empty() && !IsValidMainlandMobile(mobile) && !E164Phone(mobile).empty();
    withoutPerson += Trimmed(r.person).empty();
    for (const std::string* field : {&r.company, &r.mobile, &r.tel, &r.person, &r.job, &r.fax, &r.capital,
                                     &r.regTime, &r.address})
      computed += LooksLikeFormula(*field);
    cards += !Trimmed(r.mobile).empty() || !Trimmed(r.tel).empty();
  }
  EXPECT_GT(withTel, 150);
  EXPECT_GT(landlineAsMobile, 10);
  EXPECT_GT(withoutPerson, 5);
  EXPECT_EQ(computed, 2);

  const std::regex mainlandMobile(R"(\+861[3-9]\d{9})");
  for (const std::string file : {"all.csv", "all.txt", "all.xlsx"}) {
    SCOPED_TRACE(file);
    Cli({"export", "--db", db, "--out", dir.File(file), "--phones", "e164", "--encoding", "utf-8-bom"});
    const bool workbook = file.ends_with(".xlsx");
    const std::vector<std::vector<std::string>> rows = Read(dir, dir.File(file));
    ASSERT_EQ(rows.size(), truth.size() + 1);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"公司", "手机号码", "电话", "姓名", "性别", "职位", "传真",
                                                 "注册资金", "注册时间", "地址", "手机(标准)", "电话(标准)",
                                                 "传真(标准)"}));
    for (std::size_t i = 0; i < truth.size(); ++i) {
      const ContactRecord& r = truth[i];
      std::vector<std::string> row = rows[i + 1];
      row.resize(13);  // a workbook row ends at its last cell
      SCOPED_TRACE(U(r.company));
      // Workbook text as harvested; CSV and text guarded where a
      // spreadsheet would compute.
      const auto cell = [&](const std::string& gbkText) { return U(workbook ? gbkText : FormulaSafe(gbkText)); };
      const std::string sex = Trimmed(r.person).empty() ? "" : r.sex == 1 ? "男" : "女";
      const StandardPhones standard = StandardizePhones(r);
      EXPECT_EQ(row, (std::vector<std::string>{cell(r.company), cell(r.mobile), cell(r.tel), cell(r.person), sex,
                                               cell(r.job), cell(r.fax), cell(r.capital), cell(r.regTime),
                                               cell(r.address), standard.mobile, standard.tel, standard.fax}));
      // The standard mobile column holds mainland mobiles only; a landline
      // written as the mobile is in the telephone's standard column.
      if (!row[10].empty()) { EXPECT_TRUE(std::regex_match(row[10], mainlandMobile)) << row[10]; }
      const std::string mobile = Trimmed(r.mobile);
      if (!mobile.empty() && !IsValidMainlandMobile(mobile) && !E164Phone(mobile).empty() && Trimmed(r.tel).empty()) {
        EXPECT_EQ(row[11], E164Phone(mobile));
      }
      // Every mainland telephone of the sample reads as a standard number.
      if (Trimmed(r.tel).starts_with("0")) { EXPECT_FALSE(row[11].empty()) << U(r.tel); }
    }
  }

  Cli({"export", "--db", db, "--out", dir.File("all.vcf")});
  const std::vector<std::vector<std::string>> read = Read(dir, dir.File("all.vcf"));
  // The cards' texts are as harvested: nothing computes them.
  ASSERT_EQ(read.size(), static_cast<std::size_t>(cards));
  std::size_t at = 0;
  for (const ContactRecord& r : truth) {
    if (Trimmed(r.mobile).empty() && Trimmed(r.tel).empty()) continue;
    const std::vector<std::string>& card = read[at++];
    ASSERT_EQ(card.size(), 6u);
    SCOPED_TRACE(U(r.company));
    const std::string person = U(Trimmed(r.person)), company = U(Trimmed(r.company));
    EXPECT_EQ(card[0], person.empty() ? company : person);
    EXPECT_EQ(card[1], person);
    EXPECT_EQ(card[2], company);
    EXPECT_EQ(card[3], U(Trimmed(r.job)));
    EXPECT_EQ(card[5], U(Trimmed(r.address)));
    const StandardPhones standard = StandardizePhones(r);
    std::map<std::string, std::string> byKind;  // the first number of each kind
    std::istringstream tels(card[4]);
    for (std::string tel; std::getline(tels, tel, '|');) {
      const std::string kind = tel.substr(0, tel.find('=')), number = tel.substr(tel.find('=') + 1);
      if (kind == "CELL" && !E164Phone(number).empty()) {
        EXPECT_TRUE(std::regex_match(number, mainlandMobile)) << "a landline as a mobile: " << number;
      }
      byKind.emplace(kind, number);
    }
    if (!standard.mobile.empty()) { EXPECT_EQ(byKind["CELL"], standard.mobile); }
    if (!standard.tel.empty()) { EXPECT_EQ(byKind["WORK,VOICE"], standard.tel); }
    if (!standard.fax.empty()) { EXPECT_EQ(byKind["WORK,FAX"], standard.fax); }
    EXPECT_FALSE(byKind.empty());
  }
}

TEST_F(ExportSampleData, SplitRowsWritesNumberedFilesOfAtMostNRecords) {
  Harvest("手机", "phones");
  const std::vector<ContactRecord> truth = Truth("手机");
  const Outcome o = Cli({"export", "--db", db, "--out", dir.File("up.xlsx"), "--split-rows", "120"});
  EXPECT_NE(o.out.find("已导出 300 条记录到 3 个文件"), std::string::npos) << o.out;
  EXPECT_FALSE(std::filesystem::exists(dir.File("up.xlsx")));
  std::vector<std::string> companies;
  for (const auto& [file, rows] : {std::pair{"up-001.xlsx", 120}, {"up-002.xlsx", 120}, {"up-003.xlsx", 60}}) {
    const std::vector<std::vector<std::string>> read = Read(dir, dir.File(file));
    ASSERT_EQ(read.size(), static_cast<std::size_t>(rows + 1)) << file;
    EXPECT_EQ(read[0].at(0), "公司") << file;
    for (std::size_t i = 1; i < read.size(); ++i) companies.push_back(read[i].at(0));
  }
  std::vector<std::string> expected;
  for (const ContactRecord& r : truth) expected.push_back(U(r.company));
  EXPECT_EQ(companies, expected) << "every record once, in stored order";
  EXPECT_FALSE(std::filesystem::exists(dir.File("up-004.xlsx")));

  // A part that cannot be written leaves every part out.
  std::filesystem::create_directory(dir.File("cut-002.csv"));
  Cli({"export", "--db", db, "--out", dir.File("cut.csv"), "--split-rows", "200"}, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.File("cut-001.csv")));
}

// The companies (first column) of an export, in order.
std::vector<std::string> Companies(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < rows.size(); ++i) out.push_back(rows[i].at(0));
  return out;
}
std::vector<std::string> Companies(const std::vector<StoredRow>& rows, std::size_t from) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < rows.size(); ++i) out.push_back(rows[i].company);
  return out;
}

TEST_F(ExportSampleData, OnlyNewHoldsExactlyWhatWasHarvestedSinceTheLastExportWithTheSameFilters) {
  Harvest("手机", "first");
  const std::vector<StoredRow> first = ReadStore(db);
  ASSERT_EQ(first.size(), 300u);
  Outcome o = Cli({"export", "--db", db, "--out", dir.File("new1.csv"), "--new", "--encoding", "utf-8-bom"});
  EXPECT_NE(o.out.find("已导出 300 条记录"), std::string::npos) << o.out;
  EXPECT_EQ(Companies(Read(dir, dir.File("new1.csv"))), Companies(first, 0));

  Harvest("机床", "second");
  const std::vector<StoredRow> both = ReadStore(db);
  ASSERT_GT(both.size(), first.size());
  EXPECT_EQ(std::vector<StoredRow>(both.begin(), both.begin() + 300), first);
  o = Cli({"export", "--db", db, "--out", dir.File("new2.csv"), "--new", "--encoding", "utf-8-bom"});
  EXPECT_NE(o.out.find("已导出 " + std::to_string(both.size() - 300) + " 条记录"), std::string::npos) << o.out;
  EXPECT_EQ(Companies(Read(dir, dir.File("new2.csv"))), Companies(both, 300));

  // Nothing new since; other filters have an export history of their own,
  // and an export without --new is remembered too.
  o = Cli({"export", "--db", db, "--out", dir.File("new3.csv"), "--new"});
  EXPECT_NE(o.out.find("已导出 0 条记录"), std::string::npos) << o.out;
  Cli({"export", "--db", db, "--out", dir.File("job.csv"), "--job", "second"});
  o = Cli({"export", "--db", db, "--out", dir.File("job_new.csv"), "--job", "second", "--new"});
  EXPECT_NE(o.out.find("已导出 0 条记录"), std::string::npos) << o.out;
  o = Cli({"export", "--db", db, "--out", dir.File("first_new.csv"), "--job", "first", "--new"});
  EXPECT_NE(o.out.find("已导出 300 条记录"), std::string::npos) << o.out;
  EXPECT_EQ(ReadStore(db), both) << "the records themselves are untouched";

  // A store that cannot be written: the export is made and said to be
  // unremembered; --new says it failed.
  if (geteuid() != 0) return;  // the user without rights needs root to become
  std::filesystem::permissions(db, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                       std::filesystem::perms::others_read);
  ChildSetup nobody;
  nobody.uid = 65534;
  std::filesystem::permissions(dir.Path(), std::filesystem::perms::all);
  const Outcome plain = RunCli({"export", "--db", db, "--out", dir.File("ro.csv")}, dir.Path(), nobody);
  const Outcome onlyNew = RunCli({"export", "--db", db, "--out", dir.File("ro_new.csv"), "--new"}, dir.Path(), nobody);
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_NE(plain.err.find("--new"), std::string::npos) << plain.err;
  EXPECT_EQ(onlyNew.exitCode, 1) << onlyNew.err;
}

}  // namespace
}  // namespace nalvex::clitest
