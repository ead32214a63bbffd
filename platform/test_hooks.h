// Points where a test steps into a run.
//
// A few places of the platform layer are named points: a child process
// has been started, a pipe read is about to wait, a whole file is about to
// be read, a drive or WMI is about to answer. A test installs an
// action for a point (ScopedHook); each time a thread reaches the point,
// the action runs on that thread, synchronously, before the call goes on.
// So a test makes its event happen at an exact moment of a run (a cancel
// while the SMART log is read, the stand-in engine's next step released
// once the monitor reads again) instead of waiting and hoping that it
// lands there. Without an installed action a point costs one atomic load.
//
// The points are in the platform layer only, so the code above it has
// nothing of its own for tests. They are reached by code linked into the
// same program: a test of the shared library from outside cannot hook it.
#pragma once

#include <functional>
#include <string_view>

namespace platform::test_hooks {

enum class Point {
  ProcessStarted,  // CreateProcessW has started a child; detail: its command line
  PipeRead,        // ReadFile on a pipe's read end, before it waits for data
  FileRead,        // ReadWholeFile, before the file is opened; detail: the path as given
  FileOpen,        // the file service opens a file (a read, a stamp, a check, a write); detail: its path
  DriveRequest,    // a drive or NVMe admin request (any world), before it is answered; detail: its name (sim::kDriveRequests)
  WmiQuery,        // WMI (Linux or simulated), before it answers; detail: the class queried
  ThreadStart,     // StartThread (threads.h), before the thread starts; detail: its purpose; refusable
};

// Runs the actions installed for the point, in the order they were
// installed. Called by the platform layer.
void Reach(Point point, std::string_view detail = {}) noexcept;
void Reach(Point point, std::u16string_view detail) noexcept;

// For a point marked refusable: Reach, then whether an action asked the
// call to fail (RefuseThisCall), as the system would refuse it for want of
// resources. Called by the platform layer.
bool ReachRefusable(Point point, std::string_view detail = {}) noexcept;
// Called by an action: the call that reached a refusable point fails.
void RefuseThisCall() noexcept;

// An action for one point while the object lives. The action runs on the
// thread that reaches the point, which may hold locks of its own (the
// engine starts its child under its run guard): it must not wait for
// something that thread has to do, and must not throw. The destructor
// waits for calls of the action in progress on other threads, so it must
// not run inside the action itself.
class ScopedHook {
 public:
  using Action = std::function<void(std::string_view detail)>;

  ScopedHook(Point point, Action action);
  ~ScopedHook();
  ScopedHook(const ScopedHook&) = delete;
  ScopedHook& operator=(const ScopedHook&) = delete;

  struct Entry;

 private:
  Entry* entry_;
};

}  // namespace platform::test_hooks
