// The PCIe section of the simulated machine: its default, its JSON form
// read strictly and written back equal.
#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "platform/sim/machine.h"
#include "raid/degraded_link.h"

namespace {

using sim::Machine;

// Feeds JSON text to Machine::FromJson and checks both what the PCIe section becomes and which
// message a rejected text gives. Refusal returns the message of the error, or the marker "(read)"
// when the text was accepted, so a case that should fail but does not shows up as a plain string
// mismatch. The other tests compare whole machines or sections for equality, with ToJson supplying
// the input for the round trip.
std::string Refusal(const std::string& json) {
  try {
    Machine::FromJson(json, "m.json");
  } catch (const platform::PlatformError& error) {
    EXPECT_EQ(error.kind(), platform::PlatformError::Kind::Machine);
    return error.message();
  }
  return "(read)";
}

TEST(PcieMachine, TheDefaultMachineHasOneHealthyController) {
  const sim::PcieView& pcie = Machine::Default().pcie;
  ASSERT_EQ(pcie.devices.size(), 1u);
  // A configuration line is the description, the device id and PCIe, separated by commas and ended
  // by a line feed.
  EXPECT_EQ(pcie.Configuration(), "Vesk VRC-4 RAID Controller,"
                                  "PCI\\VEN_1D9A&DEV_0A54&SUBSYS_00011D9A&REV_01\\4&1C3B2A19&0&0008,PCIe\n");
  ASSERT_EQ(pcie.devices[0].messages.size(), 1u);
  // The healthy and the degraded message are both tested, so a predicate that gave the same answer
  // to everything would fail here.
  EXPECT_FALSE(raid::ReportsDegradedLink(pcie.devices[0].messages[0]));
  EXPECT_TRUE(raid::ReportsDegradedLink(sim::kPcieDegradedMessage));
  // A machine file without the section has the same controller.
  EXPECT_EQ(Machine::FromJson("{}", "m.json").pcie, pcie);
}

// The two devices fill different fields: the first keeps its default description and has messages,
// the second has its own description and a results text. A field that was not written or not read
// back would make the machines unequal.
TEST(PcieMachine, ReadsBackWhatItWrites) {
  Machine machine;
  machine.pcie.devices.resize(2);
  machine.pcie.devices[0].id = "PCI\\A";
  machine.pcie.devices[0].messages = {"one", "two"};
  machine.pcie.devices[1].id = "PCI\\B";
  machine.pcie.devices[1].description = "Other";
  machine.pcie.devices[1].resultsText = "<x/>";
  machine.pcie.configuration = "x,PCI\\A\r\n";
  machine.pcie.throwFrom = "RunTest";
  EXPECT_EQ(Machine::FromJson(machine.ToJson(), "m.json"), machine);

  machine.pcie = {};
  // An empty device list has to be written out explicitly. If it were left out, reading would
  // bring back the default controller, since a missing section means the default.
  machine.pcie.devices.clear();
  Machine none = Machine::FromJson(machine.ToJson(), "m.json");
  EXPECT_TRUE(none.pcie.devices.empty());
  EXPECT_EQ(none.pcie.Configuration(), "");
}

TEST(PcieMachine, ReadsAResultsFileKind) {
  Machine m = Machine::FromJson(R"({"pcie": {"devices": [{"id": "a", "resultsFile": "Missing"},
                                                          {"id": "b", "resultsFile": "Malformed"}]}})",
                                "m.json");
  ASSERT_EQ(m.pcie.devices.size(), 2u);
  EXPECT_EQ(m.pcie.devices[0].resultsFile, sim::PcieDevice::ResultsFile::Missing);
  EXPECT_EQ(m.pcie.devices[1].resultsFile, sim::PcieDevice::ResultsFile::Malformed);
  // A device given without a description gets this one.
  EXPECT_EQ(m.pcie.devices[1].description, "PCIe Device");
}

// Ids and descriptions become fields of a comma separated line, so a comma or line feed in them
// would shift what a reader cuts out: the id "a,b" would be read back as "a". Each message gives
// the path to the offending value, with devices counted from 0, so the duplicate in the second
// entry is reported at /pcie/devices/1/id.
TEST(PcieMachine, RefusesWhatWouldBreakTheWrappersView) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"({"pcie": {"device": []}})", "m.json: /pcie/device: unknown key"},
      {R"({"pcie": {"devices": [{"description": "x"}]}})", "m.json: /pcie/devices/0: missing key \"id\""},
      {R"({"pcie": {"devices": [{"id": ""}]}})", "m.json: /pcie/devices/0/id: empty device id"},
      {R"({"pcie": {"devices": [{"id": "a,b"}]}})", "m.json: /pcie/devices/0/id: a device id holds no comma or line feed"},
      {R"({"pcie": {"devices": [{"id": "a", "description": "x\ny"}]}})",
       "m.json: /pcie/devices/0/description: a description holds no comma or line feed"},
      {R"({"pcie": {"devices": [{"id": "a"}, {"id": "a"}]}})", "m.json: /pcie/devices/1/id: duplicate device id \"a\""},
      {R"({"pcie": {"devices": [{"id": "a", "messages": ["x", 1]}]}})",
       "m.json: /pcie/devices/0/messages/1: expected a string, found an integer"},
      {R"({"pcie": {"devices": [{"id": "a", "resultsFile": "None"}]}})",
       "m.json: /pcie/devices/0/resultsFile: unknown value \"None\" (one of Written, Missing, Malformed)"},
      {R"({"pcie": {"devices": [{"id": "a", "resultsFile": "Missing", "resultsText": "x"}]}})",
       "m.json: /pcie/devices/0/resultsText: only a Written results file has a text"},
      {R"({"pcie": {"throwFrom": "Dispose"}})",
       "m.json: /pcie/throwFrom: unknown operation \"Dispose\" (one of construct, GetConfiguration, RunTest)"},
      {R"({"pcie": {"configuration": 5}})", "m.json: /pcie/configuration: expected a string, found an integer"},
  };
  // The JSON text is printed on a mismatch because the loop has no other label for the case.
  for (const Case& c : cases) EXPECT_EQ(Refusal(c.json), c.message) << c.json;
}

}  // namespace
