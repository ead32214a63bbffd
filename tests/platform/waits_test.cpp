/*
 * Pins how waits behave on events, processes and bad handles. A wait with a timeout of 0 only asks
 * for the present state, while the longer ones need another thread or a process to end them.
 * Helper threads use the test's event by reference, so each is joined before the event is closed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "tests/platform/platform_test_helpers.h"

namespace platform_tests {
namespace {

class Waits : public PlatformTest {};

// An event handle closed on every way out.
struct Event {
  // Creation can fail and leave the handle null, so tests assert on it before they use the event.
  Event(bool manualReset, bool signaled)
      : handle(CreateEventW(nullptr, manualReset ? TRUE : FALSE, signaled ? TRUE : FALSE, nullptr)) {}
  ~Event() { CloseIfOpen(handle); }
  // A copy would close the same handle a second time.
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE handle;
};

TEST_F(Waits, ManualResetEventStaysSignaledUntilReset) {
  Event event(true, false);
  ASSERT_NE(event.handle, nullptr);
  EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(event.handle));
  EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_OBJECT_0);
  // The second wait shows that the first one did not use up the signal.
  EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(event.handle));
  EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_TIMEOUT);

  Event initiallySet(true, true);
  EXPECT_EQ(WaitForSingleObject(initiallySet.handle, 0), WAIT_OBJECT_0);
}

// A successful wait resets this kind of event itself. One signal therefore serves one wait and the
// next times out, both for the signal given at creation and for the one from SetEvent.
TEST_F(Waits, AutoResetEventReleasesOneWait) {
  Event event(false, true);
  ASSERT_NE(event.handle, nullptr);
  EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(event.handle));
  EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_TIMEOUT);
}

TEST_F(Waits, EventSetOnAnotherThreadEndsAWait) {
  Event event(true, false);
  ASSERT_NE(event.handle, nullptr);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SetEvent(event.handle);
  });
  // This expects rather than asserts: an early return would destroy a thread that is still
  // joinable, which ends the program.
  EXPECT_EQ(WaitForSingleObject(event.handle, kPromptMilliseconds), WAIT_OBJECT_0);
  setter.join();
}

TEST_F(Waits, WaitForMultipleObjectsNamesTheFirstSignaledObject) {
  Event wake(true, false);
  ASSERT_NE(wake.handle, nullptr);
  Child child(ChildCommand(u"hang"));
  ASSERT_TRUE(child.started);
  // The order matters, as the result of a wait is WAIT_OBJECT_0 plus an index in this array: 0 for
  // the child, 1 for the event.
  HANDLE both[2] = {child.info.hProcess, wake.handle};

  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 50), WAIT_TIMEOUT);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SetEvent(wake.handle);
  });
  // The event is a manual-reset one, so it is still signaled after this wait.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, kPromptMilliseconds), WAIT_OBJECT_0 + 1);
  setter.join();

  ASSERT_TRUE(TerminateProcess(child.info.hProcess, 99));
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, kPromptMilliseconds), WAIT_OBJECT_0) << "both signaled: the first";
  ASSERT_TRUE(ResetEvent(wake.handle));
  // Only the ended process is left to satisfy the wait, and a process stays signaled however often
  // it is waited on.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
}

TEST_F(Waits, BadWaitsFail) {
  HANDLE stale = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(stale, nullptr);
  ASSERT_TRUE(CloseHandle(stale));
  Event good(true, true);

  // Clearing the error first proves that the code read below was set by the call under test.
  SetLastError(0);
  HANDLE withStale[2] = {good.handle, stale};
  // The other handle is signaled, yet one invalid handle makes the whole wait fail.
  EXPECT_EQ(WaitForMultipleObjects(2, withStale, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_FALSE(SetEvent(stale));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  Pipe pipe;
  SetLastError(0);
  EXPECT_FALSE(SetEvent(pipe.write)) << "a pipe end is no event";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A count of zero is an error, not a wait that ends at once.
  EXPECT_EQ(WaitForMultipleObjects(0, withStale, FALSE, 0), WAIT_FAILED);
}

}  // namespace
}  // namespace platform_tests
