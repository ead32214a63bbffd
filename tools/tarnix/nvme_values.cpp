// Values of the simulated devices' library objects.
#include "tools/tarnix/nvme_values.h"

#include <string>
#include <variant>

#include "platform/errors.h"
#include "tools/tarnix/object_registry.h"

namespace tarnix_stand_in {

// Returns quietly unless this operation is the chosen one. The throw is journaled first, because
// nothing after the throw statement would run.
void NvmeValues::Enter(std::string_view operation) const {
  if (!sim::NvmeOperationThrows(device_, object_, operation)) return;
  std::string qualified = std::string(sim::NvmeObjectName(object_)) + "." + std::string(operation);
  NoteThrow(qualified);
  throw platform::PlatformError(platform::PlatformError::Kind::Library,
                                "tarnix: " + qualified + " failed for disk " +
                                    std::to_string(device_.diskNumber.value_or(-1)));
}

// The simulation must hold an integer under this name; std::get throws std::bad_variant_access for
// another type. Truth() and Counter() depend on their types in the same way.
std::int64_t NvmeValues::Number(std::string_view operation) const {
  return std::get<std::int64_t>(sim::NvmeValueOf(device_, object_, operation));
}

bool NvmeValues::Truth(std::string_view operation) const {
  return std::get<bool>(sim::NvmeValueOf(device_, object_, operation));
}

vesk::Carray<16> NvmeValues::Counter(std::string_view operation) const {
  sim::Counter128 bytes = std::get<sim::Counter128>(sim::NvmeValueOf(device_, object_, operation));
  vesk::Carray<16> counter{};
  for (std::size_t i = 0; i < bytes.size(); ++i) counter[i] = static_cast<char>(bytes[i]);
  return counter;
}

// Writes the lowest bytes of the value: 300 in two bytes becomes 0x2C, 0x01, and higher bytes are
// dropped. At most 8 bytes may be asked for, as shifting a 64-bit value by 64 or more is
// undefined.
void PutLittleEndian(std::uint8_t* field, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) field[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PutCounter(std::uint8_t* field, const vesk::Carray<16>& counter) {
  for (std::size_t i = 0; i < counter.size(); ++i) field[i] = static_cast<std::uint8_t>(counter[i]);
}

// The range check comes before the cast, so a number such as 4294967295 cannot turn into a
// negative int.
const sim::Device* DeviceWithDiskNumber(const sim::Machine& machine, std::uint32_t diskNumber) {
  if (diskNumber > 255) return nullptr;  // no drive number is that high
  return machine.FindByDiskNumber(static_cast<int>(diskNumber));
}

}  // namespace tarnix_stand_in
