// DiagWrapper's result evaluation: the files and the WMI query around the
// judges of result_evaluation.h.
#include <optional>
#include <string>

#include "engine/test_event.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/utf.h"
#include "platform/wmi.h"
#include "wrapper/console.h"
#include "wrapper/diag_wrapper.h"
#include "wrapper/result_evaluation.h"
#include "wrapper/run_or_write_error.h"

namespace StorageDiag {

std::int32_t DiagWrapper::ParseDiskTestResult(const std::optional<std::u16string>& Filename,
                                              const std::u16string& StartTime) {
  // No name and no file give the same code, which RunTest treats as a cancel. RunTest passes no
  // name when the runner would refuse the device id.
  if (!Filename) return kResultNoFile;
  const std::optional<std::string> bytes = platform::ReadFileIfPresent(*Filename);
  if (!bytes) return kResultNoFile;
  return JudgeDiskTestResultText(*bytes, StartTime, platform::ToUtf8(*Filename));
}

std::int32_t DiagWrapper::ParseSmartResult(const std::optional<std::u16string>& Filename) {
  if (!Filename) return kResultNoFile;
  const std::optional<std::string> bytes = platform::ReadFileIfPresent(*Filename);
  if (!bytes) return kResultNoFile;
  // The judge gets a callable and not the flag's value, so each call of it sees a cancel requested
  // after the judging began.
  return JudgeSmartLogText(*bytes, [] { return Diagnostic::_cancel.load(); });
}

bool DiagWrapper::GetWmiSmartStatus(const std::u16string& devId) { return GetWmiSmartStatus(devId, devId); }

// RunTest passes the id cut at its last "_" as devId and the whole one as hostId: "A_B_0" arrives
// as "A_B" and "A_B_0".
bool DiagWrapper::GetWmiSmartStatus(const std::u16string& devId, const std::u16string& hostId) {
  // Starts as true, so an error that RunOrWriteError turns into a console line leaves the answer
  // at "no failure predicted".
  bool noFailurePredicted = true;
  RunOrWriteError(
      [&] {
        noFailurePredicted = JudgeFailurePrediction(
            platform::QueryWmi(platform::kWmiStorageNamespace, kFailurePredictQuery), devId, hostId);
      },
      StandardConsole(), u"StorageDiag::DiagWrapper::GetWmiSmartStatus Management Object Not found: ");
  return noFailurePredicted;
}

}  // namespace StorageDiag
