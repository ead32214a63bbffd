// What a self-test's monitor thread shares with the Run that started it.
//
// Run ends a monitor that is still blocked in its pipe read without waiting
// for that read: it stops the session and abandons the pipe's reads, which
// makes the read fail at once. From then on the monitor touches nothing:
// every use of the pipe, the process handle, the wake event and the
// progress callback is bracketed by Enter/Leave, and Enter refuses once the
// session is stopped. Before Run closes the handles it drains the session,
// which returns as soon as no such use is in progress (a callback that is
// running finishes first). So after Run returns the monitor never calls the
// callback and never uses a handle that Run has closed.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/types.h"

namespace Diagnostic::detail {

class MonitorSession {
 public:
  // wakeEvent (may be null) is set when the monitor ends by itself, so that
  // Run's wait ends at once.
  explicit MonitorSession(platform::HANDLE wakeEvent) : wakeEvent_(wakeEvent) {}

  // Monitor side.
  bool Enter();
  void Leave();
  // The monitor's last action: unless it was stopped, sets _testDone and
  // wakes Run. A stopped monitor was ended by Run and reports nothing.
  void Finish();

  // Run side.
  bool Finished();
  // Stops the session and abandons the reads of readEnd. False when the
  // abandonment failed (the monitor may then stay in its read).
  bool Stop(platform::HANDLE readEnd);
  void Drain();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  platform::HANDLE wakeEvent_;
  bool stopped_ = false;
  bool finished_ = false;
  int inUse_ = 0;
};

// Enter/Leave as a scope: `if (SessionUse use{session}; use) ...`.
class SessionUse {
 public:
  explicit SessionUse(MonitorSession& session) : session_(session), entered_(session.Enter()) {}
  ~SessionUse() {
    if (entered_) session_.Leave();
  }
  SessionUse(const SessionUse&) = delete;
  SessionUse& operator=(const SessionUse&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  MonitorSession& session_;
  bool entered_;
};

}  // namespace Diagnostic::detail
