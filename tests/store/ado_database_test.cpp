// The connection to data.mdb and the store around it: open by path,
// execute, refusals.
#include "store/ado_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "core/gbk.h"
#include "store/record_insert.h"
#include "store/store_readback.h"
#include "store_test_support.h"

namespace nalvex {
namespace {

using testing::OtherConnection;
using testing::ReadFile;
using testing::TempDir;

// Tests opening a store by path, running single statements through it, and what a refusal reports
// and leaves behind. The fixture gives each test a fresh folder and a path in it but no file, so a
// test calls CreateStore first when it needs a store. Results are mostly checked from outside the
// connection under test, through a second connection, CountStoredRows or the file's bytes, so a
// row counts only once others can see it. The list below holds the ten columns of table data.
constexpr const char* kTenColumns =
    "CAMPANY TEXT, REGTIME TEXT, CAP TEXT, ADDR TEXT, PERSON TEXT, SEX INTEGER, JOB TEXT, TEL TEXT, "
    "MOBILE TEXT, FAX TEXT";

// Only the company is set; the other fields keep their initial values, which is enough where a
// test asks only whether a row arrives.
ContactRecord Named(std::string company) {
  ContactRecord r;
  r.company = std::move(company);
  return r;
}

class SqliteStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Must stay declared after dir: members are initialised in declaration order and this one calls
  // dir.File().
  std::string store = dir.File("data.mdb");
};

TEST_F(SqliteStoreTest, OpensAnExistingStoreForSharedUse) {
  ASSERT_EQ(CreateStore(store), 1);
  SqliteStore::Opened opened = SqliteStore::Open(store);
  ASSERT_TRUE(opened.store) << opened.message;
  EXPECT_EQ(opened.error, SqliteStore::OpenError::None);
  EXPECT_TRUE(opened.store->Database().IsOpen());
  EXPECT_EQ(opened.store->Location(), store);

  // WAL journal, so that another program can read while a search writes.
  OtherConnection other(store);
  EXPECT_EQ(other.Text("PRAGMA journal_mode"), "wal");
}

TEST_F(SqliteStoreTest, RefusesAnythingButAnExistingStore) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> prepare;
  };
  // Each prepare leaves something at the path, or nothing, that Open has to refuse with the same
  // error, NotAStore. The last cases come close to a store: a table data lacking one column, and a
  // view of the right name.
  const Case cases[] = {
      {"missing file", [](const std::string&) {}},
      {"empty file", [](const std::string& p) { std::ofstream(p).close(); }},
      {"Access file",
       [](const std::string& p) {
         std::filesystem::copy_file(NALVEX_TEST_DATA "/store/jet_access_file.mdb", p);
       }},
      {"database without table data",
       [](const std::string& p) { OtherConnection(p, true).Exec("CREATE TABLE other (x TEXT)"); }},
      {"table data without FAX",
       [](const std::string& p) {
         OtherConnection(p, true).Exec(
             "CREATE TABLE data (CAMPANY TEXT, REGTIME TEXT, CAP TEXT, ADDR TEXT, PERSON TEXT, SEX INTEGER, "
             "JOB TEXT, TEL TEXT, MOBILE TEXT)");
       }},
      {"data is a view",
       [](const std::string& p) {
         // The view offers all ten columns, so nothing but its being a view can be the ground for
         // the refusal.
         OtherConnection c(p, true);
         c.Exec(std::string("CREATE TABLE t (") + kTenColumns + ")");
         c.Exec("CREATE VIEW data AS SELECT * FROM t");
       }},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder of its own per case, so that what one case put at data.mdb is not there for the
    // next.
    TempDir caseDir;
    const std::string path = caseDir.File("data.mdb");
    c.prepare(path);
    const bool existed = std::filesystem::exists(path);
    // Bytes are kept only for a regular file. The folder case exists as well, but has no content
    // to read, so only its existence is compared afterwards.
    const std::string before = existed && std::filesystem::is_regular_file(path) ? ReadFile(path) : "";

    SqliteStore::Opened opened = SqliteStore::Open(path);
    EXPECT_FALSE(opened.store);
    EXPECT_EQ(opened.error, SqliteStore::OpenError::NotAStore);
    EXPECT_NE(opened.message.find(path), std::string::npos) << opened.message;
    // Never created, never changed.
    EXPECT_EQ(std::filesystem::exists(path), existed);
    if (existed && std::filesystem::is_regular_file(path)) {
      EXPECT_EQ(ReadFile(path), before);
    }
  }
}

// The path goes to SQLite as it is: characters that meant something in a
// connection string, or to SQLite's URI names, are just characters.
TEST_F(SqliteStoreTest, PathsHoldingSeparatorsOpen) {
  for (const char* folder : {"a;b", "k=v", "Data Source=x;y", "file:z"}) {
    SCOPED_TRACE(folder);
    const std::filesystem::path sub = dir.Path() / folder;
    std::filesystem::create_directories(sub);
    const std::string path = (sub / "data.mdb").string();
    ASSERT_EQ(CreateStore(path), 1);
    std::string message;
    auto records = SqliteRecordInserter::Open(path, &message);
    ASSERT_TRUE(records) << message;
    EXPECT_TRUE(records->Insert(Named("A")).stored);
    EXPECT_EQ(CountStoredRows(path), 1);
  }
  // A relative name that looks like a URI is a file in the current folder.
  const std::filesystem::path saved = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is saved above and put back below. The
  // final check goes through dir.Path() to show that the whole text, "file:" included, became the
  // file's name.
  std::filesystem::current_path(dir.Path());
  ASSERT_EQ(CreateStore("file:rel.mdb"), 1);
  EXPECT_TRUE(SqliteStore::Open("file:rel.mdb").store);
  std::filesystem::current_path(saved);
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "file:rel.mdb"));
}

