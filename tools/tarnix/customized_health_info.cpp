// ICustomizedHealthInfo from the simulated device: the vendor values of
// the machine's NVMe view, and the vendor page they make.
#include <memory>
#include <string_view>

#include "tools/tarnix/health_objects.h"
#include "tools/tarnix/nvme_values.h"

namespace tarnix_stand_in {
namespace {

using sim::NvmeObject;
using vesk::tarnix::nvme::_ProprietaryNvmeHealthInfo;
using vesk::tarnix::nvme::ICustomizedHealthInfo;

// Serves a simulated NVMe device's vendor health values in two forms: one by one through the
// getters, and as a raw page. The constructor reads the values from values_ and builds the page
// once, so Raw returns the same stored bytes on each call. The numeric getters go back to values_
// by name each time, through Number and a cast to the field's width. NewCustomizedHealthInfo looks
// the device up by disk number and has the object made.
class CustomizedHealthInfo final : public ICustomizedHealthInfo, public Handed {
 public:
  explicit CustomizedHealthInfo(const sim::Device& device)
      : values_(device, NvmeObject::CustomizedHealthInfo),
        totalDataWritten_(values_.Counter("TotalDataWrittenByController")) {
    // Runs in the body because it needs values_, totalDataWritten_ and the zeroed page_ to be
    // constructed already.
    BuildPage();
  }

  const _ProprietaryNvmeHealthInfo& Raw() const override { return page_; }
  std::uint8_t WearLevelingCount() const override { return Byte("WearLevelingCount"); }
  std::uint8_t UsedReservedBlockCountWorstCase() const override { return Byte("UsedReservedBlockCountWorstCase"); }
  std::uint8_t UsedReservedBlockCount() const override { return Byte("UsedReservedBlockCount"); }
  std::uint32_t ReservedBlockCount() const override { return Word("ReservedBlockCount"); }
  std::uint16_t MinimumTemperature() const override { return Half("MinimumTemperature"); }
  std::uint16_t MaximumTemperature() const override { return Half("MaximumTemperature"); }
  // Returns a reference, so the counter is a member read at construction and not a temporary; the
  // reference is good as long as this object lives.
  const vesk::Carray<16>& TotalDataWrittenByController() const override {
    values_.Enter("TotalDataWrittenByController");
    return totalDataWritten_;
  }
  std::uint32_t AccumulatedHostActiveIdleCounter() const override { return Word("AccumulatedHostActiveIdleCounter"); }
  std::uint32_t AccumulatedNonOperationalPowerStateCounter() const override {
    return Word("AccumulatedNonOperationalPowerStateCounter");
  }
  std::uint8_t AbnormalInputVccVoltage() const override { return Byte("AbnormalInputVccVoltage"); }

 private:
  // Enter comes first, under the same name as the value that is then read. BuildPage calls
  // values_.Number directly, so filling the page enters no operation.
  std::int64_t Number(std::string_view operation) const {
    values_.Enter(operation);
    return values_.Number(operation);
  }
  // The three casts keep the low bits only: 300 read as a byte gives 44, and -1 gives 255.
  std::uint8_t Byte(std::string_view operation) const { return static_cast<std::uint8_t>(Number(operation)); }
  std::uint16_t Half(std::string_view operation) const { return static_cast<std::uint16_t>(Number(operation)); }
  std::uint32_t Word(std::string_view operation) const { return static_cast<std::uint32_t>(Number(operation)); }

  void BuildPage() {
    auto value = [&](std::string_view operation) { return static_cast<std::uint64_t>(values_.Number(operation)); };
    page_.wearLevelingCount = static_cast<std::uint8_t>(value("WearLevelingCount"));
    page_.usedReservedBlockCountWorstCase = static_cast<std::uint8_t>(value("UsedReservedBlockCountWorstCase"));
    page_.usedReservedBlockCount = static_cast<std::uint8_t>(value("UsedReservedBlockCount"));
    page_.abnormalInputVccVoltage = static_cast<std::uint8_t>(value("AbnormalInputVccVoltage"));
    // The widths 4 and 2 match what the getters return for the same values, so page and getters
    // agree. A change to one needs the same change in the other.
    PutLittleEndian(page_.reservedBlockCount, value("ReservedBlockCount"), 4);
    PutLittleEndian(page_.minimumTemperature, value("MinimumTemperature"), 2);
    PutLittleEndian(page_.maximumTemperature, value("MaximumTemperature"), 2);
    PutLittleEndian(page_.accumulatedHostActiveIdleCounter, value("AccumulatedHostActiveIdleCounter"), 4);
    PutLittleEndian(page_.accumulatedNonOperationalPowerStateCounter,
                    value("AccumulatedNonOperationalPowerStateCounter"), 4);
    // Uses the stored counter, so the page and TotalDataWrittenByController show the same 16
    // bytes.
    PutCounter(page_.totalDataWrittenByController, totalDataWritten_);
  }

  // Must stay declared before totalDataWritten_: members are initialized in this order, and the
  // counter is read from values_.
  NvmeValues values_;
  const vesk::Carray<16> totalDataWritten_;
  _ProprietaryNvmeHealthInfo page_{};
};

}  // namespace

vesk::tarnix::nvme::ICustomizedHealthInfo* NewCustomizedHealthInfo(std::uint32_t diskNumber) {
  // Holding the shared pointer in a local keeps the machine alive while its device is looked up
  // and the object is built.
  std::shared_ptr<const sim::Machine> machine = sim::CurrentMachine();
  return NewObjectOf<ICustomizedHealthInfo, CustomizedHealthInfo>(DeviceWithDiskNumber(*machine, diskNumber),
                                                                  NvmeObject::CustomizedHealthInfo);
}

}  // namespace tarnix_stand_in
