// TestEvent::Run: one drive self-test through the external engine.
#include <cstdio>
#include <mutex>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "engine/engine_command.h"
#include "engine/monitor_session.h"
#include "engine/progress_monitor.h"
#include "engine/run_guard.h"
#include "engine/self_test_abort.h"
#include "engine/test_event.h"
#include "platform/drive_list.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/process.h"
#include "platform/result_file_name.h"
#include "platform/threads.h"
#include "platform/unique_handle.h"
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
// How long a run waits for an engine it has ended to be gone, before it
// tells the drive to stop its own self-test.
constexpr DWORD kEndedEngineWaitMs = 10000;

// An error that carries no text; it is reported as "Unknown exception".
struct TextlessError : std::exception {
  const char* what() const noexcept override { return ""; }
};

// The two ends of the engine's output pipe; the write end closes first.
struct OutputPipe {
  platform::UniqueHandle read;
  platform::UniqueHandle write;
};

void MakeOutputPipe(OutputPipe& pipe) {
  platform::SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = nullptr;
  attributes.bInheritHandle = platform::TRUE;
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!platform::CreatePipe(&read, &write, &attributes, 0)) {
    read = write = nullptr;
    std::printf("Stdout CreatePipe Error");
  }
  pipe.read.reset(read);
  pipe.write.reset(write);
  // The engine inherits only the write end.
  if (!platform::SetHandleInformation(pipe.read.get(), platform::HANDLE_FLAG_INHERIT, 0))
    std::printf("Stdout SetHandleInformation Error");
}

// The engine's process record, released on the way out of a run: under the
// run guard (so that a cancel never ends the engine through a handle being
// closed) the run's wake event is withdrawn from the guard and the record's
// handles are closed. The record stays the plain member of TestEvent.
class EngineRecordRelease {
 public:
  EngineRecordRelease(detail::RunGuard& guard, platform::PROCESS_INFORMATION& record)
      : guard_(guard), record_(record) {}
  EngineRecordRelease(const EngineRecordRelease&) = delete;
  EngineRecordRelease& operator=(const EngineRecordRelease&) = delete;
  ~EngineRecordRelease() {
    std::lock_guard lock(guard_.mutex);
    guard_.wakeEvent = nullptr;
    if (record_.hProcess != nullptr) platform::CloseHandle(record_.hProcess);
    if (record_.hThread != nullptr) platform::CloseHandle(record_.hThread);
    record_.hProcess = nullptr;
    record_.hThread = nullptr;
  }

 private:
  detail::RunGuard& guard_;
  platform::PROCESS_INFORMATION& record_;
};

// The monitor thread of a run and the session it shares with Run. On the
// way out, before any handle of the run closes, the session is stopped (its
// read abandoned, so the drain is prompt: abandoning fails only for a
// handle on which no read can be blocked) and drained, and the thread is
// let go: from then on the monitor touches nothing of the run.
struct MonitorThread {
  explicit MonitorThread(const platform::UniqueHandle& readEnd) : readEnd(readEnd) {}
  MonitorThread(const MonitorThread&) = delete;
  MonitorThread& operator=(const MonitorThread&) = delete;
  ~MonitorThread() {
    if (session) {
      session->Stop(readEnd.get());
      session->Drain();
    }
    if (thread.joinable()) thread.detach();
  }

  const platform::UniqueHandle& readEnd;
  std::shared_ptr<detail::MonitorSession> session;
  std::thread thread;
};