TEST_F(SqliteStoreTest, ARefusedInsertSaysWhy) {
  ASSERT_EQ(CreateStore(store), 1);
  auto records = SqliteRecordInserter::Open(store);
  ASSERT_TRUE(records);
  // A store whose table refuses rows: the reason comes from SQLite.
  OtherConnection(store).Exec(
      "CREATE TRIGGER no_rows BEFORE INSERT ON data BEGIN SELECT RAISE(ABORT, 'rows refused here'); END");
  // The trigger came in through another connection after the inserter had opened, so the refusal
  // arises at the insert and not at Open. Once the trigger is dropped, the same inserter must work
  // again without being reopened.
  const StoreResult refused = records->Insert(Named("A"));
  EXPECT_FALSE(refused.stored);
  EXPECT_NE(refused.reason.find("rows refused here"), std::string::npos) << refused.reason;
  OtherConnection(store).Exec("DROP TRIGGER no_rows");
  const StoreResult stored = records->Insert(Named("B"));
  EXPECT_TRUE(stored.stored);
  EXPECT_EQ(stored.reason, "");
}

TEST_F(SqliteStoreTest, OpenOnAnOpenDatabaseClosesAndOpensAgain) {
  ASSERT_EQ(CreateStore(store), 1);
  CADODatabase db;
  ASSERT_TRUE(db.Open(store));
  ASSERT_EQ(db.Execute("INSERT INTO data (CAMPANY) VALUES (?)", {std::string("one")}), 1);
  // Open a second time without Close. Row "one" must outlast the change of connection and "two"
  // goes in through the new one, which gives the count of 2.
  ASSERT_TRUE(db.Open(store));
  EXPECT_EQ(db.Execute("INSERT INTO data (CAMPANY) VALUES (?)", {std::string("two")}), 1);
  EXPECT_EQ(CountStoredRows(store), 2);

  db.Close();
  EXPECT_FALSE(db.IsOpen());
  // On a closed database Execute answers 0, the same as for a rejected statement, and the count
  // stays at 2.
  EXPECT_EQ(db.Execute("INSERT INTO data (CAMPANY) VALUES (?)", {std::string("three")}), 0);
  EXPECT_EQ(CountStoredRows(store), 2);
}

TEST_F(SqliteStoreTest, RejectedStatementsLeaveTheConnectionUsable) {
  ASSERT_EQ(CreateStore(store), 1);
  CADODatabase db;
  ASSERT_TRUE(db.Open(store));
  struct Case {
    const char* statement;
    std::vector<DbValue> values;
  };
  // Execute answers 1 for success and 0 for a rejected statement. Both directions of a wrong value
  // count are here: two placeholders with one value, and one placeholder with two values.
  const Case rejected[] = {
      {"INSERT INTO data (CAMPANY VALUES (?)", {std::string("syntax")}},
      {"INSERT INTO nothing (CAMPANY) VALUES (?)", {std::string("no table")}},
      {"INSERT INTO data (COMPANY) VALUES (?)", {std::string("no column")}},
      {"INSERT INTO data (CAMPANY, SEX) VALUES (?, ?)", {std::string("too few values")}},
      {"INSERT INTO data (CAMPANY) VALUES (?)", {std::string("too many"), std::int32_t{1}}},
      // Only one statement runs, so a second one fails the call.
      {"INSERT INTO data (CAMPANY) VALUES (?); DELETE FROM data", {std::string("two statements")}},
      {"INSERT INTO data (CAMPANY) VALUES (NULL)", {}},
  };
  // A good insert follows each rejected statement, so seven cases must leave exactly 7 rows. Had
  // the DELETE of the sixth case run, the five rows before it would be missing; had a rejected
  // INSERT stuck, there would be one too many.
  int stored = 0;
  for (const Case& c : rejected) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(db.Execute(c.statement, c.values), 0);
    EXPECT_EQ(
        db.Execute("INSERT INTO data (CAMPANY, SEX) VALUES (?, ?)", {std::string("ok"), std::int32_t{0}}), 1);
    ++stored;
  }
  EXPECT_EQ(CountStoredRows(store), stored);
  // A statement that returns rows runs too; its rows are not read.
  EXPECT_EQ(db.Execute("SELECT * FROM data WHERE SEX = ?", {std::int32_t{0}}), 1);
}

TEST_F(SqliteStoreTest, UsedFromAnotherThreadThanTheOpeningOne) {
  ASSERT_EQ(CreateStore(store), 1);
  auto records = SqliteRecordInserter::Open(store);
  ASSERT_TRUE(records);
  // Written by the harvester thread and read only after join(), which orders the two accesses, so
  // a plain bool is enough.
  bool stored = false;
  std::thread harvester([&] { stored = records->Insert(Named("thread")).stored; });
  harvester.join();
  EXPECT_TRUE(stored);
  EXPECT_EQ(CountStoredRows(store), 1);
}

}  // namespace
}  // namespace nalvex
