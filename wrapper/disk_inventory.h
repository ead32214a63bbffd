// The operating system's disk inventory as device discovery reads it: the
// Win32_PhysicalMedia and Win32_DiskDrive instances of root\cimv2.
//
// Each class is asked for once, when first needed, and kept for the life of
// the object; one object serves one GetConfiguration call, so that the
// number of queries does not grow with the number of devices. A query that
// fails fails again, with the same error, every time its instances are
// asked for, as a query made anew would.
//
// The lookups' readings of the instances are made once as well, when first
// asked for (MediaReadings, DriveReadings): each device's lookup then costs
// the same whatever the machine holds.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/wmi.h"

namespace StorageDiag {

inline constexpr char kPhysicalMediaClass[] = "Win32_PhysicalMedia";
inline constexpr char kDiskDriveClass[] = "Win32_DiskDrive";

// A physical medium as the serial-number lookup reads it: its trimmed
// SerialNumber and Tag, or the console line of the error that reading them
// raised.
struct MediumReading {
  std::optional<std::u16string> error;
  std::u16string serial;
  std::u16string tag;
};

// A disk drive as the lookup by tag reads it.
struct DriveReading {
  // The console line of the error its DeviceID raised; the drive then has
  // no key and nothing else is read.
  std::optional<std::u16string> error;
  // Whether Model and PNPDeviceID both have a value, and then either their
  // trimmed texts or the console line of the error reading them raised.
  bool complete = false;
  std::optional<std::u16string> valueError;
  std::u16string model;
  std::u16string pnp;
};

struct DriveReadings {
  std::vector<DriveReading> drives;             // in the order of the query
  std::vector<std::size_t> failing;             // the drives whose DeviceID raised, in order
  std::unordered_map<std::u16string, std::vector<std::size_t>> byDeviceId;  // trimmed DeviceID: drives in order
};

class DiskInventory {
 public:
  // The instances of a class ("Win32_DiskDrive", ...), or an error.
  using Source = std::function<std::vector<platform::WmiInstance>(std::string_view className)>;

  // Asks WMI: "SELECT * FROM  <class>" in root\cimv2.
  DiskInventory();
  explicit DiskInventory(Source source);
  ~DiskInventory();

  const std::vector<platform::WmiInstance>& PhysicalMedia();
  const std::vector<platform::WmiInstance>& DiskDrives();

  // The readings of every instance, in the order of the query; a failing
  // query raises its error as above.
  const std::vector<MediumReading>& MediaReadings();
  const DriveReadings& DriveReadingsByDeviceId();

 private:
  struct Slot {
    bool taken = false;
    std::vector<platform::WmiInstance> instances;
    std::exception_ptr failure;
  };
  const std::vector<platform::WmiInstance>& Take(Slot& slot, std::string_view className);

  Source source_;
  Slot physicalMedia_;
  Slot diskDrives_;
  std::unique_ptr<std::vector<MediumReading>> mediaReadings_;
  std::unique_ptr<DriveReadings> driveReadings_;
};

}  // namespace StorageDiag
