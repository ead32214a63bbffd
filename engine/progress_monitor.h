// The monitor thread's body, bound to the session it shares with Run.
#pragma once

#include <memory>

#include "engine/monitor_session.h"
#include "engine/test_event.h"

namespace Diagnostic::detail {

// The size of one read of the engine's output.
inline constexpr platform::DWORD kMonitorReadSize = 4096;

void MonitorProgress(platform::HANDLE hProcess, platform::HANDLE readHandle, ProgressCallback progressCb,
                     std::shared_ptr<MonitorSession> session);

}  // namespace Diagnostic::detail
