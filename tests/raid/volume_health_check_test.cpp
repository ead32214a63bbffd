// The RAID volume health check over the simulated machine's Win32_DiskDrive
// instances: which drives match the device id, which statuses and error
// codes fail, and what an error of one drive or of the query does.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/sim/machine.h"
#include "platform/wmi.h"
#include "smart/storage_diag.h"
#include "tests/raid/raid_fixture.h"

namespace {

using raid_testing::kVolumeId;
using raid_testing::kVolumeId16;

sim::WmiInstance Drive(sim::WmiValue pnpDeviceId, sim::WmiValue status, sim::WmiValue errorCode) {
  return {{{"PNPDeviceID", std::move(pnpDeviceId)},
           {"Status", std::move(status)},
           {"ConfigManagerErrorCode", std::move(errorCode)},
           {"Model", std::string("Vesk RAID 1 Volume")}}};
}

sim::WmiInstance Drive(std::string status, std::uint64_t errorCode = 0) {
  return Drive(kVolumeId, std::move(status), errorCode);
}

struct VolumeCase {
  const char* name;
  std::vector<sim::WmiInstance> drives;
  std::int32_t expected;
  std::u16string deviceId = kVolumeId16;
  std::string printed = "";
};

void PrintTo(const VolumeCase& c, std::ostream* out) { *out << c.name; }

class VolumeHealthCheck : public raid_testing::RaidTest, public ::testing::WithParamInterface<VolumeCase> {
 protected:
  void InstallDrives(std::vector<sim::WmiInstance> drives) {
    sim::Machine machine = raid_testing::MachineWith({});
    machine.extraWmiInstances["Win32_DiskDrive"] = std::move(drives);
    Install(machine);
  }
};

TEST_P(VolumeHealthCheck, JudgesTheMatchingDrives) {
  InstallDrives(GetParam().drives);
  std::int32_t result = -1;
  const std::u16string id = GetParam().deviceId;
  std::string printed = Printed([&] { result = CStorageDiag().RaidVolumeHealthCheck(id.c_str()); });
  EXPECT_EQ(result, GetParam().expected);
  EXPECT_EQ(printed, GetParam().printed);
}

const std::string kOtherId = "SCSI\\DISK&VEN_KALDRA&PROD_KS870_SATA_SSD\\4&2F1A3C5D&0&000000";

INSTANTIATE_TEST_SUITE_P(
    Statuses, VolumeHealthCheck,
    ::testing::Values(VolumeCase{"Ok", {Drive("OK")}, 1}, VolumeCase{"Degraded", {Drive("Degraded")}, 0},
                      VolumeCase{"Error", {Drive("Error")}, 0}, VolumeCase{"PredFail", {Drive("Pred Fail")}, 0},
                      VolumeCase{"ErrorWithinTheStatus", {Drive("Service Error")}, 0},
                      VolumeCase{"Stressed", {Drive("Stressed")}, 1},
                      VolumeCase{"NonRecover", {Drive("NonRecover")}, 1},
                      VolumeCase{"NoContact", {Drive("No Contact")}, 1},
                      VolumeCase{"LowerCaseError", {Drive("error")}, 1},
                      VolumeCase{"TrimmedStatus", {Drive("\t Degraded \r\n")}, 0},
                      VolumeCase{"NullStatus", {Drive(kVolumeId, nullptr, std::uint64_t{0})}, 1}),
    [](const ::testing::TestParamInfo<VolumeCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    ErrorCodes, VolumeHealthCheck,
    ::testing::Values(VolumeCase{"DriverFailedToLoad", {Drive("OK", 2)}, 0},
                      VolumeCase{"DisabledWithStatusOk", {Drive("OK", 22)}, 0},
                      VolumeCase{"Code1", {Drive("OK", 1)}, 1}, VolumeCase{"Code10", {Drive("OK", 10)}, 1},
                      VolumeCase{"Code28", {Drive("OK", 28)}, 1},
                      VolumeCase{"NullCode", {Drive(kVolumeId, std::string("OK"), nullptr)}, 1}),
    [](const ::testing::TestParamInfo<VolumeCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Matching, VolumeHealthCheck,
    ::testing::Values(
        VolumeCase{"NoDriveMatches", {Drive(kOtherId, std::string("Error"), std::uint64_t{22})}, 1},
        VolumeCase{"OtherLetterCase",
                   {Drive("SCSI\\DISK&VEN_VESK&PROD_RAID_1_VOLUME\\4&3a4b5c6d&0&000100", std::string("Error"),
                          std::uint64_t{0})},
                   1},
        VolumeCase{"PnpDeviceIdTrimmed", {Drive("  " + kVolumeId + "\t", std::string("Error"), std::uint64_t{0})}, 0},
        VolumeCase{"DeviceIdNotTrimmed", {Drive("Error")}, 1, u" " + kVolumeId16 + u" "},
        VolumeCase{"NullPnpDeviceId", {Drive(nullptr, std::string("Error"), std::uint64_t{22})}, 1},
        VolumeCase{"HealthyThenFailing", {Drive("OK"), Drive("OK", 22)}, 0},
        VolumeCase{"FailingThenHealthy", {Drive("Degraded"), Drive("OK")}, 0},
        VolumeCase{"OthersAroundAFailingOne", {Drive(kOtherId, std::string("OK"), std::uint64_t{0}), Drive("Error"),
                                               Drive(kOtherId, std::string("OK"), std::uint64_t{0})},
                   0}),
    [](const ::testing::TestParamInfo<VolumeCase>& info) { return std::string(info.param.name); });

// An error while one drive is examined is written out; what that drive set
// before stays, and the next drive is examined.
INSTANTIATE_TEST_SUITE_P(
    ErrorsOfOneDrive, VolumeHealthCheck,
    ::testing::Values(
        VolumeCase{"PnpDeviceIdNotAString",
                   {Drive(std::uint64_t{7}, std::string("Error"), std::uint64_t{0}), Drive("OK")},
                   1,
                   kVolumeId16,
                   "Win32_DiskDrive.PNPDeviceID: expected a string, found an unsigned number\n"},
        VolumeCase{"StatusNotAStringStopsThatDrive",
                   {Drive(kVolumeId, std::uint64_t{5}, std::uint64_t{22})},
                   1,
                   kVolumeId16,
                   "Win32_DiskDrive.Status: expected a string, found an unsigned number\n"},
        VolumeCase{"AFailedStatusStaysWhenTheCodeIsBad",
                   {Drive(kVolumeId, std::string("Error"), std::string("22"))},
                   0,
                   kVolumeId16,
                   "Win32_DiskDrive.ConfigManagerErrorCode: expected an unsigned 32-bit number, found a string\n"},
        VolumeCase{"EveryDriveIsExaminedAfterAFailure",
                   {Drive("Error"), Drive(kVolumeId, std::uint64_t{5}, std::uint64_t{0})},
                   0,
                   kVolumeId16,
                   "Win32_DiskDrive.Status: expected a string, found an unsigned number\n"},
        VolumeCase{"TheNextDriveIsExamined",
                   {Drive(kVolumeId, true, std::uint64_t{0}), Drive(kVolumeId, std::string("OK"), -3.5),
                    Drive(kVolumeId, std::string("OK"), std::uint64_t{0x100000000}), Drive("OK", 2)},
                   0,
                   kVolumeId16,
                   "Win32_DiskDrive.Status: expected a string, found a truth value\n"
                   "Win32_DiskDrive.ConfigManagerErrorCode: expected an unsigned 32-bit number, found a fractional "
                   "number\n"
                   "Win32_DiskDrive.ConfigManagerErrorCode: expected an unsigned 32-bit number, found an unsigned "
                   "number\n"}),
    [](const ::testing::TestParamInfo<VolumeCase>& info) { return std::string(info.param.name); });

class VolumeHealthQuery : public VolumeHealthCheck {};

TEST_F(VolumeHealthQuery, AFailingQueryLeavesTheCheck) {
  sim::Machine machine = raid_testing::MachineWith({});
  machine.failingWmiQueries["Win32_DiskDrive"] = "Provider failure";
  Install(machine);
  try {
    CStorageDiag().RaidVolumeHealthCheck(kVolumeId16.c_str());
    FAIL() << "no error";
  } catch (const platform::PlatformError& error) {
    EXPECT_EQ(error.kind(), platform::PlatformError::Kind::Wmi);
    EXPECT_EQ(error.message(), "Provider failure");
  }
}

TEST_F(VolumeHealthQuery, AsksForEveryDiskDriveOnce) {
  Install(raid_testing::MachineWith({raid_testing::Volume("volume", kVolumeId, 3)}));
  const std::uint64_t before = platform::WmiQueryCount();
  EXPECT_EQ(CStorageDiag().RaidVolumeHealthCheck(kVolumeId16.c_str()), 1);
  EXPECT_EQ(platform::WmiQueryCount(), before + 1);
}

// On every backend (under wine: the system's WMI) a device id that no
// drive has passes.
class VolumeHealthOfTheSystem : public raid_testing::RaidTest {};

TEST_F(VolumeHealthOfTheSystem, PassesForADeviceIdThatNoDriveHas) {
  EXPECT_EQ(CStorageDiag().RaidVolumeHealthCheck(u"NO\\SUCH\\DRIVE\\0"), 1);
}

}  // namespace
