// The PostgreSQL store against a real server: tables, text, refusals, and
// a server that goes away while records are stored (through the inserter
// of tests and benchmarks).
#include "platform/environment.h"
#include "store/pg_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/gbk.h"
#include "store/pg_record_insert.h"
#include "tests/store/pg_test_support.h"
#include "tests/support/posix_only.h"

namespace nalvex {
namespace {

using namespace gbk_literals;
using testing::PgConnect;
using testing::PgValue;
using testing::ScratchDatabase;

ContactRecord SampleRecord(std::string company = std::string("杭州阀门有限公司"_gbk)) {
  ContactRecord r;
  r.company = std::move(company);
  r.address = std::string("浙江省杭州市西湖区"_gbk);
  r.person = std::string("王先生"_gbk);
  r.sex = 1;
  r.job = std::string("经理"_gbk);
  r.tel = "0571-88888888";
  r.mobile = "13800000000";
  r.fax = "0571-88888889";
  r.capital = std::string("100万"_gbk);
  r.regTime = "2001-05-01";
  return r;
}

std::unique_ptr<PgRecordInserter> OpenStore(const std::string& url,
                                            std::chrono::milliseconds budget = std::chrono::seconds(30),
                                            int* waits = nullptr) {
  PgStoreSettings settings;
  settings.retry.budget = budget;
  if (waits != nullptr)
    settings.retry.onWait = [waits](const pg::Error&, std::chrono::milliseconds) { ++*waits; };
  pg::Error error;
  auto store = PgRecordInserter::Open(url, settings, &error);
  EXPECT_NE(store, nullptr) << error.reason;
  return store;
}

// A database with the store's tables.
class PgStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NALVEX_REQUIRE_PG();
    db_ = std::make_unique<ScratchDatabase>();
    pg::Error error;
    ASSERT_TRUE(CreatePgStore(db_->Url(), {}, &error)) << error.reason;
    conn_ = PgConnect(db_->Url());
  }
  std::int64_t Rows() { return std::stoll(PgValue(*conn_, "SELECT count(*) FROM data")); }

  std::unique_ptr<ScratchDatabase> db_;
  std::unique_ptr<pg::Connection> conn_;
};

TEST(PgUrlTest, ParsesAndHidesThePassword) {
  std::string reason;
  auto url = pg::ParseUrl("postgresql://ann:s%40cret@db.example:6543/team%20store", &reason);
  ASSERT_TRUE(url) << reason;
  EXPECT_EQ(url->user, "ann");
  EXPECT_EQ(url->password, "s@cret");
  EXPECT_EQ(url->host, "db.example");
  EXPECT_EQ(url->port, 6543);
  EXPECT_EQ(url->database, "team store");
  EXPECT_EQ(pg::Location(*url), "postgresql://ann@db.example:6543/team store");

  url = pg::ParseUrl("postgres://bob@[::1]/x", &reason);
  ASSERT_TRUE(url) << reason;
  EXPECT_EQ(url->host, "::1");
  EXPECT_EQ(url->port, 5432);
  EXPECT_EQ(pg::Location(*url), "postgresql://bob@[::1]:5432/x");

  for (const char* bad :
       {"data.mdb", "postgresql://host", "postgresql://u@host/", "postgresql://u@:5432/db",
        "postgresql://u@h:0/db", "postgresql://u@h:65536/db", "postgresql://u@h:12x/db",
        "postgresql://u@h/db?sslmode=disable", "postgresql://u@h/d%00b", "postgresql://u@h/d%zz"}) {
    EXPECT_FALSE(pg::ParseUrl(bad, &reason)) << bad;
    EXPECT_FALSE(reason.empty()) << bad;
  }
}

