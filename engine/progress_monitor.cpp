#include "engine/progress_monitor.h"

#include <exception>
#include <string_view>

#include "engine/progress_match.h"
#include "platform/process.h"

namespace Diagnostic {
namespace detail {
namespace {

// Reads the engine's exit code through the session; false when the read
// failed or the session was stopped.
bool ReadExitCode(MonitorSession& session, platform::HANDLE hProcess, platform::DWORD& code) {
  SessionUse use(session);
  return use && platform::GetExitCodeProcess(hProcess, &code) != 0;
}

bool EngineActive(bool readOk, platform::DWORD code) { return readOk && code == platform::STILL_ACTIVE; }

}  // namespace

void MonitorProgress(platform::HANDLE hProcess, platform::HANDLE readHandle, ProgressCallback progressCb,
                     std::shared_ptr<MonitorSession> session) {
  char buffer[kMonitorReadSize];
  std::int32_t lastReported = 0;
  try {
    platform::DWORD code = 0;
    bool readOk = ReadExitCode(*session, hProcess, code);
    while (EngineActive(readOk, code) && !_cancel.load()) {
      readOk = ReadExitCode(*session, hProcess, code);
      if (!EngineActive(readOk, code)) continue;

      platform::DWORD got = 0;
      {
        SessionUse use(*session);
        if (!use || !platform::ReadFile(readHandle, buffer, kMonitorReadSize, &got, nullptr) || got == 0) break;
      }
      // Each read is a piece of its own: nothing carries over, so a tag
      // split across two reads is not seen.
      std::optional<std::string_view> capture = FindProgressCapture(std::string_view(buffer, got));
      if (!capture) continue;
      std::optional<std::int32_t> value = ReadProgressValue(*capture);
      if (!value) continue;

      if (*value > lastReported) {
        SessionUse use(*session);
        if (!use) break;
        progressCb(*value);
        lastReported = *value;
      }
      if (*value == 100) break;
    }
  } catch (const std::exception&) {
    // A failure of the standard library (memory, for one) ends monitoring.
  }
  session->Finish();
}

}  // namespace detail

void MonitorProgress(platform::HANDLE hProcess, platform::HANDLE readHandle, ProgressCallback progressCb) {
  detail::MonitorProgress(hProcess, readHandle, progressCb, std::make_shared<detail::MonitorSession>(nullptr));
}

}  // namespace Diagnostic
