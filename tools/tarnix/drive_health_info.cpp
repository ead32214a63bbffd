// Health information decoded from the drive's own log page
// (drive_health_info.h).
#include "tools/tarnix/drive_health_info.h"

#include <cstring>
#include <memory>

#include "platform/nvme_admin.h"

namespace tarnix_drive {
namespace {

using vesk::tarnix::nvme::ICustomizedHealthInfo;

// Whole degrees only: 273 stands in for 273.15, so results are integers and 273 K reads as 0.
constexpr std::int32_t kKelvinOffset = 273;

// Holds its own copy of the byte, so it still answers after the health information object that
// made it has been deleted. Deriving from Handed as well lets the registry own it and destroy it.
class PageCriticalWarning final : public IHealthInfo::ICriticalWarning, public tarnix_stand_in::Handed {
 public:
  explicit PageCriticalWarning(std::uint8_t byte) : byte_(byte) {}
  std::uint8_t Raw() const override { return byte_; }
  bool LowAvailableSpare() const override { return Bit(0); }
  bool TemperatureExceeded() const override { return Bit(1); }
  bool ReliabilityDegraded() const override { return Bit(2); }
  bool MediaReadOnly() const override { return Bit(3); }
  bool VolatileMemoryBackupFailed() const override { return Bit(4); }
  bool PersistentMemoryRegionUnreliable() const override { return Bit(5); }

 private:
  // The shift binds tighter than the mask, so this reads as (byte_ >> bit) & 1. With byte_ 0x05,
  // Bit(0) and Bit(2) are true and Bit(1) is false.
  bool Bit(int bit) const { return (byte_ >> bit & 1u) != 0; }
  const std::uint8_t byte_;
};

class PageEnduranceSummary final : public IHealthInfo::IEnduranceGroupCriticalWarningSummary,
                                   public tarnix_stand_in::Handed {
 public:
  explicit PageEnduranceSummary(std::uint8_t byte) : byte_(byte) {}
  std::uint8_t Raw() const override { return byte_; }
  bool LowAvailableSpareCapacity() const override { return Bit(0); }
  bool ReliabilityDegraded() const override { return Bit(2); }  // bit 1 is reserved
  bool ReadOnly() const override { return Bit(3); }

 private:
  bool Bit(int bit) const { return (byte_ >> bit & 1u) != 0; }
  const std::uint8_t byte_;
};

}  // namespace

// Low byte first: 0x2C, 0x01 gives 0x012C = 300 K, hence 27. Both bytes are promoted to int before
// the shift, so the high byte is not lost.
std::int32_t CelsiusOf(const std::uint8_t (&kelvin)[2]) {
  return static_cast<std::int32_t>(kelvin[0] | kelvin[1] << 8) - kKelvinOffset;
}

// Each byte is widened to unsigned before its shift. A plain uint8_t would be promoted to signed
// int, and a top byte of 0x80 or more shifted by 24 would reach the sign bit.
std::uint32_t DwordOf(const std::uint8_t (&field)[4]) {
  return static_cast<std::uint32_t>(field[0]) | static_cast<std::uint32_t>(field[1]) << 8 |
         static_cast<std::uint32_t>(field[2]) << 16 | static_cast<std::uint32_t>(field[3]) << 24;
}

vesk::Carray<16> CounterOf(const std::uint8_t (&field)[16]) {
  vesk::Carray<16> counter{};
  for (std::size_t i = 0; i < counter.size(); ++i) counter[i] = static_cast<char>(field[i]);
  return counter;
}

// The table points into page_, the member copy, not into the caller's page. Its order is a
// contract with the header: each counter accessor returns a fixed index of counters_, so moving a
// row here silently swaps the answers.
PageHealthInfo::PageHealthInfo(const _StandardNvmeHealthInfo& page) : page_(page) {
  const std::uint8_t(*fields[])[16] = {&page_.dataUnitsRead,      &page_.dataUnitsWritten,
                                       &page_.hostReadCommands,   &page_.hostWriteCommands,
                                       &page_.controllerBusyTime, &page_.powerCycles,
                                       &page_.powerOnHours,       &page_.unsafeShutdowns,
                                       &page_.mediaAndDataIntegrityErrors,
                                       &page_.numberOfErrorInformationLogEntries};
  for (std::size_t i = 0; i < std::size(fields); ++i) counters_[i] = CounterOf(*fields[i]);
}

// Each call makes a separate object, which the caller gives back on its own through TXDelete.
IHealthInfo::ICriticalWarning* PageHealthInfo::NewCriticalWarning() const {
  return tarnix_stand_in::HandOut<ICriticalWarning>(std::make_unique<PageCriticalWarning>(page_.criticalWarning),
                                                    "criticalWarning");
}

IHealthInfo::IEnduranceGroupCriticalWarningSummary* PageHealthInfo::NewEnduranceGroupCriticalWarningSummary() const {
  return tarnix_stand_in::HandOut<IEnduranceGroupCriticalWarningSummary>(
      std::make_unique<PageEnduranceSummary>(page_.enduranceGroupCriticalWarningSummary), "enduranceSummary");
}

// Reads the log once; the object then answers from that snapshot, so newer values need a new
// object. A failed read is noted in the journal as a null answer.
IHealthInfo* NewHealthInfo(std::uint32_t diskNumber) {
  platform::NvmeHealthLog log;
  if (platform::ReadNvmeHealthLog(diskNumber, log) != platform::ERROR_SUCCESS) {
    tarnix_stand_in::NoteNullAnswer("healthInfo");
    return nullptr;
  }
  _StandardNvmeHealthInfo page;
  static_assert(sizeof page == sizeof log);
  // Copying the bytes into the struct avoids reading the raw buffer through a cast pointer; the
  // assertion above keeps the two sizes equal.
  std::memcpy(&page, log.data(), sizeof page);
  return tarnix_stand_in::HandOut<IHealthInfo>(std::make_unique<PageHealthInfo>(page), "healthInfo");
}

ICustomizedHealthInfo* NewCustomizedHealthInfo(std::uint32_t) {
  tarnix_stand_in::NoteNullAnswer("customizedHealthInfo");
  return nullptr;
}

}  // namespace tarnix_drive
