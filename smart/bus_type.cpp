// The drive's storage bus type, from its device descriptor.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "platform/drive.h"
#include "smart/storage_diag.h"

namespace {

// The bus-type line of the log, by STORAGE_BUS_TYPE value.
const char* BusTypeLine(std::int32_t busType) {
  static const char* const kLines[] = {
      "Bus Type : Unknown ",  // 0
      "Bus Type : SCSI ",
      "Bus Type : ATAPI ",
      "Bus Type : ATA ",
      "Bus Type : 1394 ",
      "Bus Type : SSA ",
      "Bus Type : Fibre ",
      "Bus Type : USB ",
      "Bus Type : RAID ",
      "Bus Type : iSCSI ",
      "Bus Type : SAS ",
      "Bus Type : SATA ",
      "Bus Type : SD ",
      "Bus Type : MMC ",
      "Bus Type : Virtual ",
      "Bus Type : Filebacked Virtual ",
      "Bus Type : Spaces ",
      "Bus Type : NVME ",
      "Bus Type : SCM ",
      "Bus Type : UFS ",  // 19
  };
  // The table runs from 0 to 19, so kCount is 20 and follows the table when a line is added.
  constexpr std::int32_t kCount = sizeof kLines / sizeof kLines[0];
  // Both ends are checked before indexing: 17 gives the NVME line, while 20 or -1 gives the
  // Unknown line of entry 0.
  return busType >= 0 && busType < kCount ? kLines[busType] : kLines[0];
}

// Must be called directly after the failed request, since the error code is read only here.
void PrintQueryFailure() {
  std::printf("\nUnable to Retrieve Drive Information for - IOCTL_STORAGE_QUERY_PROPERTY ! Error Code :%d\n",
              static_cast<int>(platform::GetLastError()));
}

}  // namespace

// Asks twice: first for the header alone, to learn the full size, then for the descriptor itself.
// busType is written only after both requests succeed, so on a return of 0 it still holds what the
// caller put there.
std::int32_t CStorageDiag::GetBusType(platform::HANDLE drive, std::uint8_t /*driveNumber*/, std::int32_t& busType) {
  platform::STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = platform::StorageDeviceProperty;
  query.QueryType = platform::PropertyStandardQuery;
  platform::STORAGE_DESCRIPTOR_HEADER header{};
  platform::DWORD returned = 0;
  if (!platform::DeviceIoControl(drive, platform::IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &header,
                                 sizeof header, &returned, nullptr)) {
    PrintQueryFailure();
    return 0;
  }

  // Asked for with exactly the size the header names; never smaller than
  // the fixed part, so that a short answer reads as zero, not past the end.
  std::vector<std::uint8_t> descriptor(
      header.Size > sizeof(platform::STORAGE_DEVICE_DESCRIPTOR) ? header.Size : sizeof(platform::STORAGE_DEVICE_DESCRIPTOR), 0);
  // The same query again; only the output buffer differs. The length passed is header.Size, which
  // the vector is never smaller than.
  platform::BOOL ok = platform::DeviceIoControl(drive, platform::IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                                descriptor.data(), header.Size, &returned, nullptr);
  if (!ok) {
    PrintQueryFailure();
    return 0;
  }

  platform::DWORD bus = 0;
  // The field is copied out of the byte vector by its offset, so no descriptor object has to be
  // formed over raw bytes.
  std::memcpy(&bus, descriptor.data() + offsetof(platform::STORAGE_DEVICE_DESCRIPTOR, BusType), sizeof bus);
  busType = static_cast<std::int32_t>(bus);
  std::cout << BusTypeLine(busType) << std::endl;
  return ok;
}
