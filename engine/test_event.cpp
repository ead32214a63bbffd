#include "engine/test_event.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "engine/configuration_run_end.h"
#include "engine/engine_command.h"
#include "engine/run_guard.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/unique_handle.h"
#include "platform/utf.h"

namespace Diagnostic {

const char* const TestEvent::TYPE = "Storage Test";

namespace detail {
// One guard serves the whole process, shared by all TestEvent objects; the local static is built
// once, on the first call, even when threads race for it.
RunGuard& TheRunGuard() {
  static RunGuard guard;
  return guard;
}
}  // namespace detail

TestEvent::TestEvent() : _processInfo{}, _storageDiag() {}
TestEvent::TestEvent(const TestEvent& other) : _processInfo(other._processInfo), _storageDiag(other._storageDiag) {}
// A move copies as the copy does: the process record is a pair of handle
// values, and the storage object is copied whole.
TestEvent::TestEvent(TestEvent&& other)
    : _processInfo(other._processInfo), _storageDiag(other._storageDiag) {}

TestEvent& TestEvent::operator=(const TestEvent& other) {
  _processInfo = other._processInfo;
  _storageDiag = other._storageDiag;
  return *this;
}

TestEvent& TestEvent::operator=(TestEvent&& other) {
  _processInfo = other._processInfo;
  _storageDiag = other._storageDiag;
  return *this;
}

TestEvent::~TestEvent() = default;

const char* TestEvent::GetType() { return TYPE; }

void TestEvent::SetCancelFlag(bool cancel) {
  // Stored before the lock is taken, because Run starts the engine and then tests this flag under
  // the same lock: either Run sees the flag there, or this call finds the process handle.
  _cancel.store(cancel);
  if (!_cancel.load()) return;
  detail::RunGuard& guard = detail::TheRunGuard();
  std::lock_guard lock(guard.mutex);
  // Run recognises a cancelled engine by this exit code, its kCancelExitCode, so the two numbers
  // must change together.
  if (_processInfo.hProcess != nullptr) platform::TerminateProcess(_processInfo.hProcess, 99);
  if (guard.wakeEvent != nullptr) platform::SetEvent(guard.wakeEvent);
}

std::uint64_t TestEvent::GetConfiguration() {
  // One run per working folder (the wrapper's GetConfiguration holds it
  // already): another run there would write the same file.
  const platform::WorkingFolderLock folder;
  if (!folder.Held()) {
    std::printf("Storage configuration not run: %s\n", folder.Refusal().c_str());
    return 0;
  }
  _configurationFile = {};
  try {
    namespace cmd = engine_command;
    std::u16string commandLine =
        cmd::CommandLine(cmd::kEngineProgram, u"-conf", u"-o:" + std::u16string(cmd::kConfigurationFile), u"-xml");

    platform::STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = platform::STARTF_USESHOWWINDOW | platform::STARTF_USESTDHANDLES;
    startup.wShowWindow = platform::SW_HIDE;

    std::printf("Executing %s", platform::ToUtf8(commandLine).c_str());
    // A record of its own, not _processInfo: a cancel cannot end a
    // configuration run.
    platform::PROCESS_INFORMATION process{};
    const std::u16string enginePath = cmd::EngineProgramPath();
    if (!platform::CreateProcessW(enginePath.c_str(), commandLine.data(), nullptr, nullptr, platform::TRUE,
                                  platform::BELOW_NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &process)) {
      std::printf("CreateProcess (%ls) error (0x%x)", platform::ToWide(commandLine).c_str(),
                  static_cast<unsigned>(platform::GetLastError()));
      return 0;
    }
    platform::UniqueHandle engine(process.hProcess);
    platform::UniqueHandle engineThread(process.hThread);
    {
      // A host that ends meanwhile may end it (EndConfigurationRuns).
      const detail::RunningConfiguration running(engine.get());
      platform::WaitForSingleObject(engine.get(), platform::INFINITE);
    }
    engine.reset();
    engineThread.reset();
    // One open: the caller reads what it opened, never the file again.
    std::optional<platform::PlatformError> refusal;
    try {
      _configurationFile.text = platform::ReadWholeFileIfItOpens(cmd::kConfigurationFile, refusal);
      _configurationFile.error = refusal;
    } catch (const platform::PlatformError& error) {  // opened, not read whole
      _configurationFile.error = error;
      return 1;
    }
    return _configurationFile.text ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

TestEvent::ConfigurationFile TestEvent::TakeConfigurationFile() { return std::exchange(_configurationFile, {}); }

}  // namespace Diagnostic
