// How long Abort takes to end a fetch in flight, against servers that stall
// at each stage of a fetch. Each repetition is one abort; the median of the
// repetitions is the figure.
#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "raw_listener.h"
#include "web/web_access.h"

using nalvex::test::RawListener;
using namespace std::chrono_literals;

namespace {

// Each value is passed as a benchmark argument and cast back in BM_AbortLatency, so the order here
// fixes the stage numbers in the results.
enum Stage { kSilent, kHeadersNeverEnd, kDrip, kEndlessBody };

// Stages that break fall through to the hold at the end; the two sending stages loop until a send
// fails or the server stops.
RawListener::Handler Server(Stage stage) {
  return [stage](RawListener& self, int fd, const std::string&) {
    switch (stage) {
      case kSilent:
        break;
      case kHeadersNeverEnd:
        // The status line comes without the blank line that ends the headers, so the client goes
        // on waiting for more.
        RawListener::SendAll(fd, "HTTP/1.0 200 OK\r\n");
        break;
      case kDrip:
        if (!RawListener::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n")) return;
        while (!self.stopping() && RawListener::SendAll(fd, "d")) {
          // 20 waits of 50 ms put about a second between bytes, while a stopping server is noticed
          // within one slice.
          for (int i = 0; i < 20 && !self.stopping(); ++i) std::this_thread::sleep_for(50ms);
        }
        return;
      case kEndlessBody: {
        // The chunk size is hexadecimal: 4000 is 16,384, the length of the string after it. Change
        // both together.
        const std::string chunk = "4000\r\n" + std::string(0x4000, 'e') + "\r\n";
        if (!RawListener::SendAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
        while (!self.stopping() && RawListener::SendAll(fd, chunk)) std::this_thread::sleep_for(5ms);
        return;
      }
    }
    self.HoldUntilClosed(fd, 120s);
  };
}

void BM_AbortLatency(benchmark::State& state) {
  RawListener server(Server(static_cast<Stage>(state.range(0))));
  DUZI::CWebAccess client("", 1, DUZI::kAccessDirect);
  const std::string url = "http://" + server.hostPort() + "/p.html";
  size_t requests = 0;
  for (auto _ : state) {
    client.ClearAbort();
    std::string page;
    auto fetch = std::async(std::launch::async, [&] { return client.FetchPage(url, page); });
    // The count runs over all iterations, so the wait is for this fetch's request and not an
    // earlier one.
    server.WaitForRequests(++requests, 30s);
    std::this_thread::sleep_for(100ms);  // into the fetch's wait
    // The time covers Abort and the wait for FetchPage to return, not just the call to Abort.
    const auto start = std::chrono::steady_clock::now();
    client.Abort();
    const int result = fetch.get();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (result != nalvex::kFetchAborted) state.SkipWithError("fetch not aborted");
  }
}
BENCHMARK(BM_AbortLatency)
    ->ArgName("stage")
    ->Arg(kSilent)
    ->Arg(kHeadersNeverEnd)
    ->Arg(kDrip)
    ->Arg(kEndlessBody)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
