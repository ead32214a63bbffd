// The sibling PCIe wrapper: the factory a host binding registers, the
// machine's own wrapper where none is registered (the simulated machine's
// stand-in on Linux, none on Windows), and what the stand-in does.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/service_backends.h"
#include "platform/sim/machine.h"
#include "platform/xml.h"
#include "raid/pcie_sibling.h"
#include "tests/raid/raid_fixture.h"

namespace {

using platform::PlatformError;
using raid_testing::kDegraded;
using raid_testing::kHealthy;

// Obtains wrappers through raid::NewPcieDiagWrapper and checks where they come from and what the
// simulated one does. A registered factory is used first; without one, the backend in force
// supplies the wrapper. For the simulated wrapper, a test installs its machine before making the
// wrapper, then reads the configuration or runs a test by device id. RunTest leaves its outcome in
// pcie_results.xml in the current directory, so successive runs share that one file and their
// order matters.
class PcieSibling : public raid_testing::RaidTest {};

TEST_F(PcieSibling, ARegisteredFactoryMakesEveryWrapperUntilItIsTakenBack) {
  auto script = UseScriptedSibling();
  script->configuration = "from the binding\n";
  EXPECT_EQ(raid::NewPcieDiagWrapper()->GetConfiguration(), "from the binding\n");
  EXPECT_EQ(raid::NewPcieDiagWrapper()->GetConfiguration(), "from the binding\n");
  // The factory runs once per request and no wrapper is reused, so two requests construct two.
  EXPECT_EQ(script->constructed, 2);

  // Setting returns the factory it replaces, so a binding can hand it back.
  raid::PcieDiagWrapperFactory taken = raid::SetPcieDiagWrapperFactory({});
  ASSERT_TRUE(taken);
  // The factory handed back still works while it is no longer registered.
  EXPECT_EQ(taken()->GetConfiguration(), "from the binding\n");
  // Nothing was registered after the line that cleared it, so putting the factory back returns an
  // empty one.
  EXPECT_FALSE(raid::SetPcieDiagWrapperFactory(taken));
}

TEST_F(PcieSibling, AFactoryThatMakesNothingIsALibraryError) {
  // The replaced factory is kept in the fixture's previousFactory_, because this test ends with
  // its own factory still registered.
  previousFactory_ = raid::SetPcieDiagWrapperFactory([] { return std::unique_ptr<raid::PcieDiagWrapper>(); });
  try {
    raid::NewPcieDiagWrapper();
    FAIL() << "no error";
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.kind(), PlatformError::Kind::Library);
  }
}

// Without a binding the wrapper is that of the backend in force: the
// simulated machine's stand-in, or the system's own (on Linux the check
// over sysfs; on Windows none without the host's runtime).
TEST_F(PcieSibling, WithoutABindingTheMachineHasItsOwn) {
  // Comparing addresses tells whether the backend in force is the system's own object. If it is
  // not, the simulated machine answers and its default configuration is the expected text.
  if (&platform::backends::Pavrin() != &platform::backends::SystemPavrin()) {
    EXPECT_EQ(raid::NewPcieDiagWrapper()->GetConfiguration(), sim::Machine::Default().pcie.Configuration());
    return;
  }
  // The configuration, or the error that making the wrapper raises.
  auto outcome = [](auto configuration) -> std::string {
    try {
      return configuration();
    } catch (const PlatformError& error) {
      EXPECT_EQ(error.kind(), PlatformError::Kind::Library);
      return "error: " + error.message();
    }
  };
  EXPECT_EQ(outcome([] { return raid::NewPcieDiagWrapper()->GetConfiguration(); }),
            outcome([] { return platform::backends::SystemPavrin().Open()->GetConfiguration(); }));
}

// --- the stand-in on the simulated machine -----------------------------------

class PcieStandIn : public raid_testing::RaidTest {
 protected:
  // The description is derived from the id, so device A is expected as the line "Controller
  // A,A,PCIe".
  static sim::PcieDevice Device(const std::string& id, std::vector<std::string> messages) {
    sim::PcieDevice device;
    device.id = id;
    device.description = "Controller " + id;
    device.messages = std::move(messages);
    return device;
  }

  // Goes through the XML parser, so escaped characters come back as plain text and can be compared
  // with the messages as they were set. A file that is not well-formed throws here.
  static std::vector<std::string> MessagesOf(const std::string& results) {
    std::vector<std::string> texts;
    const platform::XmlDocument document = platform::XmlDocument::Parse(results, "pcie_results.xml");
    for (const auto& element : document.ElementsByName("Msg"))
      texts.push_back(element.TextContent());
    return texts;
  }

  static std::string Results() { return platform::ReadWholeFile(u"pcie_results.xml"); }
  static bool ResultsExist() { return platform::FileExists(u"pcie_results.xml"); }
};

