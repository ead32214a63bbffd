// Result evaluation: the three judges of a finished disk self-test, on the
// texts and answers they read (DiagWrapper adds the files and the query).
//
// Errors raised, for the caller's decision table:
// - a result file that is not well-formed XML: platform::PlatformError
//   (kind Xml); an element missing where one is read (StartTime,
//   DeviceStatus, ErrorCode): platform::PlatformError (kind Xml);
// - a time or number not in its form: std::invalid_argument; a number in
//   its form outside 32 bits: std::out_of_range (see dotnet_text.h);
// - a SMART log line with no "]" after its first "[": std::out_of_range.
// Anything else about the texts, of any size or content, gives a code.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wmi.h"
#include "platform/xml.h"

namespace StorageDiag {

// The engine error codes that mean the disk itself failed; any other code
// of a failed packet means the test run went wrong. 310 (0x136) is not one.
inline constexpr std::array<std::int32_t, 19> DiskErrorList = {
    32, 33, 34, 35, 36, 37, 41, 84, 85, 86, 87, 88, 304, 305, 306, 307, 308, 309, 311};

bool IsDiskError(std::int32_t code);

// Codes of the judges.
inline constexpr std::int32_t kResultPassed = 0;        // no failed packet / no wear-level warning
inline constexpr std::int32_t kResultDiskFailure = 1;   // failed packet, code in DiskErrorList
inline constexpr std::int32_t kResultTestError = 2;     // failed packet, another code
inline constexpr std::int32_t kResultNoFile = 3;        // no file name, or no such file
inline constexpr std::int32_t kResultOlderThanTest = 4; // an algorithm started before the test
inline constexpr std::int32_t kResultWearWarning = 5;   // SMART wear-level warning

// The result file's verdict: 4 when an algorithm's StartTime is earlier than
// startTime (both "yyyy-MM-dd HH:mm:ss", local), else 1 or 2 by the low 9
// bits of the first failed packet's ErrorCode, else 0. origin names the file
// in error messages.
std::int32_t JudgeDiskTestResult(const platform::XmlDocument& result, std::u16string_view startTime,
                                 std::string_view origin);
// The same on the file's bytes (parsed as XML, byte-order mark honoured).
std::int32_t JudgeDiskTestResultText(std::string_view bytes, std::u16string_view startTime, std::string_view origin);

// The names the engine gives its two self-tests in a result file.
inline constexpr char16_t kShortTestAlgorithm[] = u"Short Self-Test";
inline constexpr char16_t kLongTestAlgorithm[] = u"Extended Self-Test";

// What a result file says of the test it belongs to: the tested device's
// mnemonic and serial number (the first TestedDevice's DeviceMnemonic and
// SerialNumber) and each DiskTestAlgorithm's Name; none where it is silent.
struct ResultSubject {
  std::optional<std::u16string> device;
  std::optional<std::u16string> serial;
  std::vector<std::u16string> algorithms;
};
ResultSubject SubjectOfResult(const platform::XmlDocument& result);
// Why a result file is not this test's (the test of engineDeviceId with the
// algorithm named; an empty name checks no algorithm): "" when all that the
// file says fits, also when it says nothing.
std::string ForeignResult(const ResultSubject& subject, std::u16string_view engineDeviceId,
                          std::u16string_view algorithm);
// Why a SMART data log is not of the drive with this serial number (as the
// engine read it): its "Serial Number :" line names another, both trimmed.
// "" when they agree or either is not known (an NVMe log names none).
std::string ForeignSmartLog(std::string_view log, std::u16string_view serial);

// The SMART data log's verdict: 5 when a line of attribute 173 or 177 shows
// wear-level trouble, else 0. cancelled is asked before each line; once it
// answers true the verdict stands as it is.
std::int32_t JudgeSmartLogText(std::string_view bytes, const std::function<bool()>& cancelled);

// The operating system's failure prediction (one space after FROM).
inline constexpr char16_t kFailurePredictQuery[] = u"SELECT * FROM MSStorageDriver_FailurePredictStatus";

// The failure prediction's verdict, true when its PredictFailure is false,
// of the instance that is the drive's own: the first whose InstanceName is
// ownId, "_" and an instance number (ignoring case), as the system names a
// drive's instance; when none has that form (or ownId is empty), the first
// whose InstanceName contains devId or is contained in it (ignoring case).
// True when no instance matches. Two drives of one make share the start of
// their ids, so containment alone can take one drive's verdict for the
// other's. A property that cannot be read raises platform::PlatformError
// (kind Wmi).
bool JudgeFailurePrediction(const std::vector<platform::WmiInstance>& instances, std::u16string_view devId,
                            std::u16string_view ownId = {});

}  // namespace StorageDiag
