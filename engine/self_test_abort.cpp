// The self-test abort after a cancel (self_test_abort.h), through the
// platform's drive and NVMe admin services.
#include "engine/self_test_abort.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive.h"
#include "platform/nvme_admin.h"
#include "platform/process.h"
#include "platform/unique_handle.h"
#include "platform/utf.h"

namespace Diagnostic::detail {
namespace {

using platform::DWORD;

constexpr DWORD kBusTypeNvme = 17;

// Asks the driver twice: first with room for the header alone, to learn the descriptor's full
// size, then with a buffer of that size. Gives nothing when either call fails or the size is out
// of bounds. The zeroed query selects the standard query of the device property, both being 0 in
// the Windows enumerations.
std::optional<DWORD> BusTypeOf(platform::HANDLE drive) {
  platform::STORAGE_PROPERTY_QUERY query{};
  platform::STORAGE_DESCRIPTOR_HEADER header{};
  DWORD returned = 0;
  if (!platform::DeviceIoControl(drive, platform::IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &header,
                                 sizeof header, &returned, nullptr) ||
      header.Size < sizeof(platform::STORAGE_DEVICE_DESCRIPTOR) || header.Size > 64 * 1024)
    return std::nullopt;
  std::string descriptor(header.Size, '\0');
  if (!platform::DeviceIoControl(drive, platform::IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                 descriptor.data(), header.Size, &returned, nullptr))
    return std::nullopt;
  platform::STORAGE_DEVICE_DESCRIPTOR fixed{};
  // Copied out rather than cast, since the character buffer promises no alignment for the
  // structure; the lower size bound above leaves enough bytes to fill it.
  descriptor.copy(reinterpret_cast<char*>(&fixed), sizeof fixed);
  return fixed.BusType;
}

void AbortAta(platform::HANDLE drive, int diskNumber) {
  platform::SENDCMDINPARAMS in{};
  in.irDriveRegs.bFeaturesReg = platform::EXECUTE_OFFLINE_DIAGS;
  in.irDriveRegs.bSectorCountReg = 1;
  in.irDriveRegs.bSectorNumberReg = platform::SMART_ABORT_OFFLINE_SELFTEST;
  in.irDriveRegs.bCylLowReg = platform::SMART_CYL_LOW;
  in.irDriveRegs.bCylHighReg = platform::SMART_CYL_HI;
  in.irDriveRegs.bDriveHeadReg = platform::DRIVE_HEAD_MASTER;
  in.irDriveRegs.bCommandReg = platform::SMART_CMD;
  in.bDriveNumber = static_cast<platform::BYTE>(diskNumber);
  platform::BYTE reply[16] = {};
  DWORD returned = 0;
  platform::DeviceIoControl(drive, platform::SMART_SEND_DRIVE_COMMAND, &in, sizeof in, reply, sizeof reply,
                            &returned, nullptr);
}

}  // namespace

std::optional<platform::ListedDrive> TestedDriveOf(const std::u16string& deviceId) {
  try {
    const std::string id = platform::ToUtf8(deviceId);
    const std::optional<std::vector<platform::ListedDrive>> list = platform::CurrentDriveList();
    if (!list) return std::nullopt;
    for (const platform::ListedDrive& drive : *list)
      if (drive.mnemonic == id) return drive;
  } catch (const std::exception&) {  // no drive to tell
  }
  return std::nullopt;
}

void AbortDriveSelfTest(const platform::ListedDrive& listed) {
  try {
    const int disk = listed.number;
    if (disk < 0 || disk > 255) return;
    // The opens and the commands below go to the held drive, checked.
    const platform::ScopedListedDrive held(listed);
    const std::u16string path = platform::ToUtf16("\\\\.\\PHYSICALDRIVE" + std::to_string(disk));
    platform::UniqueHandle drive(platform::CreateFileW(path.c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE,
                                                       platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                                                       nullptr, platform::OPEN_EXISTING, 0, nullptr));
    if (!platform::HandleTraits::Valid(drive.get())) return;
    if (BusTypeOf(drive.get()) == kBusTypeNvme) {
      drive.reset();
      platform::SendNvmeDeviceSelfTest(static_cast<std::uint32_t>(disk), platform::kNvmeAbortSelfTest);
    } else {
      AbortAta(drive.get(), disk);
    }
  } catch (const std::exception&) {
  }
}

}  // namespace Diagnostic::detail
