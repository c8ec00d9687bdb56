// The exit codes of nalvex-cli: one table for every command. Each command's
// --help and the README list it; a code means the same case in every
// command (a store named that is not there is bad input in harvest, resume,
// jobs and export alike).
//
// A new code is one constant and one row of kExitCodes.
#pragma once

#include <string>

namespace nalvex::cli {

inline constexpr int kExitOk = 0;
// The engine or the store could not do its part: a store that cannot be
// opened or written, a record the store refused, a file that cannot be written.
inline constexpr int kExitEngineFailed = 1;
// Bad input, refused before anything is done, with a message.
inline constexpr int kExitBadInput = 2;
// Not one result page could be read (the directory is unreachable or
// refuses), or the directory's pages carry none of the markers the program
// reads (its layout changed).
inline constexpr int kExitNothingRead = 3;
// Stopped because the directory refused the harvest (--on-block stop); the
// job stays resumable.
inline constexpr int kExitBlocked = 4;
// The job was walked to its end, but units are still missing (searches,
// result pages or contact pages that failed): the harvest or resume exits
// with this (the export is still written). A resume tries again what may
// pass; --retry-failed tries everything.
inline constexpr int kExitMissing = 5;

struct ExitCodeInfo {
  int code;
  const char* meaning;  // UTF-8, as the help prints it
};

inline constexpr ExitCodeInfo kExitCodes[] = {
    {kExitOk, "完成（包括读到了名录但搜索没有结果，以及因上限或 Ctrl-C 停止）"},
    {kExitEngineFailed, "引擎或数据库无法完成（数据库打不开或不可写、有记录被数据库拒收、文件写不出等）"},
    {kExitBadInput, "输入有误（选项、关键字、任务名、不存在的数据库或任务等），什么也没有做"},
    {kExitNothingRead, "一个结果页也读不到（名录无法访问或拒绝请求），或名录页面无法识别（页面格式可能已变化），没有导出"},
    {kExitBlocked, "名录拒绝访问而停止（--on-block stop），任务可继续"},
    {kExitMissing, "任务已走完但有缺失（有搜索、结果页或公司联系页无法读取，摘要中按原因列出；导出照常写出；"
                   "resume 会重试可能恢复的，--retry-failed 重试全部）"},
};

// "退出码：0 …；1 …；…。" for the help texts.
std::string ExitCodesHelp();

}  // namespace nalvex::cli
