// The stand-in engine's configuration run: disk_configuration.xml as the
// machine describes it, and the run's own behaviour (file mode, exit code,
// duration).
#include "tests/tools/orvath_harness.h"

namespace orvath_test {
namespace {

// Puts -o: between the two other switches; the last test of this file uses another order.
const std::u16string kConfigurationRun = u"-conf -o:disk_configuration.xml -xml";

using Elements = std::vector<std::pair<std::string, std::string>>;

// The Device elements at any depth, each as its child elements in order.
std::vector<Elements> DevicesOf(const std::string& text) {
  // A failed parse is reported but does not stop the test, and the caller then gets whatever
  // devices the document still holds, so callers compare the result as well.
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(text.c_str())) << text;
  std::vector<Elements> devices;
  for (const auto& node : doc.select_nodes("//Device")) {
    Elements elements;
    // Pairs in a vector keep the order and any repeated names, which a map would lose; the
    // overrides test needs two DeviceMnemonic elements in one device.
    for (auto child : node.node().children()) elements.emplace_back(child.name(), child.text().get());
    devices.push_back(elements);
  }
  return devices;
}

TEST_F(OrvathTest, ConfigurationOfTheDefaultMachine) {
  Install(sim::Machine::Default());
  auto run = Orvath(kConfigurationRun);
  // Fatal, because without a successful run there may be no file to read below.
  ASSERT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_EQ(Files(), std::vector<std::string>{"disk_configuration.xml"});
  auto devices = DevicesOf(Read(u"disk_configuration.xml"));
  // The order of devices and of their elements counts in the comparison. The RAID volume differs
  // from the disks in its Commodity and in having no PhysicalDrive element.
  std::vector<Elements> expected = {
      {{"Commodity", "hard_drive"},
       {"Model", "Kaldra KS870 SATA SSD 512GB"},
       {"SerialNumber", "KS87A0512G4471"},
       {"PhysicalDrive", "0"},
       {"DeviceMnemonic", "SATA:0"},
       {"DeviceTypeString", "HDDSATA"},
       {"DeviceMode", "AHCI"}},
      {{"Commodity", "hard_drive"},
       {"Model", "Kaldra KN980 NVMe SSD 1TB"},
       {"SerialNumber", "KN98B1T0002318"},
       {"PhysicalDrive", "1"},
       {"DeviceMnemonic", "NVME:1"},
       {"DeviceTypeString", "HDDNVME"},
       {"DeviceMode", "NVME"}},
      {{"Commodity", "hard_drive"},
       {"Model", "Ruvex Portable SSD 1TB USB Device"},
       {"SerialNumber", "RX1T0042A7"},
       {"PhysicalDrive", "2"},
       {"DeviceMnemonic", "USB:2"},
       {"DeviceTypeString", "HDDUSB"},
       {"DeviceMode", "USB"}},
      {{"Commodity", "RAID"},
       {"Model", "Vesk RAID 1 Volume"},
       {"SerialNumber", "VRV1-3A4B5C6D"},
       {"DeviceMnemonic", "RAID:0"},
       {"DeviceTypeString", "RAIDVOLUME"},
       {"DeviceMode", "RAID"}},
  };
  EXPECT_EQ(devices, expected);
}

// Three disks, each bending the listing another way: elements left out and added, values replaced
// as they are, and a device not listed.
TEST_F(OrvathTest, ConfigurationFollowsTheOverrides) {
  auto ahci = QuickDisk("ahci", "NVME:0", 0);
  ahci.bus = sim::Bus::Nvme;
  ahci.nvmeInAhci = true;
  ahci.configuration.omitElements = {"Model", "PhysicalDrive"};
  // Adds a second DeviceMnemonic after the regular elements; it does not replace the first one.
  ahci.configuration.extraElements = {{"DeviceMnemonic", "NVME:9"}};
  auto odd = QuickDisk("odd", "SATA1", 1);
  odd.configuration.serialNumber = " padded ";
  odd.configuration.deviceTypeString = "hddnvme";
  auto hidden = QuickDisk("hidden", "SATA:2", 2);
  // Leaves two of the three devices in the file, which the size check below relies on.
  hidden.configuration.listed = false;
  sim::Machine m;
  m.devices = {ahci, odd, hidden};
  Install(m);

  ASSERT_EQ(Orvath(kConfigurationRun).exitCode, 0u);
  auto devices = DevicesOf(Read(u"disk_configuration.xml"));
  // Fatal, since the checks below index into both entries.
  ASSERT_EQ(devices.size(), 2u);
  // nvmeInAhci shows up in DeviceMode only: the type string stays HDDNVME.
  EXPECT_EQ(devices[0], (Elements{{"Commodity", "hard_drive"},
                                  {"SerialNumber", "SER-ahci"},
                                  {"DeviceMnemonic", "NVME:0"},
                                  {"DeviceTypeString", "HDDNVME"},
                                  {"DeviceMode", "AHCINVME"},
                                  {"DeviceMnemonic", "NVME:9"}}));
  // With nothing omitted, the elements are Commodity 0, Model 1, SerialNumber 2, PhysicalDrive 3,
  // DeviceMnemonic 4 and DeviceTypeString 5. The padding must survive into the file, and so must
  // the lower-case type string.
  EXPECT_EQ(devices[1][2], (std::pair<std::string, std::string>{"SerialNumber", " padded "}));
  EXPECT_EQ(devices[1][4], (std::pair<std::string, std::string>{"DeviceMnemonic", "SATA1"}));
  EXPECT_EQ(devices[1][5], (std::pair<std::string, std::string>{"DeviceTypeString", "hddnvme"}));
}

TEST_F(OrvathTest, ConfigurationFileModesAndExitCode) {
  sim::Machine m = sim::Machine::Default();
  m.configurationRun.file = sim::ConfigurationRun::File::Missing;
  // The exit code is set apart from the file mode: this run writes nothing and returns 6, the next
  // writes a broken file and returns 0.
  m.configurationRun.exitCode = 6;
  Install(m);
  EXPECT_EQ(Orvath(kConfigurationRun).exitCode, 6u);
  EXPECT_TRUE(Files().empty());

  m.configurationRun.file = sim::ConfigurationRun::File::Malformed;
  // m is reused, so the 6 from above has to be put back.
  m.configurationRun.exitCode = 0;
  Install(m);
  EXPECT_EQ(Orvath(kConfigurationRun).exitCode, 0u);
  pugi::xml_document doc;
  std::string text = Read(u"disk_configuration.xml");
  // Together these two checks ask for a file that has device content and still does not parse, so
  // an empty file would not do.
  EXPECT_NE(text.find("<Device>"), std::string::npos);
  EXPECT_FALSE(doc.load_string(text.c_str()));

  Install(sim::Machine{});
  EXPECT_EQ(Orvath(kConfigurationRun).exitCode, 0u);
  EXPECT_TRUE(DevicesOf(Read(u"disk_configuration.xml")).empty()) << "a machine without devices lists none";
}

TEST_F(OrvathTest, ConfigurationTakesItsDuration) {
  sim::Machine m = sim::Machine::Default();
  m.configurationRun.durationMs = 300;
  Install(m);
  // Started before the engine is launched, so start-up time can only lengthen the measured span
  // and a slow computer cannot fail the lower bound.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Orvath(kConfigurationRun).exitCode, 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

// With a gate the configuration run's one step stands in for its duration:
// the file comes only once the step is released.
TEST_F(OrvathTest, GatedConfigurationWritesItsFileAtItsStep) {
  sim::Machine m = sim::Machine::Default();
  // Ten minutes, far past the one-minute wait below: an engine that slept for its duration instead
  // of following the gate would fail the test.
  m.configurationRun.durationMs = 600000;
  // Declared before the engine, so it is destroyed after it and the gate outlives the engine
  // object.
  sim::EngineGate gate;
  m.engineGate = gate.folder();
  Install(m);
  Engine engine(kConfigurationRun, Engine::Stdout::None);
  // Cannot race with a correct engine: until the release no file may appear, however far the
  // process has come.
  EXPECT_TRUE(Files().empty());
  gate.Release();
  ASSERT_TRUE(engine.WaitFor(60000));  // only a limit for an engine gone wrong
  EXPECT_EQ(engine.ExitCode(), 0u);
  EXPECT_EQ(DevicesOf(Read(u"disk_configuration.xml")).size(), 4u);
}

TEST_F(OrvathTest, ConfigurationWritesTheFileItIsToldWhateverTheOrder) {
  Install(sim::Machine::Default());
  EXPECT_EQ(Orvath(u"-xml -o:inventory.xml -conf").exitCode, 0u);
  EXPECT_EQ(Files(), std::vector<std::string>{"inventory.xml"});
  EXPECT_EQ(DevicesOf(Read(u"inventory.xml")).size(), 4u);
}

}  // namespace
}  // namespace orvath_test
