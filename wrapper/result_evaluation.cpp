/*
 * Turns what a disk test leaves behind (the result XML, the SMART data log and the WMI
 * failure-prediction instances) into result codes or a yes/no answer. RunTest first takes the
 * subject out of the parsed result and asks whether it is foreign, and only then has the result
 * judged; the log likewise goes through its serial-number check before its lines are read. The
 * functions keep no state between calls. Malformed input is raised as an exception and not caught
 * here, so it never passes as a good result; the caller has to turn it into a verdict.
 */
#include "wrapper/result_evaluation.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "platform/errors.h"
#include "platform/utf.h"
#include "wrapper/dotnet_text.h"
#include "wrapper/text_lines.h"
#include "wrapper/wmi_reading.h"

namespace StorageDiag {
namespace {

constexpr char kFailurePredictClass[] = "MSStorageDriver_FailurePredictStatus";

// The first direct child of that name; its absence is an error of the file.
platform::XmlElement Child(const platform::XmlElement& element, std::string_view name, std::string_view origin) {
  platform::XmlElement child = element.FirstChild(name);
  if (!child)
    throw platform::PlatformError(platform::PlatformError::Kind::Xml, std::string(origin) + ": a " +
                                                                          element.Name() + " has no " +
                                                                          std::string(name) + " element");
  return child;
}

// The child's text through the document's index: nested elements share
// their text, and taking each one's anew would cost the square of the size.
std::u16string ChildText(const platform::XmlDocument& document, const platform::XmlElement& element,
                         std::string_view name, std::string_view origin) {
  return platform::ToUtf16(document.TextOf(Child(element, name, origin)));
}

// The id is compared as exact text, so one with spaces inside the brackets does not match.
bool IsWearAttribute(std::u16string_view id) { return id == u"173" || id == u"177"; }

// Gives at least one field, and keeps empty ones: "5,,7" gives three and "5," gives two. The
// fields are views into the given text, which must outlive them.
std::vector<std::u16string_view> SplitAtCommas(std::u16string_view text) {
  std::vector<std::u16string_view> fields;
  for (;;) {
    std::size_t comma = text.find(u',');
    fields.push_back(text.substr(0, comma));
    if (comma == text.npos) return fields;
    text.remove_prefix(comma + 1);
  }
}

// One line of the SMART data log; sets result to 5 on wear-level trouble.
void JudgeSmartLine(std::u16string_view line, std::int32_t& result) {
  if (!dotnet::Contains(line, u"ID[")) return;
  const std::size_t open = line.find(u'[');
  const std::size_t close = line.find(u']', open + 1);
  // The "[" is certain here, since the line contains "ID[", but the "]" is not. A line cut off
  // before it ends the reading of the whole log with an error.
  if (close == line.npos) {
    throw std::out_of_range("SMART data log: no \"]\" after the \"[\" in the line \"" +
                            platform::ToUtf8(line.substr(0, 60)) + (line.size() > 60 ? "...\"" : "\""));
  }
  const std::u16string_view id = line.substr(open + 1, close - open - 1);
  if (dotnet::IsEmptyOrWhiteSpace(id)) return;

  const std::size_t colon = line.find(u':');
  const std::vector<std::u16string_view> fields =
      SplitAtCommas(colon == line.npos ? line : line.substr(colon + 1));
  // The number of fields tells the two line forms apart; a line with exactly two fits neither and
  // is passed over. In the one-field form the id is tested before the number is parsed, so text
  // under other ids raises nothing. A value of 90 gives no warning, 91 does.
  if (fields.size() == 1) {
    // NVMe: one value, a percentage of wear.
    if (!dotnet::IsEmptyOrWhiteSpace(fields[0]) && IsWearAttribute(id) && dotnet::ParseInt32(fields[0]) > 90)
      result = kResultWearWarning;
  } else if (fields.size() >= 3) {
    // ATA: raw value, threshold, normalized, worst; both numbers are read
    // whatever the attribute.
    if (dotnet::IsEmptyOrWhiteSpace(fields[0]) || dotnet::IsEmptyOrWhiteSpace(fields[1])) return;
    const std::int32_t value = dotnet::ParseInt32(fields[0]);
    const std::int32_t threshold = dotnet::ParseInt32(fields[1]);
    // A threshold of 0 is never compared. With "ID[177]: 5,10,95,95" the value 5 is not above the
    // threshold 10, so the warning is set; with 11 in place of 5 it is not.
    if (threshold != 0 && value <= threshold && IsWearAttribute(id)) result = kResultWearWarning;
  }
}

// name is ownId, "_" and a decimal instance number, ignoring case.
bool IsOwnInstanceName(std::u16string_view name, std::u16string_view ownId) {
  // The 2 stands for the "_" and at least one digit, and the size test also keeps the index after
  // it in range. For the id "ABC", "abc_0" is accepted, while "ABC_" is too short and "ABC_1_0"
  // fails the digit test.
  if (name.size() < ownId.size() + 2 || name[ownId.size()] != u'_') return false;
  std::u16string_view number = name.substr(ownId.size() + 1);
  if (!std::all_of(number.begin(), number.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) return false;
  std::u16string_view head = name.substr(0, ownId.size());
  return dotnet::ContainsIgnoreCase(head, ownId);  // of equal length: equal ignoring case
}

// Returns a view into the given text, empty if the text is all blank.
std::u16string_view Trimmed(std::u16string_view text) {
  const std::u16string_view space = u" \t\r\n";
  const std::size_t first = text.find_first_not_of(space);
  if (first == text.npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string Quoted(std::u16string_view text) { return "\"" + platform::ToUtf8(text) + "\""; }

}  // namespace

// Elements that are absent leave their part of the subject unset, which the later checks take as
// nothing to compare, not as an error.
ResultSubject SubjectOfResult(const platform::XmlDocument& result) {
  ResultSubject subject;
  for (const platform::XmlElement& tested : result.ElementsByName("TestedDevice")) {
    if (const platform::XmlElement device = tested.FirstChild("DeviceMnemonic"))
      subject.device = platform::ToUtf16(result.TextOf(device));
    if (const platform::XmlElement serial = tested.FirstChild("SerialNumber"))
      subject.serial = platform::ToUtf16(result.TextOf(serial));
    // Only the first TestedDevice counts, even if it lacks one of the two elements.
    break;
  }
  for (const platform::XmlElement& algorithm : result.ElementsByName("DiskTestAlgorithm"))
    if (const platform::XmlElement name = algorithm.FirstChild("Name"))
      subject.algorithms.push_back(platform::ToUtf16(result.TextOf(name)));
  return subject;
}

// Returns the reason the result belongs elsewhere, or an empty text if nothing contradicts this
// test. An empty algorithm switches the name check off; otherwise a single differing name among
// several is enough to refuse the file.
std::string ForeignResult(const ResultSubject& subject, std::u16string_view engineDeviceId,
                          std::u16string_view algorithm) {
  if (subject.device && *subject.device != engineDeviceId)
    return "it is the result of device " + Quoted(*subject.device) + ", not of " + Quoted(engineDeviceId);
  if (!algorithm.empty())
    for (const std::u16string& name : subject.algorithms)
      if (name != algorithm) return "it is the result of a " + Quoted(name) + ", not of a " + Quoted(algorithm);
  return "";
}

std::string ForeignSmartLog(std::string_view log, std::u16string_view serial) {
  constexpr std::string_view kSerialLine = "Serial Number : ";
  const std::size_t at = log.find(kSerialLine);
  // Without a serial number on both sides there is nothing to compare, and the log is accepted.
  if (at == log.npos || Trimmed(serial).empty()) return "";
  const std::size_t start = at + kSerialLine.size();
  // The serial line may be the last one without a line feed; find then gives npos, and the minimum
  // cuts it to the end of the log.
  const std::size_t end = std::min(log.find('\n', start), log.size());
  const std::u16string logged = DecodeText(log.substr(start, end - start));
  if (Trimmed(logged).empty() || Trimmed(logged) == Trimmed(serial)) return "";
  return "it names the drive with serial number " + Quoted(Trimmed(logged)) + ", the test's drive is " +
         Quoted(Trimmed(serial));
}

bool IsDiskError(std::int32_t code) {
  return std::find(DiskErrorList.begin(), DiskErrorList.end(), code) != DiskErrorList.end();
}

std::int32_t JudgeDiskTestResult(const platform::XmlDocument& result, std::u16string_view startTime,
                                 std::string_view origin) {
  // The age test comes first: a left-over file from an earlier run says
  // nothing about this test, whatever its packets hold.
  for (const platform::XmlElement& algorithm : result.ElementsByName("DiskTestAlgorithm")) {
    const dotnet::DateTime testStart = dotnet::ParseDateTime(startTime);
    const dotnet::DateTime algorithmStart =
        dotnet::ParseDateTime(ChildText(result, algorithm, "StartTime", origin));
    // Times are whole seconds, so an equal start counts as this test's: for a test begun at
    // 09:26:53, 09:26:53 is accepted and 09:26:52 is older.
    if (testStart > algorithmStart) return kResultOlderThanTest;
  }
  for (const platform::XmlElement& packet : result.ElementsByName("ResultsPacket")) {
    // "Fail" is ASCII: found in the UTF-8 text exactly where the UTF-16 text has it.
    if (!result.TextContains(Child(packet, "DeviceStatus", origin), "Fail")) continue;
    // Only the low nine bits are looked up: 0x1234 becomes 0x034, which is 52.
    const std::uint32_t code = dotnet::ParseHex32(ChildText(result, packet, "ErrorCode", origin)) & 0x1FFu;
    // The first failing packet decides; later ones are not read.
    return IsDiskError(static_cast<std::int32_t>(code)) ? kResultDiskFailure : kResultTestError;
  }
  return kResultPassed;
}

std::int32_t JudgeDiskTestResultText(std::string_view bytes, std::u16string_view startTime, std::string_view origin) {
  return JudgeDiskTestResult(platform::XmlDocument::Parse(bytes, origin), startTime, origin);
}

// Cancellation is asked for before each line, and a cancelled reading returns what was found so
// far, so the caller must check the flag itself. A warning once set is not cleared by later lines.
std::int32_t JudgeSmartLogText(std::string_view bytes, const std::function<bool()>& cancelled) {
  const std::u16string text = DecodeText(bytes);
  LineReader lines(text);
  std::int32_t result = kResultPassed;
  while (!cancelled()) {
    std::optional<std::u16string_view> line = lines.Next();
    if (!line) break;
    JudgeSmartLine(*line, result);
  }
  return result;
}

// True means that no failure is predicted. The exact instance name is sought through the whole
// list first, so that a looser match standing earlier cannot answer for another drive.
bool JudgeFailurePrediction(const std::vector<platform::WmiInstance>& instances, std::u16string_view devId,
                            std::u16string_view ownId) {
  if (!ownId.empty()) {
    for (const platform::WmiInstance& instance : instances) {
      if (!WmiHasValue(instance, "InstanceName")) continue;
      if (IsOwnInstanceName(WmiString(instance, kFailurePredictClass, "InstanceName"), ownId))
        return !WmiBool(instance, kFailurePredictClass, "PredictFailure");
    }
  }
  for (const platform::WmiInstance& instance : instances) {
    if (!WmiHasValue(instance, "InstanceName")) continue;
    const std::u16string name = WmiString(instance, kFailurePredictClass, "InstanceName");
    // An empty name is contained in every id and would match any device.
    if (name.empty()) continue;
    if (dotnet::ContainsIgnoreCase(name, devId) || dotnet::ContainsIgnoreCase(devId, name))
      return !WmiBool(instance, kFailurePredictClass, "PredictFailure");
  }
  // A device without a matching instance counts as having no predicted failure.
  return true;
}

}  // namespace StorageDiag
