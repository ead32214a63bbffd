// Ending the engine of a configuration run, for a host that is itself
// about to end while a device list is being made.
//
// TestEvent::GetConfiguration waits for its engine without limit, and a
// cancel (SetCancelFlag) never reaches it. A host that must end now (asked
// to end, or interrupted a second time) would otherwise either wait for
// the whole run or leave the engine running behind it.
#pragma once

#include "platform/types.h"

namespace Diagnostic {

// With `end` true: ends the engine of every configuration run in progress
// in this process at once (exit code 99), and that of every configuration
// run that starts from now on as soon as it has started, until the flag is
// cleared; each such GetConfiguration then returns without a device list.
// Once the call has returned, the engines it ended are gone with their
// process trees. Clearing it ends nothing. Callable from any thread.
void EndConfigurationRuns(bool end);

namespace detail {

// A configuration run's engine while GetConfiguration waits for it: ended
// at once when the flag is set, now or later. The process handle must
// stay open for the object's life.
class RunningConfiguration {
 public:
  explicit RunningConfiguration(platform::HANDLE process);
  ~RunningConfiguration();
  RunningConfiguration(const RunningConfiguration&) = delete;
  RunningConfiguration& operator=(const RunningConfiguration&) = delete;

 private:
  platform::HANDLE process_;
};

}  // namespace detail
}  // namespace Diagnostic
