// The named points where a test steps into a run: an action runs on the
// thread that reaches its point, before the call goes on, and only while
// it is installed.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/test_hooks.h"
#include "platform/utf.h"
#include "tests/platform/platform_test_helpers.h"

namespace platform_tests {
namespace {

using test_hooks::Point;
using test_hooks::ScopedHook;

class TestHooks : public PlatformTest {};

// The action fills the empty pipe that the read is about to wait on: the
// read can only return because the action ran first, on its own thread.
TEST_F(TestHooks, AnActionRunsOnTheReadingThreadBeforeThePipeReadWaits) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok);
  std::vector<std::thread::id> threads;
  ScopedHook hook(Point::PipeRead, [&](std::string_view) {
    threads.push_back(std::this_thread::get_id());
    const std::string text = "from the hook";
    DWORD written = 0;
    WriteFile(pipe.write, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  });
  const ReadResult read = ReadOnce(pipe.read);
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.bytes, "from the hook");
  EXPECT_EQ(threads, std::vector<std::thread::id>{std::this_thread::get_id()});
}

// Each action hears its own point only, with the point's detail, in the
// order the actions were installed, and nothing once it is gone.
TEST_F(TestHooks, ActionsHearTheirPointWithItsDetailWhileInstalled) {
  testing_support::ScopedWorkDir folder;
  WriteWholeFile(u"a.txt", "a");
  std::vector<std::string> heard;
  {
    ScopedHook first(Point::FileRead, [&](std::string_view detail) { heard.push_back("first " + std::string(detail)); });
    ScopedHook second(Point::FileRead, [&](std::string_view detail) { heard.push_back("second " + std::string(detail)); });
    ScopedHook other(Point::WmiQuery, [&](std::string_view detail) { heard.push_back("wmi " + std::string(detail)); });
    EXPECT_EQ(ReadWholeFile(u"a.txt"), "a");
    EXPECT_THROW(ReadWholeFile(u"missing \u00e9.txt"), PlatformError);
  }
  EXPECT_EQ(ReadWholeFile(u"a.txt"), "a");
  EXPECT_EQ(heard, (std::vector<std::string>{"first a.txt", "second a.txt", "first missing \xc3\xa9.txt",
                                             "second missing \xc3\xa9.txt"}));
}

// A started child is announced with its command line on the starting
// thread; a start that fails is not.
TEST_F(TestHooks, AStartedChildIsAnnouncedWithItsCommandLine) {
  std::vector<std::string> started;
  std::vector<std::thread::id> threads;
  ScopedHook hook(Point::ProcessStarted, [&](std::string_view detail) {
    started.emplace_back(detail);
    threads.push_back(std::this_thread::get_id());
  });
  {
    Child child(ChildCommand(u"exit 3"));
    ASSERT_TRUE(child.started);
    EXPECT_EQ(child.Finish(), 3u);
  }
  Child missing(testing_support::ProgramCommand(u"no-such-program.exe", u""));
  EXPECT_FALSE(missing.started);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], ToUtf8(ChildCommand(u"exit 3")));
  EXPECT_EQ(threads, std::vector<std::thread::id>{std::this_thread::get_id()});
}

}  // namespace
}  // namespace platform_tests
