// nalvex-sample-directory: serves the generated sample directory over HTTP
// until Ctrl-C or SIGTERM.

#include <CLI/CLI.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "cli/option_errors.h"
#include "core/gbk.h"
#include "core/search_request.h"
#include "platform/stop_signal.h"
#include "tools/sample_directory.h"

namespace {
using namespace nalvex::gbk_literals;
// The keyword of the example request printed at start.
constexpr std::string_view kExampleKeyword = "手机"_gbk;
}  // namespace

// Exits with 2 on bad options, 1 when the directory cannot start and 0 after help or a requested
// stop.
int main(int argc, char** argv) {
  nalvex::sample::Options options;
  // A reference into options, like genuine and pushback further down: the parser writes through
  // it, so the one struct handed to the directory carries these settings too.
  nalvex::sample::Faults& faults = options.faults;

  CLI::App app{
      "在本机提供一个生成的企业名录（GBK 页面），不连互联网即可试用和测试 Nalvex。"
      "第一行输出它的地址（即程序的名录搜索主机地址），然后一直提供服务，直到 Ctrl-C 或 SIGTERM。",
      "nalvex-sample-directory"};
  nalvex::cli::UseChineseHelp(app);
  app.add_option("--host", options.host, "监听的地址")->capture_default_str();
  app.add_option("--port", options.port, "监听的端口（0：任一空闲端口）")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  app.add_option("--seed", options.seed, "生成名录所用的种子")->capture_default_str();
  app.add_option("--companies", options.companiesPerSearch, "每个搜索的公司数")
      ->capture_default_str()
      ->check(CLI::Range(0, 1000000));
  app.add_option("--contact-errors", faults.contactErrorShare, "回答 404 或 500 的联系页所占比例（0 到 1）")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--delay-ms", faults.delayMs, "每个回答推迟这么多毫秒")->check(CLI::Range(0, 3600000));
  app.add_flag("--drop-mid-body", faults.dropMidBody, "结果页和联系页发送到一半时断开连接");
  app.add_flag("--nul-in-body", faults.nulInBody, "在结果页和联系页的标记之后加一个 NUL 字节");
  app.add_flag("--oversized", faults.oversizedPages, "把结果页填充到 20 MiB");
  app.add_flag("--missing-markers", faults.missingMarkers, "结果页和联系页不带程序读取的标记");
  app.add_flag("--silent", faults.silent, "接受连接但从不回答");
  app.add_option("--drip-bps", faults.dripBytesPerSecond, "以每秒这么多字节发送结果页和联系页（0：一次发完）")
      ->check(CLI::Range(0, 100000000));
  app.add_flag("--overlap", options.overlappingSearches,
               "同一关键字的搜索共享公司：关键字搜索中某省的公司也是该省搜索的公司，"
               "省搜索中某城市的公司也是该城市搜索的公司");
  app.add_option("--epoch", options.epoch,
                 "名录的状态：1，或 2（数周之后的同一名录：部分公司的联系人、电话或手机有变，"
                 "部分公司已离开，另有新公司出现）")
      ->capture_default_str()
      ->check(CLI::Range(1, 2));
  nalvex::sample::GenuinePages& genuine = options.genuine;
  app.add_option("--no-results", genuine.noResultShare,
                 "没有结果的搜索所占比例：它们的结果页是“没有结果”的页面，没有分类也没有页数（0 到 1）")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--empty-pages", genuine.emptyPageShare, "页数之内不列任何公司的结果页所占比例（0 到 1）")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--missing-runs", genuine.missingRunShare,
                 "以一串已离开名录的公司开头的结果页所占比例：这些公司的联系页回答 404（隔一串一次）"
                 "或没有联系信息（0 到 1）")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--missing-run-length", genuine.missingRunLength, "这样一串中的公司数")
      ->capture_default_str()
      ->check(CLI::Range(1, 40));
  // Not part of options, since main itself times the outage. A length of 0 means no outage,
  // whatever --outage-at says; a length without --outage-at starts the outage as soon as the
  // server is up.
  double outageAt = 0, outageFor = 0;
  app.add_option("--outage-at", outageAt,
                 "启动这么多秒后停止服务（与 --outage-for 同用），之后在同一端口恢复服务")
      ->check(CLI::Range(0.0, 86400.0 * 365));
  app.add_option("--outage-for", outageFor, "停止服务的时长（秒）")->check(CLI::Range(0.0, 86400.0 * 365));
  nalvex::sample::Pushback& pushback = options.pushback;
  app.add_option("--block-after", pushback.blockAfter,
                 "一分钟内请求了这么多页后，拒绝结果页和联系页一段时间（0：从不）")
      ->capture_default_str()
      ->check(CLI::Range(0, 100000000));
  std::string blockMode = "login";
  app.add_option("--block-mode", blockMode,
                 "拒绝的方式：login（200 和一个登录页）、redirect（302 转到 /login）、429（带 "
                 "Retry-After：剩余秒数）")
      ->capture_default_str()
      ->check(nalvex::cli::OneOf({"login", "redirect", "429"}));
  app.add_option("--block-for", pushback.blockSeconds, "一次拒绝持续的时长（秒）")
      ->capture_default_str()
      ->check(CLI::Range(1, 86400 * 365));
  nalvex::cli::ChineseHelpGroups(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // CallForHelp derives from ParseError, so this handler has to come first; otherwise a help
    // request would be reported as an error with code 2. exit prints the help and returns 0.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << nalvex::cli::ParseErrorText(e, "", std::vector<std::string>(argv + 1, argv + argc),
                                             "nalvex-sample-directory")
              << std::endl;
    return 2;
  }
  // Has to run after the parse and before the directory is constructed from options. The last
  // branch needs no test: "429" fails the first comparison and matches the second, and what
  // remains can only be "login".
  pushback.mode = blockMode == "redirect" ? nalvex::sample::BlockMode::Redirect
                  : blockMode == "429"    ? nalvex::sample::BlockMode::TooManyRequests
                                          : nalvex::sample::BlockMode::Login;

  // Ctrl-C and the system's stop end the wait at the bottom.
  std::mutex stopLock;
  // stopAsked is written and read under stopLock. It remembers a stop that comes before main
  // starts waiting, when a notification alone would be lost. All three are declared before the
  // watcher, whose callback refers to them, so they outlive it.
  std::condition_variable stopped;
  bool stopAsked = false;
  nalvex::platform::StopSignalWatcher watcher([&] {
    std::lock_guard<std::mutex> g(stopLock);
    stopAsked = true;
    stopped.notify_all();
  });

  nalvex::sample::SampleDirectory directory(options);
  if (!directory.Start()) {
    std::cerr << "nalvex-sample-directory：无法监听 " << options.host << ":" << options.port << "\n";
    return 1;
  }
  // On a normal run the address is all that main writes to stdout, with hints and outage messages
  // on stderr, so a script can read one line; endl flushes it at once even into a pipe.
  std::cout << directory.BaseUrl() << std::endl;
  std::cerr << "公司主机：" << directory.CompanyHost() << "\n"
            << "示例：curl -s -X POST "
            << nalvex::ResultPageUrl(directory.BaseUrl(),
                                     nalvex::SearchRequest{std::string(kExampleKeyword), "", ""}, 1)
            << " | iconv -f GBK -t UTF-8\n"
            << "按 Ctrl-C 停止。" << std::endl;

  // The outage: a thread that sleeps until it is due (a stop signal ends
  // the process without waiting for it).
  std::thread outage;
  if (outageFor > 0) {
    outage = std::thread([&directory, outageAt, outageFor] {
      // Both options take fractions of a second: --outage-for 1.5 becomes 1500 ms in the cast
      // below, which drops anything finer than a millisecond.
      std::this_thread::sleep_for(std::chrono::duration<double>(outageAt));
      std::cerr << "停止服务 " << outageFor << " 秒" << std::endl;
      directory.StopFor(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(outageFor)));
      std::cerr << (directory.WaitOutageOver() ? "已恢复服务" : "无法恢复服务") << std::endl;
    });
    // Destroying a std::thread that is still joinable calls std::terminate, and joining it could
    // hold up a stop for the rest of the sleep.
    outage.detach();
  }

  {
    std::unique_lock<std::mutex> g(stopLock);
    // The predicate covers spurious wakeups and a stop already recorded, in which case wait
    // returns without blocking.
    stopped.wait(g, [&] { return stopAsked; });
  }
  // The outage thread may still hold the directory: end without destroying it.
  if (outageFor > 0) std::_Exit(0);
  // Reached only when no outage thread was started, so no such thread can still be using the
  // directory.
  directory.Stop();
  return 0;
}