TEST_F(PcieStandIn, ServesOneLinePerDeviceAndWritesItsMessages) {
  sim::Machine machine = raid_testing::MachineWith({});
  // The ampersand and angle brackets check that the message is escaped on writing; unescaped, the
  // file could not be parsed.
  machine.pcie.devices = {Device("PCI\\VEN_1&DEV_A", {kHealthy, "second & <last>"}), Device("PCI\\VEN_2", {kDegraded})};
  Install(machine);

  auto sibling = raid::NewPcieDiagWrapper();
  EXPECT_EQ(sibling->GetConfiguration(), "Controller PCI\\VEN_1&DEV_A,PCI\\VEN_1&DEV_A,PCIe\n"
                                         "Controller PCI\\VEN_2,PCI\\VEN_2,PCIe\n");
  EXPECT_TRUE(sibling->RunTest(2, u"PCI\\VEN_1&DEV_A", {}));
  EXPECT_EQ(MessagesOf(Results()), (std::vector<std::string>{kHealthy, "second & <last>"}));
  EXPECT_TRUE(sibling->RunTest(2, u"PCI\\VEN_2", {}));
  // Only the second device's message is left: each run replaces the file and does not append to
  // it.
  EXPECT_EQ(MessagesOf(Results()), std::vector<std::string>{kDegraded});
}

// Test 2 is the one that writes results here, and an id must match exactly. With a device "A",
// neither "a" nor "A" with a trailing carriage return is found, so ids are compared with case and
// without trimming.
TEST_F(PcieStandIn, WritesNothingForAnotherTestOrAnUnknownDevice) {
  sim::Machine machine = raid_testing::MachineWith({});
  machine.pcie.devices = {Device("A", {kHealthy})};
  Install(machine);
  auto sibling = raid::NewPcieDiagWrapper();
  EXPECT_FALSE(sibling->RunTest(1, u"A", {}));
  EXPECT_FALSE(sibling->RunTest(2, u"a", {}));
  EXPECT_FALSE(sibling->RunTest(2, u"A\r", {}));
  EXPECT_FALSE(ResultsExist());
}

TEST_F(PcieStandIn, WritesTheResultsFileTheMachineSays) {
  sim::Machine machine = raid_testing::MachineWith({});
  machine.pcie.devices = {Device("written", {kHealthy}), Device("missing", {kDegraded}),
                          Device("malformed", {kDegraded}), Device("raw", {})};
  machine.pcie.devices[1].resultsFile = sim::PcieDevice::ResultsFile::Missing;
  machine.pcie.devices[2].resultsFile = sim::PcieDevice::ResultsFile::Malformed;
  // A results text is written as it stands, in place of a document built from messages.
  machine.pcie.devices[3].resultsText = "<Msg>raw</Msg>";
  Install(machine);
  auto sibling = raid::NewPcieDiagWrapper();

  ASSERT_TRUE(sibling->RunTest(2, u"written", {}));
  const std::string written = Results();
  // Has to run after a device that did write, or there would be no earlier file to leave alone.
  // The false result is the only sign that this run wrote nothing.
  EXPECT_FALSE(sibling->RunTest(2, u"missing", {}));
  EXPECT_EQ(Results(), written) << "an earlier file is left alone";
  EXPECT_TRUE(sibling->RunTest(2, u"malformed", {}));
  // The run itself reports success; the damage only shows when the file is parsed.
  EXPECT_THROW(platform::XmlDocument::Parse(Results(), "pcie_results.xml"), PlatformError);
  EXPECT_TRUE(sibling->RunTest(2, u"raw", {}));
  EXPECT_EQ(Results(), "<Msg>raw</Msg>");
}

// The text replaces the generated device lines and is returned unchanged, with its carriage
// return, its empty line and its missing final line feed.
TEST_F(PcieStandIn, ServesAConfigurationTextGivenWhole) {
  sim::Machine machine = raid_testing::MachineWith({});
  machine.pcie.configuration = "no comma\r\n\n,a,b";
  Install(machine);
  EXPECT_EQ(raid::NewPcieDiagWrapper()->GetConfiguration(), "no comma\r\n\n,a,b");
}

TEST_F(PcieStandIn, FailsTheOperationTheMachineNames) {
  // All three operations are called in order for every case, so the named one must be the first to
  // throw.
  for (const char* operation : {"construct", "GetConfiguration", "RunTest"}) {
    sim::Machine machine = raid_testing::MachineWith({});
    machine.pcie.throwFrom = operation;
    Install(machine);
    try {
      auto sibling = raid::NewPcieDiagWrapper();
      sibling->GetConfiguration();
      sibling->RunTest(2, u"PCI\\VEN_1D9A&DEV_0A54&SUBSYS_00011D9A&REV_01\\4&1C3B2A19&0&0008", {});
      ADD_FAILURE() << operation << " did not fail";
    } catch (const PlatformError& error) {
      EXPECT_EQ(error.kind(), PlatformError::Kind::Library);
      // The message has to name the operation, since the error kind is the same for all three and
      // would not show that the wrong one failed.
      EXPECT_NE(error.message().find(operation), std::string::npos) << error.message();
    }
  }
  // No case leaves a results file, so a failing RunTest throws without having written one.
  EXPECT_FALSE(ResultsExist());
}

}  // namespace
