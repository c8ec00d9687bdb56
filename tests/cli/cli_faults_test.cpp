// nalvex-cli against hostile conditions: a store that refuses records (values
// wider than its columns, a full file system, moved away mid-run), a store
// that cannot be written at all, an export onto a full disk, an export
// naming the store, an endless result page, an unreachable directory, a
// formula in the directory's data and a server that drips.
//
// Every stored record must be in the export and no other; a refusal is
// counted, said and ends in exit 1.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "core/gbk.h"
#include "store/ado_database.h"
#include "store/record_insert.h"
#include "tools/sample_directory.h"

namespace nalvex::clitest {
namespace {

namespace fs = std::filesystem;
using namespace gbk_literals;
using namespace std::chrono_literals;

void Replace(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
}

// A tiny directory in front of the sample directory: it answers every
// result and contact page from SampleDirectory::Answer with some texts
// replaced (company names made too wide for the store, or a formula), and
// with the sample directory's host in contact links replaced by its own.
class RewritingDirectory {
 public:
  RewritingDirectory(const sample::SampleDirectory& directory,
                     std::vector<std::pair<std::string, std::string>> edits)
      : edits_(std::move(edits)) {
    edits_.emplace_back(directory.CompanyHost(), "");  // filled once the port is known
    auto answer = [this, &directory](const httplib::Request& req, httplib::Response& res) {
      sample::Page page = directory.Answer(req.target);
      for (const auto& [from, to] : edits_) Replace(page.body, from, to);
      res.status = page.status;
      res.set_content(page.body, page.contentType.empty() ? "text/html" : page.contentType.c_str());
    };
    // The harvester asks by GET or POST.
    server_.Get(".*", answer);
    server_.Post(".*", answer);
    port_ = server_.bind_to_any_port("127.0.0.1");
    edits_.back().second = Host();
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~RewritingDirectory() {
    server_.stop();
    thread_.join();
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string BaseUrl() const { return "http://" + Host(); }
  // The records as this directory shows them.
  std::vector<ContactRecord> Rewrite(std::vector<ContactRecord> records) const {
    for (ContactRecord& r : records)
      for (std::size_t i = 0; i + 1 < edits_.size(); ++i)
        Replace(r.company, edits_[i].first, edits_[i].second);
    return records;
  }

 private:
  std::vector<std::pair<std::string, std::string>> edits_;
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
};

// Members are public: the table's cases change the fixture.
class CliFaults : public ::testing::Test {
 public:
  void StartDirectory(int companies, sample::Faults faults = {}) {
    sample::Options options;
    options.companiesPerSearch = companies;
    options.faults = faults;
    directory = std::make_unique<sample::SampleDirectory>(options);
    ASSERT_TRUE(directory->Start());
    base = directory->BaseUrl();
    host = directory->CompanyHost();
    ASSERT_EQ(CreateStore(db), 1);
  }
  std::vector<std::string> Harvest(std::vector<std::string> args) const {
    std::vector<std::string> all = {"harvest", "--db",      db,     "--search-base", base,  "--company-host",
                                    host,      "--keyword", "手机", "--pacing",      "none"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  std::vector<ContactRecord> Truth() const {
    return directory->ExpectedRecords({std::string("手机"_gbk), "", ""});
  }
  // Companies whose name the first result page shows as it is (not cut by a
  // highlight), so that a rewrite of the name reaches the record.
  std::vector<std::string> PlainNames(std::size_t count) const {
    std::string url = directory->SearchUrl({std::string("手机"_gbk), "", ""}, 1);
    url.erase(0, directory->BaseUrl().size());
    const std::string page = directory->Answer(url).body;
    std::vector<std::string> names;
    for (const ContactRecord& r : Truth()) {
      if (names.size() == count) break;
      if (r.company.size() > 8 && page.find(r.company) != std::string::npos) names.push_back(r.company);
    }
    return names;
  }

  TempDir dir;
  std::string db = dir.File("data.mdb");
  std::string out = dir.File("list.txt");
  std::string base, host;
  std::unique_ptr<sample::SampleDirectory> directory;
  std::unique_ptr<RewritingDirectory> rewriting;
};

// ---- Records the store refuses: counted, said, not exported, exit 1 ----

struct RefusalCase {
  const char* name;
  int companies;
  int delayMs;
  // Before the run: changes the fixture (store, directory) and gives the
  // child's set-up; fills truth with the records the directory shows.
  std::function<ChildSetup(CliFaults&, std::vector<ContactRecord>& truth)> before;
  // While the child runs; returns where the store is afterwards (empty: in place).
  std::function<std::string(CliFaults&)> during;
  const char* reasonPart;  // in the printed reason
  // The store fails every step from some point on: the harvest stops there
  // (the job can be continued), so records never fetched are neither
  // stored nor refused.
  bool stops;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class CliStoreRefusals : public CliFaults, public ::testing::WithParamInterface<RefusalCase> {};

const RefusalCase kRefusals[] = {
    {"values_wider_than_the_schema", 40, 0,
     [](CliFaults& f, std::vector<ContactRecord>& truth) {
       // Three company names of 300 characters: the column holds 255.
       std::vector<std::pair<std::string, std::string>> edits;
       std::string wide;
       for (int i = 0; i < 300; ++i) wide += std::string("长"_gbk);
       for (const std::string& name : f.PlainNames(3)) edits.emplace_back(name, wide);
       EXPECT_EQ(edits.size(), 3u);
       f.rewriting = std::make_unique<RewritingDirectory>(*f.directory, edits);
       f.base = f.rewriting->BaseUrl();
       f.host = f.rewriting->Host();
       truth = f.rewriting->Rewrite(f.Truth());
       return ChildSetup{};
     },
     nullptr, "CHECK constraint failed", false},
    {"store_on_a_full_file_system", 300, 0,
     [](CliFaults& f, std::vector<ContactRecord>& truth) {
       truth = f.Truth();
       // Room for the store as made and some 30 rows' worth of its log.
       ChildSetup setup;
       setup.fileSizeLimit = static_cast<long long>(fs::file_size(f.db)) + 128 * 1024;
       return setup;
     },
     nullptr, "", true},
    {"store_moved_away_mid_run", 120, 5,
     [](CliFaults& f, std::vector<ContactRecord>& truth) {
       truth = f.Truth();
       return ChildSetup{};
     },
     [](CliFaults& f) {
       const auto until = std::chrono::steady_clock::now() + 60s;
       while (CountStoreRows(f.db) < 5 && std::chrono::steady_clock::now() < until)
         std::this_thread::sleep_for(5ms);
       const std::string moved = f.dir.File("moved.mdb");
       fs::rename(f.db, moved);
       return moved;
     },
     "已被移走或替换", true},
};

TEST_P(CliStoreRefusals, RefusedRecordsAreCountedSaidAndNotExported) {
  const RefusalCase& c = GetParam();
  sample::Faults faults;
  faults.delayMs = c.delayMs;
  StartDirectory(c.companies, faults);
  std::vector<ContactRecord> truth;
  const ChildSetup setup = c.before(*this, truth);

  // An export of an earlier run: replaced by the stored records, or kept
  // as it was by a run that stored none (a store failing at its first write).
  const std::string previous = "the previous export\r\n";
  { std::ofstream(out, std::ios::binary) << previous; }
  CliProcess child(Harvest({"--out", out}), dir.Path(), setup);
  const std::string storeAfter = c.during ? c.during(*this) : db;
  const Outcome o = child.Wait();

  ASSERT_EQ(o.exitCode, 1) << o.err;
  const std::vector<StoredRow> rows = ReadStore(storeAfter);
  // The stored records, in crawl order, as the directory showed them.
  std::vector<ContactRecord> stored;
  std::multiset<std::string> left;
  for (const StoredRow& r : rows) left.insert(r.company + '\n' + r.tel + '\n' + r.person);
  for (const ContactRecord& r : truth) {
    const StoredRow row = RowOf(r);
    const auto it = left.find(row.company + '\n' + row.tel + '\n' + row.person);
    if (it == left.end()) continue;
    left.erase(it);
    stored.push_back(r);
  }
  ASSERT_EQ(Rows(stored), rows) << "the store holds only rows of the directory";
  ASSERT_LT(stored.size(), truth.size()) << "some records were refused";
  if (stored.empty()) {
    EXPECT_EQ(ReadFile(out), previous) << "a run that stored nothing keeps the previous export";
    EXPECT_NE(o.err.find("没有导出（" + out + " 保持原样）"), std::string::npos) << o.err;
  } else {
    EXPECT_EQ(ReadFile(out), ExpectedExport(stored, false)) << "the export holds exactly the stored records";
  }
  std::size_t refused = truth.size() - stored.size();
  if (c.stops) {
    // As many refused as the summary says, at most those not stored.
    const std::string said = "，被拒 ";
    const std::size_t at = o.err.find("存入 " + std::to_string(stored.size()) + said);
    ASSERT_NE(at, std::string::npos) << o.err;
    refused = std::stoul(o.err.substr(o.err.find(said, at) + said.size()));
    EXPECT_LE(refused, truth.size() - stored.size());
    EXPECT_NE(o.err.find("数据库出错，搜索停止"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("可继续"), std::string::npos) << o.err;
  }
  EXPECT_NE(o.err.find("存入 " + std::to_string(stored.size()) + "，被拒 " + std::to_string(refused)),
            std::string::npos)
      << o.err;
  if (refused > 0) {
    EXPECT_NE(o.err.find("拒收了"), std::string::npos) << o.err;
  }
  EXPECT_NE(o.err.find(c.reasonPart), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(Table, CliStoreRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A store that cannot be written: refused before the search ----

TEST_F(CliFaults, AReadOnlyStoreIsRefusedBeforeTheSearchStarts) {
  StartDirectory(40);
  // Root writes whatever the mode says: run the harvester as nobody then.
  ChildSetup setup;
  if (geteuid() == 0) {
    setup.uid = 65534;
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    // As nobody, from a copy of the program in a folder nobody can reach
    // (the build folder may be one it cannot enter, under /root).
    if (!ReachableByAnyone(dir.Path()) || !ReachableByAnyone(fs::path(CliCopyForAnyUser()).parent_path()))
      GTEST_SKIP() << "the temporary folder cannot be reached by another user (TMPDIR under /root?)";
  }
  fs::permissions(db, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string errFolder = dir.File("logs");
  fs::create_directory(errFolder);
  fs::permissions(errFolder, fs::perms::all);

  const Outcome o = RunCli(Harvest({}), errFolder, setup);

  EXPECT_EQ(o.exitCode, 1) << o.err;
  EXPECT_NE(o.err.find("不可写"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find(db), std::string::npos) << o.err;
  EXPECT_EQ(directory->GetCounters().resultPages, 0u) << "the search never started";
  EXPECT_EQ(CountStoreRows(db), 0);
}

// ---- The export: whole or not at all, never over the store ----

// A small tmpfs filled up: the export cannot be written whole. Needs the
// right to mount (root here); elsewhere it is skipped.
TEST_F(CliFaults, AnExportOntoAFullDiskFailsAndLeavesTheOldFile) {
  StartDirectory(300);
  const std::string disk = dir.File("disk");
  fs::create_directory(disk);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  const std::string target = disk + "/list.txt";
  std::ofstream(target) << "the previous export\r\n";
  {
    // Fill the rest, leaving a few kilobytes: less than 300 records take.
    std::ofstream filler(disk + "/filler", std::ios::binary);
    filler << std::string(48 * 1024, 'x');
  }

  const Outcome o = RunCli(Harvest({"--out", target}), dir.Path());

  EXPECT_EQ(o.exitCode, 1) << o.err;
  EXPECT_EQ(ReadFile(target), "the previous export\r\n");
  EXPECT_NE(o.err.find(target), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("No space left on device"), std::string::npos) << o.err;
  EXPECT_EQ(CountStoreRows(db), 300) << "the records are in the store";
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(disk)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"filler", "list.txt"})) << "no temporary file is left";
}

struct OverStoreCase {
  const char* name;
  const char* db;   // relative to the folder the harvester runs in
  const char* out;  // likewise
};

void PrintTo(const OverStoreCase& c, std::ostream* os) { *os << c.name; }

class CliOutNamingTheStore : public CliFaults, public ::testing::WithParamInterface<OverStoreCase> {};

TEST_P(CliOutNamingTheStore, IsRefusedAndTheStoreKept) {
  const OverStoreCase& c = GetParam();
  StartDirectory(10);
  db = dir.File(c.db);
  ASSERT_EQ(CreateStore(db), 1);
  {
    auto records = SqliteRecordInserter::Open(db);
    ASSERT_TRUE(records);
    ContactRecord r;
    r.company = "earlier";
    ASSERT_TRUE(records->Insert(r).stored);
  }
  ChildSetup setup;
  setup.cwd = dir.Path().string();
  std::string outArg = c.out;
  Replace(outArg, "{folder}", dir.Path().filename().string());
  const Outcome o = RunCli({"harvest", "--db", c.db, "--out", outArg, "--search-base", base, "--company-host",
                            host, "--keyword", "手机", "--pacing", "none"},
                           dir.Path(), setup);

  EXPECT_EQ(o.exitCode, 2) << o.err;
  EXPECT_NE(o.err.find(outArg), std::string::npos) << o.err;
  const std::vector<StoredRow> rows = ReadStore(db);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].company, "earlier");
  EXPECT_EQ(directory->GetCounters().resultPages, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, CliOutNamingTheStore,
                         ::testing::Values(OverStoreCase{"dot_slash", "s.txt", "./s.txt"},
                                           OverStoreCase{"plain_against_dot_slash", "./s.txt", "s.txt"},
                                           OverStoreCase{"through_dot_dot", "s.csv",
                                                         "../"
                                                         "{folder}/s.csv"},
                                           OverStoreCase{"its_wal", "s.txt", "s.txt-wal"},
                                           OverStoreCase{"its_shm", "s.csv", "./s.csv-shm"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Pages that never end, directories that cannot be read ----

TEST_F(CliFaults, AnEndlessResultPageFailsThatFetchWithBoundedMemory) {
  StartDirectory(10);
  // Every result page URL lands on /fault/endless (the rest is its query).
  base = directory->BaseUrl() + "/fault/endless?rest=";
  const Outcome o = RunCli(Harvest({"--out", out}), dir.Path());

  EXPECT_EQ(o.exitCode, 3) << "not one result page could be read\n" << o.err;
  EXPECT_NE(o.err.find("没有读到任何结果页"), std::string::npos) << o.err;
  // Said as what it is, not as a directory out of reach.
  EXPECT_NE(o.err.find("结果页过大"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("名录无法访问"), std::string::npos) << o.err;
  // Two fetches of at most 64 MiB each, never held at once, each held in
  // place (no copy as it grows); sanitizers add their own share. The
  // figure without them is the harvest benchmark's (BM_EndlessPagePeak).
  EXPECT_LT(o.maxRssKiB, 320L * 1024) << "peak resident memory in KiB";
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(CliFaults, AnUnreachableDirectoryExitsThree) {
  StartDirectory(10);
  std::ofstream(out) << "an earlier export\r\n";
  base = "http://127.0.0.1:1";  // a closed port
  host = "127.0.0.1:1";
  const Outcome o = RunCli(Harvest({"--out", out}), dir.Path());

  EXPECT_EQ(o.exitCode, 3) << o.err;
  EXPECT_NE(o.err.find("没有读到任何结果页"), std::string::npos) << o.err;
  EXPECT_EQ(ReadFile(out), "an earlier export\r\n") << "no export over the earlier one";
  // The job that never started is said gone, and only that.
  EXPECT_NE(o.err.find("已删除"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("可继续"), std::string::npos) << o.err;
}

TEST_F(CliFaults, ASearchThatWasReadAndFoundNothingExitsZero) {
  StartDirectory(0);
  const Outcome o = RunCli(Harvest({"--out", out}), dir.Path());

  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_NE(o.err.find("这次搜索没有结果"), std::string::npos) << o.err;
  EXPECT_EQ(ReadFile(out), ExpectedExport({}, false));
}

// A directory whose pages carry none of the markers the program reads (its
// layout redesigned) is no search without results: said, exit 3, and an
// earlier export stays. Its own "no results" page, in the new layout too,
// still reads as a search that found nothing.
TEST_F(CliFaults, ARedesignedDirectoryIsSaidAndExitsThreeWhereItsNoResultsPageExitsZero) {
  struct Case {
    const char* name;
    double noResultShare;
    int exitCode;
    const char* said;
    const char* notSaid;
  };
  for (const Case& c : {Case{"redesigned", 0, 3, "名录页面无法识别（页面格式可能已变化）", "这次搜索没有结果"},
                        Case{"redesigned, nothing found", 1, 0, "这次搜索没有结果", "无法识别"}}) {
    SCOPED_TRACE(c.name);
    sample::Options options;
    options.companiesPerSearch = 40;
    options.faults.missingMarkers = true;
    options.genuine.noResultShare = c.noResultShare;
    directory = std::make_unique<sample::SampleDirectory>(options);
    ASSERT_TRUE(directory->Start());
    base = directory->BaseUrl();
    host = directory->CompanyHost();
    fs::remove(db);
    ASSERT_EQ(CreateStore(db), 1);
    std::ofstream(out) << "an earlier export\r\n";
    const Outcome o = RunCli(Harvest({"--out", out}), dir.Path());

    EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
    EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find(c.notSaid), std::string::npos) << o.err;
    if (c.exitCode != 0) {
      EXPECT_EQ(ReadFile(out), "an earlier export\r\n") << "no export over the earlier one";
    } else {
      EXPECT_EQ(ReadFile(out), ExpectedExport({}, false));
    }
    EXPECT_EQ(CountStoreRows(db), 0);
  }
}

// ---- The directory's content is written by outsiders ----

TEST_F(CliFaults, AFormulaInTheDirectoryIsExportedWithAnApostrophe) {
  StartDirectory(40);
  const std::vector<std::string> names = PlainNames(1);
  ASSERT_EQ(names.size(), 1u);
  const std::string formula = "=cmd|'/Ccalc'!A1";
  rewriting = std::make_unique<RewritingDirectory>(
      *directory, std::vector<std::pair<std::string, std::string>>{{names[0], formula}});
  base = rewriting->BaseUrl();
  host = rewriting->Host();

  const Outcome o = RunCli(Harvest({"--out", out}), dir.Path());

  ASSERT_EQ(o.exitCode, 0) << o.err;
  const std::string text = ReadFile(out);
  EXPECT_NE(text.find("\r\n'" + formula + ","), std::string::npos) << "the cell starts with an apostrophe";
  EXPECT_EQ(text.find("\r\n" + formula), std::string::npos);
  EXPECT_EQ(ReadStore(db).size(), Truth().size());
}

// ---- Stop against a server that drips ----

// --max-seconds 2 against result pages sent at one byte per second: the
// harvest must end within 2 + 1 s (a generous margin here): the engine
// aborts the fetch in flight at Stop (PageSource::Abort) and looks at the
// stop flag before each fetch.
TEST_F(CliFaults, MaxSecondsEndsTheHarvestPromptlyAgainstADrippingServer) {
  sample::Faults faults;
  faults.dripBytesPerSecond = 1;
  StartDirectory(40, faults);
  const auto start = std::chrono::steady_clock::now();
  const Outcome o = RunCli(Harvest({"--max-seconds", "2"}), dir.Path());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  EXPECT_NE(o.exitCode, -1) << "still running after the test's time-out";
  EXPECT_LT(seconds, 2 + 1 + 2.0) << "2 s cap, 1 s to stop, 2 s margin for a loaded machine";
  std::printf("[ measure  ] --max-seconds 2 against 1 byte/s ended after %.2f s\n", seconds);
}

}  // namespace
}  // namespace nalvex::clitest
