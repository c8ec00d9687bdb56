// Storing harvested records in table data, and sharing the store with
// other programs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/gbk.h"
#include "store/ado_database.h"
#include "store/record_insert.h"
#include "store/store_readback.h"
#include "store_test_support.h"
#include "tests/support/posix_only.h"

namespace nalvex {
namespace {

using namespace gbk_literals;
using namespace std::chrono_literals;
using testing::OtherConnection;
using testing::TempDir;

// Tests writing contact records through SqliteRecordInserter, and sharing the store with other
// connections. The fixture creates a store and keeps one inserter open on it; tests insert through
// InsertContact, which turns the result into 1 or 0, and compare the rows read back with AsStored,
// which converts a record's GBK texts to the UTF-8 held in the store. Locks come from a second
// connection, which must hold the write lock before the insert begins. Tests of write permission
// run in a forked child that gives up root. The last tests cover CreateStore itself.
StoredRow AsStored(const ContactRecord& r) {
  using gbk::GbkToUtf8;
  return StoredRow{GbkToUtf8(r.company), GbkToUtf8(r.regTime), GbkToUtf8(r.capital),
                   GbkToUtf8(r.address), GbkToUtf8(r.person),  r.sex,
                   GbkToUtf8(r.job),     GbkToUtf8(r.tel),     GbkToUtf8(r.mobile),
                   GbkToUtf8(r.fax)};
}

// Fills every column, each text different from the others and sex different from its initial 1, so
// that a value landing in the wrong column shows when whole rows are compared.
ContactRecord FullRecord(std::string company) {
  ContactRecord r;
  r.company = std::move(company);
  r.address = std::string("江苏省南京市玄武区中山路1号"_gbk);
  r.person = std::string("王伟"_gbk);
  r.sex = 0;
  r.job = std::string("经理"_gbk);
  r.tel = "025-84001234";
  r.mobile = "13912345678";
  r.fax = "025-84001235";
  r.capital = std::string("100万"_gbk);
  r.regTime = "2003";
  return r;
}

class InsertContactTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateStore(store), 1);
    std::string message;
    records = SqliteRecordInserter::Open(store, &message);
    ASSERT_TRUE(records) << message;
  }
  // 1 when stored, 0 when refused (with a reason).
  int InsertContact(const ContactRecord& r) {
    const StoreResult result = records->Insert(r);
    // A reason is given exactly when the row was not stored. Checking it here covers every insert
    // that goes through this helper.
    EXPECT_EQ(result.reason.empty(), result.stored) << result.reason;
    return result.stored ? 1 : 0;
  }
  // A read that fails counts as no rows, so a test that expects rows fails on it instead of
  // throwing.
  std::vector<StoredRow> Rows() { return ReadStoredRows(store).value_or(std::vector<StoredRow>{}); }

  TempDir dir;
  std::string store = dir.File("data.mdb");
  std::unique_ptr<SqliteRecordInserter> records;
};

TEST_F(InsertContactTest, ValuesAreStoredAsTheyAre) {
  // Texts that would change a statement or a pattern if they were pasted into SQL: quotes, a
  // closing bracket followed by DELETE, brackets and wildcards. They have to come back as plain
  // data.
  const std::string companies[] = {
      std::string("南京市\"金陵\"电子有限公司"_gbk),
      std::string("O'Brien's (China) Trading, Ltd."_gbk),
      "x'); DELETE FROM data; --",
      std::string("公司 [分部] {总部} 100%_"_gbk),
      "\x95\x5C\xD5\xBE",  // GBK characters whose second byte is a backslash
  };
  std::vector<StoredRow> expected;
  for (const std::string& company : companies) {
    ContactRecord r = FullRecord(company);
    r.address = company + ", " + r.address;
    ASSERT_EQ(InsertContact(r), 1) << company;
    expected.push_back(AsStored(r));
    // The whole table is compared after each insert, so a lost earlier row is noticed as well as a
    // wrong new one.
    ASSERT_EQ(Rows(), expected) << "exactly one new row per insert";
  }
}

TEST_F(InsertContactTest, EmptyFieldsAndTheInitialSex) {
  ContactRecord r;
  r.company = std::string("空字段公司"_gbk);
  ASSERT_EQ(InsertContact(r), 1);
  StoredRow expected;
  expected.company = "空字段公司";
  // A fresh record carries sex 1, so a company without details is stored with 1 and not 0.
  expected.sex = 1;
  ASSERT_EQ(Rows(), std::vector<StoredRow>{expected});
}

