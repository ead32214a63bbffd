// What a failed drive request said beyond its last-error code.
//
// The drive requests (drive.h, nvme_admin.h) fail with the Windows
// last-error code the callers act on (ERROR_IO_DEVICE, ERROR_NOT_READY
// ...). The drive's own reason travels beside it: the backend that failed
// records the SCSI status and sense data (sense key, ASC/ASCQ), the ATA
// status and error registers of an ATA PASS-THROUGH's status return
// descriptor, or an NVMe completion's status code type and code. It is
// the calling thread's, as GetLastError is, and each drive request clears
// it before it goes to the backend, so a failure that carried nothing
// from the drive (a refused request, an ioctl's errno, a Windows
// DeviceIoControl that gives only GetLastError) leaves it empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct DriveFailure {
  bool scsi = false;  // a SCSI command completed with a status
  std::uint8_t scsiStatus = 0;
  std::uint8_t hostStatus = 0;  // the transport's (Linux: DID_*), 0 when it delivered
  bool sense = false;           // sense data came with it
  std::uint8_t senseKey = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  bool ata = false;  // the ATA registers came back
  std::uint8_t ataStatus = 0;
  std::uint8_t ataError = 0;
  bool nvme = false;  // an NVMe completion's status
  std::uint8_t nvmeStatusType = 0;
  std::uint8_t nvmeStatusCode = 0;

  bool Any() const { return scsi || sense || ata || nvme; }
  bool operator==(const DriveFailure&) const = default;
};

// The calling thread's last drive failure (empty after a request that
// failed without the drive's detail, or succeeded).
const DriveFailure& LastDriveFailure();
void SetLastDriveFailure(const DriveFailure& failure);
void ClearLastDriveFailure();

// While it lives, each failure with the drive's detail recorded on this
// thread is also kept here, in order: a caller whose calls make many
// requests (the command-line host's --verbose) can name the drive's
// reasons once the call that failed has returned, whatever requests came
// after the failed one. What the requests return is unchanged. Nests: the
// innermost watch keeps them.
class ScopedDriveFailureWatch {
 public:
  ScopedDriveFailureWatch();
  ~ScopedDriveFailureWatch();
  ScopedDriveFailureWatch(const ScopedDriveFailureWatch&) = delete;
  ScopedDriveFailureWatch& operator=(const ScopedDriveFailureWatch&) = delete;

  // The failures kept since the watch began or since the last Take.
  std::vector<DriveFailure> Take();

 private:
  friend void SetLastDriveFailure(const DriveFailure& failure);
  std::vector<DriveFailure> seen_;
  ScopedDriveFailureWatch* outer_;
};

// The failure as text: "sense key 3h (MEDIUM ERROR), ASC/ASCQ 11h/00h
// (unrecovered read error); ATA status 51h, error 40h (UNC)"; empty for
// an empty failure.
std::string DriveFailureText(const DriveFailure& failure);

// The names of the public tables (SPC sense keys, a few common ASC/ASCQ
// pairs, the ATA error register's bits, NVMe generic and media status
// codes); null for a value the table does not hold.
const char* SenseKeyName(std::uint8_t key);
const char* AdditionalSenseName(std::uint8_t asc, std::uint8_t ascq);
std::string AtaErrorBits(std::uint8_t error);
const char* NvmeStatusName(std::uint8_t type, std::uint8_t code);

}  // namespace platform
