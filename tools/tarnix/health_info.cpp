// IHealthInfo and its two bit groups, from the simulated device: the values
// of the machine's NVMe view, and the page they make.
#include <array>
#include <cstring>
#include <memory>
#include <string_view>

#include "tools/tarnix/health_objects.h"
#include "tools/tarnix/nvme_values.h"

namespace tarnix_stand_in {
namespace {

using sim::NvmeObject;
using vesk::tarnix::nvme::_StandardNvmeHealthInfo;
using vesk::tarnix::nvme::IHealthInfo;

// The position is the index into HealthInfo::counters_ and the argument its accessors pass to
// Counter(), while the text is the key the value is looked up by. Reordering needs both sides
// changed together.
constexpr std::string_view kCounters[] = {"DataUnitsRead",      "DataUnitsWritten",
                                          "HostReadCommands",   "HostWriteCommands",
                                          "ControllerBusyTime", "PowerCycles",
                                          "PowerOnHours",       "UnsafeShutdowns",
                                          "MediaAndDataIntegrityErrors", "NumberOfErrorInformationLogEntries"};
// Zero-based, so TemperatureSensor1 is kSensors[0].
constexpr std::string_view kSensors[] = {"TemperatureSensor1", "TemperatureSensor2", "TemperatureSensor3",
                                         "TemperatureSensor4", "TemperatureSensor5", "TemperatureSensor6",
                                         "TemperatureSensor7", "TemperatureSensor8"};
// Bit of the Critical Warning byte of each operation, in order.
constexpr std::string_view kWarningBits[] = {"LowAvailableSpare",   "TemperatureExceeded",
                                             "ReliabilityDegraded", "MediaReadOnly",
                                             "VolatileMemoryBackupFailed", "PersistentMemoryRegionUnreliable"};
// Carries its bit number explicitly, since the positions have a gap at bit 1 and cannot come from
// the array index as they do for kWarningBits.
struct SummaryBit {
  std::string_view operation;
  int bit;
};
constexpr SummaryBit kSummaryBits[] = {{"LowAvailableSpareCapacity", 0}, {"ReliabilityDegraded", 2}, {"ReadOnly", 3}};

// Composes the byte from the single truths, the array index being the bit number. With only
// LowAvailableSpare (bit 0) and MediaReadOnly (bit 3) true the result is 0x01 | 0x08 = 0x09. It
// reads through Truth() without Enter(), so composing it does not trigger the throw chosen for one
// of these operations.
std::uint8_t CriticalWarningByte(const NvmeValues& values) {
  std::uint8_t byte = 0;
  for (std::size_t bit = 0; bit < std::size(kWarningBits); ++bit)
    if (values.Truth(kWarningBits[bit])) byte = static_cast<std::uint8_t>(byte | (1u << bit));
  return byte;
}

// Same composition with the listed bits: ReliabilityDegraded and ReadOnly give 0x04 | 0x08 = 0x0C.
// Bit 1 is never set.
std::uint8_t SummaryByte(const NvmeValues& values) {
  std::uint8_t byte = 0;
  for (const SummaryBit& b : kSummaryBits)
    if (values.Truth(b.operation)) byte = static_cast<std::uint8_t>(byte | (1u << b.bit));
  return byte;
}

// Works on its own copy of the device inside values_, so it does not depend on the HealthInfo that
// made it or on the machine staying current.
class CriticalWarning final : public IHealthInfo::ICriticalWarning, public Handed {
 public:
  explicit CriticalWarning(const sim::Device& device) : values_(device, NvmeObject::CriticalWarning) {}

  // Does not call Enter(), so unlike the bit accessors it does not check whether the machine wants
  // this operation to throw.
  std::uint8_t Raw() const override { return CriticalWarningByte(values_); }
  bool LowAvailableSpare() const override { return Bit("LowAvailableSpare"); }
  bool TemperatureExceeded() const override { return Bit("TemperatureExceeded"); }
  bool ReliabilityDegraded() const override { return Bit("ReliabilityDegraded"); }
  bool MediaReadOnly() const override { return Bit("MediaReadOnly"); }
  bool VolatileMemoryBackupFailed() const override { return Bit("VolatileMemoryBackupFailed"); }
  bool PersistentMemoryRegionUnreliable() const override { return Bit("PersistentMemoryRegionUnreliable"); }

