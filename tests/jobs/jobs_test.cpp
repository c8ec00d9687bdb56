// The job library's rules, each as the window and nalvex-cli rely on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/gbk.h"
#include "jobs/job_directory.h"
#include "jobs/job_making.h"
#include "jobs/job_searches.h"
#include "jobs/job_state.h"
#include "jobs/job_store_opening.h"
#include "jobs/pace_text.h"
#include "store/ado_database.h"
#include "store/sqlite_job_store.h"
#include "support/temp_dir.h"

namespace nalvex {
namespace {

using namespace gbk_literals;

// Checks the rules for a job's pace, searches, name, state and store, mostly through tables of
// cases. A job keeps its pace as a short text record in JobDirectory: ParsePaceRecord reads it,
// WithKeptDirectory lays it over a run's Settings, and MakeJob stores it with the job. The
// questions about listed jobs are answered from JobListing values built by hand, so they need no
// store. The JobMaking tests do use one, and it must be created before it is opened.
TEST(JobPaceRecord, ReadsWhatItWritesAndIgnoresWhatItDoesNotKnow) {
  using Hours = std::optional<std::pair<int, int>>;
  struct Case {
    const char* record;
    const char* name;
    bool limitsKept;
    int maxRate;
    Hours hours;
  };
  const Case cases[] = {
      {"", "adaptive", false, 0, std::nullopt},
      {"adaptive", "adaptive", false, 0, std::nullopt},
      {"normal", "normal", false, 0, std::nullopt},
      {"none", "none", false, 0, std::nullopt},
      {"fast", "adaptive", false, 0, std::nullopt},  // an unknown name is the adaptive pace
      {"normal max=60 hours=3-4", "normal", true, 60, std::make_pair(3, 4)},
      {"adaptive max=0", "adaptive", true, 0, std::nullopt},  // no ceiling, chosen
      {"normal hours=22-7", "normal", true, 0, std::make_pair(22, 7)},
      // Limits no dialog could choose are none; the record still says the job chose.
      {"normal max=-5 hours=5-5", "normal", true, 0, std::nullopt},
      {"normal hours=24-3 colour=blue", "normal", true, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    const JobPace p = ParsePaceRecord(c.record);
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.limitsKept, c.limitsKept);
    EXPECT_EQ(p.maxRate, c.maxRate);
    EXPECT_EQ(p.hours, c.hours);
    // What it writes back reads the same.
    const JobPace again = ParsePaceRecord(PaceRecord(p));
    EXPECT_EQ(again.name, p.name);
    EXPECT_EQ(again.limitsKept, p.limitsKept);
    EXPECT_EQ(again.maxRate, p.maxRate);
    EXPECT_EQ(again.hours, p.hours);
  }
}

TEST(JobPaceRecord, AJobsOwnLimitsWinAndOnesWithoutLimitsTakeTheRunsOwn) {
  Settings base;
  // Both base limits differ from what the cases set, so the result shows whether a value came from
  // the run or from the job.
  base.maxRate = 3000;
  base.hours = HourWindow{1, 2};
  struct Case {
    const char* kept;
    PacingMode mode;
    int maxRate;
    bool hours;
  };
  // A job's limits replace the run's as a pair. "normal max=0" names no hours, and the run's
  // window of 1 to 2 is dropped along with its 3000. The bare "normal" keeps both.
  const Case cases[] = {
      {"normal", PacingMode::Normal, 3000, true},     // made by nalvex-cli: this run's ceiling and hours
      {"normal max=0", PacingMode::Normal, 0, false},  // made in the window: its own (none)
      {"adaptive max=60 hours=3-4", PacingMode::Adaptive, 60, true},
      {"none", PacingMode::None, 3000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    const Settings s = WithKeptDirectory(base, JobDirectory{"http://127.0.0.1:1", "127.0.0.1:1", c.kept});
    EXPECT_EQ(s.pacingMode, c.mode);
    EXPECT_EQ(s.maxRate, c.maxRate);
    EXPECT_EQ(s.hours.has_value(), c.hours);
    EXPECT_EQ(s.searchBase, "http://127.0.0.1:1");
  }
  // A base without pauses (a directory on this machine) stays so.
  Settings local = base;
  // The job's record asks for normal pacing, but None in the base wins. In the cases above, where
  // the base has pauses, the job's mode wins.
  SetPacingByName(local, "none");
  EXPECT_EQ(WithKeptDirectory(local, JobDirectory{"", "", "normal max=10"}).pacingMode, PacingMode::None);
}

TEST(JobSearches, KeywordsOutermostPlacesInOrderAndTheWholeCountryWhenNone) {
  const std::vector<std::string> keywords = {"a", "b"};
  const std::vector<Place> places = {{"P", "C1"}, {"P", ""}};
  const std::vector<SearchRequest> s = CrossSearches(keywords, places);
  ASSERT_EQ(s.size(), 4u);
  // Two keywords times two places give four searches, with the keyword changing slowest. The place
  // with an empty city remains a search of its own beside C1.
  EXPECT_TRUE(SameSearches(s, {{"a", "P", "C1"}, {"a", "P", ""}, {"b", "P", "C1"}, {"b", "P", ""}}));
  EXPECT_TRUE(SameSearches(CrossSearches(keywords, {}), {{"a", "", ""}, {"b", "", ""}}));
  EXPECT_TRUE(CrossSearches({}, places).empty());
  // Every city of a province that has none: no search, not the whole country.
  std::vector<SearchRequest> searches;
  std::string error;
  // BuildSearches returns true with an empty list here, so a caller must test for no searches
  // apart from checking for an error. The chosen name is a plain literal while Province holds GBK
  // bytes, so comparing the raw bytes would not match them.
  ASSERT_TRUE(BuildSearches({"a"}, {{"空省"}, "", true}, {Province{std::string("空省"_gbk), {}}}, searches, error)) << error;
  EXPECT_TRUE(searches.empty());
}

class JobMaking : public ::testing::Test {
 protected:
  void SetUp() override {
    // CreateStore has to come first, as Open is given the file it made. A failed ASSERT in SetUp
    // keeps the test body from running with a null jobs pointer.
    ASSERT_EQ(CreateStore(dir.File("data.mdb")), 1);
    Result<std::unique_ptr<SqliteJobStore>> opened = SqliteJobStore::Open(dir.File("data.mdb"));
    ASSERT_TRUE(opened.ok()) << opened.status.reason;
    jobs = std::move(opened.value);
  }
  // Declared before jobs so that it is destroyed after it: the store is closed before its folder
  // goes away.
  testing::TempDir dir;
  std::unique_ptr<SqliteJobStore> jobs;
};

TEST_F(JobMaking, GeneratedNamesNeverMeetAndAGivenNameTakenIsRefused) {
  const JobDirectory kept{"http://127.0.0.1:8080", "127.0.0.1:8080", "normal max=60"};
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    // The empty name asks MakeJob to generate one. Twenty calls in quick succession would collide
    // if the name held nothing but the time in seconds.
    const Result<Job> made = MakeJob(*jobs, JobSpec{"", {{"k", "", ""}}, false, kept});
    ASSERT_TRUE(made.ok()) << made.status.reason;
    names.push_back(made.value.name);
    const Result<JobDirectory> d = jobs->JobDirectoryOf(made.value.id);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.value.pacing, kept.pacing);
  }
  std::sort(names.begin(), names.end());
  // std::unique only finds equal neighbours, hence the sort before it. It returns end() when
  // nothing was removed.
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end()) << "twenty jobs in a second, twenty names";
  ASSERT_TRUE(MakeJob(*jobs, JobSpec{"mine", {{"k", "", ""}}, false, {}}).ok());
  // A given name that is taken is refused with Exists, not altered to fit as a generated one may
  // be.
  EXPECT_EQ(MakeJob(*jobs, JobSpec{"mine", {{"k", "", ""}}, false, {}}).status.code, StatusCode::Exists);
}

