// The RAID volume health check over the simulated machine's Win32_DiskDrive
// instances: which drives match the device id, which statuses and error
// codes fail, and what an error of one drive or of the query does.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/census.h"
#include "platform/errors.h"
#include "platform/sim/machine.h"
#include "smart/storage_diag.h"
#include "tests/raid/raid_fixture.h"

namespace {

using raid_testing::kVolumeId;
using raid_testing::kVolumeId16;

// Drives CStorageDiag::RaidVolumeHealthCheck with hand-built Win32_DiskDrive instances and
// compares its verdict, 1 for a pass and 0 for a failure, and its console output with what each
// case expects. The Drive builders make the instances, a VolumeCase pairs them with the expected
// outcome, and InstallDrives puts them on a simulated machine, which must happen before the check
// runs. One parameterized test judges all the tables; separate plain tests cover a failing query,
// the number of queries and a device id that no drive has.
sim::WmiInstance Drive(sim::WmiValue pnpDeviceId, sim::WmiValue status, sim::WmiValue errorCode) {
  return {{{"PNPDeviceID", std::move(pnpDeviceId)},
           {"Status", std::move(status)},
           {"ConfigManagerErrorCode", std::move(errorCode)},
           {"Model", std::string("Vesk RAID 1 Volume")}}};
}

// Shorthand for a drive that carries the volume's own id, so that it matches the default deviceId
// of a case. The code defaults to 0, which leaves the status alone to decide; Drive("OK", 22)
// turns that round and lets the code decide.
sim::WmiInstance Drive(std::string status, std::uint64_t errorCode = 0) {
  return Drive(kVolumeId, std::move(status), errorCode);
}

// One row of the tables. The rows use designated initializers, which must follow the order of the
// fields here, so a new field with a default belongs where the existing rows still compile.
struct VolumeCase {
  const char* name;
  // Given to the machine in this order; the printed text of a case with several bad drives relies
  // on it.
  std::vector<sim::WmiInstance> drives;
  std::int32_t expected;
  // The argument of the check. The default equals the id that the two-argument Drive gives its
  // instance, so a row names it only to break the match or to reach printed.
  std::u16string deviceId = kVolumeId16;
  // Compared in full, so a row that leaves it empty also demands that the check writes nothing to
  // the console.
  std::string printed = "";
};

void PrintTo(const VolumeCase& c, std::ostream* out) { *out << c.name; }

// Inherits the device information list check of RaidTest, so every case also fails if a list is
// left open.
class VolumeHealthCheck : public raid_testing::RaidTest, public ::testing::WithParamInterface<VolumeCase> {
 protected:
  // Starts from a machine without devices and adds the drives as raw instances. That is what lets
  // a case hold nulls and values of the wrong type.
  void InstallDrives(std::vector<sim::WmiInstance> drives) {
    sim::Machine machine = raid_testing::MachineWith({});
    machine.extraWmiInstances["Win32_DiskDrive"] = std::move(drives);
    Install(machine);
  }
};

TEST_P(VolumeHealthCheck, JudgesTheMatchingDrives) {
  InstallDrives(GetParam().drives);
  // Neither verdict, so a result that was never assigned cannot pass for one.
  std::int32_t result = -1;
  // A named copy keeps the buffer behind c_str() alive for the whole call.
  const std::u16string id = GetParam().deviceId;
  // Printed returns the console text, so the verdict has to leave the lambda through the captured
  // reference.
  std::string printed = Printed([&] { result = CStorageDiag().RaidVolumeHealthCheck(id.c_str()); });
  EXPECT_EQ(result, GetParam().expected);
  EXPECT_EQ(printed, GetParam().printed);
}

// A second id for drives that must be skipped. The cases often give such a drive a failing status
// or code, so that wrongly examining it would change the verdict.
const std::string kOtherId = "SCSI\\DISK&VEN_KALDRA&PROD_KS870_SATA_SSD\\4&2F1A3C5D&0&000000";

// The code is 0 in all of these, so the status alone decides. "Error" counts anywhere in the text,
// as "Service Error" fails, but letter case matters, as "error" passes. A status that merely
// sounds bad, such as "Stressed" or "No Contact", passes, and so does a null one.
INSTANTIATE_TEST_SUITE_P(
    Statuses, VolumeHealthCheck,
    ::testing::Values(
        VolumeCase{.name = "Ok", .drives = {Drive("OK")}, .expected = 1},
        VolumeCase{.name = "Degraded", .drives = {Drive("Degraded")}, .expected = 0},
        VolumeCase{.name = "Error", .drives = {Drive("Error")}, .expected = 0},
        VolumeCase{.name = "PredFail", .drives = {Drive("Pred Fail")}, .expected = 0},
        VolumeCase{.name = "ErrorWithinTheStatus", .drives = {Drive("Service Error")}, .expected = 0},
        VolumeCase{.name = "Stressed", .drives = {Drive("Stressed")}, .expected = 1},
        VolumeCase{.name = "NonRecover", .drives = {Drive("NonRecover")}, .expected = 1},
        VolumeCase{.name = "NoContact", .drives = {Drive("No Contact")}, .expected = 1},
        VolumeCase{.name = "LowerCaseError", .drives = {Drive("error")}, .expected = 1},
        VolumeCase{.name = "TrimmedStatus", .drives = {Drive("\t Degraded \r\n")}, .expected = 0},
        VolumeCase{.name = "NullStatus", .drives = {Drive(kVolumeId, nullptr, std::uint64_t{0})}, .expected = 1}),
    [](const ::testing::TestParamInfo<VolumeCase>& info) { return std::string(info.param.name); });

// The status is "OK" throughout, so the code alone decides. Codes 2 and 22 fail the volume even
// then, while 1, 10 and 28 pass: being nonzero is not enough. A null code passes without a
// message.
INSTANTIATE_TEST_SUITE_P(
    ErrorCodes, VolumeHealthCheck,
    ::testing::Values(VolumeCase{.name = "DriverFailedToLoad", .drives = {Drive("OK", 2)}, .expected = 0},
                      VolumeCase{.name = "DisabledWithStatusOk", .drives = {Drive("OK", 22)}, .expected = 0},
                      VolumeCase{.name = "Code1", .drives = {Drive("OK", 1)}, .expected = 1},
                      VolumeCase{.name = "Code10", .drives = {Drive("OK", 10)}, .expected = 1},
                      VolumeCase{.name = "Code28", .drives = {Drive("OK", 28)}, .expected = 1},
                      VolumeCase{
                          .name = "NullCode", .drives = {Drive(kVolumeId, std::string("OK"), nullptr)}, .expected = 1}),
    [](const ::testing::TestParamInfo<VolumeCase>& info) { return std::string(info.param.name); });

// Spaces and tabs around the drive's PNPDeviceID are dropped before the comparison, but the
// caller's id is taken as it is, so the same padding gives 0 on one side and 1 on the other. The
// comparison heeds letter case: 3a4b5c6d does not match 3A4B5C6D. Without a match the result is 1.
// With several matches one failing drive is enough, whether it comes first or last.
INSTANTIATE_TEST_SUITE_P(
    Matching, VolumeHealthCheck,
    ::testing::Values(VolumeCase{.name = "NoDriveMatches",
                                 .drives = {Drive(kOtherId, std::string("Error"), std::uint64_t{22})},
                                 .expected = 1},
                      VolumeCase{.name = "OtherLetterCase",
                                 .drives = {Drive("SCSI\\DISK&VEN_VESK&PROD_RAID_1_VOLUME\\4&3a4b5c6d&0&000100",
                                                  std::string("Error"), std::uint64_t{0})},
                                 .expected = 1},
                      VolumeCase{.name = "PnpDeviceIdTrimmed",
                                 .drives = {Drive("  " + kVolumeId + "\t", std::string("Error"), std::uint64_t{0})},
                                 .expected = 0},
                      VolumeCase{.name = "DeviceIdNotTrimmed",
                                 .drives = {Drive("Error")},
                                 .expected = 1,
                                 .deviceId = u" " + kVolumeId16 + u" "},
                      VolumeCase{.name = "NullPnpDeviceId",
                                 .drives = {Drive(nullptr, std::string("Error"), std::uint64_t{22})},
                                 .expected = 1},
                      VolumeCase{.name = "HealthyThenFailing", .drives = {Drive("OK"), Drive("OK", 22)}, .expected = 0},
                      VolumeCase{
                          .name = "FailingThenHealthy", .drives = {Drive("Degraded"), Drive("OK")}, .expected = 0},
                      VolumeCase{.name = "OthersAroundAFailingOne",
                                 .drives = {Drive(kOtherId, std::string("OK"), std::uint64_t{0}), Drive("Error"),
                                            Drive(kOtherId, std::string("OK"), std::uint64_t{0})},
                                 .expected = 0}),
    [](const ::testing::TestParamInfo<VolumeCase>& info) { return std::string(info.param.name); });

// An error while one drive is examined is written out; what that drive set
// before stays, and the next drive is examined.
INSTANTIATE_TEST_SUITE_P(
    ErrorsOfOneDrive, VolumeHealthCheck,
    ::testing::Values(
        VolumeCase{.name = "PnpDeviceIdNotAString",
                   .drives = {Drive(std::uint64_t{7}, std::string("Error"), std::uint64_t{0}), Drive("OK")},
                   .expected = 1,
                   .deviceId = kVolumeId16,
                   .printed = "Win32_DiskDrive.PNPDeviceID: expected a string, found an unsigned number\n"},
        VolumeCase{.name = "StatusNotAStringStopsThatDrive",
                   .drives = {Drive(kVolumeId, std::uint64_t{5}, std::uint64_t{22})},
                   .expected = 1,
                   .deviceId = kVolumeId16,
                   .printed = "Win32_DiskDrive.Status: expected a string, found an unsigned number\n"},
        VolumeCase{
            .name = "AFailedStatusStaysWhenTheCodeIsBad",
            .drives = {Drive(kVolumeId, std::string("Error"), std::string("22"))},
            .expected = 0,
            .deviceId = kVolumeId16,
            .printed = "Win32_DiskDrive.ConfigManagerErrorCode: expected an unsigned 32-bit number, found a string\n"},
        VolumeCase{.name = "EveryDriveIsExaminedAfterAFailure",
                   .drives = {Drive("Error"), Drive(kVolumeId, std::uint64_t{5}, std::uint64_t{0})},
                   .expected = 0,
                   .deviceId = kVolumeId16,
                   .printed = "Win32_DiskDrive.Status: expected a string, found an unsigned number\n"},
        VolumeCase{
            .name = "TheNextDriveIsExamined",
            .drives = {Drive(kVolumeId, true, std::uint64_t{0}), Drive(kVolumeId, std::string("OK"), -3.5),
                       Drive(kVolumeId, std::string("OK"), std::uint64_t{0x100000000}), Drive("OK", 2)},
            .expected = 0,
            .deviceId = kVolumeId16,
            .printed = "Win32_DiskDrive.Status: expected a string, found a truth value\n"
                       "Win32_DiskDrive.ConfigManagerErrorCode: expected an unsigned 32-bit number, found a fractional "
                       "number\n"
                       "Win32_DiskDrive.ConfigManagerErrorCode: expected an unsigned 32-bit number, found an unsigned "
                       "number\n"}),
    [](const ::testing::TestParamInfo<VolumeCase>& info) { return std::string(info.param.name); });

// A separate suite name for the tests that take no case. They share InstallDrives's fixture but
// must not call GetParam, which has no value in a TEST_F.
class VolumeHealthQuery : public VolumeHealthCheck {};

// Contrast with the errors of one drive, which are printed and passed over: when the query itself
// fails there is no verdict, and the error reaches the caller.
TEST_F(VolumeHealthQuery, AFailingQueryLeavesTheCheck) {
  sim::Machine machine = raid_testing::MachineWith({});
  machine.failingWmiQueries["Win32_DiskDrive"] = "Provider failure";
  Install(machine);
  // EXPECT_THROW would check only the type; catching the error by hand gives access to its kind
  // and message.
  try {
    CStorageDiag().RaidVolumeHealthCheck(kVolumeId16.c_str());
    // Reached only when nothing was thrown; FAIL also returns from the test.
    FAIL() << "no error";
  } catch (const platform::PlatformError& error) {
    EXPECT_EQ(error.kind(), platform::PlatformError::Kind::Wmi);
    // The provider's text arrives unchanged, with no prefix such as the property name in the
    // messages about one drive.
    EXPECT_EQ(error.message(), "Provider failure");
  }
}

TEST_F(VolumeHealthQuery, AsksForEveryDiskDriveOnce) {
  Install(raid_testing::MachineWith({raid_testing::Volume("volume", kVolumeId, 3)}));
  // Taken after Install and compared as a difference, so queries made earlier do not count.
  const std::uint64_t before = platform::WmiQueryCount();
  EXPECT_EQ(CStorageDiag().RaidVolumeHealthCheck(kVolumeId16.c_str()), 1);
  EXPECT_EQ(platform::WmiQueryCount(), before + 1);
}

// On every backend (under wine: the system's WMI) a device id that no
// drive has passes.
class VolumeHealthOfTheSystem : public raid_testing::RaidTest {};

// Installs no machine, so it holds for whatever drives the backend reports.
TEST_F(VolumeHealthOfTheSystem, PassesForADeviceIdThatNoDriveHas) {
  // A pass here means only that nothing matched, so a 1 does not show that the volume exists.
  EXPECT_EQ(CStorageDiag().RaidVolumeHealthCheck(u"NO\\SUCH\\DRIVE\\0"), 1);
}

}  // namespace
