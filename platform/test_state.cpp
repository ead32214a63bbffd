/*
 * Defines the two process-wide atomic flags, both initially false.
 */
#include "platform/test_state.h"

namespace Diagnostic {

std::atomic<bool> _cancel{false};
std::atomic<bool> _testDone{false};

}  // namespace Diagnostic
