// What the drive front (drive_front.h) asks of a world's drives: data, not
// Windows calls. Each world has one provider: Linux (sysfs, SG_IO;
// posix/drive_provider_posix.cpp) and the simulated machine
// (sim/drive_provider_sim.cpp). The front owns every rule of the calls of
// drive.h: the drive path, the arguments, the request records, the reply
// buffers, the handle, the hook points and the faults by request name; a
// provider only opens a drive and runs ATA commands on it. Platform-internal.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/drive_failure.h"
#include "platform/types.h"

namespace platform::devices {

// The ATA registers of a command, and as the device left them.
struct AtaRegisters {
  BYTE features = 0;
  BYTE count = 0;
  BYTE lbaLow = 0;
  BYTE lbaMid = 0;
  BYTE lbaHigh = 0;
  BYTE device = 0;
  BYTE command = 0;  // in: the command; out: the status
  BYTE error = 0;    // out only
};

using AtaSector = std::array<BYTE, 512>;

// What the storage device descriptor says of a drive.
struct DriveIdentity {
  std::string model;
  std::string firmware;
  std::string serial;
  DWORD busType = 0;  // STORAGE_BUS_TYPE
  bool removable = false;
};

// A request the world makes fail: the last-error code, and the drive's
// reason when it gives one (drive_failure.h).
struct RequestFault {
  DWORD error = 0;
  std::optional<DriveFailure> detail;
};

// One open drive. Its calls may come from several threads at once.
class DriveSession {
 public:
  virtual ~DriveSession() = default;

  // Read once, when the drive is opened.
  virtual const DriveIdentity& Identity() const = 0;

  // The fault the world gives the named request ("open", "identify",
  // "smartReadData" ...: the names of docs/simulated-machine.md), if any.
  virtual std::optional<RequestFault> FaultOf(std::string_view /*request*/) const { return std::nullopt; }

  // An ATA PIO data-in command of one 512-byte sector (IDENTIFY DEVICE,
  // SMART READ DATA ...); the sector comes zeroed. ERROR_SUCCESS or the
  // last-error code of the failure (the drive's reason set with
  // SetLastDriveFailure).
  virtual DWORD AtaPioIn(AtaRegisters& registers, AtaSector& sector) const = 0;

  // An ATA non-data command (SMART EXECUTE OFF-LINE IMMEDIATE).
  virtual DWORD AtaNonData(AtaRegisters& registers) const = 0;

  // Whether the session holds a system object of its own (the disk's
  // descriptor) that the census counts as the drive's handle; else the
  // handle table gives the handle one.
  virtual bool HoldsSystemObject() const { return false; }
};

class DriveProvider {
 public:
  virtual ~DriveProvider() = default;

  // Opens the drive of that number for the access asked (GENERIC_READ,
  // GENERIC_WRITE); null with the last-error code in `error` when there is
  // none (ERROR_FILE_NOT_FOUND) or it cannot be opened.
  virtual std::unique_ptr<DriveSession> Open(int diskNumber, DWORD access, DWORD& error) const = 0;
};

}  // namespace platform::devices
