// TestEvent::Run: one drive self-test through the external engine.
#include <cstdio>
#include <mutex>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "engine/engine_command.h"
#include "engine/monitor_session.h"
#include "engine/progress_monitor.h"
#include "engine/run_guard.h"
#include "engine/test_event.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf.h"

namespace Diagnostic {
namespace {

namespace cmd = engine_command;
using platform::DWORD;
using platform::HANDLE;

// How long one poll step of a monitored run waits at most.
constexpr DWORD kPollStepMs = 1000;
// The engine's exit code when a cancel ended it.
constexpr DWORD kCancelExitCode = 99;

// An error that carries no text; it is reported as "Unknown exception".
struct TextlessError : std::exception {
  const char* what() const noexcept override { return ""; }
};

// The two ends of the engine's output pipe, closed write end first on every
// way out that has not closed them already.
struct OutputPipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  OutputPipe() = default;
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;
  ~OutputPipe() { Close(); }
  void Close() {
    if (write != nullptr) platform::CloseHandle(write);
    write = nullptr;
    if (read != nullptr) platform::CloseHandle(read);
    read = nullptr;
  }
};

void MakeOutputPipe(OutputPipe& pipe) {
  platform::SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = nullptr;
  attributes.bInheritHandle = platform::TRUE;
  if (!platform::CreatePipe(&pipe.read, &pipe.write, &attributes, 0)) {
    pipe.read = pipe.write = nullptr;
    std::printf("Stdout CreatePipe Error");
  }
  // The engine inherits only the write end.
  if (!platform::SetHandleInformation(pipe.read, platform::HANDLE_FLAG_INHERIT, 0))
    std::printf("Stdout SetHandleInformation Error");
}

void PrintShortTestMessage() { std::printf("Storage Short DST In Progress...\n"); }

}  // namespace

