// Which store a command works on, and the commands about stores themselves:
// `jobs` (every job of a store, with the harvesters working on it now) and
// `init-db` for a PostgreSQL URL.
//
// The store of harvest, resume and jobs is, in this order: --store (a path
// or a URL postgresql://USER@HOST[:PORT]/DB), --db FILE, the environment
// variable NALVEX_STORE (a path or a URL), else data.mdb in the data folder.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "store/job_store.h"

namespace nalvex::cli {

// The help text of --store.
inline constexpr const char* kStoreOptionHelp =
    "数据库：文件路径，或多台机器共用的 postgresql://用户@主机[:端口]/数据库（密码请放在 PGPASSWORD 或 "
    "~/.pgpass 中）；未给出 --store 和 --db 时用环境变量 NALVEX_STORE";

// The store named by the options and the environment; "" when none is (the
// caller then takes the data folder's data.mdb).
std::string ChooseStoreName(const std::string& storeOption, const std::string& dbOption);

// The store a command that never creates one works on (jobs, export):
// ChooseStoreName's, else the data folder's data.mdb.
std::string StoreNameOrDefault(const std::string& storeOption, const std::string& dbOption);

// How long a harvester's claims hold without renewal: NALVEX_LEASE_SECONDS
// (whole seconds, at least 1) when set, else 120 s. Short leases let the
// others take over a dead harvester's work sooner (tests); each live
// harvester renews its leases every third of it.
std::chrono::milliseconds LeaseFromEnvironment();

// The text `jobs` prints for listings (UTF-8), one block per job:
//   任务 NAME：搜索 DONE/TOTAL，记录 N，STATE，最近活动 YYYY-MM-DD HH:MM:SS
//     采集器 HOST（进程 PID）：记录 N，R 条/秒
// DONE counts the searches whose companies are all harvested. location
// names the store in the line said when there is no job. Every text from
// the store is shown with its control characters escaped (a name cannot
// forge a line or reach the terminal as an escape sequence).
std::string FormatJobs(const std::vector<JobListing>& listings, const std::string& location);

// The text of `jobs NAME`: the job's line as above, the store, the
// directory the job keeps (what a resume harvests, unless the command line
// names another), then each search with its pages and companies (done,
// failed, waiting), then its harvesters:
//     名录：搜索地址 URL，公司页主机 HOST，节奏 NAME（续采时沿用）
std::string FormatJob(const JobListing& listing, const JobDirectory& directory,
                      const std::vector<SearchProgress>& searches, const std::string& location);

// The lines `jobs NAME` adds about refreshes: for a job whose companies
// were refreshed, its last refresh (UTF-8):
//   最近一次刷新 NAME（YYYY-MM-DD HH:MM:SS）：新增 N，有变化 N，已消失 N（联系页不存在 N，页面没有公司资料
//   N），未变 N
// (新增: the job's companies stored since that refresh was made); for a
// refresh job, what it found (counts): 刷新结果：未变 N，有变化 N，已消失 N
// （…），读取失败 N，未完成 N. Empty when neither.
std::string RefreshLines(const std::optional<LastRefresh>& last, const RefreshCounts& own);

struct JobsArgs {
  std::string db, store;
  std::string name;          // empty: every job
  bool remove = false;       // --delete NAME
  bool withRecords = false;  // --with-records: the job's records go too
};

// nalvex-cli jobs [NAME] [--delete [--with-records]]. Listing opens the
// store only to read it (a store on a read-only medium is listed). Exit
// code 0, 1 (store cannot be used or written), 2 (no such store, job or
// URL; a job being harvested now is not deleted).
int JobsCommand(const JobsArgs& args);

// nalvex-cli init-db PATH|URL: creates an empty store file, or the tables
// of a PostgreSQL store. Exit code 0, 1 (the file cannot be made; server,
// credentials, tables there already) or 2 (no path, a file there already,
// no such folder, a bad URL).
int InitStoreCommand(const std::string& name);

}  // namespace nalvex::cli
