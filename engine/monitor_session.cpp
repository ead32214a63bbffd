/*
 * Keeps a use count and two flags under one mutex, so each use either entered before the stop and
 * is waited for by Drain, or is refused.
 */
#include "engine/monitor_session.h"

#include "engine/test_event.h"
#include "platform/process.h"

namespace Diagnostic::detail {

bool MonitorSession::Enter() {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  ++inUse_;
  return true;
}

void MonitorSession::Leave() {
  std::lock_guard lock(mutex_);
  if (--inUse_ == 0) idle_.notify_all();
}

void MonitorSession::Finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  if (stopped_) return;
  // Set before the event, so that a woken waiter already finds it true.
  _testDone.store(true);
  if (wakeEvent_ != nullptr) platform::SetEvent(wakeEvent_);
}

bool MonitorSession::Finished() {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool MonitorSession::Stop(platform::HANDLE readEnd) {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  return platform::AbandonPipeReads(readEnd) != 0;
}

void MonitorSession::Drain() {
  std::unique_lock lock(mutex_);
  stopped_ = true;
  // The wait releases the mutex, which Leave needs to count down.
  idle_.wait(lock, [this] { return inUse_ == 0; });
}

}  // namespace Diagnostic::detail