 private:
  // Enter() comes first so that an operation chosen to throw is journaled and leaves before its
  // value is looked up. The same string selects both the throw and the value, so it must match the
  // simulation's key exactly.
  bool Bit(std::string_view operation) const {
    values_.Enter(operation);
    return values_.Truth(operation);
  }
  NvmeValues values_;
};

// Counterpart of CriticalWarning for the endurance group byte, also with its own device copy. Its
// values are looked up under NvmeObject::EnduranceSummary, so ReliabilityDegraded here is a
// separate value from the one in CriticalWarning.
class EnduranceSummary final : public IHealthInfo::IEnduranceGroupCriticalWarningSummary, public Handed {
 public:
  explicit EnduranceSummary(const sim::Device& device) : values_(device, NvmeObject::EnduranceSummary) {}

  std::uint8_t Raw() const override { return SummaryByte(values_); }
  bool LowAvailableSpareCapacity() const override { return Bit("LowAvailableSpareCapacity"); }
  bool ReliabilityDegraded() const override { return Bit("ReliabilityDegraded"); }
  bool ReadOnly() const override { return Bit("ReadOnly"); }

 private:
  bool Bit(std::string_view operation) const {
    values_.Enter(operation);
    return values_.Truth(operation);
  }
  NvmeValues values_;
};

// Counters and the raw page are fixed at construction because their accessors return references,
// which need storage that lives as long as the object. The scalar values are looked up on each
// call from the device copy in values_.
class HealthInfo final : public IHealthInfo, public Handed {
 public:
  explicit HealthInfo(const sim::Device& device) : values_(device, NvmeObject::HealthInfo) {
    // Fetched without Enter(), so a counter chosen to throw does so when its accessor is called,
    // not while the object is being made.
    for (std::size_t i = 0; i < std::size(kCounters); ++i) counters_[i] = values_.Counter(kCounters[i]);
    BuildPage();
  }

  const _StandardNvmeHealthInfo& Raw() const override { return page_; }
  // Two different failures are possible: Enter() throws when this operation is the chosen one,
  // while NewObjectOf returns null when the device has no such object. The device pointer is
  // needed only during the call, since the new object copies the device.
  ICriticalWarning* NewCriticalWarning() const override {
    values_.Enter("NewCriticalWarning");
    return NewObjectOf<ICriticalWarning, CriticalWarning>(&values_.device(), NvmeObject::CriticalWarning);
  }
  std::int32_t CompositeTemperature() const override { return Signed("CompositeTemperature"); }
  std::uint8_t AvailableSpare() const override { return Byte("AvailableSpare"); }
  std::uint8_t AvailableSpareThreshold() const override { return Byte("AvailableSpareThreshold"); }
  std::uint8_t PercentageUsed() const override { return Byte("PercentageUsed"); }
  // Follows the same steps as NewCriticalWarning: a possible throw first, then a new object or a
  // noted null answer.
  IEnduranceGroupCriticalWarningSummary* NewEnduranceGroupCriticalWarningSummary() const override {
    values_.Enter("NewEnduranceGroupCriticalWarningSummary");
    return NewObjectOf<IEnduranceGroupCriticalWarningSummary, EnduranceSummary>(&values_.device(),
                                                                                NvmeObject::EnduranceSummary);
  }
  const vesk::Carray<16>& DataUnitsRead() const override { return Counter(0); }
  const vesk::Carray<16>& DataUnitsWritten() const override { return Counter(1); }
  const vesk::Carray<16>& HostReadCommands() const override { return Counter(2); }
  const vesk::Carray<16>& HostWriteCommands() const override { return Counter(3); }
  const vesk::Carray<16>& ControllerBusyTime() const override { return Counter(4); }
  const vesk::Carray<16>& PowerCycles() const override { return Counter(5); }
  const vesk::Carray<16>& PowerOnHours() const override { return Counter(6); }
  const vesk::Carray<16>& UnsafeShutdowns() const override { return Counter(7); }
  const vesk::Carray<16>& MediaAndDataIntegrityErrors() const override { return Counter(8); }
  const vesk::Carray<16>& NumberOfErrorInformationLogEntries() const override { return Counter(9); }
  std::uint32_t WarningCompositeTemperatureTime() const override { return Word("WarningCompositeTemperatureTime"); }
  std::uint32_t CriticalCompositeTemperatureTime() const override { return Word("CriticalCompositeTemperatureTime"); }
  std::int32_t TemperatureSensor1() const override { return Signed(kSensors[0]); }
  std::int32_t TemperatureSensor2() const override { return Signed(kSensors[1]); }
  std::int32_t TemperatureSensor3() const override { return Signed(kSensors[2]); }
  std::int32_t TemperatureSensor4() const override { return Signed(kSensors[3]); }
  std::int32_t TemperatureSensor5() const override { return Signed(kSensors[4]); }
  std::int32_t TemperatureSensor6() const override { return Signed(kSensors[5]); }
  std::int32_t TemperatureSensor7() const override { return Signed(kSensors[6]); }
  std::int32_t TemperatureSensor8() const override { return Signed(kSensors[7]); }
  std::uint32_t ThermalManagementTemperature1TransitionCount() const override {
    return Word("ThermalManagementTemperature1TransitionCount");
  }
  std::uint32_t ThermalManagementTemperature2TransitionCount() const override {
    return Word("ThermalManagementTemperature2TransitionCount");
  }
  std::uint32_t TotalTimeForThermalManagementTemperature1() const override {
    return Word("TotalTimeForThermalManagementTemperature1");
  }
  std::uint32_t TotalTimeForThermalManagementTemperature2() const override {
    return Word("TotalTimeForThermalManagementTemperature2");
  }

