// The working folder's lock: one holder at a time across threads and
// processes, re-entrant for its own thread, given back when the holder
// ends, never kept by a child, and refused (not followed, not waited on)
// when something else sits under the lock file's name.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "tests/platform/platform_test_helpers.h"

namespace {

using namespace platform_tests;

class FolderLock : public PlatformTest {
 protected:
  FolderLock() : PlatformTest({}) {}
};

// What a child of the test finds when it tries the folder's lock.
std::string ChildFinds() {
  Pipe out;
  StartOptions options;
  options.useStdHandles = true;
  options.output = out.write;
  options.error = out.write;
  Child child(ChildCommand(u"lockfolder"), options);
  CloseIfOpen(out.write);
  EXPECT_TRUE(child.started);
  const std::string said = ReadToEnd(out.read);
  EXPECT_EQ(child.Finish(), 0u);
  return said;
}

struct Holder {
  const char* name;
  // Holds the folder (or not) while the test's attempt is made; the attempt
  // runs inside.
  std::function<void(const std::function<void()>& attempt)> hold;
  bool heldAfterwards;  // whether the attempt has the lock
  const char* refusalSays = "";
};

void PrintTo(const Holder& c, std::ostream* os) { *os << c.name; }

const std::vector<Holder>& Holders() {
  static const std::vector<Holder> rows = {
      {.name = "NobodyHoldsIt", .hold = [](const auto& attempt) { attempt(); }, .heldAfterwards = true},
      {.name = "ItsOwnThreadHoldsIt",
       .hold =
           [](const auto& attempt) {
             const WorkingFolderLock outer(0);
             ASSERT_TRUE(outer.Held()) << outer.Refusal();
             attempt();
           },
       .heldAfterwards = true},
      {.name = "AnotherThreadHoldsIt",
       .hold =
           [](const auto& attempt) {
             std::promise<void> taken, done;
             std::thread other([&] {
               const WorkingFolderLock lock(0);
               taken.set_value();
               done.get_future().wait();
             });
             taken.get_future().wait();
             attempt();
             done.set_value();
             other.join();
           },
       .heldAfterwards = false,
       .refusalSays = "is in use by another test of this process"},
      {.name = "AnotherThreadGaveItBack",
       .hold =
           [](const auto& attempt) {
             std::thread([] { const WorkingFolderLock lock(0); }).join();
             attempt();
           },
       .heldAfterwards = true},
      {.name = "ASymlinkIsUnderItsName",
       .hold =
           [](const auto& attempt) {
             if (!MakeSymbolicLink(kWorkingFolderLockFile, JoinPath(GetCurrentDirectoryW(), u"elsewhere")))
               GTEST_SKIP() << "no links here";
             attempt();
             EXPECT_FALSE(FileExists(u"elsewhere")) << "the link was followed";
           },
       .heldAfterwards = false,
       .refusalSays = "symbolic link"},
      {.name = "AFolderIsUnderItsName",
       .hold =
           [](const auto& attempt) {
             CreateDirectories(kWorkingFolderLockFile);
             attempt();
           },
       .heldAfterwards = false,
       .refusalSays = "cannot be locked"},
      {.name = "AFifoIsUnderItsName",
       .hold =
           [](const auto& attempt) {
             if (!MakeFifo(kWorkingFolderLockFile)) GTEST_SKIP() << "no FIFOs here";
             attempt();
           },
       .heldAfterwards = false,
       .refusalSays = "not a regular file"},
  };
  return rows;
}

class FolderLockHolders : public FolderLock, public ::testing::WithParamInterface<Holder> {};

TEST_P(FolderLockHolders, DecideTheAttempt) {
  const Holder& c = GetParam();
  std::optional<bool> held;
  std::string refusal;
  c.hold([&] {
    const WorkingFolderLock lock(0);
    held = lock.Held();
    refusal = lock.Refusal();
  });
  if (IsSkipped()) return;
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(*held, c.heldAfterwards) << refusal;
  EXPECT_NE(refusal.find(c.refusalSays), std::string::npos) << refusal;
  if (*held) {
    EXPECT_EQ(refusal, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FolderLockHolders, ::testing::ValuesIn(Holders()),
                         [](const ::testing::TestParamInfo<Holder>& info) { return std::string(info.param.name); });

// Another process cannot have the folder while this one holds it, and has
// it once this one gives it back.
TEST_F(FolderLock, AnotherProcessWaitsForTheHolder) {
  {
    const WorkingFolderLock lock(0);
    ASSERT_TRUE(lock.Held()) << lock.Refusal();
    const std::string said = ChildFinds();
    EXPECT_NE(said.find("is in use by another test (another process holds storagediag.lock)"), std::string::npos)
        << said;
  }
  EXPECT_EQ(ChildFinds(), "held\n");
}

// A child started while the folder is held (the engine is one) does not
// keep it once the holder gives it back.
TEST_F(FolderLock, AChildOfTheHolderDoesNotKeepIt) {
  std::optional<Child> hanging;
  {
    const WorkingFolderLock lock(0);
    ASSERT_TRUE(lock.Held()) << lock.Refusal();
    hanging.emplace(ChildCommand(u"hang"));
    ASSERT_TRUE(hanging->started);
  }
  EXPECT_EQ(ChildFinds(), "held\n");
  const WorkingFolderLock again(0);
  EXPECT_TRUE(again.Held()) << again.Refusal();
}

// A waiting attempt has the folder once the holder gives it back within
// the wait (whether it gives it back before the wait starts or during it).
TEST_F(FolderLock, AWaitEndsWhenTheHolderIsDone) {
  std::promise<void> taken, release;
  std::thread holder([&] {
    const WorkingFolderLock lock(0);
    EXPECT_TRUE(lock.Held()) << lock.Refusal();
    taken.set_value();
    release.get_future().wait();
  });
  taken.get_future().wait();
  std::thread waiter([] {
    const WorkingFolderLock lock(kPromptMilliseconds);
    EXPECT_TRUE(lock.Held()) << lock.Refusal();
  });
  release.set_value();
  holder.join();
  waiter.join();
}

}  // namespace
