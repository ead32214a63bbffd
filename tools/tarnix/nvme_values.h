// The values of one library object of a simulated device, with the
// machine's chosen operation throwing, and the making of such objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "nvme/vesk_array.h"
#include "platform/sim/machine.h"
#include "tools/tarnix/object_registry.h"

namespace tarnix_stand_in {

class NvmeValues {
 public:
  // Keeps a copy of the device: the object outlives the machine it came from.
  NvmeValues(const sim::Device& device, sim::NvmeObject object) : device_(device), object_(object) {}

  // Called as an operation starts: throws platform::PlatformError (Library)
  // when the machine names this operation as the one that throws.
  void Enter(std::string_view operation) const;

  std::int64_t Number(std::string_view operation) const;
  bool Truth(std::string_view operation) const;
  vesk::Carray<16> Counter(std::string_view operation) const;

  const sim::Device& device() const { return device_; }

 private:
  const sim::Device device_;
  const sim::NvmeObject object_;
};

// Little-endian bytes of a page field.
void PutLittleEndian(std::uint8_t* field, std::uint64_t value, std::size_t bytes);
void PutCounter(std::uint8_t* field, const vesk::Carray<16>& counter);

// The device behind \\.\PHYSICALDRIVE<diskNumber>, or null.
const sim::Device* DeviceWithDiskNumber(const sim::Machine& machine, std::uint32_t diskNumber);

// A library object of the device through its interface, or null (noted as
// a null answer) when there is no device or the machine says the library
// has no such object for it.
template <typename Interface, typename Object>
Interface* NewObjectOf(const sim::Device* device, sim::NvmeObject object) {
  std::string_view name = sim::NvmeObjectName(object);
  if (device == nullptr || !sim::NvmeObjectPresent(*device, object)) {
    NoteNullAnswer(name);
    return nullptr;
  }
  return HandOut<Interface>(std::make_unique<Object>(*device), name);
}

}  // namespace tarnix_stand_in
