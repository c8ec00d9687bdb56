// Starting a refresh of stored companies (store/job_store.h, "Refreshes"),
// as the window and nalvex-cli refresh both do: the unfinished refresh of
// exactly the same companies goes on, else a new refresh job is made under
// a dated name. Running it is a resume of that job, by whichever engine.
//
// Plain functions on the caller's thread; the store's calls are its own.
#pragma once

#include <string>

#include "store/job_store.h"

namespace nalvex {

// The name a refresh job is made with: "刷新-WHAT-YYYYMMDD-HHMMSS" (local
// time of nowMs, ms since the Unix epoch), WHAT the job's name or "全部"
// (FindOrMakeRefresh adds -2, -3... when a refresh made in the same second
// holds it).
std::string RefreshJobName(const std::string& what, long long nowMs);

// The refresh job to run over scope: the newest unfinished one made over
// exactly this scope (resumed true), or one made now named after what
// (RefreshJobName at nowMs), or the one another harvester of a team made
// meanwhile (resumed true). The store's status when none: Invalid when
// the scope holds no company, Exists when the name is taken, NotFound when
// the scope's job is not there.
struct RefreshToRun {
  Job job;
  bool resumed = false;
};
Result<RefreshToRun> FindOrMakeRefresh(JobStore& jobs, const RefreshScope& scope, const std::string& what,
                                       long long nowMs);

// A job's last refresh in the words every program says it (nalvex-cli
// jobs NAME, the window's job details): "新增 N，有变化 N，已消失 N（联系页不存在
// N，页面没有公司资料 N），未变 N", 新增 the companies the job's last run (its
// first, or its last walk again) stored first (LastRefresh::storedSince). UTF-8.
std::string LastRefreshCountsText(const LastRefresh& last);

// What a refresh job found so far: "未变 N，有变化 N，已消失 N（…），读取失败 N，
// 未完成 N". UTF-8.
std::string RefreshFoundText(const RefreshCounts& found);

}  // namespace nalvex
