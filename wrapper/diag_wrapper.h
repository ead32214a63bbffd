// StorageDiag::DiagWrapper, the object the host creates to use the system.
//
// It owns the native runner (Diagnostic::TestEvent), keeps the device map
// that GetConfiguration fills, the verdict text and result entries of the
// last test, and bridges the runner's progress to the host's callback. A
// plain class: the binding to the host's runtime wraps it one to one.
//
// Strings are the host's: UTF-16. Console lines go to the process's
// standard output (console.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/test_event.h"
#include "wrapper/contract.h"
#include "wrapper/device_discovery.h"

namespace StorageDiag {

// The shape of the function SetProgressUpdateCallback accepts.
using Funct = void (*)(std::int32_t n);
// The plain native progress pointer handed to the runner; SetProgress is
// the function behind it.
using ProgressCallback = Diagnostic::ProgressCallback;

// The process-wide slot of SetProgressUpdateCallback. Nothing calls
// through it: progress reaches the host only through RunTest's callback.
extern std::atomic<Funct> _callbackwithinteger;

// Raised when a disposed object is asked to drive its runner.
class ObjectDisposedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class DiagWrapper {
 public:
  // Makes the runner, the lock (not held) and an empty device map;
  // TestResults is "" and there is no result list.
  DiagWrapper();
  // Disposes (once).
  ~DiagWrapper();
  DiagWrapper(const DiagWrapper&) = delete;
  DiagWrapper& operator=(const DiagWrapper&) = delete;

  // Destroys the runner and frees it; a second call does nothing. Operations
  // that need the runner then raise ObjectDisposedError.
  void Dispose();

  // Device discovery: the engine's configuration run under the lock, then
  // one line per device of disk_configuration.xml found in WMI; fills
  // DiskIds. "" when the run fails or the file cannot be read (with a
  // console line where there is an error). A file that is not well-formed
  // raises platform::PlatformError (kind Xml).
  std::u16string GetConfiguration();
  // The devices of the last GetConfiguration's list, one record per line in
  // its order (none before the first call, or when it returned ""): what
  // the project's own callers take instead of parsing the list's text.
  const DeviceRecords& Devices() const { return devices_; }
  std::u16string GetTagFromSerialNumber(const std::u16string& SerialNumberFromDisk);
  std::pair<std::u16string, std::u16string> GetModelAndPNPDeviceID(const std::u16string& tagFromWMI);

  // One test of a device of DiskIds (devId: its host device id, absent for
  // none): test id 0 short, 1 long self-test; an engine device id holding
  // "RAID" runs the RAID checks instead. With a callback, the host is told
  // the test once with 0 percent, then each progress value. The lock is
  // held only across the engine's run. Records exactly one verdict (one
  // TestResults text, one entry in a new TestResultList) and returns the
  // verdict flag. Standard-library errors of the runner and errors of the
  // evaluation become verdicts; a platform error of the runner, or one the
  // callback raises, passes to the caller (the lock then already free).
  bool RunTest(std::int32_t testCase, const std::optional<std::u16string>& devId, RunTestCallback RunTestcb);

  // The verdict text, read once: returns it and sets it to "".
  std::u16string GetResults();
  // The current result list itself (shared with the object), or none
  // before the first test.
  std::shared_ptr<ResultList> GetResultList() const;
  // Passes the flag to the runner's cancel; takes no lock, any thread.
  void SetCancelFlag(bool cancel);
  // Stores ip in _callbackwithinteger (or empties it for null).
  void SetProgressUpdateCallback(Funct ip);

  // Result evaluation (codes and errors: result_evaluation.h). 3 when
  // Filename is absent or nothing is there; anything else that cannot be
  // read (not a regular file, larger than platform::kMaxFileReadBytes)
  // raises platform::PlatformError (kind FileAccess).
  std::int32_t ParseDiskTestResult(const std::optional<std::u16string>& Filename, const std::u16string& StartTime);
  // Reads the process-wide cancel flag before each line of the log.
  std::int32_t ParseSmartResult(const std::optional<std::u16string>& Filename);
  // False only when the operating system predicts the drive's failure; any
  // error of the query is written to the console and counts as true.
  bool GetWmiSmartStatus(const std::u16string& devId);
  // The same, where the instance named hostId "_" and a number is the
  // drive's own and decides first (JudgeFailurePrediction).
  bool GetWmiSmartStatus(const std::u16string& devId, const std::u16string& hostId);

  // Appends (testId, devId, "", TestResult, code) to TestResultList if
  // there is one.
  void UpdateTestResult(std::int32_t testId, const std::u16string& devId, const std::u16string& TestResult,
                        STATUSCODE code);

  // The process-wide progress record and host callback of the test in
  // progress, shared by every object; none at load. The test that is given
  // a callback sets both; they keep their values until the next one.
  static std::shared_ptr<CallbackData> cbd();
  static RunTestCallback runTestcb();
  static void SetHostProgress(std::shared_ptr<CallbackData> record, RunTestCallback callback);
  // The progress bridge, usable as a ProgressCallback: with both a record
  // and a callback, sets the record's PercentageComplete and calls the
  // callback with it, on the calling thread; otherwise does nothing.
  static void SetProgress(std::int32_t progress);

  // The object's state, in this order.
  std::unique_ptr<Diagnostic::TestEvent> StorageTest;  // the runner; null once disposed
  std::recursive_mutex mut;                            // serialises the engine runs of this object
  std::int32_t _testId = 0;                            // test id of the current test
  std::u16string _devId;                               // engine device id of the device under test
  DiskIdMap DiskIds;                                   // host device id -> (engine device id, disk number)
  std::u16string TestResults;                          // verdict text of the last test
  std::shared_ptr<ResultList> TestResultList;          // entries of the last test; none before the first

 private:
  Diagnostic::TestEvent& Runner();

  DeviceRecords devices_;  // of the last GetConfiguration
};

}  // namespace StorageDiag
