// storagediag when a drive goes right after the device list it makes: the
// NVMe drive 0 of the list goes and the SATA disks 1 and 2 answer one
// number lower, as disks do on Linux (testing_support::GoneAfterTheList).
// A listed row's SMART data or test is then refused as changed, with a
// message that says so: never the data or the verdict of the drive that
// moved into its number.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/cli/cli_fixture.h"

namespace {

using namespace cli_testing;

struct ChangedRow {
  const char* name;
  const char16_t* arguments;
  const char* gone;  // "" for none
  platform::DWORD exitCode;
  const char* says;  // a piece of the standard error, or ""
};

void PrintTo(const ChangedRow& row, std::ostream* os) { *os << row.name; }

class ChangedDrive : public CliTest, public ::testing::WithParamInterface<ChangedRow> {};

TEST_P(ChangedDrive, IsRefusedWithAClearMessage) {
  const ChangedRow& row = GetParam();
  sim::Device nvme = sim::Machine::Default().devices[1];
  nvme.name = "nv";
  nvme.mnemonic = "NVME:0";
  nvme.diskNumber = 0;
  const sim::Machine listed = testing_support::MachineOf("cli test", {nvme, Disk("a", 1), Disk("b", 2)});
  Install(*row.gone == '\0' ? listed : testing_support::GoneAfterTheList(listed, row.gone));
  const CliRun run = RunCli(row.arguments);
  EXPECT_EQ(run.exitCode, row.exitCode) << run.out << run.err;
  EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
}

constexpr char kChanged[] = "the drive changed since the device list: drive ";

INSTANTIATE_TEST_SUITE_P(
    Rows, ChangedDrive,
    ::testing::Values(
        ChangedRow{.name = "SmartOfTheNvmeWhenNothingWent", .arguments = u"smart 1", .gone = "", .exitCode = 0, .says = ""},
        ChangedRow{.name = "SmartOfTheNvmeWhenItWent", .arguments = u"smart 1", .gone = "nv", .exitCode = 5, .says = kChanged},
        ChangedRow{.name = "SmartOfTheFirstSataDiskWhenTheNvmeWent", .arguments = u"smart 2", .gone = "nv", .exitCode = 5, .says = kChanged},
        ChangedRow{.name = "TestOfTheNvmeWhenItWent", .arguments = u"test 1", .gone = "nv", .exitCode = 5, .says = kChanged},
        ChangedRow{.name = "TestOfTheFirstSataDiskWhenTheNvmeWent", .arguments = u"test 2", .gone = "nv", .exitCode = 5, .says = kChanged}),
    [](const ::testing::TestParamInfo<ChangedRow>& info) { return std::string(info.param.name); });

}  // namespace
