// The TCMU device's uio node: found by its name in sysfs
// (tcm-user/<hba>/<device>/<subtype>/<path>), opened and mapped whole; a
// wait for the kernel's next poke and the poke back when entries are done.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tcmu_drive {

class UioDevice {
 public:
  // The uio device of the TCMU device named `device` whose subtype is
  // `subtype`; throws std::runtime_error when there is none or it cannot
  // be mapped.
  UioDevice(const std::string& device, const std::string& subtype);
  ~UioDevice();
  UioDevice(const UioDevice&) = delete;
  UioDevice& operator=(const UioDevice&) = delete;

  std::span<std::uint8_t> Map() const { return {static_cast<std::uint8_t*>(map_), size_}; }
  const std::string& Node() const { return node_; }
  // Waits up to `ms` for the kernel; false on a timeout or a signal.
  // Throws when the device has gone.
  bool Wait(int ms);
  void Notify();

 private:
  int fd_ = -1;
  void* map_ = nullptr;
  std::size_t size_ = 0;
  std::string node_;
};

}  // namespace tcmu_drive
