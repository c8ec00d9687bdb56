// nalvex-sample-directory: serves the generated sample directory over HTTP
// until Ctrl-C or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "core/gbk.h"
#include "core/search_request.h"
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
  CLI11_PARSE(app, argc, argv);

  // Ctrl-C and SIGTERM are taken by sigwait below; every thread the server
  // starts inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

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

  int signal = 0;
  sigwait(&stopSignals, &signal);
  directory.Stop();
  return 0;
}
