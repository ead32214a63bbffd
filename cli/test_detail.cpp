#include "cli/test_detail.h"

#include <cstdio>
#include <stdexcept>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/result_file_name.h"
#include "platform/xml.h"

namespace storagediag_cli {
namespace {

std::string Child(const platform::XmlElement& packet, const char* name) {
  const platform::XmlElement child = packet.FirstChild(name);
  return child ? child.TextContent() : std::string();
}

std::optional<std::uint64_t> Number(const std::string& text, int base) {
  if (text.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    const unsigned long long value = std::stoull(text, &used, base);
    if (used != text.size()) return std::nullopt;
    return value;
  } catch (const std::logic_error&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<TestDetail> ReadTestDetail(const std::u16string& engineDeviceId) {
  try {
    // The name the library reads the test's result under.
    const std::u16string name = platform::ResultFileNameOf(engineDeviceId);
    if (!platform::FileExists(name)) return std::nullopt;
    const platform::XmlDocument document =
        platform::XmlDocument::Parse(platform::ReadWholeFile(name), "the result file");
    for (const platform::XmlElement& packet : document.ElementsByName("ResultsPacket")) {
      if (Child(packet, "DeviceStatus").find("Fail") == std::string::npos) continue;
      TestDetail detail;
      detail.errorCode = static_cast<std::uint32_t>(Number(Child(packet, "ErrorCode"), 16).value_or(0));
      detail.reason = Child(packet, "Reason");
      if (auto result = Number(Child(packet, "DriveResult"), 10); result && *result <= 255)
        detail.driveResult = static_cast<int>(*result);
      if (auto percent = Number(Child(packet, "StoppedAtPercent"), 10); percent && *percent <= 100)
        detail.stoppedAtPercent = static_cast<int>(*percent);
      detail.failingLba = Number(Child(packet, "FirstFailingLba"), 16);
      return detail;
    }
  } catch (const platform::PlatformError&) {
  } catch (const std::out_of_range&) {  // an engine id without ":"
  }
  return std::nullopt;
}

std::string DetailText(const TestDetail& detail) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(detail.errorCode));
  std::string text = detail.reason.empty() ? std::string("error code ") + code : detail.reason;
  if (detail.driveResult) text += " (drive result " + std::to_string(*detail.driveResult) + ")";
  if (detail.stoppedAtPercent) text += ", stopped at " + std::to_string(*detail.stoppedAtPercent) + " %";
  if (detail.failingLba) {
    char lba[24];
    std::snprintf(lba, sizeof lba, "0x%llX", static_cast<unsigned long long>(*detail.failingLba));
    text += std::string(", first failing LBA ") + lba + " (" + std::to_string(*detail.failingLba) + ")";
  }
  return text;
}

nlohmann::ordered_json DetailJson(const TestDetail& detail) {
  using json = nlohmann::ordered_json;
  return {{"errorCode", detail.errorCode},
          {"reason", detail.reason.empty() ? json(nullptr) : json(detail.reason)},
          {"driveResult", detail.driveResult ? json(*detail.driveResult) : json(nullptr)},
          {"stoppedAtPercent", detail.stoppedAtPercent ? json(*detail.stoppedAtPercent) : json(nullptr)},
          {"firstFailingLba", detail.failingLba ? json(*detail.failingLba) : json(nullptr)}};
}

}  // namespace storagediag_cli