TEST_F(PgStoreTest, CreatesTheTablesAndStoresGbkAsUtf8) {
  // data: the ten columns in their order, then the hidden id.
  EXPECT_EQ(
      PgValue(*conn_,
              "SELECT string_agg(column_name || ':' || data_type, ',' ORDER BY ordinal_position)"
              " FROM information_schema.columns WHERE table_name = 'data'"),
      "campany:character varying,regtime:character varying,cap:character varying,addr:character varying,"
      "person:character varying,sex:integer,job:character varying,tel:character varying,"
      "mobile:character varying,fax:character varying,id:bigint");
  pg::Error error;
  EXPECT_FALSE(CreatePgStore(db_->Url(), {}, &error));
  EXPECT_NE(error.reason.find("already holds a table data"), std::string::npos) << error.reason;

  auto store = OpenStore(db_->Url());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Location(), db_->Url());
  ContactRecord first = SampleRecord();
  first.sex = 2;
  ContactRecord second =
      SampleRecord(std::string("宁波") + "\xFF" + std::string("公司"_gbk));  // a stray byte
  ASSERT_TRUE(store->Insert(first).stored);
  ASSERT_TRUE(store->Insert(second).stored);

  auto rows = conn_->Exec(
      "SELECT campany, regtime, cap, addr, person, sex, job, tel, mobile, fax FROM data ORDER BY id", {},
      &error);
  ASSERT_TRUE(rows) << error.reason;
  ASSERT_EQ(rows->Rows(), 2);
  const std::vector<std::string> want = {
      "杭州阀门有限公司", "2001-05-01",  "100万",        "浙江省杭州市西湖区", "王先生", "2", "经理",
      "0571-88888888",    "13800000000", "0571-88888889"};
  for (int c = 0; c < 10; ++c) EXPECT_EQ(rows->Text(0, c), want[c]) << "column " << c;
  EXPECT_EQ(rows->Text(1, 0), gbk::GbkToUtf8(second.company));
  EXPECT_NE(rows->Text(1, 0).find("\xEF\xBF\xBD"), std::string::npos);
}

TEST_F(PgStoreTest, RefusesValuesItCannotKeepWhole) {
  auto store = OpenStore(db_->Url());
  ASSERT_NE(store, nullptr);
  std::string chars255, chars256;
  for (int i = 0; i < 255; ++i) chars255 += std::string("阀"_gbk);
  chars256 = chars255 + std::string("门"_gbk);
  struct Case {
    const char* name;
    std::string company;
    bool stored;
  } cases[] = {
      {"255 characters fit", chars255, true},
      {"256 characters are too long", chars256, false},
      {"a NUL would cut the value", std::string("ab\0cd", 5), false},
  };
  for (const Case& c : cases) {
    StoreResult result = store->Insert(SampleRecord(c.company));
    EXPECT_EQ(result.stored, c.stored) << c.name << ": " << result.reason;
    EXPECT_EQ(result.reason.empty(), c.stored) << c.name;
  }
  EXPECT_EQ(Rows(), 1);
  // The store still works after a refusal.
  EXPECT_TRUE(store->Insert(SampleRecord()).stored);
}

TEST(PgStoreOpenTest, RefusesWhatIsNotAStoreWithAClearReason) {
  NALVEX_REQUIRE_PG();
  ScratchDatabase empty;
  ScratchDatabase ascii("SQL_ASCII");
  ScratchDatabase half;
  PgConnect(half.Url())->Run("CREATE TABLE data (campany text)", nullptr);
  struct Case {
    std::string url;
    pg::ErrorKind kind;
    std::string says;
  } cases[] = {
      {empty.Url(), pg::ErrorKind::kOther,
       "has no Nalvex tables; create them with: nalvex-cli init-db " + empty.Url()},
      {ascii.Url(), pg::ErrorKind::kOther, "uses the encoding SQL_ASCII"},
      {half.Url(), pg::ErrorKind::kOther, "does not have the store's columns"},
      {testing::PgUrl("nalvex_no_such_db"), pg::ErrorKind::kOther, "nalvex_no_such_db\" does not exist"},
      {testing::PgUrl("postgres", testing::ClosedPort(), "127.0.0.1"), pg::ErrorKind::kConnection,
       "Connection refused"},
      {"postgresql://" + testing::Env("PGUSER") + ":not-the-password@" + testing::Env("PGHOST") + ":" +
           testing::Env("PGPORT") + "/postgres",
       pg::ErrorKind::kOther, "password authentication failed"},
      {"postgresql://nalvex_nobody@" + testing::Env("PGHOST") + ":" + testing::Env("PGPORT") + "/postgres",
       pg::ErrorKind::kOther, "nalvex_nobody"},
      {"postgresql:/typo", pg::ErrorKind::kOther, "not a PostgreSQL URL"},
  };
  for (const auto& c : cases) {
    pg::Error error;
    EXPECT_EQ(PgRecordInserter::Open(c.url, {}, &error), nullptr) << c.url;
    EXPECT_EQ(error.kind, c.kind) << c.url << ": " << error.reason;
    EXPECT_NE(error.reason.find(c.says), std::string::npos) << c.url << ": " << error.reason;
    EXPECT_EQ(error.reason.find("not-the-password"), std::string::npos) << error.reason;
  }
  // init-db does not make tables in a database of another encoding.
  pg::Error error;
  EXPECT_FALSE(CreatePgStore(ascii.Url(), {}, &error));
  EXPECT_NE(error.reason.find("UTF8"), std::string::npos) << error.reason;
}

