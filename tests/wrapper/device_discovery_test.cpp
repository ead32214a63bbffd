// Device discovery on configuration documents and disk inventories given in
// code: the device list, the device map, every console line in its order,
// and how often each WMI class is asked for.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/xml.h"
#include "tests/wrapper/wrapper_fixture.h"
#include "wrapper/device_discovery.h"

namespace {

using wrapper_testing::Instance;
using wrapper_testing::Utf8;

// The raw string keeps each backslash as written. Discovery builds the same form by putting the
// PhysicalDrive text behind the prefix \\.\PHYSICALDRIVE, so a document with "1" looks for
// kDrive1. Media carry this text as Tag and drives carry it as DeviceID, and that is how a medium
// found by serial leads to its drive.
const std::u16string kDrive0 = uR"(\\.\PHYSICALDRIVE0)";
// The second disk. Most rows aim at this one, so a lookup that simply took the first instance
// would give Model A and fail.
const std::u16string kDrive1 = uR"(\\.\PHYSICALDRIVE1)";

// The disk inventory of a case, counting the queries of each class.
struct FakeWmi {
  // Answer to Win32_PhysicalMedia. The order matters: a serial lookup goes through the media from
  // the front and writes lines for the ones it passes before its match.
  std::vector<platform::WmiInstance> media;
  // Answer to every other class name, which in these cases means Win32_DiskDrive. Among several
  // complete drives with the same DeviceID the first one wins.
  std::vector<platform::WmiInstance> drives;
  // When set, the media query throws with this text and the media list is never handed out.
  std::optional<std::string> mediaFailure;
  // The same for the drive query. The text reaches the console unchanged for a hard drive, and
  // behind "Exception:: Caught when handling RAID - " for a RAID device.
  std::optional<std::string> drivesFailure;
};

// Two media and two drives, with WMI's padding around the texts.
FakeWmi TwoDisks() {
  // Starts with both failures unset, so both queries succeed unless a caller sets one.
  FakeWmi wmi;
  // The blanks must be gone before anything is compared or printed: the expected console line is
  // "SerialNumberFromWMI =SER-A", and the tag, padded at its end here, is written as
  // \\.\PHYSICALDRIVE0 and still finds its drive.
  wmi.media = {Instance({{"SerialNumber", u"  SER-A  "}, {"Tag", kDrive0 + u" "}}),
               Instance({{"SerialNumber", u"SER-B"}, {"Tag", kDrive1}})};
  // The blank before kDrive1 tests that DeviceID is trimmed before it is compared; without that,
  // no lookup of drive 1 would succeed. "Model A " and " PNP\A" have to come out as "Model A" and
  // "PNP\A", since the PNP id is also the key of the device map.
  wmi.drives = {Instance({{"DeviceID", kDrive0}, {"Model", u"Model A "}, {"PNPDeviceID", u" PNP\\A"}}),
                Instance({{"DeviceID", u" " + kDrive1}, {"Model", u"Model B"}, {"PNPDeviceID", u"PNP\\B"}})};
  // Returned by value, so the functions below can change their copy without touching other rows.
  return wmi;
}

using Children = std::vector<std::pair<std::string, std::string>>;
// Writes the children in the order given; a vector of pairs keeps that order where a map would
// sort it. Nothing is escaped, so a text holding & or < would make the document malformed.
std::string Device(const Children& children) {
  std::string xml = "<Device>";
  // A pair with an empty text still yields an element, as in <SerialNumber></SerialNumber>. That
  // differs from leaving the pair out: an empty serial is used for the search, while a missing one
  // ends the handling of the device with a message.
  for (const auto& [name, text] : children) xml += "<" + name + ">" + text + "</" + name + ">";
  return xml + "</Device>";
}
// Puts the devices under Storage in the order given, which is also the order of the lines in the
// expected device list. With no devices the Storage element is empty, and then neither WMI class
// may be queried.
std::string Configuration(const std::vector<std::string>& devices) {
  std::string xml = "<?xml version=\"1.0\"?><SystemConfiguration generator=\"Orvath\"><Storage>";
  // Each device text is appended as it stands, so it has to be a complete element already, as
  // Device returns it.
  for (const std::string& device : devices) xml += device;
  return xml + "</Storage></SystemConfiguration>";
}

using DiskIds = std::map<std::string, std::pair<std::string, int>>;

// One row of the table: the inputs first, then everything the run must leave behind. The rows use
// designated initializers, which C++ requires to follow the order of declaration, so moving a
// field here means reordering each row. All expected texts are UTF-8 and are converted from the
// UTF-16 results before comparison.
struct DiscoveryCase {
  // Also becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // The whole document text, parsed anew in each test.
  std::string xml;
  // Read only through the query function of the test, which hands out copies of the lists.
  FakeWmi wmi;
  // One line per listed device in the form model-serial,PNP id,kind. The serial is the document's,
  // not WMI's: a search for "ER-B" finds the medium SER-B but lists "Model B-ER-B". When no drive
  // matches the tag, model and PNP id stay empty, as in "-SER-B,,Disk Drive".
  std::string list;
  // The lines in exact order, repeats included. A serial search writes a pair of lines for each
  // medium it compares, so finding the second medium costs four lines before its TagFromWMI line.
  // An element may contain line breaks itself, as the "deviceList = " line of a RAID device does.
  std::vector<std::string> console;
  // PNP id to mnemonic and drive number. A hard drive whose PhysicalDrive is missing or unreadable
  // gets -1, while the RAID rows, which have no such element, get 0. Devices that share a key
  // overwrite each other: in duplicate_pnp_ids both disks are listed, but only "S:2" remains.
  // Drives that were not found share the empty key.
  DiskIds diskIds;
  // Stays 0 when each hard drive names its PhysicalDrive, because the tag is then built from the
  // document and no serial search is needed. Otherwise it is 1, however many devices search.
  int mediaQueries;
  // Is 0 when no device gets as far as a drive lookup. A hard drive with an unknown serial stops
  // before it, but a RAID device with an unknown serial goes on with an empty tag and still causes
  // the query.
  int driveQueries;
};

// GoogleTest finds this overload by argument-dependent lookup. Without it a failing row would be
// printed as a dump of the object's bytes.
void PrintTo(const DiscoveryCase& c, std::ostream* os) { *os << c.name; }

// Holds no state, since each test builds its own inventory, map and console. The rows run as the
// suite Discovery/Discovery, which keeps them apart from the plain Discovery suite of the last
// test.
class Discovery : public ::testing::TestWithParam<DiscoveryCase> {};

// Runs discovery once on the row's document and then compares all its outputs. The checks are
// EXPECT, not ASSERT, so one failing run reports a wrong list, console, map and query count
// together.
TEST_P(Discovery, ListsMapsAndWritesTheConsole) {
  const DiscoveryCase& c = GetParam();
  // Both counters are captured by reference and must outlive the inventory, which calls the
  // function on demand during ReadDeviceList.
  int mediaQueries = 0;
  int driveQueries = 0;
  // Stands in for WMI. The inventory is expected to keep the first answer for each class, and a
  // failure counts as an answer: in disk_drive_query_fails_once_per_call two devices both report
  // "Provider load failure", yet the class is asked for once.
  StorageDiag::DiskInventory inventory([&](std::string_view className) {
    // Any other class name is treated as the drive class, so a query for an unexpected class would
    // raise driveQueries and fail the row.
    const bool media = className == "Win32_PhysicalMedia";
    // Counts before the failure is looked at, so a query that throws is included in the expected
    // numbers.
    ++(media ? mediaQueries : driveQueries);
    const std::optional<std::string>& failure = media ? c.wmi.mediaFailure : c.wmi.drivesFailure;
    // Leaves the query in the middle of discovery. ReadDeviceList has to turn it into a console
    // line and go on with the next device: in physical_media_query_fails the first disk yields
    // only "Access denied", while the second, which needs no media, is listed normally.
    if (failure) throw platform::PlatformError(platform::PlatformError::Kind::Wmi, *failure);
    // Both operands are const lists of the same type, so the row keeps its lists and the inventory
    // receives a copy.
    return media ? c.wmi.media : c.wmi.drives;
  });
  // Declared before the call, because the line sink below appends to it by reference.
  std::vector<std::string> console;
  // Filled by reference during the call. It starts empty, so each entry found afterwards comes
  // from this run.
  StorageDiag::DiskIdMap diskIds;
  // The second argument is a name for messages only; no file is opened. It is the source of
  // "disk_configuration.xml: a Device has no SerialNumber element" in the expected console, so
  // changing it here breaks those rows.
  const platform::XmlDocument document = platform::XmlDocument::Parse(c.xml, "disk_configuration.xml");

  // The sink receives a view, so the line is copied and converted before it is kept. Lines arrive
  // while discovery runs, which puts messages about bad WMI instances between the lines of the
  // device that met them.
  const std::u16string list = StorageDiag::ReadDeviceList(
      document, inventory, diskIds, [&](std::u16string_view line) { console.push_back(Utf8(std::u16string(line))); });

  // An entry can be in the list without being in the map: a device with no DeviceMnemonic is
  // listed first, and only then does the missing element stop it before the map entry is made.
  EXPECT_EQ(Utf8(list), c.list);
  EXPECT_EQ(console, c.console);
  // Copied into a UTF-8 map so that a mismatch prints readable text. Entries are compared by key,
  // so the order in which they were inserted is not checked.
  DiskIds ids;
  for (const auto& [key, value] : diskIds) ids[Utf8(key)] = {Utf8(value.first), value.second};
  EXPECT_EQ(ids, c.diskIds);
  // Checked after the call because the queries are lazy: a document with no devices must leave
  // both counters at 0.
  EXPECT_EQ(mediaQueries, c.mediaQueries);
  EXPECT_EQ(driveQueries, c.driveQueries);
}

// The match on this text is case sensitive, so a Commodity of "Hard_Drive raid" is ignored. It is
// also a containment test that comes after the one for "RAID": "hard_drive RAID" is handled as
// RAID.
const std::string kHard = "hard_drive";

// For the search with an empty serial, which is contained in any text and so accepts the first
// medium that can be read completely. Two unreadable media come first and the drives of TwoDisks
// stay as they are. The expected result is therefore SER-B on drive 1, after one message for each
// medium passed over.
FakeWmi EmptySerialInventory() {
  FakeWmi wmi = TwoDisks();
  // The first medium has no Tag and is dropped before its serial is compared, so no
  // "SerialNumberFromWMI =X" line is expected. The second has a Tag but a null serial, which gives
  // "the value is null" instead of "Not found".
  wmi.media = {Instance({{"SerialNumber", u"X"}}), Instance({{"SerialNumber", nullptr}, {"Tag", kDrive0}}),
               Instance({{"SerialNumber", u"SER-B"}, {"Tag", kDrive1}})};
  return wmi;
}

// Three drives that cannot be used stand before the one that can. A lookup of drive 1 writes a
// message for the missing DeviceID and for the numeric one. The second drive has the right
// DeviceID but a null Model; it is passed over without a line, and the search ends at M3.
FakeWmi DriveInstanceErrors() {
  FakeWmi wmi;
  // The media list stays empty. The row names its PhysicalDrive, so the media class is not asked
  // for.
  wmi.drives = {Instance({{"Model", u"M0"}, {"PNPDeviceID", u"P0"}}),
                Instance({{"DeviceID", kDrive1}, {"Model", nullptr}, {"PNPDeviceID", u"P1"}}),
                Instance({{"DeviceID", std::uint64_t{1}}, {"Model", u"M2"}, {"PNPDeviceID", u"P2"}}),
                Instance({{"DeviceID", kDrive1}, {"Model", u"M3"}, {"PNPDeviceID", u"P3"}})};
  return wmi;
}

// Errors before, among and after the drives of one DeviceID: a lookup
// writes those that a scan in query order meets before its match.
FakeWmi DriveErrorsAroundTheMatch() {
  // Used for three lookups in one document: drive 1, drive 0, drive 1 again. The messages are
  // expected anew on each lookup although the class is queried once, so the errors have to be kept
  // with the instances and not written while the answer is read.
  FakeWmi wmi;
  // A lookup of drive 1 reports the missing DeviceID, the numeric Model and the numeric DeviceID,
  // skips M3 silently for its missing PNPDeviceID, and stops at M4, so neither M5 nor the null
  // DeviceID at the end matters. A lookup of drive 0 finds no match and reaches the end: it
  // reports the three bad DeviceIDs but not the numeric Model, which belongs to a drive with
  // another DeviceID.
  wmi.drives = {Instance({{"Model", u"M0"}, {"PNPDeviceID", u"P0"}}),
                Instance({{"DeviceID", kDrive1}, {"Model", std::uint64_t{5}}, {"PNPDeviceID", u"P1"}}),
                Instance({{"DeviceID", std::int64_t{2}}}),
                Instance({{"DeviceID", u" " + kDrive1}, {"Model", u"M3"}}),
                Instance({{"DeviceID", kDrive1 + u"\t"}, {"Model", u"M4"}, {"PNPDeviceID", u" P4"}}),
                Instance({{"DeviceID", kDrive1}, {"Model", u"M5"}, {"PNPDeviceID", u"P5"}}),
                Instance({{"DeviceID", nullptr}})};
  return wmi;
}

// Each argument makes one class fail; std::nullopt leaves that class working. This separates a
// device that needs the failing class from one that can do without it.
FakeWmi Failing(std::optional<std::string> media, std::optional<std::string> drives) {
  FakeWmi wmi = TwoDisks();
  // The lists of TwoDisks remain in place, but the query function checks the failure first, so
  // they are not returned for the failing class.
  wmi.mediaFailure = std::move(media);
  wmi.drivesFailure = std::move(drives);
  return wmi;
}

// A PhysicalDrive text is used twice, and the two uses can disagree. With " 1 " the tag takes the
// text as it stands, \\.\PHYSICALDRIVE 1 with its blanks, and finds no drive, while the number
// reader skips the blanks and stores 1. With "one" or 4294967297 the number fails as well: the
// device is still listed, a message follows, and the map gets -1. In the last row PNP\A is first
// entered for the hard drive S:0 and then replaced by RAID:0 with 0.
INSTANTIATE_TEST_SUITE_P(
    Discovery, Discovery,
    ::testing::Values(
        DiscoveryCase{.name = "no_devices",
                      .xml = Configuration({}),
                      .wmi = TwoDisks(),
                      .list = "",
                      .console = {},
                      .diskIds = {},
                      .mediaQueries = 0,
                      .driveQueries = 0},
        DiscoveryCase{.name = "hard_drive_by_physical_drive",
                      .xml = Configuration({Device({{"Commodity", kHard},
                                                    {"Model", "ignored"},
                                                    {"SerialNumber", "SER-B"},
                                                    {"PhysicalDrive", "1"},
                                                    {"DeviceMnemonic", "SATA:1"}})}),
                      .wmi = TwoDisks(),
                      .list = "Model B-SER-B,PNP\\B,Disk Drive\n",
                      .console = {"contains hard_drive", R"(TagFromDisk =\\.\PHYSICALDRIVE1)",
                                  "SerialNumberFromDisk = SER-B", R"(model_PNPDeviceID =(Model B, PNP\B))"},
                      .diskIds = {{"PNP\\B", {"SATA:1", 1}}},
                      .mediaQueries = 0,
                      .driveQueries = 1},
        DiscoveryCase{
            .name = "hard_drive_by_serial",
            .xml = Configuration({Device({{"Commodity", kHard}, {"SerialNumber", "ER-B"}, {"DeviceMnemonic", "S:1"}})}),
            .wmi = TwoDisks(),
            .list = "Model B-ER-B,PNP\\B,Disk Drive\n",
            .console = {"contains hard_drive", "TagFromDisk =", "SerialNumberFromWMI =SER-A",
                        "SerialNumberFromDisk =ER-B", "SerialNumberFromWMI =SER-B", "SerialNumberFromDisk =ER-B",
                        R"(TagFromWMI =\\.\PHYSICALDRIVE1)", "SerialNumberFromDisk = ER-B",
                        R"(model_PNPDeviceID =(Model B, PNP\B))"},
            .diskIds = {{"PNP\\B", {"S:1", -1}}},
            .mediaQueries = 1,
            .driveQueries = 1},
        DiscoveryCase{
            .name = "raid_is_tested_before_hard_drive",
            .xml = Configuration(
                {Device({{"Commodity", "hard_drive RAID"}, {"SerialNumber", "SER-A"}, {"DeviceMnemonic", "RAID:0"}})}),
            .wmi = TwoDisks(),
            .list = "Model A-SER-A,PNP\\A,RAID\n",
            .console = {"contains RAID", "SerialNumberFromWMI =SER-A", "SerialNumberFromDisk =SER-A",
                        R"(TagFromWMI =\\.\PHYSICALDRIVE0)", "SerialNumberFromDisk = SER-A",
                        R"(model_PNPDeviceID =(Model A, PNP\A))", "deviceList = Model A-SER-A,PNP\\A,RAID\n",
                        R"(DiskIds key = PNP\A value = RAID:0)"},
            .diskIds = {{"PNP\\A", {"RAID:0", 0}}},
            .mediaQueries = 1,
            .driveQueries = 1},
        DiscoveryCase{.name = "physical_drive_not_a_number",
                      .xml = Configuration({Device({{"Commodity", kHard},
                                                    {"SerialNumber", "SER-B"},
                                                    {"PhysicalDrive", "one"},
                                                    {"DeviceMnemonic", "SATA:1"}})}),
                      .wmi = TwoDisks(),
                      .list = "-SER-B,,Disk Drive\n",
                      .console = {"contains hard_drive", R"(TagFromDisk =\\.\PHYSICALDRIVEone)",
                                  "SerialNumberFromDisk = SER-B", "model_PNPDeviceID =(, )",
                                  "Exception:: PhysicalDrive node not found - \"one\" is not a decimal integer"},
                      .diskIds = {{"", {"SATA:1", -1}}},
                      .mediaQueries = 0,
                      .driveQueries = 1},
        DiscoveryCase{
            .name = "physical_drive_beyond_32_bits",
            .xml = Configuration({Device({{"Commodity", kHard},
                                          {"SerialNumber", "S"},
                                          {"PhysicalDrive", "4294967297"},
                                          {"DeviceMnemonic", "SATA:1"}})}),
            .wmi = TwoDisks(),
            .list = "-S,,Disk Drive\n",
            .console =
                {"contains hard_drive", R"(TagFromDisk =\\.\PHYSICALDRIVE4294967297)", "SerialNumberFromDisk = S",
                 "model_PNPDeviceID =(, )",
                 "Exception:: PhysicalDrive node not found - \"4294967297\" is outside the 32-bit integer range"},
            .diskIds = {{"", {"SATA:1", -1}}},
            .mediaQueries = 0,
            .driveQueries = 1},
        DiscoveryCase{.name = "physical_drive_with_white_space",
                      .xml = Configuration({Device({{"Commodity", kHard},
                                                    {"SerialNumber", "SER-B"},
                                                    {"PhysicalDrive", " 1 "},
                                                    {"DeviceMnemonic", "SATA:1"}})}),
                      .wmi = TwoDisks(),
                      .list = "-SER-B,,Disk Drive\n",
                      .console = {"contains hard_drive", R"(TagFromDisk =\\.\PHYSICALDRIVE 1 )",
                                  "SerialNumberFromDisk = SER-B", "model_PNPDeviceID =(, )"},
                      .diskIds = {{"", {"SATA:1", 1}}},
                      .mediaQueries = 0,
                      .driveQueries = 1},
        DiscoveryCase{
            .name = "hard_drive_serial_unknown",
            .xml = Configuration({Device({{"Commodity", kHard}, {"SerialNumber", "ZZZ"}, {"DeviceMnemonic", "S:9"}})}),
            .wmi = TwoDisks(),
            .list = "",
            .console = {"contains hard_drive", "TagFromDisk =", "SerialNumberFromWMI =SER-A",
                        "SerialNumberFromDisk =ZZZ", "SerialNumberFromWMI =SER-B", "SerialNumberFromDisk =ZZZ"},
            .diskIds = {},
            .mediaQueries = 1,
            .driveQueries = 0},
        DiscoveryCase{
            .name = "raid_serial_unknown",
            .xml =
                Configuration({Device({{"Commodity", "RAID"}, {"SerialNumber", "ZZZ"}, {"DeviceMnemonic", "RAID:0"}})}),
            .wmi = TwoDisks(),
            .list = "-ZZZ,,RAID\n",
            .console = {"contains RAID", "SerialNumberFromWMI =SER-A", "SerialNumberFromDisk =ZZZ",
                        "SerialNumberFromWMI =SER-B", "SerialNumberFromDisk =ZZZ", "SerialNumberFromDisk = ZZZ",
                        "model_PNPDeviceID =(, )", "deviceList = -ZZZ,,RAID\n", "DiskIds key =  value = RAID:0"},
            .diskIds = {{"", {"RAID:0", 0}}},
            .mediaQueries = 1,
            .driveQueries = 1},
        DiscoveryCase{
            .name = "empty_serial_matches_the_first_complete_medium",
            .xml = Configuration({Device({{"Commodity", kHard}, {"SerialNumber", ""}, {"DeviceMnemonic", "S:1"}})}),
            .wmi = EmptySerialInventory(),
            .list = "Model B-,PNP\\B,Disk Drive\n",
            .console = {"contains hard_drive", "TagFromDisk =", "Win32_PhysicalMedia.Tag: Not found",
                        "Win32_PhysicalMedia.SerialNumber: the value is null", "SerialNumberFromWMI =SER-B",
                        "SerialNumberFromDisk =", R"(TagFromWMI =\\.\PHYSICALDRIVE1)",
                        "SerialNumberFromDisk = ", R"(model_PNPDeviceID =(Model B, PNP\B))"},
            .diskIds = {{"PNP\\B", {"S:1", -1}}},
            .mediaQueries = 1,
            .driveQueries = 1},
        DiscoveryCase{.name = "duplicate_pnp_ids",
                      .xml = Configuration({Device({{"Commodity", kHard},
                                                    {"SerialNumber", "A1"},
                                                    {"PhysicalDrive", "1"},
                                                    {"DeviceMnemonic", "S:1"}}),
                                            Device({{"Commodity", kHard},
                                                    {"SerialNumber", "A2"},
                                                    {"PhysicalDrive", "1"},
                                                    {"DeviceMnemonic", "S:2"}})}),
                      .wmi = TwoDisks(),
                      .list = "Model B-A1,PNP\\B,Disk Drive\nModel B-A2,PNP\\B,Disk Drive\n",
                      .console = {"contains hard_drive", R"(TagFromDisk =\\.\PHYSICALDRIVE1)",
                                  "SerialNumberFromDisk = A1", R"(model_PNPDeviceID =(Model B, PNP\B))",
                                  "contains hard_drive", R"(TagFromDisk =\\.\PHYSICALDRIVE1)",
                                  "SerialNumberFromDisk = A2", R"(model_PNPDeviceID =(Model B, PNP\B))"},
                      .diskIds = {{"PNP\\B", {"S:2", 1}}},
                      .mediaQueries = 0,
                      .driveQueries = 1},
        DiscoveryCase{
            .name = "hard_drive_without_mnemonic",
            .xml = Configuration({Device({{"Commodity", kHard}, {"SerialNumber", "B"}, {"PhysicalDrive", "1"}})}),
            .wmi = TwoDisks(),
            .list = "Model B-B,PNP\\B,Disk Drive\n",
            .console = {"contains hard_drive", R"(TagFromDisk =\\.\PHYSICALDRIVE1)", "SerialNumberFromDisk = B",
                        R"(model_PNPDeviceID =(Model B, PNP\B))",
                        "disk_configuration.xml: a Device has no DeviceMnemonic element"},
            .diskIds = {},
            .mediaQueries = 0,
            .driveQueries = 1},
        DiscoveryCase{
            .name = "raid_without_mnemonic",
            .xml = Configuration({Device({{"Commodity", "RAID"}, {"SerialNumber", "SER-A"}})}),
            .wmi = TwoDisks(),
            .list = "Model A-SER-A,PNP\\A,RAID\n",
            .console =
                {"contains RAID", "SerialNumberFromWMI =SER-A", "SerialNumberFromDisk =SER-A",
                 R"(TagFromWMI =\\.\PHYSICALDRIVE0)", "SerialNumberFromDisk = SER-A",
                 R"(model_PNPDeviceID =(Model A, PNP\A))",
                 "Exception:: Caught when handling RAID - disk_configuration.xml: a Device has no DeviceMnemonic "
                 "element"},
            .diskIds = {},
            .mediaQueries = 1,
            .driveQueries = 1},
        DiscoveryCase{
            .name = "hard_drive_without_serial",
            .xml = Configuration({Device({{"Commodity", kHard}, {"PhysicalDrive", "1"}, {"DeviceMnemonic", "S:1"}}),
                                  Device({{"Commodity", "RAID"}, {"DeviceMnemonic", "RAID:0"}})}),
            .wmi = TwoDisks(),
            .list = "",
            .console = {"contains hard_drive", "disk_configuration.xml: a Device has no SerialNumber element",
                        "contains RAID",
                        "Exception:: Caught when handling RAID - disk_configuration.xml: a Device has no SerialNumber "
                        "element"},
            .diskIds = {},
            .mediaQueries = 0,
            .driveQueries = 0},
        DiscoveryCase{.name = "other_kinds_are_ignored",
                      .xml = Configuration({Device({{"SerialNumber", "SER-A"}, {"PhysicalDrive", "0"}}),
                                            Device({{"Commodity", "cd_rom"}, {"SerialNumber", "SER-A"}}),
                                            Device({{"Commodity", "Hard_Drive raid"}, {"SerialNumber", "SER-A"}})}),
                      .wmi = TwoDisks(),
                      .list = "",
                      .console = {},
                      .diskIds = {},
                      .mediaQueries = 0,
                      .driveQueries = 0},
        DiscoveryCase{
            .name = "disk_drive_instance_errors",
            .xml = Configuration({Device(
                {{"Commodity", kHard}, {"SerialNumber", "S"}, {"PhysicalDrive", "1"}, {"DeviceMnemonic", "S:1"}})}),
            .wmi = DriveInstanceErrors(),
            .list = "M3-S,P3,Disk Drive\n",
            .console = {"contains hard_drive", R"(TagFromDisk =\\.\PHYSICALDRIVE1)",
                        "Win32_DiskDrive.DeviceID: Not found", "Win32_DiskDrive.DeviceID: the value is not a string",
                        "SerialNumberFromDisk = S", "model_PNPDeviceID =(M3, P3)"},
            .diskIds = {{"P3", {"S:1", 1}}},
            .mediaQueries = 0,
            .driveQueries = 1},
        DiscoveryCase{
            .name = "disk_drive_errors_in_query_order",
            .xml = Configuration(
                {Device(
                     {{"Commodity", kHard}, {"SerialNumber", "S"}, {"PhysicalDrive", "1"}, {"DeviceMnemonic", "S:1"}}),
                 Device(
                     {{"Commodity", kHard}, {"SerialNumber", "T"}, {"PhysicalDrive", "0"}, {"DeviceMnemonic", "S:0"}}),
                 Device({{"Commodity", kHard},
                         {"SerialNumber", "U"},
                         {"PhysicalDrive", "1"},
                         {"DeviceMnemonic", "S:2"}})}),
            .wmi = DriveErrorsAroundTheMatch(),
            .list = "M4-S,P4,Disk Drive\n-T,,Disk Drive\nM4-U,P4,Disk Drive\n",
            .console = {"contains hard_drive", R"(TagFromDisk =\\.\PHYSICALDRIVE1)",
                        "Win32_DiskDrive.DeviceID: Not found", "Win32_DiskDrive.Model: the value is not a string",
                        "Win32_DiskDrive.DeviceID: the value is not a string", "SerialNumberFromDisk = S",
                        "model_PNPDeviceID =(M4, P4)", "contains hard_drive", R"(TagFromDisk =\\.\PHYSICALDRIVE0)",
                        "Win32_DiskDrive.DeviceID: Not found", "Win32_DiskDrive.DeviceID: the value is not a string",
                        "Win32_DiskDrive.DeviceID: the value is null", "SerialNumberFromDisk = T",
                        "model_PNPDeviceID =(, )", "contains hard_drive", R"(TagFromDisk =\\.\PHYSICALDRIVE1)",
                        "Win32_DiskDrive.DeviceID: Not found", "Win32_DiskDrive.Model: the value is not a string",
                        "Win32_DiskDrive.DeviceID: the value is not a string", "SerialNumberFromDisk = U",
                        "model_PNPDeviceID =(M4, P4)"},
            .diskIds = {{"P4", {"S:2", 1}}, {"", {"S:0", 0}}},
            .mediaQueries = 0,
            .driveQueries = 1},
        DiscoveryCase{
            .name = "disk_drive_query_fails_once_per_call",
            .xml = Configuration(
                {Device(
                     {{"Commodity", kHard}, {"SerialNumber", "S"}, {"PhysicalDrive", "1"}, {"DeviceMnemonic", "S:1"}}),
                 Device({{"Commodity", "RAID"}, {"SerialNumber", "SER-A"}, {"DeviceMnemonic", "RAID:0"}})}),
            .wmi = Failing(std::nullopt, "Provider load failure"),
            .list = "",
            .console = {"contains hard_drive", R"(TagFromDisk =\\.\PHYSICALDRIVE1)", "Provider load failure",
                        "contains RAID", "SerialNumberFromWMI =SER-A", "SerialNumberFromDisk =SER-A",
                        R"(TagFromWMI =\\.\PHYSICALDRIVE0)",
                        "Exception:: Caught when handling RAID - Provider load failure"},
            .diskIds = {},
            .mediaQueries = 1,
            .driveQueries = 1},
        DiscoveryCase{
            .name = "physical_media_query_fails",
            .xml = Configuration({Device({{"Commodity", kHard}, {"SerialNumber", "S"}, {"DeviceMnemonic", "S:1"}}),
                                  Device({{"Commodity", kHard},
                                          {"SerialNumber", "T"},
                                          {"PhysicalDrive", "0"},
                                          {"DeviceMnemonic", "S:0"}})}),
            .wmi = Failing("Access denied", std::nullopt),
            .list = "Model A-T,PNP\\A,Disk Drive\n",
            .console = {"contains hard_drive", "TagFromDisk =", "Access denied", "contains hard_drive",
                        R"(TagFromDisk =\\.\PHYSICALDRIVE0)", "SerialNumberFromDisk = T",
                        R"(model_PNPDeviceID =(Model A, PNP\A))"},
            .diskIds = {{"PNP\\A", {"S:0", 0}}},
            .mediaQueries = 1,
            .driveQueries = 1},
        DiscoveryCase{
            .name = "each_class_asked_once_for_many_devices",
            .xml = Configuration(
                {Device({{"Commodity", kHard}, {"SerialNumber", "SER-A"}, {"DeviceMnemonic", "S:0"}}),
                 Device({{"Commodity", kHard}, {"SerialNumber", "SER-B"}, {"DeviceMnemonic", "S:1"}}),
                 Device({{"Commodity", "RAID"}, {"SerialNumber", "SER-A"}, {"DeviceMnemonic", "RAID:0"}})}),
            .wmi = TwoDisks(),
            .list = "Model A-SER-A,PNP\\A,Disk Drive\nModel B-SER-B,PNP\\B,Disk Drive\nModel A-SER-A,PNP\\A,RAID\n",
            .console = {"contains hard_drive",
                        "TagFromDisk =",
                        "SerialNumberFromWMI =SER-A",
                        "SerialNumberFromDisk =SER-A",
                        R"(TagFromWMI =\\.\PHYSICALDRIVE0)",
                        "SerialNumberFromDisk = SER-A",
                        R"(model_PNPDeviceID =(Model A, PNP\A))",
                        "contains hard_drive",
                        "TagFromDisk =",
                        "SerialNumberFromWMI =SER-A",
                        "SerialNumberFromDisk =SER-B",
                        "SerialNumberFromWMI =SER-B",
                        "SerialNumberFromDisk =SER-B",
                        R"(TagFromWMI =\\.\PHYSICALDRIVE1)",
                        "SerialNumberFromDisk = SER-B",
                        R"(model_PNPDeviceID =(Model B, PNP\B))",
                        "contains RAID",
                        "SerialNumberFromWMI =SER-A",
                        "SerialNumberFromDisk =SER-A",
                        R"(TagFromWMI =\\.\PHYSICALDRIVE0)",
                        "SerialNumberFromDisk = SER-A",
                        R"(model_PNPDeviceID =(Model A, PNP\A))",
                        "deviceList = Model A-SER-A,PNP\\A,Disk Drive\nModel B-SER-B,PNP\\B,Disk Drive\nModel "
                        "A-SER-A,PNP\\A,RAID\n",
                        R"(DiskIds key = PNP\A value = RAID:0)"},
            .diskIds = {{"PNP\\A", {"RAID:0", 0}}, {"PNP\\B", {"S:1", -1}}},
            .mediaQueries = 1,
            .driveQueries = 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Complements the table with markup that the Device helper cannot express clearly: a child element
// inside Commodity and a CDATA section in SerialNumber. "hard_" and "drive" must join to
// "hard_drive", or the device would be ignored and the list would be empty.
TEST(Discovery, TextsAreTakenWhole) {
  // Commodity and SerialNumber are the whole text inside the element, and
  // Device elements count at any depth.
  const std::string xml =
      "<Root><A><Device><Commodity>hard_<b>drive</b></Commodity><SerialNumber><![CDATA[SER]]>-B</SerialNumber>"
      "<PhysicalDrive>1</PhysicalDrive><DeviceMnemonic>S:1</DeviceMnemonic></Device></A></Root>";
  // No counting here. Each query builds a fresh inventory and returns one of its lists.
  StorageDiag::DiskInventory inventory([](std::string_view className) {
    return className == "Win32_DiskDrive" ? TwoDisks().drives : TwoDisks().media;
  });
  // Required as an output argument; this test checks the list only.
  StorageDiag::DiskIdMap diskIds;
  // The parsed document is a temporary that lives until the end of this full expression, so it is
  // valid during the call, and the returned list is a string of its own. The console lines are
  // discarded.
  const std::u16string list = StorageDiag::ReadDeviceList(platform::XmlDocument::Parse(xml, "x"), inventory, diskIds,
                                                          [](std::u16string_view) {});
  // PhysicalDrive 1 selects Model B, and the serial is the joined "SER" and "-B". The serial is
  // not used to search for a medium here, only copied into the line.
  EXPECT_EQ(Utf8(list), "Model B-SER-B,PNP\\B,Disk Drive\n");
}

}  // namespace
