// TestEvent::IsAhciNvmeDrive and the long self-test it may shorten.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engine/test_event.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "tests/engine/engine_fixture.h"

namespace {

using engine_testing::Disk;
using engine_testing::EngineTest;
using engine_testing::Progress;
using engine_testing::ProgressLog;

// Checks when a drive counts as an NVMe drive in AHCI mode, and which self-test a long run then
// starts. The table-driven cases write disk_configuration.xml by hand and ask IsAhciNvmeDrive
// directly, with no engine run. The tests that call Run install simulated disks; two of them first
// let GetConfiguration produce the file. In both groups that file is what carries the drive's type
// and mode to the check, so it has to be in place before the call. The hand-written XML is joined
// without escaping, so rows may put nested elements or CDATA into it.
std::string DeviceXml(const std::string& mnemonic, const std::string& type, const std::string& mode) {
  return "<Device><DeviceMnemonic>" + mnemonic + "</DeviceMnemonic><DeviceTypeString>" + type +
         "</DeviceTypeString><DeviceMode>" + mode + "</DeviceMode></Device>";
}

// The root element is written even for an empty list, so "no devices" is a well-formed document
// that gives false and not a parse error.
void WriteConfiguration(const std::string& devices) {
  platform::WriteWholeFile(u"disk_configuration.xml", "<Configuration>" + devices + "</Configuration>");
}

// The expected answer also decides the expected output: true goes with the detection message,
// false with no output at all.
struct AhciCase {
  const char* name;
  std::string devices;
  bool expected;
};

// gtest finds this by argument-dependent lookup. Without it a failing case would be shown as the
// raw bytes of the struct, pointers included.
void PrintTo(const AhciCase& c, std::ostream* os) { *os << c.name; }

class AhciNvmeCheck : public EngineTest, public ::testing::WithParamInterface<AhciCase> {};

TEST_P(AhciNvmeCheck, Answers) {
  WriteConfiguration(GetParam().devices);
  Diagnostic::TestEvent test;
  bool answer = false;
  // Printed returns the captured text, so the answer itself has to leave the lambda through the
  // reference.
  std::string printed = Printed([&] { answer = test.IsAhciNvmeDrive(u"NVME:1"); });
  EXPECT_EQ(answer, GetParam().expected);
  // The message is compared whole and has no line end; whatever Run prints next follows on the
  // same line.
  EXPECT_EQ(printed, GetParam().expected ? "NVMe in AHCI Mode detected!" : "");
}

// Each row asks for NVME:1. The negative rows with a device differ from the first row in one
// field, so a failure points at the comparison of that field: exact, with case and white space
// counting. A device that matches the id but not the mode does not end the search, as
// later_device_qualifies shows. Nested text is joined before comparing: "NVME:" and "1" give
// NVME:1, and the CDATA "AHCI" followed by "NVME" gives AHCINVME.
INSTANTIATE_TEST_SUITE_P(
    Engine, AhciNvmeCheck,
    ::testing::Values(
        AhciCase{.name = "nvme_in_ahci", .devices = DeviceXml("NVME:1", "HDDNVME", "AHCINVME"), .expected = true},
        AhciCase{.name = "nvme_in_nvme_mode", .devices = DeviceXml("NVME:1", "HDDNVME", "NVME"), .expected = false},
        AhciCase{.name = "other_type", .devices = DeviceXml("NVME:1", "HDDSATA", "AHCINVME"), .expected = false},
        AhciCase{.name = "other_device", .devices = DeviceXml("NVME:2", "HDDNVME", "AHCINVME"), .expected = false},
        AhciCase{.name = "later_device_qualifies",
                 .devices = DeviceXml("NVME:1", "HDDNVME", "NVME") + DeviceXml("NVME:1", "HDDNVME", "AHCINVME"),
                 .expected = true},
        AhciCase{.name = "type_in_lower_case",
                 .devices = DeviceXml("NVME:1", "hddnvme", "AHCINVME"),
                 .expected = false},
        AhciCase{.name = "type_with_white_space",
                 .devices = DeviceXml("NVME:1", " HDDNVME", "AHCINVME"),
                 .expected = false},
        AhciCase{.name = "id_with_white_space",
                 .devices = DeviceXml(" NVME:1", "HDDNVME", "AHCINVME"),
                 .expected = false},
        AhciCase{.name = "whole_text_of_nested_elements",
                 .devices = "<Device><DeviceMnemonic>NVME:<x>1</x></DeviceMnemonic><DeviceTypeString>HDD<b>NVME</b>"
                            "</DeviceTypeString><DeviceMode><![CDATA[AHCI]]>NVME</DeviceMode></Device>",
                 .expected = true},
        AhciCase{.name = "second_mnemonic_child_matches",
                 .devices = "<Device><DeviceMnemonic>X:0</DeviceMnemonic><DeviceMnemonic>NVME:1</DeviceMnemonic>"
                            "<DeviceTypeString>HDDNVME</DeviceTypeString><DeviceMode>AHCINVME</DeviceMode></Device>",
                 .expected = true},
        AhciCase{.name = "device_at_any_depth",
                 .devices = "<Group>" + DeviceXml("NVME:1", "HDDNVME", "AHCINVME") + "</Group>",
                 .expected = true},
        AhciCase{.name = "no_devices", .devices = "", .expected = false}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing file is an ordinary "no" with a printed reason, unlike a file that is there but cannot
// be used, which raises PlatformError.
TEST_F(EngineTest, AhciCheckWithoutConfigurationFilePrintsWhyAndAnswersFalse) {
  Diagnostic::TestEvent test;
  std::string printed = Printed([&] { EXPECT_FALSE(test.IsAhciNvmeDrive(u"NVME:1")); });
  // Only the file name is looked for, so the rest of the message may change freely.
  EXPECT_NE(printed.find("disk_configuration.xml"), std::string::npos) << printed;
  EXPECT_EQ(printed.back(), '\n');
}

// Holds the whole text of the file, not just the devices, so that a row can break the document
// itself.
struct AhciErrorCase {
  const char* name;
  std::string configuration;
};

void PrintTo(const AhciErrorCase& c, std::ostream* os) { *os << c.name; }

class AhciNvmeCheckErrors : public EngineTest, public ::testing::WithParamInterface<AhciErrorCase> {};

TEST_P(AhciNvmeCheckErrors, RaisePlatformErrors) {
  platform::WriteWholeFile(u"disk_configuration.xml", GetParam().configuration);
  Diagnostic::TestEvent test;
  EXPECT_THROW(test.IsAhciNvmeDrive(u"NVME:1"), platform::PlatformError);
}

// A device with the wanted id must have a type, and one of type HDDNVME must have a mode. A
// missing child is an error here, not a mismatch that answers false.
INSTANTIATE_TEST_SUITE_P(
    Engine, AhciNvmeCheckErrors,
    ::testing::Values(
        AhciErrorCase{.name = "not_well_formed", .configuration = "<Configuration><Device>"},
        AhciErrorCase{.name = "matching_device_without_type",
                      .configuration = "<C><Device><DeviceMnemonic>NVME:1</DeviceMnemonic></Device></C>"},
        AhciErrorCase{.name = "nvme_without_mode",
                      .configuration = "<C><Device><DeviceMnemonic>NVME:1</DeviceMnemonic><DeviceTypeString>HDDNVME"
                      "</DeviceTypeString></Device></C>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, LongTestOfAnNvmeDriveInAhciModeRunsTheShortTest) {
  sim::Device nvme = Disk("nvme", "NVME:1", Progress({"100"}));
  nvme.bus = sim::Bus::Nvme;
  nvme.nvmeInAhci = true;
  sim::SelfTest longTest = Progress({"100"});
  longTest.exitCode = 7;  // tells the long test apart: a finished run all the same
  nvme.longSelfTest = longTest;
  Install({nvme});
  Diagnostic::TestEvent test;
  // Has to come before Run, since it makes the file the AHCI check reads. It is an ASSERT because
  // without the file the check would answer false and the long test would run.
  ASSERT_EQ(test.GetConfiguration(), 1u);

  std::uint64_t result = 0;
  std::string printed = Printed([&] { result = test.Run(1, u"NVME:1", nullptr, ProgressLog::Record); });
  // Run was asked for the long test (1), yet the short one is announced. Both self-tests would
  // finish with result 1, so this text is what tells them apart.
  EXPECT_EQ(printed, "NVMe in AHCI Mode detected!Storage Short DST In Progress...\n");
  EXPECT_EQ(result, 1u);
}

TEST_F(EngineTest, LongTestOfOtherDrivesRunsTheLongTest) {
  sim::Device nvme = Disk("nvme", "NVME:1", Progress({"100"}));
  nvme.bus = sim::Bus::Nvme;
  sim::SelfTest longTest = Progress({"50"});
  longTest.exitCode = 99;  // only the long test ends this way
  nvme.longSelfTest = longTest;
  Install({nvme});
  Diagnostic::TestEvent test;
  ASSERT_EQ(test.GetConfiguration(), 1u);

  // Starts at the opposite of the expected 0, so the check cannot pass on the initial value.
  std::uint64_t result = 1;
  std::string printed = Printed([&] { result = test.Run(1, u"NVME:1", nullptr, ProgressLog::Record); });
  // The whole output is compared, so this also shows that the check printed nothing for a drive
  // not in AHCI mode.
  EXPECT_EQ(printed, "Storage Long DST In Progress...\n");
  EXPECT_EQ(result, 0u);
}

// GetConfiguration is left out on purpose: the check finds no file, says so, and Run carries on
// with the test it was asked for.
TEST_F(EngineTest, LongTestWithoutConfigurationFileRunsTheLongTest) {
  Install({Disk("ssd", "SATA:0", Progress({"100"}))});
  Diagnostic::TestEvent test;
  std::uint64_t result = 0;
  std::string printed = Printed([&] { result = test.Run(1, u"SATA:0", nullptr, ProgressLog::Record); });
  EXPECT_NE(printed.find("disk_configuration.xml"), std::string::npos);
  // The leading line end shows that the check's message closed its own line before the engine's
  // message began.
  EXPECT_NE(printed.find("\nStorage Long DST In Progress...\n"), std::string::npos) << printed;
  EXPECT_EQ(result, 1u);
}

TEST_F(EngineTest, AhciCheckErrorLeavesRunBeforeTheEngineStarts) {
  Install({Disk("ssd", "SATA:0", Progress({"100"}))});
  platform::WriteWholeFile(u"disk_configuration.xml", "<broken");
  Diagnostic::TestEvent test;
  EXPECT_THROW(test.Run(1, u"SATA:0", nullptr, ProgressLog::Record), platform::PlatformError);
  // SATA:0 maps to this result file name. Its absence shows the exception left Run before an
  // engine had written results.
  EXPECT_FALSE(platform::FileExists(u"disk_results_SATA_0.xml"));
}

}  // namespace
