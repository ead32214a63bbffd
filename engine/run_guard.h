// Keeps SetCancelFlag apart from Run's filling and closing of the engine's
// handles, which happen on different threads.
//
// Run fills the process record and closes it again while holding the
// guard; SetCancelFlag holds it while it ends the process through that
// record, so it never terminates through a handle that is being closed or
// has been closed. The guard is held only for those short steps, never
// across a wait. It also carries the running self-test's wake event, which
// a cancel sets so that Run's wait ends at once.
#pragma once

#include "platform/lock.h"
#include "platform/types.h"

namespace Diagnostic::detail {

struct RunGuard {
  platform::SlimLock mutex;
  platform::HANDLE wakeEvent = nullptr;  // of the monitored run in progress, or null
};

RunGuard& TheRunGuard();

}  // namespace Diagnostic::detail
