#include "web/fetch_outcome.h"

#include <cstdio>

#include "web/page_source.h"
#include "web/web_access.h"

namespace nalvex {

namespace {

// The one table: results from low to high (inclusive) and their kind. The
// first row that holds a result decides; a result no row holds is Gone.
struct Row {
  int low, high;
  FetchKind kind;
};

using DUZI::kNoHandle;
using DUZI::kPageTooLarge;
using DUZI::kStatusUnreadable;
using DUZI::kTransportErrorBase;
using DUZI::kUnaskedEncoding;

constexpr Row kRows[] = {
    {kFetchOk, kFetchOk, FetchKind::Read},
    {kFetchAborted, kFetchAborted, FetchKind::Aborted},
    {0, 0, FetchKind::MayPass},  // an unknown reason
    {kNoHandle, kNoHandle, FetchKind::MayPass},
    {kStatusUnreadable, kStatusUnreadable, FetchKind::MayPass},
    {404, 404, FetchKind::Gone},
    {410, 410, FetchKind::Gone},
    {408, 408, FetchKind::MayPass},
    {429, 429, FetchKind::Refused},
    {503, 503, FetchKind::Refused},
    {500, 599, FetchKind::MayPass},
    {kTransportErrorBase + 1, kTransportErrorBase + 1, FetchKind::Unreadable},  // a scheme we do not fetch
    {kTransportErrorBase + 3, kTransportErrorBase + 3, FetchKind::Unreadable},  // a URL that cannot be parsed
    {kUnaskedEncoding, kUnaskedEncoding, FetchKind::Unreadable},
    {kPageTooLarge, kPageTooLarge, FetchKind::TooLarge},
    // Every other transport failure: refused, reset, timed out, not resolved...
    {kTransportErrorBase, kTransportErrorBase + 999, FetchKind::MayPass},
};

bool Retried(FetchKind kind) { return kind == FetchKind::MayPass || kind == FetchKind::Refused; }

}  // namespace

FetchKind KindOfFetch(int fetchResult) {
  for (const Row& r : kRows)
    if (fetchResult >= r.low && fetchResult <= r.high) return r.kind;
  return FetchKind::Gone;
}

int FetchOutcome::status() const {
  if (result == kFetchOk) return 200;
  return result >= 100 && result <= 999 ? result : 0;
}

bool FetchOutcome::NoAnswer() const { return kind == FetchKind::MayPass && result >= kTransportErrorBase; }

bool FetchOutcome::ServerInTrouble() const {
  return kind == FetchKind::MayPass && (result == kStatusUnreadable || (result >= 500 && result <= 599));
}

bool FetchRetriedOnResume(std::int32_t fetchResult) { return Retried(KindOfFetch(fetchResult)); }

std::string FetchRetriedOnResumeSql(std::string_view column) {
  // The table as one CASE, first row first, as KindOfFetch reads it.
  const std::string c(column);
  std::string sql = "(CASE WHEN " + c + " IS NULL THEN 1";
  for (const Row& r : kRows) {
    sql += " WHEN " + c;
    sql += r.low == r.high ? " = " + std::to_string(r.low)
                           : " BETWEEN " + std::to_string(r.low) + " AND " + std::to_string(r.high);
    sql += Retried(r.kind) ? " THEN 1" : " THEN 0";
  }
  return sql + (Retried(FetchKind::Gone) ? " ELSE 1 END = 1)" : " ELSE 0 END = 1)");
}

std::string FetchReasonText(int fetchResult) {
  if (fetchResult >= 100 && fetchResult <= 999) return std::to_string(fetchResult);
  switch (fetchResult) {
    case 0:
      return "原因不明";
    case kNoHandle:
    case kStatusUnreadable:
      return "应答无法读取";
    case kFetchAborted:
      return "已中止";
    case kTransportErrorBase + 1:
      return "不支持的协议";
    case kTransportErrorBase + 3:
      return "地址无效";
    case kTransportErrorBase + 6:
      return "找不到主机";
    case kTransportErrorBase + 7:
      return "无法连接";
    case kTransportErrorBase + 28:
      return "超时";
    case kTransportErrorBase + 35:
    case kTransportErrorBase + 60:
      return "安全连接失败";
    case kTransportErrorBase + 52:
    case kTransportErrorBase + 55:
    case kTransportErrorBase + 56:
      return "连接中断";
    case kUnaskedEncoding:
      return "无法识别的编码";
    case kPageTooLarge:
      return "页面过大";
    default:
      break;
  }
  if (fetchResult > kTransportErrorBase)
    return "网络错误 " + std::to_string(fetchResult - kTransportErrorBase);
  return "错误 " + std::to_string(fetchResult);
}

}  // namespace nalvex
