// The console services: standard output diverted to standard error, the
// interrupt handler, and the process's memory figure.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/census.h"
#include "platform/console.h"
#include "platform/console_relay.h"
#include "platform/process.h"
#include "tests/platform/platform_test_helpers.h"

namespace platform_tests {
namespace {

class Console : public PlatformTest {};

// A process id no system hands out (Linux pids stay below 2^22).
constexpr DWORD kNoSuchProcess = 0x3FFFFFFF;

// Every writer of the standard output lands on the standard error while
// the diversion lives; WriteOriginal reaches the standard output itself.
TEST_F(Console, DiversionSendsStdoutToStderr) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::printf("before\n");
  {
    StdoutDiversion diversion;
    std::printf("printf ");
    std::fwrite("fwrite ", 1, 7, stdout);
    std::cout << "cout" << std::flush;
    EXPECT_TRUE(diversion.WriteOriginal("document"));
    std::printf(" unflushed");  // flushed by the diversion's end, still to stderr
  }
  std::printf(" after\n");
  std::fflush(stdout);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "before\ndocument after\n");
  EXPECT_EQ(err, "printf fwrite cout unflushed");
}

TEST_F(Console, DiversionToNothingDropsStdout) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  {
    StdoutDiversion diversion(StdoutDiversion::Target::Nothing);
    std::printf("dropped ");
    std::cout << "dropped" << std::flush;
    EXPECT_TRUE(diversion.WriteOriginal("document"));
  }
  std::printf(" after");
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "document after");
}

// Masked, the standard output reaches the standard error through the
// relay without its control characters, all of it by the diversion's end.
TEST_F(Console, MaskedDiversionKeepsEscapesFromTheStandardError) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  {
    StdoutDiversion diversion(StdoutDiversion::Target::MaskedStandardError);
    std::printf("model \x1b]0;owned\x07 end\n");
    std::cout << "tab\there\n" << std::flush;
    EXPECT_TRUE(diversion.WriteOriginal("document"));
    std::printf("unflushed");
  }
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "model ?]0;owned? end\ntab\there\nunflushed");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "document");
}