TEST_F(PgStoreTest, AKilledConnectionIsReplacedAndTheRecordStoredOnce) {
  int waits = 0;
  auto store = OpenStore(db_->Url(), std::chrono::seconds(30), &waits);
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->Insert(SampleRecord()).stored);
  const int pid = store->BackendPid();
  ASSERT_NE(pid, 0);
  EXPECT_EQ(PgValue(*conn_, "SELECT pg_terminate_backend(" + std::to_string(pid) + ")"), "t");
  StoreResult result = store->Insert(SampleRecord());
  EXPECT_TRUE(result.stored) << result.reason;
  EXPECT_NE(store->BackendPid(), pid);
  EXPECT_GE(waits, 1);
  EXPECT_EQ(Rows(), 2);
}

TEST_F(PgStoreTest, AnInsertWhoseAnswerWasLostIsNotStoredTwice) {
  nalvex::platform::SetEnvironment("PGSSLMODE", "disable");  // the relay reads the statements
  testing::CuttingProxy proxy;
  auto store = OpenStore(testing::PgUrl(db_->Name(), proxy.Port(), "127.0.0.1"));
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->Insert(SampleRecord()).stored);
  proxy.CutOnceAfter("INSERT INTO data");
  StoreResult result = store->Insert(SampleRecord(std::string("第二家公司"_gbk)));
  nalvex::platform::UnsetEnvironment("PGSSLMODE");
  EXPECT_TRUE(result.stored) << result.reason;
  EXPECT_EQ(proxy.Cuts(), 1);
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(PgValue(*conn_, "SELECT count(*) FROM data WHERE campany = '第二家公司'"), "1");
}

TEST_F(PgStoreTest, AnInsertWaitsForAStoppedServerWithinItsBudget) {
  NALVEX_SKIP_ON_WINDOWS("the server is stopped and started with pg_ctlcluster, a Linux program");
  if (!testing::CanStopCluster())
    GTEST_SKIP() << "not a throwaway cluster (pg_virtualenv -t): not stopping it";
  int waits = 0;
  auto patient = OpenStore(db_->Url(), std::chrono::seconds(60), &waits);
  auto hasty = OpenStore(db_->Url(), std::chrono::seconds(1));
  // A harvest's store: no time limit; a stop ends the wait, the way back is told.
  std::atomic<bool> stopping{false};
  std::atomic<int> backs{0};
  PgStoreSettings endless;
  endless.retry.budget = pg::RetryPolicy::kNoBudgetLimit;
  endless.retry.giveUp = [&] { return stopping.load(); };
  endless.retry.onBack = [&] { ++backs; };
  pg::Error error;
  auto stoppable = PgRecordInserter::Open(db_->Url(), endless, &error);
  auto unlimited = PgRecordInserter::Open(db_->Url(), endless, &error);
  ASSERT_TRUE(patient && hasty && stoppable && unlimited);
  ASSERT_TRUE(patient->Insert(SampleRecord()).stored);
  ASSERT_TRUE(hasty->Insert(SampleRecord()).stored);
  conn_.reset();
  ASSERT_TRUE(testing::ClusterCtl("stop"));

  // A short budget gives up with the reason.
  const auto t0 = std::chrono::steady_clock::now();
  StoreResult failed = hasty->Insert(SampleRecord());
  EXPECT_FALSE(failed.stored);
  EXPECT_NE(failed.reason.find(db_->Name()), std::string::npos) << failed.reason;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));

  // Without a time limit only a stop ends the wait, and promptly.
  std::thread stop([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stopping = true;
  });
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_FALSE(stoppable->Insert(SampleRecord()).stored);
  stop.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(5));
  stopping = false;

  // The server comes back after a few seconds; the patient insert goes on.
  std::thread restart([] {
    std::this_thread::sleep_for(std::chrono::seconds(4));
    testing::ClusterCtl("start");
  });
  StoreResult endlessResult;
  std::thread alongside([&] { endlessResult = unlimited->Insert(SampleRecord()); });
  StoreResult result = patient->Insert(SampleRecord());
  restart.join();
  alongside.join();
  EXPECT_TRUE(result.stored) << result.reason;
  EXPECT_TRUE(endlessResult.stored) << endlessResult.reason;
  EXPECT_EQ(backs, 1);
  EXPECT_GE(waits, 3);
  EXPECT_TRUE(hasty->Insert(SampleRecord()).stored);
  conn_ = PgConnect(db_->Url());
  EXPECT_EQ(Rows(), 5);
}

}  // namespace
}  // namespace nalvex