std::uint64_t TestEvent::Run(std::int32_t number, const char16_t* testData, std::uint16_t* /*results*/,
                             ProgressCallback progressCb) {
  // 1. The device id, unchanged; the empty text when there is none.
  const std::u16string deviceId = testData != nullptr ? std::u16string(testData) : std::u16string();
  const std::u16string* idOrNull = testData != nullptr ? &deviceId : nullptr;
  // Any other test number starts nothing and prints nothing.
  if (number != 0 && number != 1) return 0;
  // The engine's words hold an id of at most 26 characters: refuse a longer
  // one before anything starts.
  if (deviceId.size() > cmd::kMaxDeviceIdLength) {
    std::printf("Storage DST not started: the device id %s is longer than %zu characters\n",
                platform::ToUtf8(deviceId).c_str(), cmd::kMaxDeviceIdLength);
    return 0;
  }

  // 2. The output pipe, only for a monitored run.
  OutputPipe pipe;
  if (progressCb != nullptr) MakeOutputPipe(pipe);

  // 3. Start-up information.
  platform::STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = platform::STARTF_USESHOWWINDOW | platform::STARTF_USESTDHANDLES;
  startup.wShowWindow = platform::SW_HIDE;
  if (progressCb != nullptr) {
    startup.hStdOutput = pipe.write;
    startup.hStdError = pipe.write;
  }

  // 4. The four words. An error here (an id without ":", a configuration
  // file the NVMe check cannot read) leaves before the engine starts; the
  // pipe closes on the way out.
  std::u16string testWord;
  if (number == 0) {
    testWord = u"-f:1";
    PrintShortTestMessage();
  } else if (IsAhciNvmeDrive(deviceId.c_str())) {
    testWord = u"-f:1";
    PrintShortTestMessage();
  } else {
    testWord = u"-f:2";
    std::printf("Storage Long DST In Progress...\n");
  }
  const std::u16string resultFile = cmd::ResultFileName(idOrNull);

  // 5. The command line; steps 6 to 10 are guarded, step 11 follows always.
  std::u16string commandLine =
      cmd::CommandLine(cmd::kEngineProgram, cmd::DeviceWord(idOrNull), testWord, cmd::OutputWord(resultFile));

  detail::RunGuard& guard = detail::TheRunGuard();
  HANDLE wakeEvent = nullptr;
  std::shared_ptr<detail::MonitorSession> session;
  std::thread monitor;
  std::uint64_t result = 0;

  // 11. Clean-up, on every way out of steps 6 to 10.
  auto cleanUp = [&] {
    if (session) {
      // The monitor may touch nothing once Run has let go of the handles.
      // Its read is abandoned, so the drain is prompt (abandoning fails only
      // for a handle on which no read can be blocked).
      session->Stop(pipe.read);
      session->Drain();
    }
    if (monitor.joinable()) monitor.detach();
    {
      std::lock_guard lock(guard.mutex);
      guard.wakeEvent = nullptr;
      if (_processInfo.hProcess != nullptr) platform::CloseHandle(_processInfo.hProcess);
      if (_processInfo.hThread != nullptr) platform::CloseHandle(_processInfo.hThread);
      _processInfo.hProcess = nullptr;
      _processInfo.hThread = nullptr;
    }
    pipe.Close();
    if (wakeEvent != nullptr) platform::CloseHandle(wakeEvent);
  };

  try {
    // 6. Start the engine.
    bool started;
    {
      std::lock_guard lock(guard.mutex);
      started = platform::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, platform::TRUE,
                                         platform::BELOW_NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                                         &_processInfo) != 0 &&
                _processInfo.hProcess != nullptr;
      // A cancel that came before the engine existed found nothing to end;
      // it ends the engine now, as it would have a moment later.
      if (started && _cancel.load()) platform::TerminateProcess(_processInfo.hProcess, kCancelExitCode);
    }
    if (!started) {
      std::printf("CreateProcess (%ls) error (0x%x)", platform::ToWide(commandLine).c_str(),
                  static_cast<unsigned>(platform::GetLastError()));
    } else if (progressCb == nullptr || pipe.read == nullptr) {
      // 7. Unmonitored run.
      platform::WaitForSingleObject(_processInfo.hProcess, platform::INFINITE);
    } else {
      // 8. Monitored run: start the monitor, then poll.
      wakeEvent = platform::CreateEventW(nullptr, platform::TRUE, platform::FALSE, nullptr);
      {
        std::lock_guard lock(guard.mutex);
        guard.wakeEvent = wakeEvent;
      }
      _testDone.store(false);
      session = std::make_shared<detail::MonitorSession>(wakeEvent);
      monitor = std::thread(
          [process = _processInfo.hProcess, read = pipe.read, progressCb, session] {
            detail::MonitorProgress(process, read, progressCb, session);
          });

      DWORD exitCode = 0;
      bool readOk = platform::GetExitCodeProcess(_processInfo.hProcess, &exitCode) != 0;
      while (!_testDone.load() && readOk && exitCode == platform::STILL_ACTIVE) {
        if (_cancel.load()) break;
        // A poll step: at most kPollStepMs, over as soon as the engine ends,
        // the monitor ends or a cancel arrives.
        HANDLE waitOn[2] = {_processInfo.hProcess, wakeEvent};
        platform::WaitForMultipleObjects(wakeEvent != nullptr ? 2 : 1, waitOn, platform::FALSE, kPollStepMs);
        readOk = platform::GetExitCodeProcess(_processInfo.hProcess, &exitCode) != 0;
      }

      // 9. A monitor still in its read is ended without waiting for it.
      if (!session->Finished()) {
        if (!session->Stop(pipe.read) && !session->Finished()) throw TextlessError();
        monitor.detach();
      }

      // 10. The verdict. The exit code is the one read before the wait.
      platform::GetExitCodeProcess(_processInfo.hProcess, &exitCode);
      if (!_cancel.load()) {
        DWORD waited = platform::WaitForSingleObject(_processInfo.hProcess, platform::INFINITE);
        result = (waited == platform::WAIT_OBJECT_0 && exitCode != kCancelExitCode) ? 1 : 0;
      } else {
        result = 0;
      }
      if (monitor.joinable()) monitor.detach();
    }
  } catch (const std::exception& error) {
    const char* text = error.what();
    std::printf("Exception occurred: %s\n", (text != nullptr && *text != '\0') ? text : "Unknown exception");
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();

  // 12. The result file.
  if (result == 0) return 0;
  return platform::CanOpenForReading(resultFile) ? 1 : 0;
}

}  // namespace Diagnostic
