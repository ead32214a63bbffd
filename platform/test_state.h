// The process-wide state of the storage test in progress, shared by the
// engine (Diagnostic::TestEvent and its progress monitor), the RAID check
// sequence and the host wrapper.
//
// The names belong to the library's native face (namespace Diagnostic) and
// are exported as they are. They live at the bottom of the library so that
// the RAID sequence, which sits below the engine, reads the cancel request
// without reaching up into the engine.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/export.h"

namespace Diagnostic {

// A progress callback: one percentage, no result. It is called on the
// monitor thread, never after Run has returned, and must return normally.
using ProgressCallback = void (*)(std::int32_t);

// The process-wide cancel request: written by SetCancelFlag and by the host
// wrapper, read by Run, the progress monitor and the RAID sequence. Run
// never writes it.
STORAGEDIAG_API extern std::atomic<bool> _cancel;
// End of progress monitoring: Run clears it just before it starts the
// monitor; the monitor sets it when it ends by itself.
STORAGEDIAG_API extern std::atomic<bool> _testDone;

}  // namespace Diagnostic
