// The NVMe values the device-query library serves, with their types,
// ranges and the defaults of a healthy drive.
#include <algorithm>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>

#include "platform/sim/machine.h"

namespace sim {

namespace {

using Kind = NvmeField::Kind;
// Holds one table of NVMe values, each with its kind, range and default, and answers reads by
// taking a device's own value where it has one and the table's default otherwise. NvmeHealthLogOf
// packs values read the same way into a 512-byte health page, so single reads and the page draw on
// one source. The table is built once, on first use, and stays constant. A value is known by
// object and operation together, and asking for a pair the table lacks throws.
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kU8 = 0xFF;
constexpr std::int64_t kU16 = 0xFFFF;
// Held in 64 bits, where 4294967295 stays positive; a signed 32-bit constant could not hold it.
constexpr std::int64_t kU32 = 0xFFFFFFFF;

// The default must have the exact type of its kind (bool here, a 64-bit integer for Number, 16
// bytes for Counter), because NvmeHealthLogOf fetches it with std::get, which throws on another
// alternative.
NvmeField Truth(NvmeObject object, std::string_view operation) { return {object, operation, Kind::Truth, 0, 1, false}; }
NvmeField Number(NvmeObject object, std::string_view operation, std::int64_t min, std::int64_t max,
                 std::int64_t value) {
  return {object, operation, Kind::Number, min, max, value};
}
// The zero min and max are placeholders, not a range: a 128-bit counter does not fit the 64-bit
// bounds.
NvmeField Counter(NvmeObject object, std::string_view operation, std::uint64_t value) {
  return {object, operation, Kind::Counter, 0, 0, CounterOf(value)};
}

// An operation name alone is not unique: ReliabilityDegraded stands under both the critical
// warning and the endurance summary. The sensors at -273 come out as 0 kelvin in the health page,
// the value NVMe uses for a sensor that is not implemented. Counter defaults are written in
// hexadecimal; 0x9A2 power-on hours are 2466.
std::vector<NvmeField> MakeFields() {
  constexpr auto H = NvmeObject::HealthInfo;
  constexpr auto W = NvmeObject::CriticalWarning;
  constexpr auto E = NvmeObject::EnduranceSummary;
  constexpr auto C = NvmeObject::CustomizedHealthInfo;
  return {
      Number(H, "CompositeTemperature", kI32Min, kI32Max, 35),
      Number(H, "AvailableSpare", 0, kU8, 100),
      Number(H, "AvailableSpareThreshold", 0, kU8, 10),
      Number(H, "PercentageUsed", 0, kU8, 2),
      Counter(H, "DataUnitsRead", 0x2A6F1C),
      Counter(H, "DataUnitsWritten", 0x1F3D0B),
      Counter(H, "HostReadCommands", 0x3B9ACA00),
      Counter(H, "HostWriteCommands", 0x1DCD6500),
      Counter(H, "ControllerBusyTime", 0x2F4),
      Counter(H, "PowerCycles", 0x1C8),
      Counter(H, "PowerOnHours", 0x9A2),
      Counter(H, "UnsafeShutdowns", 0x11),
      Counter(H, "MediaAndDataIntegrityErrors", 0),
      Counter(H, "NumberOfErrorInformationLogEntries", 0),
      Number(H, "WarningCompositeTemperatureTime", 0, kU32, 0),
      Number(H, "CriticalCompositeTemperatureTime", 0, kU32, 0),
      Number(H, "TemperatureSensor1", kI32Min, kI32Max, 35),
      Number(H, "TemperatureSensor2", kI32Min, kI32Max, 41),
      Number(H, "TemperatureSensor3", kI32Min, kI32Max, -273),
      Number(H, "TemperatureSensor4", kI32Min, kI32Max, -273),
      Number(H, "TemperatureSensor5", kI32Min, kI32Max, -273),
      Number(H, "TemperatureSensor6", kI32Min, kI32Max, -273),
      Number(H, "TemperatureSensor7", kI32Min, kI32Max, -273),
      Number(H, "TemperatureSensor8", kI32Min, kI32Max, -273),
      Number(H, "ThermalManagementTemperature1TransitionCount", 0, kU32, 0),
      Number(H, "ThermalManagementTemperature2TransitionCount", 0, kU32, 0),
      Number(H, "TotalTimeForThermalManagementTemperature1", 0, kU32, 0),
      Number(H, "TotalTimeForThermalManagementTemperature2", 0, kU32, 0),
      Truth(W, "LowAvailableSpare"),
      Truth(W, "TemperatureExceeded"),
      Truth(W, "ReliabilityDegraded"),
      Truth(W, "MediaReadOnly"),
      Truth(W, "VolatileMemoryBackupFailed"),
      Truth(W, "PersistentMemoryRegionUnreliable"),
      Truth(E, "LowAvailableSpareCapacity"),
      Truth(E, "ReliabilityDegraded"),
      Truth(E, "ReadOnly"),
      Number(C, "WearLevelingCount", 0, kU8, 3),
      Number(C, "UsedReservedBlockCountWorstCase", 0, kU8, 0),
      Number(C, "UsedReservedBlockCount", 0, kU8, 0),
      Number(C, "ReservedBlockCount", 0, kU32, 2048),
      Number(C, "MinimumTemperature", 0, kU16, 22),
      Number(C, "MaximumTemperature", 0, kU16, 68),
      Counter(C, "TotalDataWrittenByController", 0x1F3D0B),
      Number(C, "AccumulatedHostActiveIdleCounter", 0, kU32, 1520),
      Number(C, "AccumulatedNonOperationalPowerStateCounter", 0, kU32, 310),
      Number(C, "AbnormalInputVccVoltage", 0, kU8, 0),
  };
}

// Returns a reference into the static table, so it stays valid after the call. A miss throws with
// the full name, such as "no NVMe value healthInfo.Foo", rather than yielding a made-up default.
const NvmeField& FieldOf(NvmeObject object, std::string_view operation) {
  for (const auto& field : NvmeFields())
    if (field.object == object && field.operation == operation) return field;
  throw std::out_of_range("no NVMe value " + std::string(NvmeObjectName(object)) + "." + std::string(operation));
}

}  // namespace

// Stores the value least significant byte first, the order of the log page, so NvmeHealthLogOf can
// copy it unchanged. 0x1C8 becomes C8 01 followed by zeros.
Counter128 CounterOf(std::uint64_t value) {
  Counter128 bytes{};
  // Stops at 8 because shifting a 64-bit value by 64 or more is undefined; the upper eight bytes
  // keep the zero they were initialized with.
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

// The local static is initialized on first call, even with several threads calling, so code
// running during static initialization can use the table too.
const std::vector<NvmeField>& NvmeFields() {
  static const std::vector<NvmeField> fields = MakeFields();
  return fields;
}

// These texts are the first half of the "object.operation" names in throwFrom and in FieldOf's
// exception.
std::string_view NvmeObjectName(NvmeObject object) {
  switch (object) {
    case NvmeObject::HealthInfo: return "healthInfo";
    case NvmeObject::CriticalWarning: return "criticalWarning";
    case NvmeObject::EnduranceSummary: return "enduranceSummary";
    case NvmeObject::CustomizedHealthInfo: return "customizedHealthInfo";
  }
  return "?";
}

// The switch covers the four named objects; the return after it only serves a value outside them,
// since a reference must refer to something.
const NvmeObjectView& NvmeView::Of(NvmeObject object) const {
  switch (object) {
    case NvmeObject::HealthInfo: return healthInfo;
    case NvmeObject::CriticalWarning: return criticalWarning;
    case NvmeObject::EnduranceSummary: return enduranceSummary;
    case NvmeObject::CustomizedHealthInfo: return customizedHealthInfo;
  }
  return healthInfo;
}

// An explicit setting wins in both directions, so an NVMe drive can lack an object and another
// drive can have one. Without a setting, the bus decides.
bool NvmeObjectPresent(const Device& device, NvmeObject object) {
  return device.nvme.Of(object).present.value_or(device.bus == Bus::Nvme);
}

// Looks the field up before the device's own values, so an unknown operation throws even if the
// device stores a value under that name. A stored value is returned as it is, without applying the
// table's range.
NvmeValue NvmeValueOf(const Device& device, NvmeObject object, std::string_view operation) {
  const NvmeField& field = FieldOf(object, operation);
  const auto& values = device.nvme.Of(object).values;
  auto it = values.find(std::string(operation));
  return it == values.end() ? field.defaultValue : it->second;
}

// Only answers whether this operation is the one chosen to throw; raising the exception is left to
// the caller. The match covers the whole name, as in "healthInfo.PowerCycles", so one device has
// at most one such operation.
bool NvmeOperationThrows(const Device& device, NvmeObject object, std::string_view operation) {
  if (!device.nvme.throwFrom) return false;
  return *device.nvme.throwFrom == std::string(NvmeObjectName(object)) + "." + std::string(operation);
}

namespace {

// The page's Kelvin, as near as its 16 bits allow.
std::uint64_t Kelvin(std::int64_t celsius) {
  // Clamping comes before the unsigned cast, as a negative sum would otherwise turn into a huge
  // number. 35 gives 308, -300 gives 0 and the largest 32-bit temperature gives 65535. The sum is
  // taken in 64 bits, so that last case does not overflow.
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(celsius + 273, 0, 0xFFFF));
}

// Writes the low bytes of the value, least significant first, whatever the host's byte order or
// the field's alignment. Higher bytes are dropped, bytes must not exceed 8, and the caller
// provides the room.
void Put(std::uint8_t* field, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) field[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// Builds the page from the device's values alone: neither NvmeObjectPresent nor throwFrom is
// consulted, so callers must apply those themselves. Bytes not written below stay zero. The
// customized health values have no place in this page.
std::array<std::uint8_t, 512> NvmeHealthLogOf(const Device& device) {
  constexpr auto H = NvmeObject::HealthInfo;
  auto number = [&](NvmeObject object, std::string_view operation) {
    return std::get<std::int64_t>(NvmeValueOf(device, object, operation));
  };
  auto truth = [&](NvmeObject object, std::string_view operation) {
    return std::get<bool>(NvmeValueOf(device, object, operation));
  };
  std::array<std::uint8_t, 512> page{};
  // The position in this array is the bit number, so the order is part of the page format:
  // TemperatureExceeded is second and sets 0x02.
  constexpr std::string_view kWarningBits[] = {"LowAvailableSpare",   "TemperatureExceeded",
                                               "ReliabilityDegraded", "MediaReadOnly",
                                               "VolatileMemoryBackupFailed", "PersistentMemoryRegionUnreliable"};
  for (std::size_t bit = 0; bit < std::size(kWarningBits); ++bit)
    if (truth(NvmeObject::CriticalWarning, kWarningBits[bit])) page[0] |= static_cast<std::uint8_t>(1u << bit);
  // The field starts at an odd offset. The default of 35 becomes 308, stored as 34 01.
  Put(&page[1], Kelvin(number(H, "CompositeTemperature")), 2);
  page[3] = static_cast<std::uint8_t>(number(H, "AvailableSpare"));
  page[4] = static_cast<std::uint8_t>(number(H, "AvailableSpareThreshold"));
  page[5] = static_cast<std::uint8_t>(number(H, "PercentageUsed"));
  // Bit 1 is skipped, so the bit numbers are spelled out here instead of following from the array
  // order.
  const struct {
    std::string_view operation;
    int bit;
  } kSummaryBits[] = {{"LowAvailableSpareCapacity", 0}, {"ReliabilityDegraded", 2}, {"ReadOnly", 3}};
  for (const auto& b : kSummaryBits)
    if (truth(NvmeObject::EnduranceSummary, b.operation)) page[6] |= static_cast<std::uint8_t>(1u << b.bit);
  // The order fixes the offsets: each counter takes 16 bytes from byte 32 on, so PowerCycles, at
  // index 5, lands at 112. The ten end at byte 191, just before the next field.
  constexpr std::string_view kCounters[] = {"DataUnitsRead",      "DataUnitsWritten",
                                            "HostReadCommands",   "HostWriteCommands",
                                            "ControllerBusyTime", "PowerCycles",
                                            "PowerOnHours",       "UnsafeShutdowns",
                                            "MediaAndDataIntegrityErrors", "NumberOfErrorInformationLogEntries"};
  for (std::size_t i = 0; i < std::size(kCounters); ++i) {
    const Counter128 counter = std::get<Counter128>(NvmeValueOf(device, H, kCounters[i]));
    std::copy(counter.begin(), counter.end(), &page[32 + 16 * i]);
  }
  Put(&page[192], static_cast<std::uint64_t>(number(H, "WarningCompositeTemperatureTime")), 4);
  Put(&page[196], static_cast<std::uint64_t>(number(H, "CriticalCompositeTemperatureTime")), 4);
  // Sensor names count from 1 and offsets from 0: TemperatureSensor8 goes to bytes 214 and 215,
  // right before the field at 216. The temporary name lives until the full expression ends, long
  // enough for the lookup that views it.
  for (int sensor = 0; sensor < 8; ++sensor)
    Put(&page[200 + 2 * sensor], Kelvin(number(H, "TemperatureSensor" + std::to_string(sensor + 1))), 2);
  Put(&page[216], static_cast<std::uint64_t>(number(H, "ThermalManagementTemperature1TransitionCount")), 4);
  Put(&page[220], static_cast<std::uint64_t>(number(H, "ThermalManagementTemperature2TransitionCount")), 4);
  Put(&page[224], static_cast<std::uint64_t>(number(H, "TotalTimeForThermalManagementTemperature1")), 4);
  Put(&page[228], static_cast<std::uint64_t>(number(H, "TotalTimeForThermalManagementTemperature2")), 4);
  return page;
}

}  // namespace sim
