// The reply of an ATA PASS-THROUGH (SAT) as a SCSI layer returns it: the
// status, the transport's bytes and the sense data, decoded into the
// Windows code the drive requests fail with, the ATA registers of the
// status return descriptor and the drive's reason (drive_failure.h).
// Bytes only, no system call: the Linux backend feeds it what SG_IO
// wrote, and the tests feed it made-up replies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/drive_failure.h"
#include "platform/types.h"

namespace platform {

struct ScsiReply {
  std::uint8_t status = 0;        // the SCSI status byte
  std::uint16_t hostStatus = 0;   // the transport's (Linux: DID_*)
  std::uint16_t driverStatus = 0; // the driver's (Linux: DRIVER_*; DRIVER_SENSE only says sense came)
  const std::uint8_t* sense = nullptr;
  std::size_t senseLength = 0;
};

// The ATA registers of the ATA status return descriptor (09h).
struct AtaReturn {
  bool present = false;
  std::uint8_t error = 0, count = 0, lbaLow = 0, lbaMid = 0, lbaHigh = 0, device = 0, status = 0;
};

// ERROR_SUCCESS, or the code of the failure: ERROR_IO_DEVICE (the
// transport failed, a status other than CHECK CONDITION, ATA status ERR
// or DF, any other sense), ERROR_NOT_READY (NOT READY),
// ERROR_NOT_SUPPORTED (ILLEGAL REQUEST). A CK_COND reply that went well
// (RECOVERED ERROR, 00h/1Dh) succeeds. `failure` is empty on success.
DWORD DecodeAtaPassThroughReply(const ScsiReply& reply, AtaReturn& registers, DriveFailure& failure);

}  // namespace platform