TEST(JobQuestions, TheUnfinishedJobToContinueAndTheRecordsAlreadyStored) {
  auto listing = [](std::int64_t id, std::int64_t created, std::vector<SearchRequest> searches, JobState state,
                    bool harvested, std::int64_t records) {
    JobListing l;
    l.job.id = id;
    l.job.created = created;
    l.job.searches = std::move(searches);
    l.progress.state = state;
    l.progress.recordsStored = records;
    // An empty HarvesterInfo is enough, because these questions depend on whether a harvester is
    // listed and not on its details.
    if (harvested) l.harvesters.push_back(HarvesterInfo{});
    return l;
  };
  const SearchRequest mine{"k", "P", "C"};
  const std::vector<JobListing> listed = {
      listing(1, 100, {mine}, JobState::Active, false, 5),
      listing(2, 300, {mine}, JobState::Active, false, 7),       // the newest unfinished: continued
      listing(3, 400, {mine}, JobState::Finished, false, 40),    // finished
      listing(4, 500, {mine}, JobState::Active, true, 2),        // someone harvests it
      listing(5, 600, {{"k", "P", ""}}, JobState::Active, false, 9),  // another search
      listing(6, 700, {mine, mine}, JobState::Active, false, 1),      // more searches
  };
  const std::optional<JobListing> unfinished = UnfinishedJobFor(listed, {mine});
  ASSERT_TRUE(unfinished.has_value());
  // Jobs 1 and 2 both qualify, and 2 wins with created 300 over 100. Job 6 is newer but holds the
  // same search twice, which makes it a different list.
  EXPECT_EQ(unfinished->job.id, 2);
  EXPECT_FALSE(UnfinishedJobFor(listed, {{"x", "", ""}}).has_value());
  // Unlike the question above, this one counts finished and harvested jobs too, so jobs 1 to 4
  // give 54. Jobs 5 and 6 stay out because their searches differ.
  EXPECT_EQ(RecordsOfSameSearches(listed, {mine}), 5 + 7 + 40 + 2);
}