TEST_F(InsertContactTest, InvalidGbkIsStoredWithReplacementCharacters) {
  ContactRecord r = FullRecord(std::string("坏字节"_gbk) + "\xFF" + "x\x81");
  ASSERT_EQ(InsertContact(r), 1);
  ASSERT_EQ(Rows().size(), 1u);
  // 0xFF starts no GBK character and the final 0x81 is a lead byte with nothing after it. Each
  // becomes one U+FFFD, the bytes EF BF BD, while the x between them survives.
  EXPECT_EQ(Rows()[0].company, "坏字节\xEF\xBF\xBDx\xEF\xBF\xBD");
}

TEST_F(InsertContactTest, TheSameCompanyTwiceGivesTwoRows) {
  const ContactRecord r = FullRecord(std::string("重复公司"_gbk));
  ASSERT_EQ(InsertContact(r), 1);
  ASSERT_EQ(InsertContact(r), 1);
  // Nothing at this level makes a company unique. Storing a company once is a rule of the job
  // store, and there it holds within one job.
  EXPECT_EQ(Rows(), (std::vector<StoredRow>{AsStored(r), AsStored(r)}));
}

TEST_F(InsertContactTest, OverlongTextIsRejectedAndTheNextRecordStored) {
  // The pointer to member lets one loop overfill a single field at a time in a record that is
  // otherwise valid, so a refusal can only come from that column.
  struct Column {
    const char* name;
    std::string ContactRecord::*field;
    std::size_t width;
  };
  const Column columns[] = {
      {"CAMPANY", &ContactRecord::company, 255}, {"REGTIME", &ContactRecord::regTime, 50},
      {"CAP", &ContactRecord::capital, 50},      {"ADDR", &ContactRecord::address, 255},
      {"PERSON", &ContactRecord::person, 50},    {"JOB", &ContactRecord::job, 50},
      {"TEL", &ContactRecord::tel, 100},         {"MOBILE", &ContactRecord::mobile, 100},
      {"FAX", &ContactRecord::fax, 100},
  };
  const std::string wide = std::string("长"_gbk);  // two GBK bytes, three in the store
  std::size_t stored = 0;
  for (const Column& c : columns) {
    SCOPED_TRACE(c.name);
    ContactRecord r = FullRecord(std::string("公司"_gbk));

    std::string full;
    // Widths count characters, not bytes. For CAMPANY the text is 255 characters, which is 510
    // bytes in GBK and 765 in UTF-8, and it must still fit.
    for (std::size_t i = 0; i < c.width; ++i) full += wide;
    r.*c.field = full;
    EXPECT_EQ(InsertContact(r), 1) << "a text of exactly the width fits";
    stored += 1;

    // One character too many, after two-byte characters and in plain ASCII. In the third text, for
    // a width of 50, a NUL comes second and 150 letters follow; a length that stopped at the NUL
    // would be 1 and let it through.
    const std::string values[] = {full + "x", std::string(c.width + 1, 'a'),
                                  // A NUL does not hide the length behind it.
                                  std::string("a") + '\0' + std::string(3 * c.width, 'b')};
    for (const std::string& v : values) {
      r.*c.field = v;
      EXPECT_EQ(InsertContact(r), 0);
    }
    EXPECT_EQ(InsertContact(FullRecord(std::string("下一家"_gbk))), 1);
    stored += 1;
  }
  // Two rows per column, the exact fit and the good record after the refusals, so nine columns
  // give 18.
  EXPECT_EQ(Rows().size(), stored);
}

class StoreSharingTest : public InsertContactTest {};

TEST_F(StoreSharingTest, AWriteLockOutlastingEveryRetryFailsOnlyThoseInserts) {
  // Small limits keep the test short: two tries of 100 ms each with a pause of 10 ms between them.
  records->Store().Database().SetBusyTimeout(100ms);
  records->SetBusyRetry({2, 10ms});
  OtherConnection other(store);
  // BEGIN IMMEDIATE takes the write lock at once. A plain BEGIN would take no lock before its
  // first statement, and the inserts would pass.
  ASSERT_TRUE(other.Exec("BEGIN IMMEDIATE"));
  EXPECT_EQ(InsertContact(FullRecord("locked")), 0);
  EXPECT_EQ(InsertContact(FullRecord("still locked")), 0);
  ASSERT_TRUE(other.Exec("COMMIT"));
  EXPECT_EQ(InsertContact(FullRecord("released")), 1);
  // Refused records are not held back and written later: once the lock is gone only the new one is
  // there.
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].company, "released");
}

