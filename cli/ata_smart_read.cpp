/*
 * Asks a physical drive for raw 512-byte sectors through the SMART_RCV_DRIVE_DATA control code.
 * Both public readers check the drive number, open the drive for that one call and hand the handle
 * to ReadSector, which builds the registers, sends the request and copies out the sector behind
 * the reply header. Any failure on the way comes back as nullopt, with no error code.
 */
#include "cli/ata_smart_read.h"

#include <algorithm>
#include <string>

#include "platform/drive.h"
#include "platform/unique_handle.h"

namespace storagediag_cli {
namespace {

constexpr std::size_t kSectorStart = offsetof(platform::SENDCMDOUTPARAMS, bBuffer);
constexpr std::size_t kReplySize = 531;  // the header, the sector, and the room the driver asks for

std::u16string DrivePath(int driveNumber) {
  const std::string path = "\\\\.\\PHYSICALDRIVE" + std::to_string(driveNumber);
  // Widening char by char is enough here, as the path is plain ASCII.
  return std::u16string(path.begin(), path.end());
}

constexpr std::size_t kIdentifyReplySize = 528;  // the header and the sector

platform::UniqueHandle OpenDrive(int driveNumber) {
  const std::u16string path = DrivePath(driveNumber);
  // The SMART control codes need a handle with both read and write access; the share flags let
  // other programs keep the drive open meanwhile.
  return platform::UniqueHandle(platform::CreateFileW(
      path.c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE,
      platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr, platform::OPEN_EXISTING,
      platform::FILE_ATTRIBUTE_SYSTEM, nullptr));
}

// One sector of SMART_RCV_DRIVE_DATA: a SMART read (feature) or IDENTIFY
// DEVICE (feature 0, with its own registers and reply size).
bool ReadSector(platform::HANDLE drive, int driveNumber, platform::BYTE feature, SmartSector& sector) {
  const bool identify = feature == 0;
  platform::SENDCMDINPARAMS command{};
  command.cBufferSize = identify ? platform::IDENTIFY_BUFFER_SIZE : platform::READ_ATTRIBUTE_BUFFER_SIZE;
  command.irDriveRegs.bFeaturesReg = feature;
  command.irDriveRegs.bSectorCountReg = 1;
  command.irDriveRegs.bSectorNumberReg = 1;
  // SMART commands need this cylinder signature, or the drive rejects them; IDENTIFY DEVICE takes
  // none.
  command.irDriveRegs.bCylLowReg = identify ? 0 : platform::SMART_CYL_LOW;
  command.irDriveRegs.bCylHighReg = identify ? 0 : platform::SMART_CYL_HI;
  command.irDriveRegs.bDriveHeadReg = platform::DRIVE_HEAD_MASTER;
  command.irDriveRegs.bCommandReg = identify ? platform::ID_CMD : platform::SMART_CMD;
  command.bDriveNumber = static_cast<platform::BYTE>(driveNumber);
  std::uint8_t reply[kReplySize] = {};
  platform::DWORD returned = 0;
  if (!platform::DeviceIoControl(drive, platform::SMART_RCV_DRIVE_DATA, &command, sizeof command, reply,
                                 identify ? kIdentifyReplySize : kReplySize, &returned, nullptr))
    return false;
  // Reached only after a successful request, so a refused one leaves the caller's sector as it
  // was.
  std::copy_n(reply + kSectorStart, sector.size(), sector.begin());
  return true;
}

}  // namespace

std::optional<AtaSmartSectors> ReadAtaSmartSectors(int driveNumber) {
  // ReadSector narrows the number to a byte: 256 would become 0 there and name another drive.
  if (driveNumber < 0 || driveNumber > 255) return std::nullopt;
  const platform::UniqueHandle drive = OpenDrive(driveNumber);
  if (!drive) return std::nullopt;
  AtaSmartSectors sectors;
  // A refused first read skips the second, and data is never returned without its thresholds.
  if (!ReadSector(drive.get(), driveNumber, platform::READ_ATTRIBUTES, sectors.data) ||
      !ReadSector(drive.get(), driveNumber, platform::READ_THRESHOLDS, sectors.thresholds))
    return std::nullopt;
  return sectors;
}

std::optional<SmartSector> ReadAtaIdentify(int driveNumber) {
  if (driveNumber < 0 || driveNumber > 255) return std::nullopt;
  const platform::UniqueHandle drive = OpenDrive(driveNumber);
  if (!drive) return std::nullopt;
  SmartSector sector{};
  // Feature 0 selects IDENTIFY DEVICE in ReadSector.
  if (!ReadSector(drive.get(), driveNumber, 0, sector)) return std::nullopt;
  return sector;
}

}  // namespace storagediag_cli