TEST(JobStateWords, TheStoresWordsAndWhatTheOwnRunAdds) {
  // This one listing is changed step by step down the test, so each expectation depends on the
  // lines before it.
  JobListing l;
  EXPECT_EQ(JobStateText(l), "未完成");
  l.harvesters.push_back(HarvesterInfo{});
  EXPECT_EQ(JobStateText(l), "正在采集");
  struct Case {
    OwnRun own;
    const char* text;
  };
  // The first flag says that a run is active here; the other four choose the words in brackets.
  // The listing still has its harvester from above, so the last case falls back to the plain text.
  const Case cases[] = {
      {{true, false, false, false, false}, "正在采集"},
      {{true, true, false, false, false}, "正在采集（已暂停）"},
      {{true, false, true, false, false}, "正在采集（名录拒绝访问，等待中）"},
      {{true, false, false, true, false}, "正在采集（名录无法访问，等待中）"},
      {{true, false, false, false, true}, "正在采集（等待采集时段）"},
      {{false, false, false, false, false}, "正在采集"},  // no run here: the store's word
  };
  for (const Case& c : cases) EXPECT_EQ(JobStateText(l, &c.own), c.text);
  l.harvesters.clear();
  l.progress.state = JobState::Finished;
  EXPECT_EQ(JobStateText(l), "完成");
  EXPECT_FALSE(MayRetry(l));
  // A finished job may be retried only once something is missing, and the harvester added below
  // takes that away again.
  l.missing.entries.push_back(MissingGroup{404, 3, 0});
  EXPECT_EQ(JobStateText(l), "完成，有缺失");
  EXPECT_TRUE(MayRetry(l));
  l.harvesters.push_back(HarvesterInfo{});
  EXPECT_FALSE(MayRetry(l)) << "someone harvests it";
  l.progress.searchesComplete = 3;
  l.progress.searchesTotal = 6;
  EXPECT_EQ(SearchesDoneText(l.progress), "3/6");
}

