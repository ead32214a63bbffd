// CStorageDiag: the SMART data log of a physical drive, and the RAID test.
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
// 31, the NVMe health values of the last log run, and an index of the
// attributes, by (drive number << 16) | attribute id, that
// only grows. The index holds positions in the object's own table, so a
// copy is whole and independent of the object it came from. The log run
// and the ATA report live in smart/, the NVMe report in nvme/; the RAID
// checks join the class from raid/.
#pragma once

#include <cstdint>
#include <map>

#include "nvme/nvme_health.h"
#include "platform/export.h"
#include "platform/test_state.h"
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
  // The attributes of the last ATA read of the drive, thresholds included,
  // as the log shows them; null for a number the table has no block for.
  const ST_DRIVE_SMART* LastAttributes(std::uint8_t driveNumber) const {
    return driveNumber < sizeof drives / sizeof drives[0] ? &drives[driveNumber] : nullptr;
  }
  // The NVMe health values the last log run read of the drive, as its
  // report wrote them; null when that run read none (another drive, an ATA
  // drive, no health object, a run that failed first).
  const NvmeHealthRecord* LastNvmeHealth(std::uint8_t driveNumber) const {
    return nvmeHealthDrive == driveNumber ? &nvmeHealth : nullptr;
  }

  // The RAID checks. Device ids are the Plug and Play device instance id of
  // the volume's disk drive, compared exactly; each check returns 1
  // (passed) or 0 (failed) and keeps nothing of the object.

  // The progress function of the RAID test.
  using ProgressFunction = Diagnostic::ProgressCallback;

  // The PCIe link check, the volume health check and the device node
  // check, in that order, reporting 33, 66 and 99 after each (when
  // progressCb is not null) whatever it returned. After each report a set
  // cancel flag (Diagnostic::_cancel) ends the test with 2; a failed check
  // ends it with 0; else 1. An error of a check leaves the test before
  // that check's report.
  std::int32_t RunRaidStorageTests(const char16_t* deviceId, ProgressFunction progressCb);
  // Fails when a present disk drive's node with this instance id is
  // disabled (22), hardware disabled (29), lacks its driver (39) or is
  // hidden from the device manager; a later matching node overrides an
  // earlier one. Errors are written out and leave the result as it stood.
  std::int32_t StorageDeviceNodeStatusCheck(const char16_t* deviceId);
  // Fails when the sibling PCIe wrapper reports a degraded link for a
  // device it lists (raid/degraded_link.h). Errors of the wrapper, and a
  // results file that cannot be read or is not well-formed XML, leave the
  // check.
  std::int32_t StorageControllerPcieStatusCheck();
  // Fails when a Win32_DiskDrive with this PNPDeviceID (trimmed) has a
  // status naming "Error", "Degraded" or "Pred Fail", or the error code 2
  // or 22. An error of one drive is written out; one of the query leaves
  // the check.
  std::int32_t RaidVolumeHealthCheck(const char16_t* deviceId);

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
  NvmeHealthRecord nvmeHealth;
  int nvmeHealthDrive = -1;  // whose nvmeHealth is: none
};