// Another program holds the write lock (a second connection) for a while:
// a lock shorter than the retries costs nothing, a longer one refuses the
// record after a bounded wait.
struct LockCase {
  const char* name;
  std::chrono::milliseconds held;
  bool stored;
};

// GoogleTest prints the parameter through this; without it a failure would show the raw bytes of
// the struct.
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class StoreBusyRetry : public InsertContactTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(StoreBusyRetry, ALockIsWaitedForThroughTheRetriesOnly) {
  const LockCase& c = GetParam();
  // Four tries of 100 ms with pauses of 100, 200 and 400 ms: 1.1 s in all.
  records->Store().Database().SetBusyTimeout(100ms);
  records->SetBusyRetry({4, 100ms});
  // Set only once the lock is held, and the main thread waits for it. Without this the insert
  // could run before BEGIN IMMEDIATE and succeed without having met a lock.
  std::atomic<bool> locked{false};
  std::thread holder([&] {
    OtherConnection other(store);
    ASSERT_TRUE(other.Exec("BEGIN IMMEDIATE"));
    locked = true;
    std::this_thread::sleep_for(c.held);
    ASSERT_TRUE(other.Exec("COMMIT"));
  });
  while (!locked) std::this_thread::sleep_for(1ms);

  const auto start = std::chrono::steady_clock::now();
  const StoreResult result = records->Insert(FullRecord("while locked"));
  const auto waited = std::chrono::steady_clock::now() - start;
  // Joined after the wait has been measured, so the rest of the holder's sleep does not count as
  // time the insert took.
  holder.join();

  EXPECT_EQ(result.stored, c.stored) << result.reason;
  EXPECT_EQ(Rows().size(), c.stored ? 1u : 0u);
  // Four tries of 100 ms and pauses of 100, 200 and 400 ms make 1100 ms, the least that a full
  // round of retries can take.
  if (!c.stored) {
    EXPECT_NE(result.reason.find("locked"), std::string::npos) << result.reason;
    EXPECT_GE(waited, 1100ms) << "every try was made";
    EXPECT_LT(waited, c.held) << "the wait is bounded, not as long as the lock";
  }
}

