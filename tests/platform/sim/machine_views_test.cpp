// The derived views of the simulated machine: what each device entry yields
// for the configuration file, WMI, the drive, the NVMe library and the
// device node, and how overrides change it.
#include <gtest/gtest.h>

#include <algorithm>
#include <pugixml.hpp>
#include <stdexcept>

#include "platform/sim/machine.h"

namespace {

using sim::Bus;
using sim::Device;
using sim::Machine;
using sim::Role;
using sim::WmiValue;

Device Disk(std::string name, Bus bus, std::string mnemonic, int diskNumber) {
  Device d;
  d.name = std::move(name);
  d.bus = bus;
  d.model = "Model " + d.name;
  d.serial = "SER-" + d.name;
  d.pnpDeviceId = "SCSI\\DISK&VEN_TEST&PROD_" + d.name + "\\4&1&0&000000";
  d.mnemonic = std::move(mnemonic);
  d.diskNumber = diskNumber;
  return d;
}

// Returns the first element of that name. An entry may hold a name twice, so a test that cares
// about repeats has to compare the whole list. The marker keeps a missing element apart from one
// with empty text.
std::string ElementText(const Machine::ConfigurationEntry& entry, std::string_view name) {
  for (const auto& [element, text] : entry.elements)
    if (element == name) return text;
  return "<absent>";
}

// Null means that the instance has no such property, which is different from a property whose
// value is null. The pointer leads into the instance passed in and must not be used after that is
// gone; tests that dereference it directly therefore fail hard when the property is missing.
const WmiValue* Property(const sim::WmiInstance& instance, const std::string& name) {
  auto it = instance.properties.find(name);
  return it == instance.properties.end() ? nullptr : &it->second;
}

// --- the default machine ----------------------------------------------------

TEST(DefaultMachine, HasTheFourKindsOfDevice) {
  Machine m = Machine::Default();
  // The expected devices are looked up by mnemonic, so this table does not fix their order in the
  // machine; the XML test does that for the listed ones.
  struct Want {
    const char* mnemonic;
    Bus bus;
    Role role;
  } wants[] = {{"SATA:0", Bus::Sata, Role::Disk},
               {"NVME:1", Bus::Nvme, Role::Disk},
               {"USB:2", Bus::Usb, Role::Disk},
               {"RAID:0", Bus::Raid, Role::RaidVolume}};
  for (const auto& want : wants) {
    SCOPED_TRACE(want.mnemonic);
    const Device* d = m.FindByMnemonic(want.mnemonic);
    // Asserted because the lines below dereference the pointer.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->bus, want.bus);
    EXPECT_EQ(d->role, want.role);
    EXPECT_FALSE(d->model.empty());
    EXPECT_FALSE(d->serial.empty());
    EXPECT_FALSE(d->pnpDeviceId.empty());
    EXPECT_TRUE(d->diskNumber.has_value());
    // One colon exactly, as in "SATA:0", so the text splits into two parts without doubt.
    EXPECT_EQ(std::count(d->mnemonic.begin(), d->mnemonic.end(), ':'), 1);
  }
  const Device* volume = m.FindByMnemonic("RAID:0");
  ASSERT_NE(volume, nullptr);
  // Members are reached through their volume, and the default volume has two. They stay out of the
  // configuration file, where the volume stands for them.
  auto members = m.MembersOf(*volume);
  ASSERT_EQ(members.size(), 2u);
  for (const Device* member : members) {
    EXPECT_EQ(member->role, Role::RaidMember);
    EXPECT_FALSE(m.ConfigurationOf(*member).has_value()) << "members are not listed";
  }
  // The default machine has to pass the rules that files are held to, since tests start from it
  // and change one thing at a time.
  EXPECT_NO_THROW(m.Validate("default"));
}

// Looks at the default machine through the drive, NVMe, WMI and device node views and expects no
// sign of trouble in them. A default that failed here would make tests that build on it see faults
// they did not set.
TEST(DefaultMachine, IsHealthyInEveryView) {
  Machine m = Machine::Default();
  for (const auto& d : m.devices) {
    SCOPED_TRACE(d.name);
    // Entries without a disk number cannot be asked for by number. In the default machine this
    // must include the RAID members: a member with a number would fail the assertion below,
    // because DriveOf gives nothing for members.
    if (!d.diskNumber) continue;
    auto drive = m.DriveOf(*d.diskNumber);
    ASSERT_TRUE(drive.has_value());
    EXPECT_TRUE(drive->failures.empty());
    // These are the numbers of NVMe and RAID in the Windows list of storage bus types. Drives on
    // those two are not required to have attributes; the others must have at least one.
    if (drive->busType != 17 && drive->busType != 8) {
      EXPECT_FALSE(drive->attributes.empty());
      for (const auto& a : drive->attributes) {
        // The wear rule warns when the raw value is at or below a non-zero threshold.
        if ((a.id == 173 || a.id == 177) && a.threshold && *a.threshold != 0) {
          // For example, a raw value of 5 with a threshold of 10 would warn, and so would 10 with
          // 10, hence strictly greater. An attribute with no threshold, or with zero, is passed
          // over by the condition above. The cast brings both sides to one unsigned type.
          EXPECT_GT(a.raw, static_cast<std::uint64_t>(*a.threshold)) << "attribute " << a.id;
        }
      }
    }
    if (d.bus == Bus::Nvme) {
      // The value has to be held as a signed integer, or std::get throws. Up to 90 counts as
      // healthy here.
      auto wear =
          std::get<std::int64_t>(sim::NvmeValueOf(d, sim::NvmeObject::CustomizedHealthInfo, "WearLevelingCount"));
      EXPECT_LE(wear, 90);
      EXPECT_FALSE(std::get<bool>(sim::NvmeValueOf(d, sim::NvmeObject::CriticalWarning, "ReliabilityDegraded")));
    }
  }
  // An empty list would pass this loop and the next without a single check. The number of
  // instances for each class is fixed separately in WhichDevicesHaveWhichInstances.
  for (const auto& instance : m.WmiInstancesOf("MSStorageDriver_FailurePredictStatus"))
    EXPECT_EQ(*Property(instance, "PredictFailure"), WmiValue(false));
  for (const auto& instance : m.WmiInstancesOf("Win32_DiskDrive"))
    EXPECT_EQ(*Property(instance, "Status"), WmiValue(std::string("OK")));
  for (const auto& node : m.DeviceNodes()) {
    EXPECT_EQ(node.problem, 0u);
    // Only this bit is tested, because the status of a healthy node is not zero: the derived value
    // is 0x0180200A, as DeviceNodeView shows.
    EXPECT_EQ(node.status & 0x40000000u, 0u);
  }
}

// --- disk_configuration.xml -------------------------------------------------

TEST(ConfigurationView, DerivesEachElementFromTheDevice) {
  // One row for each combination to derive from. NVMe appears twice to show that nvmeInAhci
  // changes the mode from NVME to AHCINVME and leaves the type string alone.
  struct Case {
    Role role;
    Bus bus;
    bool nvmeInAhci;
    const char* commodity;
    const char* typeString;
    const char* mode;
  } cases[] = {
      {.role = Role::Disk, .bus = Bus::Sata, .nvmeInAhci = false,
       .commodity = "hard_drive", .typeString = "HDDSATA", .mode = "AHCI"},
      {.role = Role::Disk, .bus = Bus::Nvme, .nvmeInAhci = false,
       .commodity = "hard_drive", .typeString = "HDDNVME", .mode = "NVME"},
      {.role = Role::Disk, .bus = Bus::Nvme, .nvmeInAhci = true,
       .commodity = "hard_drive", .typeString = "HDDNVME", .mode = "AHCINVME"},
      {.role = Role::Disk, .bus = Bus::Usb, .nvmeInAhci = false,
       .commodity = "hard_drive", .typeString = "HDDUSB", .mode = "USB"},
      {.role = Role::Disk, .bus = Bus::Sas, .nvmeInAhci = false,
       .commodity = "hard_drive", .typeString = "HDDSAS", .mode = "SAS"},
      {.role = Role::RaidVolume, .bus = Bus::Raid, .nvmeInAhci = false,
       .commodity = "RAID", .typeString = "RAIDVOLUME", .mode = "RAID"},
  };
  for (const auto& c : cases) {
    // Disk number 4 differs from the device's place in the machine, which is 0, so the number in
    // PhysicalDrive can only come from the disk number.
    Device d = Disk("d", c.bus, "X:1", 4);
    d.role = c.role;
    d.nvmeInAhci = c.nvmeInAhci;
    SCOPED_TRACE(std::string(sim::BusName(c.bus)) + " " + c.mode);
    Machine m;
    m.devices = {d};
    auto entry = m.ConfigurationOf(d);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(ElementText(*entry, "Commodity"), c.commodity);
    EXPECT_EQ(ElementText(*entry, "SerialNumber"), "SER-d");
    EXPECT_EQ(ElementText(*entry, "DeviceMnemonic"), "X:1");
    EXPECT_EQ(ElementText(*entry, "DeviceTypeString"), c.typeString);
    EXPECT_EQ(ElementText(*entry, "DeviceMode"), c.mode);
    // Only disks say which physical drive they are.
    EXPECT_EQ(ElementText(*entry, "PhysicalDrive"), c.role == Role::Disk ? "4" : "<absent>");
  }
}

// Shows the three ways to change an entry: replace the text of a derived element, leave derived
// elements out, and append further ones. It also shows how the listed setting overrides what the
// role decides.
TEST(ConfigurationView, OverridesOmissionsAndExtraElements) {
  Device member = Disk("member", Bus::Sata, "", 5);
  member.role = Role::RaidMember;
  member.raidVolume = "vol";
  Device volume = Disk("vol", Bus::Raid, "RAID:1", 6);
  volume.role = Role::RaidVolume;
  Device disk = Disk("disk", Bus::Nvme, "NVME:0", 0);
  disk.configuration.commodity = "hard_drive RAID";
  disk.configuration.physicalDrive = "two";
  // Omission works by element name and leaves no empty element behind: both names are simply
  // absent from the list expected below.
  disk.configuration.omitElements = {"SerialNumber", "DeviceMode"};
  disk.configuration.extraElements = {{"DeviceMnemonic", "NVME:7"}, {"Vendor", "Kaldra"}};
  Machine m;
  m.devices = {disk, volume, member};

  // Left unset, listed follows the role, so a member is hidden. Setting it to true brings the
  // member in, and setting it to false at the end of the test takes the volume out.
  EXPECT_FALSE(m.ConfigurationOf(m.devices[2]).has_value());
  m.devices[2].configuration.listed = true;
  auto listedMember = m.ConfigurationOf(m.devices[2]);
  ASSERT_TRUE(listedMember.has_value());
  // The member sits on SATA, which alone would give AHCI as in the table above. Its role wins over
  // its bus here.
  EXPECT_EQ(ElementText(*listedMember, "DeviceMode"), "RAID");

  auto entry = m.ConfigurationOf(m.devices[0]);
  ASSERT_TRUE(entry.has_value());
  // Compared as a whole because ElementText would see only the first DeviceMnemonic. Overridden
  // elements keep their derived place, and the extra ones follow at the end in the order given,
  // even when they repeat a derived name.
  std::vector<std::pair<std::string, std::string>> want = {{"Commodity", "hard_drive RAID"},
                                                           {"Model", "Model disk"},
                                                           {"PhysicalDrive", "two"},
                                                           {"DeviceMnemonic", "NVME:0"},
                                                           {"DeviceTypeString", "HDDNVME"},
                                                           {"DeviceMnemonic", "NVME:7"},
                                                           {"Vendor", "Kaldra"}};
  EXPECT_EQ(entry->elements, want);

  m.devices[1].configuration.listed = false;
  EXPECT_FALSE(m.ConfigurationOf(m.devices[1]).has_value());
}

TEST(ConfigurationView, XmlHoldsTheListedDevicesInOrder) {
  Machine m = Machine::Default();
  // Holds characters that XML reserves. Unescaped they would break the document, so the parse
  // below and the comparison at the end check the escaping in both directions.
  m.devices[0].configuration.serialNumber = "A&B <odd>";
  pugi::xml_document doc;
  std::string text = m.ConfigurationXml();
  // The text is added to the message since a parse failure says little without it. Nothing below
  // makes sense on a document that did not load.
  ASSERT_TRUE(doc.load_string(text.c_str())) << text;
  auto devices = doc.select_nodes("//Device");
  std::vector<std::string> mnemonics;
  for (const auto& node : devices) mnemonics.push_back(node.node().child("DeviceMnemonic").text().get());
  // The listed devices keep the order of the machine, and the RAID members do not appear.
  EXPECT_EQ(mnemonics, (std::vector<std::string>{"SATA:0", "NVME:1", "USB:2", "RAID:0"}));
  EXPECT_STREQ(devices[0].node().child("SerialNumber").text().get(), "A&B <odd>");

  // The devices are unchanged, so the setting alone has to make the text unreadable. A fresh
  // document is used so that the first one and its nodes stay as they were.
  m.configurationRun.file = sim::ConfigurationRun::File::Malformed;
  pugi::xml_document broken;
  EXPECT_FALSE(broken.load_string(m.ConfigurationXml().c_str()));
}

// --- WMI --------------------------------------------------------------------

TEST(WmiView, DerivedInstancesOfTheThreeClasses) {
  Machine m;
  m.devices = {Disk("a", Bus::Sata, "SATA:0", 3)};
  auto drives = m.WmiInstancesOf("Win32_DiskDrive");
  ASSERT_EQ(drives.size(), 1u);
  // The path is built from the disk number 3, and with the escapes undone it reads
  // \\.\PHYSICALDRIVE3.
  EXPECT_EQ(*Property(drives[0], "DeviceID"), WmiValue(std::string("\\\\.\\PHYSICALDRIVE3")));
  EXPECT_EQ(*Property(drives[0], "Model"), WmiValue(std::string("Model a")));
  EXPECT_EQ(*Property(drives[0], "PNPDeviceID"), WmiValue(m.devices[0].pnpDeviceId));
  EXPECT_EQ(*Property(drives[0], "Status"), WmiValue(std::string("OK")));
  EXPECT_EQ(*Property(drives[0], "ConfigManagerErrorCode"), WmiValue(std::uint64_t{0}));

  auto media = m.WmiInstancesOf("Win32_PhysicalMedia");
  ASSERT_EQ(media.size(), 1u);
  // The media instance carries no drive number of its own in this test; Tag equals the DeviceID of
  // the disk drive, and that is how the two can be matched.
  EXPECT_EQ(*Property(media[0], "Tag"), *Property(drives[0], "DeviceID"));
  EXPECT_EQ(*Property(media[0], "SerialNumber"), WmiValue(std::string("SER-a")));

  auto predict = m.WmiInstancesOf("MSStorageDriver_FailurePredictStatus");
  ASSERT_EQ(predict.size(), 1u);
  // The instance name is the PnP id with "_0" added, so for this device it ends in 4&1&0&000000_0.
  // Code that matches it to a drive cannot compare the two for equality.
  EXPECT_EQ(*Property(predict[0], "InstanceName"), WmiValue(m.devices[0].pnpDeviceId + "_0"));
  EXPECT_EQ(*Property(predict[0], "PredictFailure"), WmiValue(false));
  EXPECT_EQ(*Property(predict[0], "Active"), WmiValue(true));
  // A class the machine does not model gives an empty list and no error.
  EXPECT_TRUE(m.WmiInstancesOf("Win32_Volume").empty());
}

TEST(WmiView, WhichDevicesHaveWhichInstances) {
  Machine m = Machine::Default();
  // Members hide behind their volume; USB bridges pass no failure prediction on.
  EXPECT_EQ(m.WmiInstancesOf("Win32_DiskDrive").size(), 4u);
  // The four devices with a mnemonic each have a disk drive and a media instance, but only two of
  // them have a failure prediction.
  EXPECT_EQ(m.WmiInstancesOf("Win32_PhysicalMedia").size(), 4u);
  EXPECT_EQ(m.WmiInstancesOf("MSStorageDriver_FailurePredictStatus").size(), 2u);
}

TEST(WmiView, OverridesRemovalsAbsenceAndExtras) {
  Machine m;
  m.devices = {Disk("a", Bus::Sata, "SATA:0", 0), Disk("b", Bus::Nvme, "NVME:1", 1)};
  // Three cases at once: a derived property replaced, even by a value of another type, a derived
  // property kept with the value null, and a name that is not derived, which is added.
  m.devices[0].diskDrive.properties = {{"Model", std::int64_t{-5}}, {"Status", nullptr}, {"Extra", 1.5}};
  m.devices[0].diskDrive.removeProperties = {"PNPDeviceID"};
  m.devices[0].physicalMedia.properties = {{"SerialNumber", std::string("   SER-a  ")}};
  // Takes away only the disk drive instance of the second device. Of the two devices one is then
  // left in the list, and the extra instance below makes it two again.
  m.devices[1].diskDrive.present = false;
  // An extra instance has just the properties given here. Nothing is derived for it, which is why
  // its size is checked to be 1.
  m.extraWmiInstances["Win32_DiskDrive"] = {{{{"DeviceID", std::string("\\\\.\\PHYSICALDRIVE9")}}}};
  // A failing query is recorded beside the instances and does not remove them: WmiInstancesOf
  // still answers for this class further down. Whoever plays the query has to ask WmiQueryFailure
  // as well.
  m.failingWmiQueries["Win32_PhysicalMedia"] = "access denied";

  auto drives = m.WmiInstancesOf("Win32_DiskDrive");
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(*Property(drives[0], "Model"), WmiValue(std::int64_t{-5}));
  EXPECT_EQ(*Property(drives[0], "Status"), WmiValue(nullptr));
  EXPECT_EQ(*Property(drives[0], "Extra"), WmiValue(1.5));
  // Removed means absent, unlike Status above, which is present and null.
  EXPECT_EQ(Property(drives[0], "PNPDeviceID"), nullptr);
  EXPECT_EQ(drives[1].properties.size(), 1u) << "the extra instance comes after the devices'";
  EXPECT_EQ(*Property(m.WmiInstancesOf("Win32_PhysicalMedia")[0], "SerialNumber"), WmiValue(std::string("   SER-a  ")));
  EXPECT_EQ(m.WmiQueryFailure("Win32_PhysicalMedia"), std::optional<std::string>("access denied"));
  EXPECT_EQ(m.WmiQueryFailure("Win32_DiskDrive"), std::nullopt);
}

// --- the drive ----------------------------------------------------------------

TEST(DriveView, BusTypeNumberFollowsTheBus) {
  // The loop casts plain numbers to Bus, so it relies on the enumerators having the values 1 to
  // 19. Each must have a name that leads back to it, and the drive must report the same number. A
  // bus added beyond 19 needs a new upper limit here.
  for (std::uint32_t number = 1; number <= 19; ++number) {
    auto bus = static_cast<Bus>(number);
    SCOPED_TRACE(std::string(sim::BusName(bus)));
    EXPECT_EQ(sim::BusFromName(sim::BusName(bus)), bus);
    Machine m;
    m.devices = {Disk("d", bus, "X:0", 0)};
    ASSERT_TRUE(m.DriveOf(0).has_value());
    EXPECT_EQ(m.DriveOf(0)->busType, number);
  }
  EXPECT_EQ(sim::BusName(Bus::Ieee1394), "1394");
  EXPECT_EQ(sim::BusName(Bus::Nvme), "NVME");
  // Names are matched with their case, so "nvme" is no bus. The JSON reader refuses the same
  // spelling.
  EXPECT_EQ(sim::BusFromName("nvme"), std::nullopt);
}

TEST(DriveView, IdentityThresholdsAndPresence) {
  Machine m;
  Device d = Disk("d", Bus::Sata, "SATA:0", 0);
  d.firmware = "FW9";
  // The fields are id, current, worst, raw and threshold. Attributes 5 and 177 have a threshold
  // and 9 has none, so two entries come from here. The extra one for 200 has no attribute and
  // follows them, which makes the three expected below.
  d.drive.attributes = {{5, 100, 100, 0, 10}, {9, 98, 98, 77, std::nullopt}, {177, 90, 90, 5, 10}};
  d.drive.extraThresholds = {{200, 1}};
  Device hidden = Disk("m", Bus::Sata, "", 1);
  // A member with a disk number of its own, so the empty answer for number 1 further down comes
  // from the role and not from an unknown number.
  hidden.role = Role::RaidMember;
  Device absent = Disk("x", Bus::Usb, "USB:2", 2);
  absent.drive.present = false;
  m.devices = {d, hidden, absent};

  auto drive = m.DriveOf(0);
  ASSERT_TRUE(drive.has_value());
  EXPECT_EQ(drive->identifyModel, "Model d");
  EXPECT_EQ(drive->identifySerial, "SER-d");
  EXPECT_EQ(drive->identifyFirmware, "FW9");
  ASSERT_EQ(drive->thresholds.size(), 3u);
  EXPECT_EQ(drive->thresholds[0], (sim::ThresholdEntry{5, 10}));
  EXPECT_EQ(drive->thresholds[1], (sim::ThresholdEntry{177, 10}));
  EXPECT_EQ(drive->thresholds[2], (sim::ThresholdEntry{200, 1}));
  EXPECT_EQ(drive->attributes.size(), 3u);

  m.devices[0].drive.identifySerial = "    LEADING";
  // Zero is outside the derived numbers 1 to 19. It must count as an override that was set, not as
  // a sign that there is none.
  m.devices[0].drive.busType = 0;
  m.devices[0].drive.failures = {{"identify", 1117}};
  EXPECT_EQ(m.DriveOf(0)->identifySerial, "    LEADING");
  EXPECT_EQ(m.DriveOf(0)->busType, 0u);
  EXPECT_EQ(m.DriveOf(0)->failures.at("identify"), 1117u);

  EXPECT_FALSE(m.DriveOf(1).has_value()) << "a member has no drive of its own";
  EXPECT_FALSE(m.DriveOf(2).has_value());
  EXPECT_FALSE(m.DriveOf(7).has_value());
}

// --- device nodes -------------------------------------------------------------

TEST(DeviceNodeView, PresentNodesInOrderWithExtrasLast) {
  Machine m;
  Device a = Disk("a", Bus::Sata, "SATA:0", 0);
  Device b = Disk("b", Bus::Nvme, "NVME:1", 1);
  b.deviceNode.problem = 22;
  b.deviceNode.instanceId = "OTHER\\ID";
  // Failures are kept by request name with an error number, and the view passes them on unchanged.
  b.deviceNode.failures = {{"statusQuery", 13}};
  Device member = Disk("m", Bus::Sata, "", 2);
  member.role = Role::RaidMember;
  Device gone = Disk("g", Bus::Sata, "SATA:3", 3);
  gone.deviceNode.present = false;
  m.devices = {a, b, member, gone};
  // Repeats the instance id of the first device with one more status bit. The list must keep both,
  // so code that searches by id can meet the same id twice.
  m.extraDeviceNodes = {{a.pnpDeviceId, 0x0180200A | 0x40000000u, 0, {}}};

  auto nodes = m.DeviceNodes();
  // Three nodes are the two ordinary disks and the extra one. The member and the device whose node
  // is not present give none, although both have a PnP id.
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].instanceId, a.pnpDeviceId);
  EXPECT_EQ(nodes[0].status, 0x0180200Au);
  EXPECT_EQ(nodes[1].instanceId, "OTHER\\ID");
  EXPECT_EQ(nodes[1].problem, 22u);
  EXPECT_EQ(nodes[1].failures.at("statusQuery"), 13u);
  EXPECT_EQ(nodes[2].instanceId, a.pnpDeviceId);
  EXPECT_EQ(nodes[2].status & 0x40000000u, 0x40000000u);
}

