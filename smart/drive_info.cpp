// The drive-information lines: model, serial and firmware from IDENTIFY
// DEVICE.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "platform/drive.h"
#include "smart/storage_diag.h"

namespace {

constexpr platform::DWORD kIdentifyReplySize = offsetof(platform::SENDCMDOUTPARAMS, bBuffer) + platform::IDENTIFY_BUFFER_SIZE;

}  // namespace

std::int32_t CStorageDiag::CollectDriveInfo(platform::HANDLE drive, std::uint8_t driveNumber) {
  std::cout << "Drive Information-";

  platform::SENDCMDINPARAMS command{};
  command.cBufferSize = platform::IDENTIFY_BUFFER_SIZE;
  command.irDriveRegs.bFeaturesReg = 0;
  command.irDriveRegs.bSectorCountReg = 1;
  command.irDriveRegs.bSectorNumberReg = 1;
  command.irDriveRegs.bCylLowReg = 0;
  command.irDriveRegs.bCylHighReg = 0;
  command.irDriveRegs.bDriveHeadReg = platform::DRIVE_HEAD_MASTER;
  command.irDriveRegs.bCommandReg = platform::ID_CMD;
  command.bDriveNumber = driveNumber;
  std::uint8_t reply[kIdentifyReplySize] = {};
  platform::DWORD returned = 0;
  platform::BOOL ok = platform::DeviceIoControl(drive, platform::SMART_RCV_DRIVE_DATA, &command, sizeof command, reply,
                                                sizeof reply, &returned, nullptr);
  if (!ok) {
    std::printf("\nUnable to Retrieve Drive Information! Error Code :%d\n", static_cast<int>(platform::GetLastError()));
    return 0;
  }

  ST_IDSECTOR sector;
  std::memcpy(&sector, reply + offsetof(platform::SENDCMDOUTPARAMS, bBuffer), sizeof sector);
  // Each Swap ends its field with a zero byte, which the text is read up
  // to. The firmware's lands on the first byte of the model, so the model
  // is written first.
  auto* bytes = reinterpret_cast<std::uint8_t*>(&sector);
  auto text = [&](std::size_t offset) { return reinterpret_cast<const char*>(bytes + offset); };
  Swap(bytes + offsetof(ST_IDSECTOR, modelNumber), sizeof sector.modelNumber);
  std::cout << "\nModel Number : " << text(offsetof(ST_IDSECTOR, modelNumber));
  Swap(bytes + offsetof(ST_IDSECTOR, serialNumber), sizeof sector.serialNumber);
  std::cout << "\nSerial Number : " << text(offsetof(ST_IDSECTOR, serialNumber));
  Swap(bytes + offsetof(ST_IDSECTOR, firmwareRevision), sizeof sector.firmwareRevision);
  std::cout << "\nFirmware Rev : " << text(offsetof(ST_IDSECTOR, firmwareRevision)) << std::endl;
  return ok;
}

void CStorageDiag::Swap(std::uint8_t* buffer, std::int32_t length) {
  if (length < 0) return;  // no byte of the buffer lies at a negative offset
  for (std::int32_t i = 0; i + 1 < length; i += 2) {
    std::uint8_t first = buffer[i];
    buffer[i] = buffer[i + 1];
    buffer[i + 1] = first;
  }
  buffer[length] = 0;
}
