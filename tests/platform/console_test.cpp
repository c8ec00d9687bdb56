// The console writer's choices and what it writes where it can be read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"

using namespace nalvex;

namespace {

// Writes through the platform's console functions into temporary files and compares the bytes that
// arrive, then checks two choices that need no stream: the encoding for piped output and the text
// for a GBK console. ReadAll connects the writing and the comparing: it flushes and rewinds the
// stream first, so it returns everything from the start, and it leaves the position at the end.
std::string ReadAll(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  return out;
}

TEST(Console, AnotherStreamGetsTheBytesAsTheyAre) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(platform::Write(f, "钢材\n"));
  EXPECT_TRUE(platform::WriteLine(f, "a\rb"));
  EXPECT_TRUE(platform::Printf(f, "%s %d%%\n", "已采集", 42));
  // Longer than the formatter's first buffer.
  const std::string longText(2000, 'x');
  EXPECT_TRUE(platform::Printf(f, "[%s]", longText.c_str()));
  EXPECT_EQ(ReadAll(f), "钢材\na\rb\n已采集 42%\n[" + longText + "]");
  // A temporary file is no terminal, and its width is reported as 0.
  EXPECT_FALSE(platform::IsTerminal(f));
  EXPECT_EQ(platform::TerminalColumns(f), 0);
  std::fclose(f);
}

// Lines written from several threads at once come out whole.
TEST(Console, LinesFromManyThreadsDoNotInterleave) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const std::string line(300, 'q');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) platform::WriteLine(f, line);
    });
  for (auto& t : threads) t.join();
  const std::string all = ReadAll(f);
  std::size_t lines = 0;
  // Each line takes 301 bytes with its line end, so the check moves in steps of 301. A line broken
  // by another thread would put a line end in the wrong place; 4 threads with 200 lines each must
  // give 800.
  for (std::size_t at = 0; at < all.size(); at += line.size() + 1, ++lines)
    ASSERT_EQ(all.substr(at, line.size() + 1), line + "\n") << "line " << lines;
  EXPECT_EQ(lines, 800u);
  std::fclose(f);
}

TEST(Console, PipedEncodingFollowsTheSettingThenTheConsole) {
  // A known setting wins over the code page, in either case of letters. An empty or unknown one
  // leaves the choice to the code page, where 936 gives GBK and the others tried give UTF-8:
  // "latin1" with 936 is GBK.
  struct Case {
    const char* setting;
    unsigned codePage;
    platform::PipedEncoding expected;
  } cases[] = {
      {"", 936, platform::PipedEncoding::Gbk},       {"", 65001, platform::PipedEncoding::Utf8},
      {"", 437, platform::PipedEncoding::Utf8},      {"", 0, platform::PipedEncoding::Utf8},
      {"UTF-8", 936, platform::PipedEncoding::Utf8}, {"utf8", 936, platform::PipedEncoding::Utf8},
      {"gbk", 65001, platform::PipedEncoding::Gbk},  {"GBK", 0, platform::PipedEncoding::Gbk},
      {"cp936", 437, platform::PipedEncoding::Gbk},  {"latin1", 936, platform::PipedEncoding::Gbk},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::ChoosePipedEncoding(c.setting, c.codePage), c.expected)
        << c.setting << " " << c.codePage;
}

TEST(Console, GbkForAConsoleMarksWhatGbkLacks) {
  struct Case {
    std::string utf8, gbk;
  } cases[] = {
      {"钢材 ok", "\xB8\xD6\xB2\xC4 ok"},
      {"a\xF0\x9F\x98\x80"
       "b",
       "a?b"},  // an emoji: one mark for the character
      {"\xFF"
       "c",
       "?c"},              // a stray byte
      {"\xE4\xB8", "??"},  // cut short
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::GbkForConsole(c.utf8), c.gbk) << c.utf8;
}

}  // namespace