// --- NVMe ---------------------------------------------------------------------

TEST(NvmeView, DefaultsOverridesAndThrowingOperation) {
  using sim::NvmeObject;
  Device nvme = Disk("n", Bus::Nvme, "NVME:0", 0);
  Device sata = Disk("s", Bus::Sata, "SATA:1", 1);
  for (auto object : {NvmeObject::HealthInfo, NvmeObject::CriticalWarning, NvmeObject::EnduranceSummary,
                      NvmeObject::CustomizedHealthInfo}) {
    EXPECT_TRUE(sim::NvmeObjectPresent(nvme, object));
    EXPECT_FALSE(sim::NvmeObjectPresent(sata, object)) << "only NVMe drives have health information";
  }
  // Every schema value has a default of its kind.
  for (const auto& field : sim::NvmeFields()) {
    // A field is named by its object and operation together, since the same operation name occurs
    // in more than one object.
    auto value = sim::NvmeValueOf(nvme, field.object, field.operation);
    // There is no default label, so a kind added to the schema would pass through unchecked until
    // it gets a case here.
    switch (field.kind) {
      case sim::NvmeField::Kind::Truth: EXPECT_TRUE(std::holds_alternative<bool>(value)); break;
      case sim::NvmeField::Kind::Number: EXPECT_TRUE(std::holds_alternative<std::int64_t>(value)); break;
      case sim::NvmeField::Kind::Counter: EXPECT_TRUE(std::holds_alternative<sim::Counter128>(value)); break;
    }
  }
  EXPECT_EQ(std::get<std::int64_t>(sim::NvmeValueOf(nvme, NvmeObject::HealthInfo, "TemperatureSensor8")), -273);

  // The changes start only after the defaults have been checked, because both halves use the same
  // device.
  nvme.nvme.criticalWarning.present = false;
  nvme.nvme.customizedHealthInfo.values["WearLevelingCount"] = std::int64_t{95};
  nvme.nvme.healthInfo.values["PowerCycles"] = sim::CounterOf(256);
  nvme.nvme.enduranceSummary.values["ReliabilityDegraded"] = true;
  nvme.nvme.throwFrom = "healthInfo.DataUnitsRead";
  EXPECT_FALSE(sim::NvmeObjectPresent(nvme, NvmeObject::CriticalWarning));
  EXPECT_EQ(std::get<std::int64_t>(sim::NvmeValueOf(nvme, NvmeObject::CustomizedHealthInfo, "WearLevelingCount")), 95);
  auto cycles = std::get<sim::Counter128>(sim::NvmeValueOf(nvme, NvmeObject::HealthInfo, "PowerCycles"));
  // Counters store the lowest byte first: 256 is 1 * 256 + 0, so byte 0 is 0 and byte 1 is 1.
  EXPECT_EQ(cycles[0], 0);
  EXPECT_EQ(cycles[1], 1);
  // The two ReliabilityDegraded bits are apart.
  EXPECT_TRUE(std::get<bool>(sim::NvmeValueOf(nvme, NvmeObject::EnduranceSummary, "ReliabilityDegraded")));
  // The critical warning object was marked as not present above, and its value can still be read.
  // Presence is a separate question that the caller asks with NvmeObjectPresent.
  EXPECT_FALSE(std::get<bool>(sim::NvmeValueOf(nvme, NvmeObject::CriticalWarning, "ReliabilityDegraded")));
  // throwFrom names a single operation, so its neighbour in the same object still works.
  EXPECT_TRUE(sim::NvmeOperationThrows(nvme, NvmeObject::HealthInfo, "DataUnitsRead"));
  EXPECT_FALSE(sim::NvmeOperationThrows(nvme, NvmeObject::HealthInfo, "DataUnitsWritten"));
  // The operation exists, but in the customized health information. Asking the wrong object throws
  // and does not fall back to a default.
  EXPECT_THROW(sim::NvmeValueOf(nvme, NvmeObject::CriticalWarning, "WearLevelingCount"), std::out_of_range);
}

