// Fetch of a 10 MB page from a loopback server, through the web client and,
// for comparison, through the curl command-line tool (POST, body discarded).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "web/web_access.h"

// Handed to posix_spawnp, so curl runs with this process's environment.
extern char** environ;

namespace {

constexpr size_t kPageSize = 10 * 1024 * 1024;

// Serves one fixed page from a thread of its own. The handler reads page_ through this, so the
// object must stay in place while the thread runs.
class PageServer {
 public:
  PageServer() {
    page_.reserve(kPageSize);
    // One letter is added per round, a to z over and over, so the page ends at exactly kPageSize.
    for (size_t i = 0; page_.size() < kPageSize; ++i) page_ += static_cast<char>('a' + i % 26);
    server_.Post("/company/big.html", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(page_, "text/html");
    });
    // Binding comes before the thread starts, so the port is known by the time Url can be called.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageServer() {
    // stop makes listen_after_bind return. Without it the join would wait forever, and destroying
    // an unjoined thread ends the program.
    server_.stop();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/company/big.html"; }

 private:
  std::string page_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Built on the first call and shared by both benchmarks, so making the page stays outside the
// timed loops.
PageServer& Server() {
  static PageServer server;
  return server;
}

void BM_FetchPage(benchmark::State& state) {
  const std::string url = Server().Url();
  DUZI::CWebAccess client("", 1, DUZI::kAccessDirect);
  for (auto _ : state) {
    std::string page;
    // The size is checked as well as the result, so a page cut short cannot pass as a fast fetch.
    if (client.FetchPage(url, page) != 1 || page.size() != kPageSize) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPageSize));
}
BENCHMARK(BM_FetchPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each iteration starts a new process, so the figure includes curl's start and exit as well as the
// transfer.
void BM_CurlTool(benchmark::State& state) {
  const std::string url = Server().Url();
  for (auto _ : state) {
    // The empty body is announced, as the client does, so the server need not
    // wait for one.
    const char* argv[] = {"curl", "-s",        "--noproxy", "*",    "-X", "POST", "-H", "Content-Length: 0",
                          "-o",   "/dev/null", url.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("curl not found");
      break;
    }
    int status = 0;
    // Waiting keeps the whole transfer inside the timed iteration and reaps the child.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPageSize));
}
BENCHMARK(BM_CurlTool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
