// The RAID volume health check: how WMI rates the disk drive of the
// volume. Every Win32_DiskDrive whose trimmed PNPDeviceID is the device id
// is examined; a status that names an error, a degraded state or a
// predicted failure, or an error code of a driver that failed to load or
// a disabled device, fails the check. An error while one drive is examined
// is written out and the next drive examined; an error of the query leaves
// the check.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/errors.h"
#include "platform/utf.h"
#include "platform/wmi.h"
#include "raid/console_line.h"
#include "smart/storage_diag.h"

namespace {

constexpr char16_t kDiskDriveQuery[] = u"SELECT * FROM  Win32_DiskDrive";

// Configuration manager error codes that fail the check.
constexpr std::uint64_t kDriverFailedToLoad = 2;
constexpr std::uint64_t kDeviceDisabled = 22;

// White space as the host runtime trims it (Char.IsWhiteSpace).
bool IsWhiteSpace(char16_t c) {
  if (c == u' ' || (c >= u'\t' && c <= u'\r')) return true;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool Contains(std::u16string_view text, std::u16string_view part) { return text.find(part) != std::u16string_view::npos; }

const char* KindOf(const platform::WmiValue& value) {
  switch (value.index()) {
    case 1: return "a truth value";
    case 2: return "a signed number";
    case 3: return "an unsigned number";
    case 4: return "a fractional number";
    case 5: return "a string";
    default: return "null";
  }
}

[[noreturn]] void WrongType(std::string_view property, std::string_view expected, const platform::WmiValue& value) {
  throw platform::PlatformError(platform::PlatformError::Kind::Wmi, "Win32_DiskDrive." + std::string(property) +
                                                                        ": expected " + std::string(expected) +
                                                                        ", found " + KindOf(value));
}

// A property that is absent or null reads as none.
const platform::WmiValue* ValueOf(const platform::WmiInstance& drive, std::string_view property) {
  const platform::WmiValue* value = drive.Find(property);
  if (value == nullptr || std::holds_alternative<std::nullptr_t>(*value)) return nullptr;
  return value;
}

std::optional<std::u16string> StringOf(const platform::WmiInstance& drive, std::string_view property) {
  const platform::WmiValue* value = ValueOf(drive, property);
  if (value == nullptr) return std::nullopt;
  if (const auto* text = std::get_if<std::u16string>(value)) return *text;
  WrongType(property, "a string", *value);
}

std::optional<std::uint64_t> UInt32Of(const platform::WmiInstance& drive, std::string_view property) {
  const platform::WmiValue* value = ValueOf(drive, property);
  if (value == nullptr) return std::nullopt;
  if (const auto* number = std::get_if<std::uint64_t>(value); number != nullptr && *number <= 0xFFFFFFFFu)
    return *number;
  WrongType(property, "an unsigned 32-bit number", *value);
}

// Examines one drive: if it is the volume's, each of its two rules may
// fail the check, the second one also after the first has. What a rule
// set stays when the other raises an error.
void ExamineDrive(const platform::WmiInstance& drive, std::u16string_view deviceId, std::int32_t& result) {
  std::optional<std::u16string> pnpDeviceId = StringOf(drive, "PNPDeviceID");
  if (!pnpDeviceId || Trim(*pnpDeviceId) != deviceId) return;
  if (std::optional<std::u16string> status = StringOf(drive, "Status")) {
    std::u16string_view trimmed = Trim(*status);
    if (Contains(trimmed, u"Error") || Contains(trimmed, u"Degraded") || Contains(trimmed, u"Pred Fail")) result = 0;
  }
  if (std::optional<std::uint64_t> code = UInt32Of(drive, "ConfigManagerErrorCode"))
    if (*code == kDriverFailedToLoad || *code == kDeviceDisabled) result = 0;
}

}  // namespace

std::int32_t CStorageDiag::RaidVolumeHealthCheck(const char16_t* deviceId) {
  const std::u16string id = deviceId != nullptr ? deviceId : u"";
  std::int32_t result = 1;
  for (const platform::WmiInstance& drive : platform::QueryWmi(platform::kWmiDefaultNamespace, kDiskDriveQuery)) {
    try {
      ExamineDrive(drive, id, result);
    } catch (const platform::PlatformError& error) {
      raid::WriteConsoleLine(error.message());
    } catch (const std::exception& error) {
      raid::WriteConsoleLine(error.what());
    }
  }
  return result;
}