// Flush passes on, through the relay, all that was written to the
// standard output before it: a line written straight to the standard error
// after it comes after them, round after round.
TEST_F(Console, FlushPassesOnEverythingWrittenBefore) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::string expected;
  {
    StdoutDiversion diversion(StdoutDiversion::Target::MaskedStandardError);
    for (int round = 0; round < 200; ++round) {
      const std::string system = "system " + std::to_string(round) + " \x1b\n";
      const std::string own = "own " + std::to_string(round) + "\n";
      std::printf("%s", system.c_str());
      diversion.Flush();
      std::fwrite(own.data(), 1, own.size(), stderr);
      std::fflush(stderr);
      expected += "system " + std::to_string(round) + " ?\n" + own;
    }
    diversion.Flush();  // nothing written since: at once
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// What the relay passes on: the pieces as read, masked, with the flush
// marks taken out wherever the pieces split them.
TEST(RelayStream, TakesOutTheMarksAndMasksTheRest) {
  using Pieces = std::function<std::vector<std::string>(const std::string& one, const std::string& two)>;
  struct Case {
    const char* name;
    Pieces pieces;  // from the stream's marks 1 and 2
    std::string shown;
    std::uint64_t passed;
  };
  const Case cases[] = {
      {"no mark", [](auto&, auto&) { return std::vector<std::string>{"a line\n"}; }, "a line\n", 0},
      {"a mark alone", [](auto& one, auto&) { return std::vector<std::string>{one}; }, "", 1},
      {"between lines", [](auto& one, auto&) { return std::vector<std::string>{"a\n" + one + "b\n"}; }, "a\nb\n", 1},
      {"two marks", [](auto& one, auto& two) { return std::vector<std::string>{one + "x" + two}; }, "x", 2},
      {"split in its start",
       [](auto& one, auto&) { return std::vector<std::string>{"a" + one.substr(0, 3), one.substr(3) + "b"}; }, "ab", 1},
      {"split in its number",
       [](auto& one, auto&) {
         return std::vector<std::string>{one.substr(0, one.size() - 1), one.substr(one.size() - 1)};
       },
       "", 1},
      {"a byte at a time",
       [](auto&, auto& two) {
         std::vector<std::string> bytes;
         for (const char c : "q" + two + "\x1b") bytes.emplace_back(1, c);
         return bytes;
       },
       "q?", 2},
      {"a start that is no mark", [](auto&, auto&) { return std::vector<std::string>{"\x1erelay-", "x\n"}; },
       "?relay-x\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelayStream stream;
    std::string shown;
    for (const std::string& piece : c.pieces(stream.Mark(1), stream.Mark(2))) shown += stream.Take(piece);
    shown += stream.Rest();
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(stream.Passed(), c.passed);
  }
  EXPECT_NE(RelayStream().Mark(1), RelayStream().Mark(1)) << "each relay's marks are its own";
}

TEST(ControlCharacterMask, MasksEveryControlCharacterButLineEndsAndTabs) {
  struct Case {
    std::vector<std::string> pieces;
    const char* shown;
  };
  const Case cases[] = {
      {{"plain text\n"}, "plain text\n"},
      {{"\x1b[31mred\x1b[0m"}, "?[31mred?[0m"},
      {{"bell\x07 del\x7f nul", std::string(1, '\0')}, "bell? del? nul?"},
      {{"csi \xc2\x9b!"}, "csi ?!"},                        // C1 in UTF-8
      {{"split \xc2", "\x9b"}, "split ?"},                    // across two pieces
      {{"latin \xc2\xa9 \xc3\x89"}, "latin \xc2\xa9 \xc3\x89"},  // U+00A9, U+00C9 stay
      {{"\xc2", "\xa9"}, "\xc2\xa9"},
      {{"cr\r lf\n tab\t"}, "cr\r lf\n tab\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    ControlCharacterMask mask;
    std::string shown;
    for (const std::string& piece : c.pieces) shown += mask.Apply(piece);
    EXPECT_EQ(shown, c.shown);
  }
}

TEST_F(Console, DiversionOfAPipeIsNoTerminal) {
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();  // a file: no terminal
  {
    StdoutDiversion diversion;
    EXPECT_FALSE(diversion.OriginalIsTerminal());
  }
  ::testing::internal::GetCapturedStdout();
}

// Each interrupt reaches the handler on a thread of its own; the watcher
// is gone once the handler ends.
TEST_F(Console, InterruptReachesTheHandler) {
  if (!SendInterrupt(kNoSuchProcess) && GetLastError() == ERROR_NOT_SUPPORTED)
    GTEST_SKIP() << "no interrupt can be aimed at one process here";
  std::mutex mutex;
  std::condition_variable called;
  int calls = 0;
  std::atomic<bool> onOtherThread{true};
  const std::thread::id self = std::this_thread::get_id();
  // The second interrupt is sent once the first has been handled.
  auto handledTimes = [&](int count) {
    std::unique_lock lock(mutex);
    return called.wait_for(lock, kPrompt, [&] { return calls >= count; }) ? calls : -1;
  };
  {
    InterruptHandler handler([&] {
      if (std::this_thread::get_id() == self) onOtherThread = false;
      std::lock_guard lock(mutex);
      ++calls;
      called.notify_all();
    });
    ASSERT_TRUE(SendInterrupt(GetCurrentProcessId()));
    ASSERT_EQ(handledTimes(1), 1);
    ASSERT_TRUE(SendInterrupt(GetCurrentProcessId()));
    EXPECT_EQ(handledTimes(2), 2);
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(onOtherThread.load());
}

TEST_F(Console, MemoryFigureFollowsTouchedMemory) {
  const std::size_t before = ProcessMemoryBytes();
  ASSERT_GT(before, 0u);
  constexpr std::size_t kSize = 64u << 20;
  std::vector<char> block(kSize, 1);  // written, so resident
  const std::size_t during = ProcessMemoryBytes();
  EXPECT_GE(during, before + kSize / 2);
  EXPECT_EQ(block[kSize - 1], 1);
}

}  // namespace
}  // namespace platform_tests