TEST(StoreProblems, AServerOutOfReachIsNeverAPasswordProblem) {
  struct Case {
    const char* message;
    StoreProblem problem;
  };
  const Case cases[] = {
      {"cannot connect to x: connection to server at \"127.0.0.1\", port 1 failed: Connection refused",
       StoreProblem::Unreachable},
      {"cannot connect to x: could not translate host name \"nohost\" to address", StoreProblem::Unreachable},
      {"cannot connect to x: timeout expired", StoreProblem::Unreachable},
      {"cannot connect to x: fe_sendauth: no password supplied", StoreProblem::NeedsPassword},
      {"cannot connect to x: FATAL:  password authentication failed for user \"u\"", StoreProblem::LoginRefused},
      {"cannot connect to x: FATAL:  database \"nope\" does not exist", StoreProblem::LoginRefused},
      {"数据库 x 中没有采集器的表（采集器不会自己建表）。", StoreProblem::NotPrepared},
      {"something else", StoreProblem::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    OpenedStore opened;
    // Every case has the same failure code, so ProblemOf can tell them apart only by the message.
    // A change in the wording of these messages can therefore change the problem reported.
    opened.failure = StoreOpenFailure::Failed;
    opened.message = c.message;
    EXPECT_EQ(ProblemOf(opened), c.problem);
    // LoginRefused counts as a case where a password may help, even when the message is about a
    // database that does not exist.
    EXPECT_EQ(PasswordMayHelp(c.problem),
              c.problem == StoreProblem::NeedsPassword || c.problem == StoreProblem::LoginRefused);
  }
  // A real closed port on this machine.
  const JobsStore closed = OpenStoreOfJobs("postgresql://nalvex@127.0.0.1:1/nalvex");
  // Needs no server: port 1 is expected to have no listener, so the connection is refused at once.
  // The message must say that the server gave no answer and must not ask for a password.
  EXPECT_EQ(closed.problem, StoreProblem::Unreachable) << closed.message;
  EXPECT_NE(closed.message.find("服务器没有应答"), std::string::npos) << closed.message;
  EXPECT_EQ(closed.message.find("需要密码"), std::string::npos) << closed.message;
}

TEST_F(JobMaking, AFileStoreOpensWithItsOwnConnectionAndAMissingOneIsSaid) {
  const JobsStore opened = OpenStoreOfJobs(dir.File("data.mdb"));
  ASSERT_TRUE(opened.ok()) << opened.message;
  // A file store fills file and leaves team empty, so callers can tell the two kinds of store
  // apart by which one is set.
  EXPECT_NE(opened.file, nullptr);
  EXPECT_FALSE(opened.team);
  const JobsStore missing = OpenStoreOfJobs(dir.File("none.mdb"));
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.message.find("nalvex-cli init-db"), std::string::npos) << missing.message;
}

TEST(PaceWords, AJobReadsTheSameRunningAndStopped) {
  PaceState running;
  // A fresh PaceState has no rate to show, so the running text equals that of a stopped job. With
  // a rate of 42, the current speed is added after the job's ceiling of 60.
  EXPECT_EQ(RunningPaceText("adaptive", running), KeptPacingText("adaptive"));
  running.rate = 42;
  EXPECT_EQ(RunningPaceText("normal max=60", running), "正常（固定间隔），每分钟至多 60 次；每分钟 42 次");
  // The mode of the run overrides the record here: an empty record alone would read as the
  // adaptive pace, but the text says there is no limit.
  running.mode = PacingMode::None;
  running.rate = 0;
  EXPECT_EQ(RunningPaceText("", running), "不限速");
}

}  // namespace
}  // namespace nalvex
