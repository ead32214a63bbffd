// The device node check: the state of the disk drive's device node, as the
// device manager sees it. Only a matching node that is disabled, hardware
// disabled, whose driver failed to load, or that is hidden from the device
// manager fails it.
#include <cstdint>
#include <exception>
#include <string>

#include "platform/devnode.h"
#include "platform/errors.h"
#include "platform/unique_device_info_list.h"
#include "platform/utf.h"
#include "raid/console_line.h"
#include "smart/storage_diag.h"

namespace {

// Room for 255 wide characters and a terminator, in bytes, in a buffer
// twice that large.
constexpr platform::DWORD kPropertyBufferBytes = 512;
constexpr std::size_t kPropertyBufferCharacters = 512;

bool NodeFails(platform::ULONG status, platform::ULONG problem) {
  return problem == platform::CM_PROB_DISABLED || problem == platform::CM_PROB_HARDWARE_DISABLED ||
         problem == platform::CM_PROB_DRIVER_FAILED_LOAD || (status & platform::DN_NO_SHOW_IN_DM) != 0;
}

// The terminated text at the start of the buffer (bounded by the buffer).
std::u16string TextOf(const char16_t* buffer, std::size_t capacity) {
  std::size_t length = 0;
  while (length < capacity && buffer[length] != u'\0') ++length;
  return std::u16string(buffer, length);
}

}  // namespace

std::int32_t CStorageDiag::StorageDeviceNodeStatusCheck(const char16_t* deviceId) {
  std::int32_t result = 1;
  try {
    const std::u16string id = deviceId != nullptr ? deviceId : u"";
    const std::string idText = platform::ToUtf8(id);
    // Released on every way out of the check.
    platform::UniqueDeviceInfoList list(
        platform::SetupDiGetClassDevsW(&platform::GUID_DEVCLASS_DISKDRIVE, nullptr, nullptr, platform::DIGCF_PRESENT));
    if (!list) return result;
    // Zeroed once: a read that fails leaves the previous device's id in it,
    // which is then not looked at.
    char16_t buffer[kPropertyBufferCharacters] = {};
    for (platform::DWORD index = 0;; ++index) {
      platform::SP_DEVINFO_DATA device{};
      device.cbSize = sizeof device;
      if (!platform::SetupDiEnumDeviceInfo(list.get(), index, &device)) break;
      platform::DEVPROPTYPE type = 0;
      platform::DWORD required = 0;
      if (!platform::SetupDiGetDevicePropertyW(list.get(), &device, &platform::DEVPKEY_Device_InstanceId, &type,
                                               reinterpret_cast<platform::BYTE*>(buffer), kPropertyBufferBytes,
                                               &required, 0))
        continue;
      const std::u16string instanceId = TextOf(buffer, kPropertyBufferCharacters);
      raid::WriteConsoleLine("device instance id " + platform::ToUtf8(instanceId) + ", input id " + idText);
      if (instanceId != id) continue;
      platform::ULONG status = 0;
      platform::ULONG problem = 0;
      platform::CONFIGRET queried = platform::CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0);
      raid::WriteConsoleLine("StorageDeviceNodeStatusCheck: checking node status");
      // A later matching node overwrites what an earlier one decided.
      if (queried == platform::CR_SUCCESS) result = NodeFails(status, problem) ? 0 : 1;
    }
  } catch (const platform::PlatformError& error) {
    raid::WriteConsoleLine(error.message());
  } catch (const std::exception& error) {
    raid::WriteConsoleLine(error.what());
  }
  return result;
}