// With 500 ms held, the first try ends at about 100 ms and the second at about 300; the third
// starts near 500, just as the lock goes, and stores the row. With 4000 ms all four tries are over
// after about 1.1 s.
INSTANTIATE_TEST_SUITE_P(Table, StoreBusyRetry,
                         ::testing::Values(LockCase{"longer_than_the_time_out_shorter_than_the_retries",
                                                    500ms, true},
                                           LockCase{"much_longer_than_the_retries", 4000ms, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether a store can be written is found before a search, without a row.
// Root writes whatever the modes say, so the unwritable cases run in a
// child process as nobody (uid 65534) when the test runs as root.
struct ProbeCase {
  const char* name;
  bool fileWritable, folderWritable;
  bool expected;
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class StoreWriteProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(StoreWriteProbe, CheckWritableTellsBeforeAnyRowIsWritten) {
  NALVEX_SKIP_WITHOUT_POSIX("fork, setuid and permission bits");
  const ProbeCase& c = GetParam();
  TempDir dir;
  const std::string folder = dir.File("folder");
  std::filesystem::create_directory(folder);
  const std::string store = folder + "/data.mdb";
  ASSERT_EQ(CreateStore(store), 1);
  namespace fs = std::filesystem;
  fs::permissions(dir.Path(), fs::perms::all);
  fs::permissions(store, c.fileWritable
                             ? fs::perms::all
                             : fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(folder, c.folderWritable
                              ? fs::perms::all
                              : fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    SqliteStore::Opened opened = SqliteStore::Open(store);
    if (!opened.store) _exit(4);
    std::string message;
    const bool writable = opened.store->CheckWritable(&message);
    // The message names the store.
    if (!writable && message.find(store) == std::string::npos) _exit(5);
    _exit(writable ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), c.expected ? 0 : 1);
  EXPECT_EQ(CountStoredRows(store), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, StoreWriteProbe,
                         ::testing::Values(ProbeCase{"writable", true, true, true},
                                           ProbeCase{"read_only_file", false, true, false},
                                           ProbeCase{"read_only_folder", true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreSharingTest, AStoreHeldByAnotherWriterStillCountsAsWritable) {
  // A lock held by someone else passes, missing rights do not. A busy store must therefore not be
  // reported as unwritable, even when the probe itself cannot get the lock.
  records->Store().Database().SetBusyTimeout(100ms);
  OtherConnection other(store);
  ASSERT_TRUE(other.Exec("BEGIN IMMEDIATE"));
  std::string message;
  EXPECT_TRUE(records->Store().CheckWritable(&message)) << message;
  ASSERT_TRUE(other.Exec("COMMIT"));
}

TEST_F(StoreSharingTest, AReaderDoesNotHoldUpInserts) {
  records->Store().Database().SetBusyTimeout(100ms);
  ASSERT_EQ(InsertContact(FullRecord("before")), 1);
  OtherConnection reader(store);
  ASSERT_TRUE(reader.Exec("BEGIN"));
  // In WAL mode the snapshot begins with the first read and not with BEGIN, which is why this
  // count has to come before the insert.
  ASSERT_EQ(reader.Text("SELECT count(*) FROM data"), "1");
  EXPECT_EQ(InsertContact(FullRecord("while reading")), 1);
  // The reader keeps its snapshot until it ends its transaction.
  EXPECT_EQ(reader.Text("SELECT count(*) FROM data"), "1");
  ASSERT_TRUE(reader.Exec("COMMIT"));
  EXPECT_EQ(reader.Text("SELECT count(*) FROM data"), "2");
}

TEST_F(StoreSharingTest, AStoreDeletedAndPutBackReceivesTheNextRows) {
  NALVEX_SKIP_WITHOUT_POSIX("removing a file while it is open");
  ASSERT_EQ(InsertContact(FullRecord("old store")), 1);

  // Deleted (its -wal and -shm left behind): nothing to write into.
  ASSERT_TRUE(std::filesystem::remove(store));
  EXPECT_EQ(InsertContact(FullRecord("no store")), 0);
  EXPECT_FALSE(std::filesystem::exists(store)) << "the store is never created by an insert";

  // A new store in its place takes the rows, and none of the old ones.
  ASSERT_EQ(CreateStore(store), 1);
  EXPECT_EQ(InsertContact(FullRecord("new store")), 1);
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].company, "new store");

  // Replaced again while open: the insert goes into the replacement at once.
  ASSERT_TRUE(std::filesystem::remove(store));
  ASSERT_EQ(CreateStore(store), 1);
  EXPECT_EQ(InsertContact(FullRecord("replacement")), 1);
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].company, "replacement");
  EXPECT_EQ(OtherConnection(store).Text("PRAGMA integrity_check"), "ok");
}

TEST(CreateStoreTest, MakesAStoreFromTheEmbeddedSchema) {
  TempDir dir;
  const std::string store = dir.File("新建.mdb");
  ASSERT_EQ(CreateStore(store), 1);
  EXPECT_EQ(std::string(StoreSchemaSql()), testing::ReadFile(NALVEX_SCHEMA_FILE));
  // Nothing else left behind.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"新建.mdb"});
  EXPECT_EQ(CountStoredRows(store), 0);
  EXPECT_TRUE(SqliteStore::Open(store).store);
}

TEST(CreateStoreTest, RefusesAnExistingNameOrAMissingFolder) {
  NALVEX_SKIP_WITHOUT_POSIX("symbolic links");
  TempDir dir;
  const std::string existing = dir.File("data.mdb");
  testing::OtherConnection(existing, true).Exec("CREATE TABLE keep (x); INSERT INTO keep VALUES (1)");
  const std::string before = testing::ReadFile(existing);
  EXPECT_EQ(CreateStore(existing), 0);
  EXPECT_EQ(testing::ReadFile(existing), before);

  std::filesystem::create_directory(dir.File("folder"));
  EXPECT_EQ(CreateStore(dir.File("folder")), 0);
  std::filesystem::create_symlink(dir.File("nowhere.mdb"), dir.File("link.mdb"));
  EXPECT_EQ(CreateStore(dir.File("link.mdb")), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File("nowhere.mdb")));
  EXPECT_EQ(CreateStore(dir.File("missing/data.mdb")), 0);
  EXPECT_EQ(CreateStore(""), 0);

  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++entries;
  EXPECT_EQ(entries, 3u) << "data.mdb, folder and link.mdb only";
}

}  // namespace
}  // namespace nalvex
