// The connection to data.mdb: connection string, open, execute.
#include "store/ado_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "store/store_readback.h"
#include "store_test_support.h"

namespace nalvex {
namespace {

using testing::OtherConnection;
using testing::ReadFile;
using testing::TempDir;

constexpr const char* kTenColumns =
    "CAMPANY TEXT, REGTIME TEXT, CAP TEXT, ADDR TEXT, PERSON TEXT, SEX INTEGER, JOB TEXT, TEL TEXT, "
    "MOBILE TEXT, FAX TEXT";

ContactRecord Named(std::string company) {
  ContactRecord r;
  r.company = std::move(company);
  return r;
}

TEST(ConnectionStringTest, JoinsProviderPathAndPasswordInOrder) {
  EXPECT_EQ(BuildConnectionString("/opt/nalvex/data.mdb", ""),
            "Provider=MSDataShape;Data Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/opt/nalvex/data.mdb;"
            "Jet OLEDB:Database Password=");
  EXPECT_EQ(BuildConnectionString("d.mdb", "pw"),
            "Provider=MSDataShape;Data Provider=Microsoft.Jet.OLEDB.4.0;Data Source=d.mdb;"
            "Jet OLEDB:Database Password=pw");
}

TEST(ConnectionStringTest, IsReadByItsKeys) {
  struct Case {
    std::string text;
    std::string source;
    std::string password;
  };
  const Case cases[] = {
      {BuildConnectionString("/srv/data.mdb", ""), "/srv/data.mdb", ""},
      // An unquoted file name holding ';' stays whole.
      {BuildConnectionString("/srv/a;b/data.mdb", ""), "/srv/a;b/data.mdb", ""},
      // Keys in any case, blanks around them, quoted values holding ';' and '='.
      {"  data SOURCE = \"/q;x=1/d.mdb\" ; JET OLEDB:Database Password=", "/q;x=1/d.mdb", ""},
      {"Data Source='it''s.mdb';Jet OLEDB:Database Password=\"se;cret\"", "it's.mdb", "se;cret"},
      // A repeated key keeps its last value.
      {"Data Source=a.mdb;Data Source=b.mdb", "b.mdb", "<none>"},
      {"Provider=MSDataShape;Jet OLEDB:Database Password=x", "<none>", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto keys = ParseConnectionString(c.text);
    auto source = keys.find("data source");
    auto password = keys.find("jet oledb:database password");
    EXPECT_EQ(source == keys.end() ? "<none>" : source->second, c.source);
    EXPECT_EQ(password == keys.end() ? "<none>" : password->second, c.password);
  }
}

class OpenDatabaseTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string store = dir.File("data.mdb");
};

TEST_F(OpenDatabaseTest, OpensAnExistingStoreForSharedUse) {
  ASSERT_EQ(CreateStore(store), 1);
  DatabaseSlot slot;
  ASSERT_EQ(OpenDatabase(slot, store, ""), 1);
  ASSERT_TRUE(slot);
  EXPECT_TRUE(slot->IsOpen());
  EXPECT_EQ(slot->connectionString, BuildConnectionString(store, ""));

  // WAL journal, so that another program can read while a search writes.
  OtherConnection other(store);
  EXPECT_EQ(other.Text("PRAGMA journal_mode"), "wal");
}

TEST_F(OpenDatabaseTest, RefusesAnythingButAnExistingStore) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> prepare;
    const char* password = "";
  };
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
         OtherConnection c(p, true);
         c.Exec(std::string("CREATE TABLE t (") + kTenColumns + ")");
         c.Exec("CREATE VIEW data AS SELECT * FROM t");
       }},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
      {"store with a database password", [](const std::string& p) { CreateStore(p); }, "secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir caseDir;
    const std::string path = caseDir.File("data.mdb");
    c.prepare(path);
    const bool existed = std::filesystem::exists(path);
    const std::string before = existed && std::filesystem::is_regular_file(path) ? ReadFile(path) : "";

    DatabaseSlot slot;
    EXPECT_EQ(OpenDatabase(slot, path, c.password), 0);
    EXPECT_FALSE(slot);
    // Never created, never changed.
    EXPECT_EQ(std::filesystem::exists(path), existed);
    if (existed && std::filesystem::is_regular_file(path)) {
      EXPECT_EQ(ReadFile(path), before);
    }
  }
}

TEST_F(OpenDatabaseTest, ASecondOpenKeepsTheDatabaseInTheSlot) {
  ASSERT_EQ(CreateStore(store), 1);
  DatabaseSlot slot;
  ASSERT_EQ(OpenDatabase(slot, store, ""), 1);
  CADODatabase* first = slot.get();

  EXPECT_EQ(OpenDatabase(slot, dir.File("elsewhere.mdb"), ""), 1);
  EXPECT_EQ(slot.get(), first);
  EXPECT_EQ(slot->connectionString, BuildConnectionString(store, ""));
  EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere.mdb")));
  EXPECT_EQ(InsertContact(&slot, Named("A")), 1);
  EXPECT_EQ(CountStoredRows(store), 1);
}

TEST_F(OpenDatabaseTest, OpenOnAnOpenDatabaseClosesAndOpensAgain) {
  ASSERT_EQ(CreateStore(store), 1);
  CADODatabase db;
  db.connectionString = BuildConnectionString(store, "");
  ASSERT_TRUE(db.Open());
  ASSERT_EQ(db.Execute("INSERT INTO data (CAMPANY) VALUES (?)", {std::string("one")}), 1);
  ASSERT_TRUE(db.Open());
  EXPECT_EQ(db.Execute("INSERT INTO data (CAMPANY) VALUES (?)", {std::string("two")}), 1);
  EXPECT_EQ(CountStoredRows(store), 2);

  db.Close();
  EXPECT_FALSE(db.IsOpen());
  EXPECT_EQ(db.Execute("INSERT INTO data (CAMPANY) VALUES (?)", {std::string("three")}), 0);
  EXPECT_EQ(CountStoredRows(store), 2);
}

TEST_F(OpenDatabaseTest, RejectedStatementsLeaveTheConnectionUsable) {
  ASSERT_EQ(CreateStore(store), 1);
  CADODatabase db;
  db.connectionString = BuildConnectionString(store, "");
  ASSERT_TRUE(db.Open());
  struct Case {
    const char* statement;
    std::vector<DbValue> values;
  };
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

TEST_F(OpenDatabaseTest, UsedFromAnotherThreadThanTheOpeningOne) {
  ASSERT_EQ(CreateStore(store), 1);
  DatabaseSlot slot;
  ASSERT_EQ(OpenDatabase(slot, store, ""), 1);
  int result = -1;
  std::thread harvester([&] { result = InsertContact(&slot, Named("thread")); });
  harvester.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(CountStoredRows(store), 1);
}

}  // namespace
}  // namespace nalvex
