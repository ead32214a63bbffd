// The operating system's disk inventory as device discovery reads it: the
// Win32_PhysicalMedia and Win32_DiskDrive instances of root\cimv2.
//
// Each class is asked for once, when first needed, and kept for the life of
// the object; one object serves one GetConfiguration call, so that the
// number of queries does not grow with the number of devices. A query that
// fails fails again, with the same error, every time its instances are
// asked for, as a query made anew would.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wmi.h"

namespace StorageDiag {

inline constexpr char kPhysicalMediaClass[] = "Win32_PhysicalMedia";
inline constexpr char kDiskDriveClass[] = "Win32_DiskDrive";

class DiskInventory {
 public:
  // The instances of a class ("Win32_DiskDrive", ...), or an error.
  using Source = std::function<std::vector<platform::WmiInstance>(std::string_view className)>;

  // Asks WMI: "SELECT * FROM  <class>" in root\cimv2.
  DiskInventory();
  explicit DiskInventory(Source source);

  const std::vector<platform::WmiInstance>& PhysicalMedia();
  const std::vector<platform::WmiInstance>& DiskDrives();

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
};

}  // namespace StorageDiag
