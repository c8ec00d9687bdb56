// A store for the export tests: rows stored before jobs existed, two jobs
// with two searches each (stored on two different days), and one more
// unlinked row at the end; the same content in data.mdb or PostgreSQL. Each
// row's person field is its label, so a test names the rows it expects.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "core/gbk.h"
#include "core/records.h"
#include "store/job_store.h"
#include "store/record_insert.h"

namespace nalvex::clitest {

// A record from UTF-8 texts (the core holds GBK).
inline ContactRecord Rec(const std::string& label, const std::string& company, const std::string& mobile,
                         const std::string& tel = "", const std::string& fax = "",
                         const std::string& regTime = "", const std::string& capital = "") {
  ContactRecord r;
  r.person = label;
  r.company = *gbk::Utf8ToGbk(company);
  r.mobile = *gbk::Utf8ToGbk(mobile);
  r.tel = *gbk::Utf8ToGbk(tel);
  r.fax = *gbk::Utf8ToGbk(fax);
  r.regTime = *gbk::Utf8ToGbk(regTime);
  r.capital = *gbk::Utf8ToGbk(capital);
  r.address = *gbk::Utf8ToGbk("杭州市西湖区");
  return r;
}

// Local time of a day and hour, in ms since the Unix epoch.
inline std::int64_t LocalMs(int year, int month, int day, int hour) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&t)) * 1000;
}

struct PlannedSearch {
  std::string keyword;  // UTF-8
  std::vector<ContactRecord> records;
};
struct PlannedJob {
  std::string name;
  std::int64_t storedAt;
  std::vector<PlannedSearch> searches;
};

// Rows in stored order: o1 o2 | spring: a1 a2 b1 | summer: c1 c2 d1 | n1.
inline std::vector<ContactRecord> OldRows() {
  return {Rec("o1", "Old Co", "13900000001"), Rec("o2", "Dup Co", "13912345678")};
}
inline std::vector<PlannedJob> PlannedJobs() {
  return {
      {"spring",
       LocalMs(2026, 3, 1, 10),
       {{"机床",
         {Rec("a1", "杭州甲机床有限公司", "15929315374", "0571-88886666", "(0571)8888-6667", "2020-01-02",
              "1000万"),
          Rec("a2", "Dup Co", "139 1234 5678")}},
        {"轴承", {Rec("b1", "Bolt", "", "(010)70338491")}}}},
      {"summer",
       LocalMs(2026, 6, 1, 9),
       {{"机床",
         {Rec("c1", "Dup Co", "13912345678"), Rec("c2", "Fax Co", "", "0571-88886666", "0571-88886667")}},
        {"水泵", {Rec("d1", "Pump", "12345")}}}},
  };
}
inline std::vector<ContactRecord> NewRows() { return {Rec("n1", "New Co", "13800000000")}; }

// Runs job through store as a harvester would: one refinement, one page per
// search, every entry harvested with its record. now is the store's clock.
inline bool RunPlannedJob(JobStore& store, const PlannedJob& job, std::int64_t& now) {
  now = job.storedAt;
  NewJob wanted;
  wanted.name = job.name;
  for (const PlannedSearch& s : job.searches)
    wanted.searches.push_back(SearchRequest{*gbk::Utf8ToGbk(s.keyword), "", ""});
  Result<Job> created = store.CreateJob(wanted);
  if (!created.ok()) return false;
  const std::int64_t id = created.value.id;
  const std::string owner = MakeOwnerId();
  static int urls = 0;
  for (;;) {
    Result<CrawlClaim> claim = store.ClaimCrawlUnit(id, owner);
    if (!claim.ok() || claim.value.state == ClaimState::Wait) return false;
    if (claim.value.state == ClaimState::Done) break;
    const CrawlUnit& unit = claim.value.unit;
    Status done;
    if (unit.step == CrawlStep::Refinements) done = store.CompleteRefinements(unit, owner, {});
    if (unit.step == CrawlStep::PageCount) done = store.CompletePageCount(unit, owner, 1);
    if (unit.step == CrawlStep::Page) {
      std::vector<ListingEntry> entries;
      for (const ContactRecord& r : job.searches[static_cast<std::size_t>(unit.searchSeq)].records) {
        ListingEntry e;
        e.company = r.company;
        e.kind = DetailPage;
        // The label rides in the URL, so the entry finds its record.
        e.contactUrl = "http://127.0.0.1/c/" + std::to_string(++urls) + "/" + r.person;
        entries.push_back(e);
      }
      done = store.CompletePage(unit, owner, entries);
    }
    if (!done.ok()) return false;
  }
  for (;;) {
    Result<EntryClaim> claim = store.ClaimEntry(id, owner);
    if (!claim.ok() || claim.value.state == ClaimState::Wait) return false;
    if (claim.value.state == ClaimState::Done) return true;
    const EntryUnit& unit = claim.value.unit;
    const std::string label = unit.entry.contactUrl.substr(unit.entry.contactUrl.rfind('/') + 1);
    const std::vector<ContactRecord>& records =
        job.searches[static_cast<std::size_t>(unit.searchSeq)].records;
    for (const ContactRecord& r : records) {
      if (r.person != label) continue;
      Result<EntryStored> stored = store.CompleteEntry(unit, owner, r);
      if (!stored.ok() || stored.value.outcome != EntryOutcome::Stored) return false;
    }
  }
}

// Fills a store through its record store (unlinked rows) and job store.
inline bool FillExportStore(RecordStore& records, JobStore& jobs, std::int64_t& now) {
  for (const ContactRecord& r : OldRows())
    if (!records.Insert(r).stored) return false;
  for (const PlannedJob& job : PlannedJobs())
    if (!RunPlannedJob(jobs, job, now)) return false;
  for (const ContactRecord& r : NewRows())
    if (!records.Insert(r).stored) return false;
  return true;
}

// The filter cases both stores answer alike: arguments, expected labels in
// order.
struct FilterCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> labels;
};

inline const std::vector<FilterCase>& FilterCases() {
  static const std::vector<FilterCase> cases = {
      {"everything", {}, {"o1", "o2", "a1", "a2", "b1", "c1", "c2", "d1", "n1"}},
      {"job", {"--job", "spring"}, {"a1", "a2", "b1"}},
      {"keyword_across_jobs", {"--keyword", "机床"}, {"a1", "a2", "c1", "c2"}},
      {"keyword_unknown_gives_none", {"--keyword", "机"}, {}},
      {"job_and_keyword", {"--job", "summer", "--keyword", "机床"}, {"c1", "c2"}},
      {"since_leaves_out_unlinked", {"--since", "2026-03-01"}, {"a1", "a2", "b1", "c1", "c2", "d1"}},
      {"since_later_day", {"--since", "2026-03-02"}, {"c1", "c2", "d1"}},
      {"since_after_everything", {"--since", "2026-06-02"}, {}},
      {"job_and_since", {"--job", "spring", "--since", "2026-05-01"}, {}},
      {"mobile_only", {"--mobile-only"}, {"o1", "o2", "a1", "a2", "c1", "n1"}},
      // Dup Co with 13912345678 three times (one written with blanks): the
      // last stored (c1) stands for all, in its own place.
      {"unique_keeps_most_recent", {"--unique"}, {"o1", "a1", "b1", "c1", "c2", "d1", "n1"}},
      {"unique_within_job", {"--unique", "--job", "spring"}, {"a1", "a2", "b1"}},
      {"unique_keyword_mobile_only", {"--unique", "--keyword", "机床", "--mobile-only"}, {"a1", "c1"}},
  };
  return cases;
}

}  // namespace nalvex::clitest
