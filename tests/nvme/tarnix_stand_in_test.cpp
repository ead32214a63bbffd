// The stand-in device-query library on its own: what it answers for the
// simulated machine's drives, its null answers, its errors across the
// library's boundary and its count of objects. It answers from the
// simulated machine on every backend, so these run under wine too.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "nvme/tarnix.h"
#include "nvme/tarnix_object.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/sim/machine.h"
#include "tests/support/machine_test.h"
#include "tools/tarnix/tarnix_stand_in.h"

namespace {

using vesk::tarnix::TarnixObject;
using vesk::tarnix::nvme::ICustomizedHealthInfo;
using vesk::tarnix::nvme::IHealthInfo;

TXStandInCounts Counts() {
  TXStandInCounts counts{};
  TXStandInObjectCounts(&counts);
  return counts;
}

class StandInLibrary : public testing_support::MachineTest {
 protected:
  StandInLibrary() : MachineTest("stand-in test", {.census = false}) {}

  void SetUp() override {
    MachineTest::SetUp();
    TXStandInReset();
  }

  // This one-device form hides the base class's Install, so the call to that one is qualified.
  void Install(sim::Device device) { MachineTest::Install(std::vector<sim::Device>{std::move(device)}); }

  static sim::Device Nvme(int diskNumber) {
    sim::Device d;
    d.name = "nvme";
    d.bus = sim::Bus::Nvme;
    d.model = "Kaldra KN980 NVMe SSD 1TB";
    d.serial = "KN98B1T0002318";
    d.pnpDeviceId = "SCSI\\DISK&VEN_NVME&PROD_KALDRA_KN980_NVM\\5&1B2C3D4E&0&000000";
    d.mnemonic = "NVME:1";
    d.diskNumber = diskNumber;
    return d;
  }
};

TEST_F(StandInLibrary, ServesTheDrivesValuesAndThePageTheyMake) {
  sim::Device d = Nvme(4);
  d.nvme.healthInfo.values["CompositeTemperature"] = std::int64_t{38};
  d.nvme.healthInfo.values["PowerOnHours"] = sim::CounterOf(0x1234);
  d.nvme.criticalWarning.values["ReliabilityDegraded"] = true;
  d.nvme.enduranceSummary.values["ReadOnly"] = true;
  d.nvme.customizedHealthInfo.values["ReservedBlockCount"] = std::int64_t{0x01020304};
  Install(d);
  {
    // The holders are destroyed in reverse order at the end of the block, so the warning and the
    // summary go back before the health object that made them.
    TarnixObject<IHealthInfo> health(TXNvmNewHealthInfo(4));
    ASSERT_TRUE(health);
    EXPECT_EQ(health->CompositeTemperature(), 38);
    EXPECT_EQ(health->TemperatureSensor3(), -273) << "a sensor the drive does not report";
    EXPECT_EQ(health->PowerOnHours().Hex(), "1234");
    const auto& page = health->Raw();
    // The page holds Kelvin with the low byte first: 38 + 273 = 311, or 0x0137, is stored as 0x37
    // and then 0x01.
    EXPECT_EQ(page.compositeTemperature[0] | page.compositeTemperature[1] << 8, 38 + 273) << "Kelvin";
    EXPECT_EQ(page.powerOnHours[0], 0x34);
    EXPECT_EQ(page.powerOnHours[1], 0x12);
    // The same kind of flag sits at different bits in the two bytes. Degraded reliability is bit 2
    // here, and read-only is bit 3 of the endurance summary below.
    EXPECT_EQ(page.criticalWarning, 0x04);
    EXPECT_EQ(page.enduranceGroupCriticalWarningSummary, 0x08);

    TarnixObject<IHealthInfo::ICriticalWarning> warning(health->NewCriticalWarning());
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->ReliabilityDegraded());
    EXPECT_FALSE(warning->MediaReadOnly());
    EXPECT_EQ(warning->Raw(), 0x04);
    TarnixObject<IHealthInfo::IEnduranceGroupCriticalWarningSummary> summary(
        health->NewEnduranceGroupCriticalWarningSummary());
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->ReadOnly());
    EXPECT_EQ(summary->Raw(), 0x08);
  }
  {
    TarnixObject<ICustomizedHealthInfo> customized(TXNvmNewCustomizedHealthInfo(4));
    ASSERT_TRUE(customized);
    EXPECT_EQ(customized->ReservedBlockCount(), 0x01020304u);
    EXPECT_EQ(customized->WearLevelingCount(), 3) << "the default of a healthy drive";
    // The lowest byte of 0x01020304 comes first in the raw page.
    EXPECT_EQ(customized->Raw().reservedBlockCount[0], 0x04);
  }
  TXStandInCounts counts = Counts();
  // The four are the health object, its warning, its summary and the customized object.
  EXPECT_EQ(counts.handedOut, 4u);
  EXPECT_EQ(counts.released, 4u);
  EXPECT_EQ(counts.nullAnswers, 0u);
}