 private:
  // Common path of the scalar accessors: the throw check, then the lookup. Signed, Byte and Word
  // only narrow the 64-bit result.
  std::int64_t Number(std::string_view operation) const {
    values_.Enter(operation);
    return values_.Number(operation);
  }
  std::int32_t Signed(std::string_view operation) const { return static_cast<std::int32_t>(Number(operation)); }
  // Keeps the low eight bits without a range check: a simulated 300 would read as 300 - 256 = 44.
  std::uint8_t Byte(std::string_view operation) const { return static_cast<std::uint8_t>(Number(operation)); }
  std::uint32_t Word(std::string_view operation) const { return static_cast<std::uint32_t>(Number(operation)); }
  // The reference points into this object and is valid until the object goes back through
  // TXDelete.
  const vesk::Carray<16>& Counter(std::size_t i) const {
    values_.Enter(kCounters[i]);
    return counters_[i];
  }

  // Takes the page from the simulation's own log builder, not from the accessors' values here. The
  // assertion ties the struct to the 512-byte array, so a layout change that alters its size stops
  // the build instead of copying too much or too little.
  void BuildPage() {
    const std::array<std::uint8_t, 512> page = sim::NvmeHealthLogOf(values_.device());
    static_assert(sizeof page_ == sizeof page);
    std::memcpy(&page_, page.data(), sizeof page_);
  }

  // Must stay declared before the other members' use in the constructor: the counters and
  // BuildPage() both read from it.
  NvmeValues values_;
  vesk::Carray<16> counters_[std::size(kCounters)];
  _StandardNvmeHealthInfo page_{};
};

}  // namespace

// Holding the shared pointer keeps the machine alive while the device found in it is copied into
// the new object. After that the object no longer needs the machine. An unknown disk number gives
// a null device, which NewObjectOf turns into a noted null answer.
vesk::tarnix::nvme::IHealthInfo* NewHealthInfo(std::uint32_t diskNumber) {
  std::shared_ptr<const sim::Machine> machine = sim::CurrentMachine();
  return NewObjectOf<IHealthInfo, HealthInfo>(DeviceWithDiskNumber(*machine, diskNumber), NvmeObject::HealthInfo);
}

}  // namespace tarnix_stand_in
