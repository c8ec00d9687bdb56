// The harvester's side of a block: --on-block, what the main thread knows of
// a block and the progress line that tells it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "cli/on_block.h"
#include "cli_support.h"
#include "store/ado_database.h"

namespace nalvex::clitest {
namespace {

using namespace nalvex::cli;

TEST(OnBlock, ChoicesAndTheProgressLine) {
  EXPECT_EQ(ParseOnBlock("wait"), OnBlock::Wait);
  EXPECT_EQ(ParseOnBlock("stop"), OnBlock::Stop);
  EXPECT_FALSE(ParseOnBlock("Stop"));
  EXPECT_FALSE(ParseOnBlock(""));

  BlockWatch watch;
  EXPECT_FALSE(watch.ResumeAt());
  EXPECT_EQ(ProgressText(watch, "结果页 3"), "结果页 3");
  EXPECT_FALSE(StopsOnBlock(OnBlock::Stop, watch));

  std::tm local{};
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &local);
  local.tm_hour = 7;
  local.tm_min = 3;
  const auto at = std::chrono::system_clock::from_time_t(std::mktime(&local));
  watch.Blocked(at);
  EXPECT_EQ(watch.ResumeAt(), at);
  EXPECT_EQ(ProgressText(watch, "结果页 3"), "名录暂时拒绝访问，搜索已暂停，将在 07:03 自动继续。");
  EXPECT_TRUE(StopsOnBlock(OnBlock::Stop, watch));
  EXPECT_FALSE(StopsOnBlock(OnBlock::Wait, watch));

  watch.Resumed();
  EXPECT_EQ(ProgressText(watch, "结果页 4"), "结果页 4");
  EXPECT_FALSE(StopsOnBlock(OnBlock::Stop, watch));
  EXPECT_EQ(watch.Blocks(), 1u);
}

// The option as the command line takes it (a closed loopback port: the
// search finds nothing and ends normally).
TEST(OnBlock, OptionIsCheckedAndDocumented) {
  TempDir dir;
  ASSERT_EQ(CreateStore(dir.File("store.mdb")), 1);
  const std::vector<std::string> base = {
      "harvest",       "--keyword",          "手机",           "--db",       dir.File("store.mdb"),
      "--search-base", "http://127.0.0.1:1", "--company-host", "127.0.0.1:1"};
  struct Case {
    const char* value;
    int exitCode;
  };
  for (const Case& c : {Case{"wait", 0}, Case{"stop", 0}, Case{"later", 2}}) {
    SCOPED_TRACE(c.value);
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--on-block", c.value});
    const Outcome o = RunCli(args, dir.Path());
    EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
    if (c.exitCode == 2) {
      EXPECT_NE(o.err.find("later"), std::string::npos) << o.err;
    }
  }
  const Outcome help = RunCli({"harvest", "--help"}, dir.Path());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--on-block"), std::string::npos);
  EXPECT_NE(help.out.find("退出码 4"), std::string::npos);
}

}  // namespace
}  // namespace nalvex::clitest
