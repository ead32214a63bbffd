// DiagWrapper::RunTest: test dispatch and verdict.
//
// The order of the steps is the decision: a condition met earlier wins over
// every later one, and each way out records exactly one verdict text and
// one entry.
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/test_event.h"
#include "platform/clock.h"
#include "platform/drive_list.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/result_file_name.h"
#include "platform/utf.h"
#include "platform/xml.h"
#include "wrapper/console.h"
#include "wrapper/diag_wrapper.h"
#include "wrapper/dotnet_text.h"
#include "wrapper/result_evaluation.h"
#include "wrapper/run_or_write_error.h"
#include "wrapper/working_files.h"

namespace StorageDiag {
namespace {

constexpr char16_t kPassed[] = u"Storage Test Passed";
constexpr char16_t kFailed[] = u"Storage Test Failed";
constexpr char16_t kCancelled[] = u"Storage Test Cancelled";
constexpr char16_t kWarning[] = u"Storage Test Warning";
constexpr char16_t kException[] = u"Storage Test Exception";

constexpr char16_t kSmartLog[] = u"disk_smart_data.txt";

// "disk_results_" + the engine device id with every ":" made "_" + ".xml",
// by the rule the runner and the engine name it by.
std::u16string ResultFileOf(const std::u16string& engineDeviceId) {
  return platform::ResultFileNameOf(engineDeviceId);
}

// Whether the runner takes the id: it refuses one that cannot stand in the
// name of its result file, and then writes none.
bool RunnerTakesId(const std::u16string& engineDeviceId) {
  return platform::ResultFileIdProblem(engineDeviceId).empty();
}

// The host device id without its last "_" part; an id without "_" whole.
std::u16string CutAtLastUnderscore(const std::u16string& devId) {
  const std::size_t cut = devId.rfind(u'_');
  return cut == std::u16string::npos ? devId : devId.substr(0, cut);
}

// The local time of now in the result file's form.
std::u16string StartStamp() {
  platform::SYSTEMTIME now{};
  platform::GetLocalTime(&now);
  return dotnet::FormatDateTime(dotnet::DateTimeOf(now));
}

std::shared_ptr<CallbackData> Announcement(std::int32_t testCase, const std::u16string& devId) {
  auto record = std::make_shared<CallbackData>();
  record->PercentageComplete = 0;
  record->TestStartTime = platform::UtcNow();
  record->DevId = devId;
  record->TestId = testCase;
  if (testCase == 0) {
    record->TestName = u"Storage - Short DST Test";
    record->TestKey = u"quorv.storage.short.test";
  } else if (testCase == 1) {
    record->TestName = u"Storage - Long DST Test";
    record->TestKey = u"quorv.storage.long.test";
  }
  return record;
}

bool CancelRequested() { return Diagnostic::_cancel.load(); }

}  // namespace

bool DiagWrapper::RunTest(std::int32_t testCase, const std::optional<std::u16string>& devId,
                          RunTestCallback RunTestcb) {
  // 1. Reset.
  bool verdict = false;
  TestResults = u"";
  TestResultList = std::make_shared<ResultList>();
  auto verdictOf = [&](const char16_t* text, const std::u16string& entryId, const char16_t* message,
                       STATUSCODE status) {
    TestResults = text;
    UpdateTestResult(testCase, entryId, message, status);
  };

  // 2. Device check; the host is not told of a device it cannot test.
  const auto device = devId ? DiskIds.find(*devId) : DiskIds.end();
  if (device == DiskIds.end()) {
    WriteConsoleLine(u"Invalid Disk Device ID");
    verdictOf(kFailed, devId.value_or(u""), u"Invalid Disk Device ID", STATUSCODE::UnknownDevice);
    return false;
  }
  const std::u16string& hostId = *devId;

  // One test per working folder: its files have fixed names, so a second
  // run there would write and judge this one's (and two runs of one
  // process share the cancel flag). A test that cannot have the folder is
  // refused before anything of it happens: no announcement, the
  // process-wide flags untouched, the verdict of a run that could not
  // start. The lock is held to the end of the evaluation.
  const platform::WorkingFolderLock folder;
  if (!folder.Held()) {
    WriteConsoleLine(u"Storage test not started: " + platform::ToUtf16(folder.Refusal()));
    verdictOf(kException, hostId, u"Exception", STATUSCODE::Error);
    return false;
  }
  // The device list is read once for the test (or is its caller's).
  const platform::ScopedDriveList listed;

  // 3. Test state.
  _testId = testCase;
  _devId = device->second.first;
  const std::int32_t diskNumber = device->second.second;
  Diagnostic::_cancel.store(false);

  // 4. Announcement, before the lock: an error of the callback ends the call.
  if (RunTestcb) {
    std::shared_ptr<CallbackData> record = Announcement(testCase, hostId);
    SetHostProgress(record, RunTestcb);
    RunTestcb(*record);
  }

  // 5. Start stamp, for the age test of the result file's start times.
  // An id that cannot stand in a file name of the working folder names no
  // result file: the runner refuses it before anything starts.
  const std::u16string startStamp = StartStamp();
  const std::optional<std::u16string> resultFile =
      RunnerTakesId(_devId) ? std::optional(ResultFileOf(_devId)) : std::nullopt;
  const bool raid = dotnet::Contains(_devId, u"RAID");

  // A result file left from before is moved aside, under the folder's lock,
  // so that whatever is there after the run was written during it (a
  // rewrite within one tick of a coarse clock, or of the same size, leaves
  // the file's times and size unchanged). One that cannot be moved would be
  // judged as this test's: the test does not start.
  if (resultFile && !raid) {
    const std::string why = SetAsideEarlier(*resultFile);
    if (!why.empty()) {
      WriteConsoleLine(u"Storage DST not started: " + platform::ToUtf16(why));
      verdictOf(kException, hostId, u"Exception", STATUSCODE::Error);
      return false;
    }
  }

  // 6, 7. The engine call under the lock. The guard is gone before any
  // handler runs, so the lock is free on every way out, also for an error
  // that passes to the caller.
  const ProgressCallback progress = RunTestcb ? &DiagWrapper::SetProgress : nullptr;
  try {
    std::lock_guard lock(mut);
    if (raid)
      verdict = Runner().RunRaidTests(hostId.c_str(), progress) != 0;
    else
      Runner().Run(testCase, _devId.c_str(), nullptr, progress);  // its result is not used
  } catch (const std::exception&) {
    verdictOf(kException, hostId, u"Exception", STATUSCODE::Error);
    return verdict;
  }

  // 8. RAID checks: their result alone decides.
  if (raid) {
    if (CancelRequested())
      verdictOf(kCancelled, hostId, kCancelled, STATUSCODE::Cancelled);
    else if (verdict)
      verdictOf(kPassed, hostId, kPassed, STATUSCODE::Passed);
    else
      verdictOf(kFailed, hostId, kFailed, STATUSCODE::Failed);
    return verdict;
  }

  // 9. DST evaluation: the result file and the SMART log decide.
  verdict = true;

  // 10. The result file. No file, one older than the test, or one that
  // names another device or another test, counts as a cancel; the flag then
  // stays set after the call.
  const std::u16string algorithm = testCase != 0 && testCase != 1 ? u""
                                   : Diagnostic::RunsShortTest(testCase, _devId) ? kShortTestAlgorithm
                                                                                 : kLongTestAlgorithm;
  std::optional<std::u16string> testedSerial;  // the drive's, as the engine read it
  bool testError = false;
  const bool resultRead = RunOrWriteError(
      [&] {
        std::int32_t r = kResultNoFile;
        const std::optional<std::string> bytes =
            resultFile ? platform::ReadFileIfPresent(*resultFile) : std::nullopt;
        if (bytes) {
          const std::string origin = platform::ToUtf8(*resultFile);
          const platform::XmlDocument document = platform::XmlDocument::Parse(*bytes, origin);
          const ResultSubject subject = SubjectOfResult(document);
          if (const std::string foreign = ForeignResult(subject, _devId, algorithm); !foreign.empty()) {
            WriteConsoleLine(*resultFile + u" is not this test's result: " + platform::ToUtf16(foreign));
          } else {
            r = JudgeDiskTestResult(document, startStamp, origin);
            testedSerial = subject.serial;
          }
        }
        if (r == kResultNoFile || r == kResultOlderThanTest)
          Diagnostic::_cancel.store(true);
        else if (r == kResultDiskFailure)
          verdict = false;
        else if (r == kResultTestError)
          testError = true;
      },
      StandardConsole(), u"");
  if (!resultRead) {
    verdictOf(kException, hostId, u"Exception", STATUSCODE::Error);
    return verdict;
  }
  if (testError) {
    verdictOf(kFailed, hostId, u"Storage Test Internal Error", STATUSCODE::Error);
    return false;
  }

  // 11. Cancel check.
  if (CancelRequested()) {
    verdictOf(kCancelled, hostId, kCancelled, STATUSCODE::Cancelled);
    return verdict;
  }

  // 12. The SMART data log, for a good result of a drive with a number.
  bool smartOk = true;
  if (verdict && diskNumber != -1) {
    bool wearWarning = false;
    const bool smartRead = RunOrWriteError(
        [&] {
          smartOk = Runner().GetSMARTData(diskNumber);
          if (!smartOk) {
            WriteConsoleLine(u"Error generating SMART Data log");
            return;
          }
          // The log must be of the drive the engine tested.
          if (testedSerial) {
            const std::optional<std::string> log = platform::ReadFileIfPresent(std::u16string(kSmartLog));
            if (const std::string foreign = log ? ForeignSmartLog(*log, *testedSerial) : ""; !foreign.empty()) {
              smartOk = false;
              WriteConsoleLine(u"The SMART data log is not of the tested drive: " + platform::ToUtf16(foreign));
              return;
            }
          }
          const std::int32_t s = ParseSmartResult(std::u16string(kSmartLog));
          // A cancel that came while the log was read drops the warning.
          if (s == kResultWearWarning && !CancelRequested()) {
            wearWarning = true;
          } else if (s == kResultNoFile) {
            smartOk = false;
            WriteConsoleLine(u"Error accessing SMART Data log");
          }
        },
        StandardConsole(), u"StorageDiag::DiagWrapper::RunTest Exception while generating SMART DATA log: ");
    if (!smartRead) smartOk = false;
    if (wearWarning) {
      verdictOf(kWarning, hostId, u"SMART SSD Wear Level Warning", STATUSCODE::Warning);
      return false;
    }
  }

  // 13. From here on the entry and the failure prediction use the id
  // without its last "_" part.
  const std::u16string cutId = CutAtLastUnderscore(hostId);

  // 14. Final verdict.
  if (smartOk && verdict) {
    if (!GetWmiSmartStatus(cutId, hostId)) {
      verdict = false;
      verdictOf(kWarning, cutId, u"SMART Predict Failure status Warning", STATUSCODE::Warning);
    } else {
      verdictOf(kPassed, cutId, kPassed, STATUSCODE::Passed);
    }
  } else if (CancelRequested()) {
    verdictOf(kCancelled, cutId, kCancelled, STATUSCODE::Cancelled);
  } else if (!verdict) {
    verdictOf(kFailed, cutId, kFailed, STATUSCODE::Failed);
  } else {
    verdict = false;
    verdictOf(kFailed, cutId, u"Storage Test Internal Error", STATUSCODE::Error);
  }
  return verdict;
}

}  // namespace StorageDiag
