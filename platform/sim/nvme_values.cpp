// The NVMe values the device-query library serves, with their types,
// ranges and the defaults of a healthy drive.
#include <limits>
#include <stdexcept>

#include "platform/sim/machine.h"

namespace sim {

namespace {

using Kind = NvmeField::Kind;
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kU8 = 0xFF;
constexpr std::int64_t kU16 = 0xFFFF;
constexpr std::int64_t kU32 = 0xFFFFFFFF;

NvmeField Truth(NvmeObject object, std::string_view operation) { return {object, operation, Kind::Truth, 0, 1, false}; }
NvmeField Number(NvmeObject object, std::string_view operation, std::int64_t min, std::int64_t max,
                 std::int64_t value) {
  return {object, operation, Kind::Number, min, max, value};
}
NvmeField Counter(NvmeObject object, std::string_view operation, std::uint64_t value) {
  return {object, operation, Kind::Counter, 0, 0, CounterOf(value)};
}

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

const NvmeField& FieldOf(NvmeObject object, std::string_view operation) {
  for (const auto& field : NvmeFields())
    if (field.object == object && field.operation == operation) return field;
  throw std::out_of_range("no NVMe value " + std::string(NvmeObjectName(object)) + "." + std::string(operation));
}

}  // namespace

Counter128 CounterOf(std::uint64_t value) {
  Counter128 bytes{};
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

const std::vector<NvmeField>& NvmeFields() {
  static const std::vector<NvmeField> fields = MakeFields();
  return fields;
}

std::string_view NvmeObjectName(NvmeObject object) {
  switch (object) {
    case NvmeObject::HealthInfo: return "healthInfo";
    case NvmeObject::CriticalWarning: return "criticalWarning";
    case NvmeObject::EnduranceSummary: return "enduranceSummary";
    case NvmeObject::CustomizedHealthInfo: return "customizedHealthInfo";
  }
  return "?";
}

const NvmeObjectView& NvmeView::Of(NvmeObject object) const {
  switch (object) {
    case NvmeObject::HealthInfo: return healthInfo;
    case NvmeObject::CriticalWarning: return criticalWarning;
    case NvmeObject::EnduranceSummary: return enduranceSummary;
    case NvmeObject::CustomizedHealthInfo: return customizedHealthInfo;
  }
  return healthInfo;
}

bool NvmeObjectPresent(const Device& device, NvmeObject object) {
  return device.nvme.Of(object).present.value_or(device.bus == Bus::Nvme);
}

NvmeValue NvmeValueOf(const Device& device, NvmeObject object, std::string_view operation) {
  const NvmeField& field = FieldOf(object, operation);
  const auto& values = device.nvme.Of(object).values;
  auto it = values.find(std::string(operation));
  return it == values.end() ? field.defaultValue : it->second;
}

bool NvmeOperationThrows(const Device& device, NvmeObject object, std::string_view operation) {
  if (!device.nvme.throwFrom) return false;
  return *device.nvme.throwFrom == std::string(NvmeObjectName(object)) + "." + std::string(operation);
}

}  // namespace sim
