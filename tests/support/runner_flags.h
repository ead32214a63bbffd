// The engine runner's process-wide flags outlive a test (a cancel asked
// for, a monitor that finished). A fixture whose tests run the engine
// clears them in its ResetProcessState, so that each test starts from the
// state of a fresh process. Header only: a program that includes it links
// the engine already (its static library or the shared library).
#pragma once

#include "engine/test_event.h"

namespace testing_support {

inline void ClearRunnerFlags() {
  Diagnostic::_cancel.store(false);
  Diagnostic::_testDone.store(false);
}

}  // namespace testing_support
