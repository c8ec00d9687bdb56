// nalvex-sample-directory: serves the generated sample directory over HTTP
// until Ctrl-C or SIGTERM.

#include <CLI/CLI.hpp>
#include <iostream>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/gbk.h"
#include "core/search_request.h"
#include "platform/stop_signal.h"
#include "tools/sample_directory.h"

namespace {
using namespace nalvex::gbk_literals;
// The keyword of the example request printed at start.
constexpr std::string_view kExampleKeyword = "手机"_gbk;
}  // namespace

int main(int argc, char** argv) {
  nalvex::sample::Options options;
  nalvex::sample::Faults& faults = options.faults;

  CLI::App app{
      "Serves a generated company directory (GBK pages) on the local machine, for trying out and testing "
      "Nalvex without the internet. Prints its base URL (the program's search base) as the first line, "
      "then serves until Ctrl-C or SIGTERM."};
  app.add_option("--host", options.host, "Address to bind")->capture_default_str();
  app.add_option("--port", options.port, "Port to listen on (0 = any free port)")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  app.add_option("--seed", options.seed, "Seed of the generated directory")->capture_default_str();
  app.add_option("--companies", options.companiesPerSearch, "Companies per search")
      ->capture_default_str()
      ->check(CLI::Range(0, 1000000));
  app.add_option("--contact-errors", faults.contactErrorShare,
                 "Share of contact pages that answer 404 or 500 (0..1)")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--delay-ms", faults.delayMs, "Delay every answer by this many milliseconds")
      ->check(CLI::Range(0, 3600000));
  app.add_flag("--drop-mid-body", faults.dropMidBody,
               "Close the connection halfway through result and contact pages");
  app.add_flag("--nul-in-body", faults.nulInBody,
               "Put a NUL byte after the markup of result and contact pages");
  app.add_flag("--oversized", faults.oversizedPages, "Pad result pages to 20 MiB");
  app.add_flag("--missing-markers", faults.missingMarkers,
               "Serve result and contact pages without the markers the program reads");
  app.add_flag("--silent", faults.silent, "Accept connections and never answer");
  app.add_option("--drip-bps", faults.dripBytesPerSecond,
                 "Send result and contact pages at this many bytes per second (0 = at once)")
      ->check(CLI::Range(0, 100000000));
  app.add_flag("--overlap", options.overlappingSearches,
               "Let searches of one keyword share companies: the keyword search's companies in a province "
               "are also the province search's, and the province search's in a city also the city search's");
  nalvex::sample::GenuinePages& genuine = options.genuine;
  app.add_option("--no-results", genuine.noResultShare,
                 "Share of searches that find nothing: their result pages are the \"no results\" page, "
                 "without categories or page count (0..1)")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--empty-pages", genuine.emptyPageShare,
                 "Share of result pages inside the page count that list no company (0..1)")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--missing-runs", genuine.missingRunShare,
                 "Share of result pages that begin with a run of companies that left the directory: "
                 "their contact pages answer 404 (every other run) or hold no contact data (0..1)")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--missing-run-length", genuine.missingRunLength, "Companies in such a run")
      ->capture_default_str()
      ->check(CLI::Range(1, 40));
  double outageAt = 0, outageFor = 0;
  app.add_option("--outage-at", outageAt,
                 "Stop serving this many seconds after start (with --outage-for), then serve again on the "
                 "same port")
      ->check(CLI::Range(0.0, 86400.0 * 365));
  app.add_option("--outage-for", outageFor, "How long the outage lasts, in seconds")
      ->check(CLI::Range(0.0, 86400.0 * 365));
  nalvex::sample::Pushback& pushback = options.pushback;
  app.add_option("--block-after", pushback.blockAfter,
                 "Refuse result and contact pages for a while once this many were asked for within a "
                 "minute (0 = never)")
      ->capture_default_str()
      ->check(CLI::Range(0, 100000000));
  std::string blockMode = "login";
  app.add_option("--block-mode", blockMode,
                 "How a block refuses: login (200 with a login page), redirect (302 to /login), 429 "
                 "(with Retry-After: the seconds left)")
      ->capture_default_str()
      ->check(CLI::IsMember({"login", "redirect", "429"}));
  app.add_option("--block-for", pushback.blockSeconds, "How long a block lasts, in seconds")
      ->capture_default_str()
      ->check(CLI::Range(1, 86400 * 365));
  CLI11_PARSE(app, argc, argv);
  pushback.mode = blockMode == "redirect" ? nalvex::sample::BlockMode::Redirect
                  : blockMode == "429"    ? nalvex::sample::BlockMode::TooManyRequests
                                          : nalvex::sample::BlockMode::Login;

  // Ctrl-C and the system's stop end the wait at the bottom.
  std::mutex stopLock;
  std::condition_variable stopped;
  bool stopAsked = false;
  nalvex::platform::StopSignalWatcher watcher([&] {
    std::lock_guard<std::mutex> g(stopLock);
    stopAsked = true;
    stopped.notify_all();
  });

  nalvex::sample::SampleDirectory directory(options);
  if (!directory.Start()) {
    std::cerr << "nalvex-sample-directory: cannot listen on " << options.host << ":" << options.port << "\n";
    return 1;
  }
  std::cout << directory.BaseUrl() << std::endl;
  std::cerr << "Company host: " << directory.CompanyHost() << "\n"
            << "Example: curl -s -X POST "
            << nalvex::ResultPageUrl(directory.BaseUrl(),
                                     nalvex::SearchRequest{std::string(kExampleKeyword), "", ""}, 1)
            << " | iconv -f GBK -t UTF-8\n"
            << "Stop with Ctrl-C." << std::endl;

  // The outage: a thread that sleeps until it is due (a stop signal ends
  // the process without waiting for it).
  std::thread outage;
  if (outageFor > 0) {
    outage = std::thread([&directory, outageAt, outageFor] {
      std::this_thread::sleep_for(std::chrono::duration<double>(outageAt));
      std::cerr << "Outage: not serving for " << outageFor << " s" << std::endl;
      directory.StopFor(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(outageFor)));
      std::cerr << (directory.WaitOutageOver() ? "Serving again" : "Cannot serve again") << std::endl;
    });
    outage.detach();
  }

  {
    std::unique_lock<std::mutex> g(stopLock);
    stopped.wait(g, [&] { return stopAsked; });
  }
  // The outage thread may still hold the directory: end without destroying it.
  if (outageFor > 0) std::_Exit(0);
  directory.Stop();
  return 0;
}
