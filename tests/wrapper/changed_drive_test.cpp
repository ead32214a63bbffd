// Drives that change after the device list, end to end: the list is made
// (GetConfiguration, with the engine's configuration run as a real child),
// then a drive has gone and the drives after it answer one number lower,
// as disks do on Linux (testing_support::GoneAfterTheList). RunTest of a
// listed device then tests that device or fails as changed: never another
// drive's self-test or SMART data under its row. The base fixture's census
// shows that nothing is left open.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/utf.h"
#include "tests/wrapper/run_test_fixture.h"

namespace {

using namespace run_test_testing;

constexpr char16_t kPassed[] = u"Storage Test Passed";
constexpr char16_t kFailed[] = u"Storage Test Failed";
constexpr char16_t kCancelled[] = u"Storage Test Cancelled";
constexpr char16_t kInternalError[] = u"Storage Test Internal Error";

// An NVMe drive 0 and two SATA disks 1 and 2, as the test bed has them.
sim::Machine ListedMachine() {
  sim::Device nvme = testing_support::SimDisk("nv", "NVME:0", 0);
  nvme.bus = sim::Bus::Nvme;
  sim::Device first = testing_support::SimDisk("a", "SATA:1", 1);
  sim::Device second = testing_support::SimDisk("b", "SATA:2", 2);
  for (sim::Device* disk : {&first, &second}) disk->drive.attributes = testing_support::HealthyWearAttributes();
  return testing_support::MachineOf("changed drives", {nvme, first, second});
}

struct ChangedCase {
  const char* name;
  const char* gone;    // the device whose drive went after the list; "" for none
  const char* tested;  // the listed device the host tests
  const char16_t* results;
  const char16_t* message;
  STATUSCODE status;
  bool cutId;
};

void PrintTo(const ChangedCase& c, std::ostream* os) { *os << c.name; }

class ChangedDrives : public RunTestTest, public ::testing::WithParamInterface<ChangedCase> {};

TEST_P(ChangedDrives, NeverTestAnotherDriveUnderTheListedOne) {
  const ChangedCase& c = GetParam();
  const sim::Machine listed = ListedMachine();
  Install(*c.gone == '\0' ? listed : testing_support::GoneAfterTheList(listed, c.gone));
  std::u16string list;
  testing_support::Captured([&] { list = wrapper_.GetConfiguration(); });
  ASSERT_EQ(wrapper_.DiskIds.size(), 3u) << "the list is made before the drive went: " << Utf8(list);

  std::u16string hostId;
  for (const sim::Device& device : listed.devices)
    if (device.name == std::string(c.tested)) hostId = platform::ToUtf16(device.pnpDeviceId);
  const Outcome outcome = Run(0, hostId);
  const std::u16string cut = hostId.substr(0, hostId.rfind(u'_'));
  ExpectVerdict(outcome, c.results, {0, c.cutId ? cut : hostId, u"", c.message, c.status});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChangedDrives,
    ::testing::Values(
        ChangedCase{.name = "NothingWent", .gone = "", .tested = "a",
                    .results = kPassed, .message = kPassed, .status = STATUSCODE::Passed, .cutId = true},
        // The engine's id of the first SATA disk is the second's by now:
        // its drive is not the listed one, so it is not tested.
        ChangedCase{.name = "FirstSataDiskWhenTheNvmeWent", .gone = "nv", .tested = "a",
                    .results = kFailed, .message = kInternalError, .status = STATUSCODE::Error, .cutId = false},
        ChangedCase{.name = "TheNvmeWhenItWent", .gone = "nv", .tested = "nv",
                    .results = kCancelled, .message = kCancelled, .status = STATUSCODE::Cancelled, .cutId = false}),
    [](const ::testing::TestParamInfo<ChangedCase>& info) { return std::string(info.param.name); });

}  // namespace