// The id as UTF-8 with its control characters shown as "?", for a line.
std::string Printable(const std::u16string& id) {
  std::string text = platform::ToUtf8(id);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

void PrintShortTestMessage() { std::printf("Storage Short DST In Progress...\n"); }

// After a cancel has ended the engine (its exit code is the cancel's, not
// one of its own: a test that had already ended is left alone), the drive
// is told to stop the self-test that the engine was watching, once.
// The drive is the one the test started on, as held since then.
void AbortAfterCancel(HANDLE process, const std::optional<platform::ListedDrive>& testedDrive) {
  if (platform::WaitForSingleObject(process, kEndedEngineWaitMs) != platform::WAIT_OBJECT_0) return;
  DWORD exitCode = 0;
  if (!platform::GetExitCodeProcess(process, &exitCode) || exitCode != kCancelExitCode) return;
  if (testedDrive) detail::AbortDriveSelfTest(*testedDrive);
}

// A monitored run whose monitor could not start: the engine is ended as a
// cancel ends it (its exit code the cancel's, the drive told to stop its
// self-test), and the console says why.
void EndUnwatchedEngine(detail::RunGuard& guard, HANDLE process,
                        const std::optional<platform::ListedDrive>& testedDrive, const char* reason) {
  {
    std::lock_guard lock(guard.mutex);
    platform::TerminateProcess(process, kCancelExitCode);
  }
  std::printf("Storage DST stopped: the progress monitor could not start (%s); the disk test engine was ended\n",
              reason);
  AbortAfterCancel(process, testedDrive);
}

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
  // The id becomes part of the result file's name: one that would lead out
  // of the working folder, or is no file name there, is refused alike.
  if (const std::string problem = platform::ResultFileIdProblem(deviceId); !problem.empty()) {
    std::printf("Storage DST not started: the device id %s holds %s\n", Printable(deviceId).c_str(), problem.c_str());
    return 0;
  }

  // One run per working folder (RunTest, which calls this, holds it
  // already): another run there would write this run's result file.
  const platform::WorkingFolderLock folder;
  if (!folder.Held()) {
    std::printf("Storage DST not started: %s\n", folder.Refusal().c_str());
    return 0;
  }
  const platform::ScopedDriveList listed;  // read once for the run, or the caller's

  std::uint64_t result = 0;
  std::u16string resultFile;
  {
    // What steps 2 to 10 hold is released in the reverse order of these
    // holders on every way out (step 11): the monitor is ended and drained,
    // then the engine's process record is closed, then the pipe, then the
    // wake event. An error of steps 2 to 5 leaves with only the pipe made.
    platform::UniqueHandle wakeEvent;

    // 2. The output pipe, only for a monitored run.
    OutputPipe pipe;
    if (progressCb != nullptr) MakeOutputPipe(pipe);

    // 3. Start-up information.
    platform::STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = platform::STARTF_USESHOWWINDOW | platform::STARTF_USESTDHANDLES;
    startup.wShowWindow = platform::SW_HIDE;
    if (progressCb != nullptr) {
      startup.hStdOutput = pipe.write.get();
      startup.hStdError = pipe.write.get();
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
    resultFile = cmd::ResultFileName(idOrNull);
    // The drive a cancel's abort goes to: the one the configuration file
    // names for the id now, as the engine starts, not whatever it names
    // by the time of a cancel.
    const std::optional<platform::ListedDrive> testedDrive = detail::TestedDriveOf(deviceId);

    // 5. The command line; steps 6 to 10 are guarded, step 11 follows always.
    std::u16string commandLine =
        cmd::CommandLine(cmd::kEngineProgram, cmd::DeviceWord(idOrNull), testWord, cmd::OutputWord(resultFile));
    const std::u16string enginePath = cmd::EngineProgramPath();

    detail::RunGuard& guard = detail::TheRunGuard();
    EngineRecordRelease engineRecord(guard, _processInfo);
    MonitorThread monitor(pipe.read);

    try {
      // 6. Start the engine.
      bool started;
      {
        std::lock_guard lock(guard.mutex);
        started = platform::CreateProcessW(enginePath.c_str(), commandLine.data(), nullptr, nullptr, platform::TRUE,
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
      } else if (progressCb == nullptr || !pipe.read) {
        // 7. Unmonitored run.
        platform::WaitForSingleObject(_processInfo.hProcess, platform::INFINITE);
        if (_cancel.load()) AbortAfterCancel(_processInfo.hProcess, testedDrive);
      } else {
        // 8. Monitored run: start the monitor, then poll.
        wakeEvent.reset(platform::CreateEventW(nullptr, platform::TRUE, platform::FALSE, nullptr));
        {
          std::lock_guard lock(guard.mutex);
          guard.wakeEvent = wakeEvent.get();
        }
        _testDone.store(false);
        monitor.session = std::make_shared<detail::MonitorSession>(wakeEvent.get());
        try {
          monitor.thread = platform::StartThread(
              "progress monitor",
              [process = _processInfo.hProcess, read = pipe.read.get(), progressCb, session = monitor.session] {
                detail::MonitorProgress(process, read, progressCb, session);
              });
        } catch (const std::system_error& error) {
          // Nobody would watch the engine or cancel it: it is ended now, and
          // the drive's self-test with it, rather than left running.
          EndUnwatchedEngine(guard, _processInfo.hProcess, testedDrive, error.what());
          throw;
        }

        DWORD exitCode = 0;
        bool readOk = platform::GetExitCodeProcess(_processInfo.hProcess, &exitCode) != 0;
        while (!_testDone.load() && readOk && exitCode == platform::STILL_ACTIVE) {
          if (_cancel.load()) break;
          // A poll step: at most kPollStepMs, over as soon as the engine ends,
          // the monitor ends or a cancel arrives.
          HANDLE waitOn[2] = {_processInfo.hProcess, wakeEvent.get()};
          platform::WaitForMultipleObjects(wakeEvent ? 2 : 1, waitOn, platform::FALSE, kPollStepMs);
          readOk = platform::GetExitCodeProcess(_processInfo.hProcess, &exitCode) != 0;
        }

        // 9. A monitor still in its read is ended without waiting for it.
        if (!monitor.session->Finished()) {
          if (!monitor.session->Stop(pipe.read.get()) && !monitor.session->Finished()) throw TextlessError();
          monitor.thread.detach();
        }

        // 10. The verdict. The exit code is the one read before the wait.
        platform::GetExitCodeProcess(_processInfo.hProcess, &exitCode);
        if (!_cancel.load()) {
          DWORD waited = platform::WaitForSingleObject(_processInfo.hProcess, platform::INFINITE);
          result = (waited == platform::WAIT_OBJECT_0 && exitCode != kCancelExitCode) ? 1 : 0;
        } else {
          result = 0;
          AbortAfterCancel(_processInfo.hProcess, testedDrive);
        }
        if (monitor.thread.joinable()) monitor.thread.detach();
      }
    } catch (const std::exception& error) {
      const char* text = error.what();
      std::printf("Exception occurred: %s\n", (text != nullptr && *text != '\0') ? text : "Unknown exception");
    }
    // 11. Clean-up: the holders above, on this way out and on that of any
    // other error.
  }

  // 12. The result file.
  if (result == 0) return 0;
  return platform::CanOpenForReading(resultFile) ? 1 : 0;
}

}  // namespace Diagnostic