TEST(DeviceLookup, ByNameMnemonicDiskNumberAndTestKind) {
  Machine m;
  m.devices = {Disk("a", Bus::Sata, "SATA:0", 0), Disk("b", Bus::Nvme, "NVME:1", 1)};
  // The long test starts as a copy of the short one and then gets a different exit code, so the
  // code alone tells which of the two was chosen.
  m.devices[1].longSelfTest = m.devices[1].selfTest;
  m.devices[1].longSelfTest->exitCode = 9;
  // Lookups return pointers to the entries themselves, not to copies. They stop being valid when
  // the device vector grows or is replaced.
  EXPECT_EQ(m.FindByName("b"), &m.devices[1]);
  EXPECT_EQ(m.FindByMnemonic("NVME:1"), &m.devices[1]);
  // The whole mnemonic has to match; the part before the colon is not enough.
  EXPECT_EQ(m.FindByMnemonic("NVME"), nullptr);
  EXPECT_EQ(m.FindByMnemonic(""), nullptr);
  EXPECT_EQ(m.FindByDiskNumber(0), &m.devices[0]);
  EXPECT_EQ(m.FindByDiskNumber(5), nullptr);
  EXPECT_EQ(m.devices[0].SelfTestOf(2).exitCode, 0) << "without a long test of its own, -f:2 runs the short one";
  // Kind 1 must still give the short test on a device that also has a long one.
  EXPECT_EQ(m.devices[1].SelfTestOf(1).exitCode, 0);
  EXPECT_EQ(m.devices[1].SelfTestOf(2).exitCode, 9);
}

}  // namespace