TEST_F(StandInLibrary, AnswersNullWhereTheMachineSaysSo) {
  sim::Device d = Nvme(4);
  d.nvme.customizedHealthInfo.present = false;
  d.nvme.criticalWarning.present = false;
  Install(d);
  EXPECT_EQ(TXNvmNewHealthInfo(5), nullptr) << "no drive with that number";
  // 260 cut to 8 bits would be 4, the number of the installed drive, and would wrongly find it.
  EXPECT_EQ(TXNvmNewHealthInfo(256 + 4), nullptr) << "disk numbers are not cut to 8 bits";
  EXPECT_EQ(TXNvmNewCustomizedHealthInfo(4), nullptr);
  {
    TarnixObject<IHealthInfo> health(TXNvmNewHealthInfo(4));
    ASSERT_TRUE(health);
    EXPECT_EQ(health->NewCriticalWarning(), nullptr);
  }
  TXDelete(nullptr);
  TXStandInCounts counts = Counts();
  // Two unknown disk numbers, the absent customized object and the absent critical warning make
  // four. A null from a method of an object counts like a null from an export.
  EXPECT_EQ(counts.nullAnswers, 4u);
  // Releasing null has a count of its own and does not add to the released objects.
  EXPECT_EQ(counts.nullReleases, 1u);
  EXPECT_EQ(counts.handedOut, 1u);
  EXPECT_EQ(counts.released, 1u);
}

TEST_F(StandInLibrary, ThrowsFromTheChosenOperationAcrossItsBoundary) {
  sim::Device d = Nvme(4);
  d.nvme.throwFrom = "healthInfo.UnsafeShutdowns";
  Install(d);
  TarnixObject<IHealthInfo> health(TXNvmNewHealthInfo(4));
  ASSERT_TRUE(health);
  EXPECT_NO_THROW(health->PowerOnHours());
  try {
    health->UnsafeShutdowns();
    // Reached only if the call above returns without throwing.
    ADD_FAILURE() << "no error";
  } catch (const platform::PlatformError& e) {
    EXPECT_EQ(e.kind(), platform::PlatformError::Kind::Library);
    EXPECT_NE(e.message().find("healthInfo.UnsafeShutdowns"), std::string::npos) << e.message();
  }
  EXPECT_NO_THROW(health->PowerCycles()) << "the object stays usable";
}

TEST_F(StandInLibrary, CountsPointersItNeverHandedOutOrGotBackBefore) {
  Install(Nvme(4));
  // A plain pointer is used because the test releases the object twice by hand.
  IHealthInfo* health = TXNvmNewHealthInfo(4);
  ASSERT_NE(health, nullptr);
  TXDelete(health);
  TXDelete(health);
  int local = 0;
  // The address of a local variable was never handed out, so the library has to recognise it as
  // foreign and only count it.
  TXDelete(&local);
  TXStandInCounts counts = Counts();
  EXPECT_EQ(counts.released, 1u);
  // The second release of the same object and the foreign pointer make two, while the first
  // release is the one counted as released.
  EXPECT_EQ(counts.strayReleases, 2u);
}

}  // namespace
