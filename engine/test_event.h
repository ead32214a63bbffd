// Diagnostic::TestEvent, the native face of the storage tests.
//
// It starts the external disk test engine Orvath.exe for a short or long
// drive self-test or for the configuration run, waits for it, passes the
// engine's progress to a callback through the progress monitor, and lets
// another thread cancel the self-test. The class is exported with all its
// members; it has no base class and no virtual operations, and copies its
// engine process record bytewise; its CStorageDiag goes along.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/export.h"
#include "platform/process.h"
#include "platform/test_state.h"
#include "smart/storage_diag.h"

namespace Diagnostic {

// ProgressCallback and the process-wide _cancel and _testDone come from
// platform/test_state.h.
class STORAGEDIAG_API TestEvent {
 public:
  static const char* const TYPE;  // "Storage Test"

  TestEvent();
  TestEvent(const TestEvent& other);
  TestEvent(TestEvent&& other);
  TestEvent& operator=(const TestEvent& other);
  TestEvent& operator=(TestEvent&& other);
  // Closes no handle: a running engine is Run's to release.
  ~TestEvent();

  // One drive self-test: number 0 short, 1 long (the short one for an NVMe
  // drive in AHCI mode). testData is the engine's device id or null;
  // results is neither read nor written. Returns 1 when the engine ran
  // monitored, uncancelled, did not end with 99 and left its result file;
  // else 0. A device id without ":" raises std::out_of_range before the
  // engine starts.
  std::uint64_t Run(std::int32_t number, const char16_t* testData, std::uint16_t* results,
                    ProgressCallback progressCb);

  // The engine's configuration run: 1 when it ran and disk_configuration.xml
  // can then be opened, else 0. The file is opened once, and read whole
  // in that open: TakeConfigurationFile hands on what the reading gave.
  std::uint64_t GetConfiguration();
  // What the last GetConfiguration's one open of the file gave: its bytes;
  // or why not: it could not be opened (the run's 0), or it opened and
  // could not be read whole (larger than platform::kMaxFileReadBytes).
  // Taken once: a second take, or one before any run, has neither.
  struct ConfigurationFile {
    std::optional<std::string> text;
    std::optional<platform::PlatformError> error;
  };
  ConfigurationFile TakeConfigurationFile();

  // Sets or clears the cancel request; setting it ends the running
  // self-test's engine at once with exit code 99.
  void SetCancelFlag(bool cancel);

  static const char* GetType();

  // Whether disk_configuration.xml lists this engine device id as an NVMe
  // drive running in AHCI mode. An unreadable file answers false (and
  // prints why); a file that is not well-formed, or a matching device
  // without the elements the check reads, raises platform::PlatformError.
  bool IsAhciNvmeDrive(const char16_t* diskDevice);

  // Storage work that does not go through the engine, handed to the
  // object's CStorageDiag on the caller's thread; errors pass through.
  // GetSMARTData writes disk_smart_data.txt for the drive numbered by the
  // low 8 bits of DriveIndex: true when the log run succeeded. It points
  // std::cout at the log for its run, so no self-test may run meanwhile.
  bool GetSMARTData(std::int32_t DriveIndex);
  // The object's CStorageDiag, for what the last SMART data log read.
  const CStorageDiag& StorageDiagnostics() const { return _storageDiag; }
  // The RAID check sequence for the host device id of a RAID volume: the
  // low 16 bits of its result, 1 passed, 0 failed, 2 cancelled. Progress
  // 33, 66 and 99 goes to progressCb (may be null) on the caller's thread.
  std::uint16_t RunRaidTests(const char16_t* pnpid, ProgressCallback progressCb);

 private:
  platform::PROCESS_INFORMATION _processInfo;
  CStorageDiag _storageDiag;
  ConfigurationFile _configurationFile;
};

// Whether Run gives the engine the short self-test (-f:1) for this test
// number and device id: test 0, and test 1 of a drive that the
// configuration file lists as an NVMe drive in AHCI mode. Quiet: prints
// nothing and raises nothing (a file that cannot be read answers false, as
// Run's check then does).
bool RunsShortTest(std::int32_t number, const std::u16string& deviceId);

// The body of the monitor thread of a self-test: reads the engine's output
// from readHandle and reports each rise of the progress value to
// progressCb, until the engine ends, 100 arrives, the pipe ends or a cancel
// is requested; then sets _testDone.
STORAGEDIAG_API void MonitorProgress(platform::HANDLE hProcess, platform::HANDLE readHandle,
                                     ProgressCallback progressCb);

}  // namespace Diagnostic
