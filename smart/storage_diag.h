// CStorageDiag: the SMART data log of a physical drive.
//
// ReadSmartData writes disk_smart_data.txt in the current directory for
// one drive: its bus-type line, then the drive information and the ATA
// attribute report, or the NVMe health report for an NVMe or RAID bus.
// While it runs, std::cout is pointed at the log; it gets its own stream
// buffer back on every way out. Messages about failed drive requests go to
// the process's standard output through printf, outside the log. Not
// thread-safe: no other output to std::cout may run alongside.
//
// The object keeps the attributes of the last ATA read of each drive 0 to
// 31 and an index of them, by (drive number << 16) | attribute id, that
// only grows. The index holds positions in the object's own table, so a
// copy is whole and independent of the object it came from. The log run
// and the ATA report live in smart/, the NVMe report in nvme/; the RAID
// checks join the class from raid/.
#pragma once

#include <cstdint>
#include <map>

#include "platform/export.h"
#include "platform/types.h"
#include "smart/smart_records.h"

class STORAGEDIAG_API CStorageDiag {
 public:
  CStorageDiag();
  ~CStorageDiag();
  CStorageDiag(const CStorageDiag& other);
  CStorageDiag& operator=(const CStorageDiag& other);

  // Non-zero when the report of the drive went through; 0 when the drive
  // cannot be opened, its bus type cannot be read or a SMART request
  // fails. Errors of the device-query library pass through, after the
  // drive and the log are closed.
  std::int32_t ReadSmartData(std::uint8_t driveNumber);

 private:
  std::int32_t GetBusType(platform::HANDLE drive, std::uint8_t driveNumber, std::int32_t& busType);
  std::int32_t CollectDriveInfo(platform::HANDLE drive, std::uint8_t driveNumber);
  void Swap(std::uint8_t* buffer, std::int32_t length);
  std::int32_t ReadSmartAttributes(platform::HANDLE drive, std::uint8_t driveNumber);
  ST_SMART_INFO* GetSMARTValue(std::uint8_t driveNumber, std::uint8_t attributeId);
  std::int32_t ReadSmartAttributesNVME(std::uint8_t disk);
  static std::int32_t ToValidTemperature(std::int32_t temperature);

  ST_DRIVE_SMART drives[32];
  std::map<std::uint32_t, ST_SMART_POSITION> attributeIndex;
};
