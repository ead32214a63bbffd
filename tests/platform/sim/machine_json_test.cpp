// The machine's JSON form: reading, writing back, and the refusal of bad
// files with the file and the place named.
#include <gtest/gtest.h>

#include "platform/drive_failure.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/sim/machine.h"
#include "tests/support/test_support.h"

namespace {

using platform::PlatformError;
using sim::Machine;

// Every key the format knows, set away from its default.
constexpr char kFullExample[] = R"({
  "name": "lab bench",
  "devices": [
    {
      "name": "nvme",
      "role": "Disk",
      "bus": "NVME",
      "model": "Kaldra KN980",
      "serial": "KN98",
      "firmware": "2C11",
      "pnpDeviceId": "SCSI\\DISK&VEN_NVME&PROD_KALDRA\\5&1&0&000000",
      "mnemonic": "NVME:1",
      "diskNumber": 1,
      "nvmeInAhci": true,
      "configuration": {
        "listed": true, "commodity": "hard_drive", "model": "M", "serialNumber": " KN98 ",
        "physicalDrive": "x", "deviceMnemonic": "NVME1", "deviceTypeString": "HDDNVME",
        "deviceMode": "AHCINVME", "omitElements": ["Model"],
        "extraElements": [{"name": "DeviceMnemonic", "text": "NVME:1"}]
      },
      "selfTest": {
        "progress": [5, 3, " 42%", 100], "paceMs": 1, "output": "SplitTag", "floodBytes": 100,
        "outcome": "Fail", "errorCode": 32, "deviceStatus": "Failed",
        "extraPackets": [{"deviceStatus": "Fail", "errorCode": 310}],
        "resultFile": "Stale", "exitCode": 7, "hang": true, "driveResult": 7, "stopsAt": 60
      },
      "longSelfTest": {"outcome": "Pass", "hang": false, "stopsAt": null},
      "wmi": {
        "Win32_DiskDrive": {"properties": {"Model": 5, "Status": null, "Size": -1, "Ratio": 0.5},
                            "removeProperties": ["PNPDeviceID"]},
        "Win32_PhysicalMedia": {"present": false},
        "MSStorageDriver_FailurePredictStatus": {"properties": {"PredictFailure": true}}
      },
      "drive": {
        "present": true, "busType": 99, "identifyModel": "IM", "identifySerial": "  IS",
        "identifyFirmware": "IF",
        "attributes": [{"id": 177, "current": 90, "worst": 80, "raw": 281474976710655, "threshold": 10},
                       {"id": 9}],
        "extraThresholds": [{"id": 200, "threshold": 1}],
        "failures": {"smartReadThresholds": 31, "nvmeAbortSelfTest": 5},
        "failureDetails": {"smartReadThresholds": {"senseKey": 3, "asc": 17, "ataStatus": 81, "ataError": 64},
                           "nvmeAbortSelfTest": {"nvmeStatusType": 2, "nvmeStatusCode": 129}},
        "selfTestSupported": false, "smartEnabled": false, "selfTestRunning": true
      },
      "nvme": {
        "healthInfo": {"values": {"CompositeTemperature": -273, "PowerCycles": "0x0100",
                                  "DataUnitsRead": 18446744073709551615}},
        "criticalWarning": {"present": false},
        "enduranceSummary": {"values": {"ReliabilityDegraded": true}},
        "customizedHealthInfo": {"values": {"WearLevelingCount": 95, "ReservedBlockCount": 4294967295,
                                            "TotalDataWrittenByController": "0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"}},
        "throwFrom": "healthInfo.NewCriticalWarning"
      },
      "deviceNode": {"present": true, "instanceId": "X\\Y", "status": 1073741824, "problem": 22,
                     "failures": {"propertyRead": 13}}
    },
    {"name": "vol", "role": "RaidVolume", "bus": "RAID", "mnemonic": "RAID:0", "diskNumber": 2},
    {"name": "m0", "role": "RaidMember", "raidVolume": "vol"}
  ],
  "configurationRun": {"exitCode": 4, "file": "Malformed", "durationMs": 250},
  "wmi": {
    "extraInstances": {"Win32_DiskDrive": [{"DeviceID": "\\\\.\\PHYSICALDRIVE7", "PNPDeviceID": "P"}]},
    "failingQueries": {"MSStorageDriver_FailurePredictStatus": "Not supported"}
  },
  "extraDeviceNodes": [{"instanceId": "X\\Y", "problem": 10}],
  "deviceNodeListError": 5,
  "engineGate": "/tmp/gate"
})";

// Reads the full example once and checks the parsed fields. The values differ from the defaults,
// so a key that is read but not stored shows up as a mismatch.
TEST(MachineJson, ReadsEveryKey) {
  Machine m = Machine::FromJson(kFullExample, "full.json");
  EXPECT_EQ(m.name, "lab bench");
  // An ASSERT, because the lines below index into the list and must not run on a shorter one.
  ASSERT_EQ(m.devices.size(), 3u);
  const sim::Device& d = m.devices[0];
  EXPECT_EQ(d.bus, sim::Bus::Nvme);
  // The example is a raw string, so its doubled backslashes are JSON escapes; here they are C++
  // escapes. Both stand for a single backslash.
  EXPECT_EQ(d.pnpDeviceId, "SCSI\\DISK&VEN_NVME&PROD_KALDRA\\5&1&0&000000");
  EXPECT_EQ(d.diskNumber, 1);
  EXPECT_TRUE(d.nvmeInAhci);
  // The blanks around the serial number are part of the value and must not be trimmed.
  EXPECT_EQ(d.configuration.serialNumber, " KN98 ");
  EXPECT_EQ(d.configuration.omitElements, std::vector<std::string>{"Model"});
  // Progress is kept as text whichever way the file gives it: the number 5 becomes "5", and the
  // string " 42%" keeps its leading blank.
  EXPECT_EQ(d.selfTest.progress, (std::vector<std::string>{"5", "3", " 42%", "100"}));
  EXPECT_EQ(d.selfTest.output, sim::SelfTest::Output::SplitTag);
  EXPECT_EQ(d.selfTest.extraPackets, (std::vector<sim::ResultPacket>{{"Fail", 310}}));
  EXPECT_EQ(d.selfTest.resultFile, sim::SelfTest::ResultFile::Stale);
  // Guards the dereferences below, which are undefined on an empty optional.
  ASSERT_TRUE(d.longSelfTest.has_value());
  // The long test is the short one with what the file changes.
  EXPECT_EQ(d.longSelfTest->outcome, sim::SelfTest::Outcome::Pass);
  EXPECT_FALSE(d.longSelfTest->hang);
  // The long test's object in the example does not mention an exit code; the 7 comes from the
  // short test. The same holds for the progress list and the drive result checked below.
  EXPECT_EQ(d.longSelfTest->exitCode, 7);
  EXPECT_EQ(d.longSelfTest->progress, d.selfTest.progress);
  EXPECT_EQ(d.selfTest.driveResult, 7);
  EXPECT_EQ(d.selfTest.stopsAt, 60);
  EXPECT_EQ(d.longSelfTest->driveResult, 7);
  EXPECT_EQ(d.longSelfTest->stopsAt, std::nullopt) << "null undoes the short test's point";
  EXPECT_FALSE(d.drive.selfTestSupported);
  EXPECT_FALSE(d.drive.smartEnabled);
  EXPECT_TRUE(d.drive.selfTestRunning);
  EXPECT_EQ(d.drive.failures.at("nvmeAbortSelfTest"), 5u);
  // The file gives the codes in decimal and the text shows them in hexadecimal: 17 is 11h, 81 is
  // 51h and 64 is 40h. The example names no ASCQ, which reads as 00h.
  EXPECT_EQ(platform::DriveFailureText(d.drive.failureDetails.at("smartReadThresholds")),
            "sense key 3h (MEDIUM ERROR), ASC/ASCQ 11h/00h (unrecovered read error); ATA status 51h, error 40h (UNC)");
  // 129 in the file is 81h in the text.
  EXPECT_EQ(platform::DriveFailureText(d.drive.failureDetails.at("nvmeAbortSelfTest")),
            "NVMe status type 2h, code 81h (Unrecovered Read Error)");
  // The type counts as well as the value: 5 is expected as an unsigned integer, -1 as a signed
  // one, 0.5 as a double, and null as a value of its own rather than a missing property.
  EXPECT_EQ(d.diskDrive.properties.at("Model"), sim::WmiValue(std::uint64_t{5}));
  EXPECT_EQ(d.diskDrive.properties.at("Size"), sim::WmiValue(std::int64_t{-1}));
  EXPECT_EQ(d.diskDrive.properties.at("Status"), sim::WmiValue(nullptr));
  EXPECT_EQ(d.diskDrive.properties.at("Ratio"), sim::WmiValue(0.5));
  EXPECT_EQ(d.physicalMedia.present, false);
  // 2^48 - 1 is 281474976710655, the largest raw value the format takes; the table of refusals
  // below holds the next number up.
  EXPECT_EQ(d.drive.attributes[0].raw, (std::uint64_t{1} << 48) - 1);
  // Attribute 9 is given by its id alone. A threshold that was left out stays empty, which is not
  // the same as a threshold of 0.
  EXPECT_EQ(d.drive.attributes[1].threshold, std::nullopt);
  EXPECT_EQ(d.drive.failures.at("smartReadThresholds"), 31u);
  // A counter may be written as a hexadecimal string, leading zeros included: "0x0100" is 256.
  // std::get throws if the value was stored as another type, which fails the test too.
  auto counter = std::get<sim::Counter128>(d.nvme.healthInfo.values.at("PowerCycles"));
  EXPECT_EQ(counter, sim::CounterOf(256));
  auto big = std::get<sim::Counter128>(d.nvme.customizedHealthInfo.values.at("TotalDataWrittenByController"));
  // The 32 digits F of the example fill all 16 bytes of the counter, which no JSON integer of 64
  // bits could do.
  for (auto byte : big) EXPECT_EQ(byte, 0xFF);
  // 18446744073709551615 is the largest unsigned 64-bit number; it must arrive exactly, not
  // rounded through a double.
  EXPECT_EQ(std::get<sim::Counter128>(d.nvme.healthInfo.values.at("DataUnitsRead")), sim::CounterOf(~std::uint64_t{0}));
  EXPECT_EQ(d.nvme.throwFrom, "healthInfo.NewCriticalWarning");
  EXPECT_EQ(d.deviceNode.problem, 22u);
  // A member refers to its volume by device name, here the second device of the example.
  EXPECT_EQ(m.devices[2].raidVolume, "vol");
  EXPECT_EQ(m.configurationRun.file, sim::ConfigurationRun::File::Malformed);
  EXPECT_EQ(m.extraWmiInstances.at("Win32_DiskDrive").size(), 1u);
  EXPECT_EQ(m.failingWmiQueries.at("MSStorageDriver_FailurePredictStatus"), "Not supported");
  EXPECT_EQ(m.extraDeviceNodes[0].problem, 10u);
  EXPECT_EQ(m.deviceNodeListError, 5u);
  EXPECT_EQ(m.engineGate, "/tmp/gate");
}

// No key is required at the top level. Comparing with a default-built Machine also ties the
// reader's defaults to those of the type: if one of them changes alone, this fails.
TEST(MachineJson, EmptyObjectIsAnEmptyMachine) {
  Machine m = Machine::FromJson("{}", "empty.json");
  EXPECT_TRUE(m.devices.empty());
  EXPECT_EQ(m, Machine{});
}

// Sends two machines through text and back: the full example, and one built in code with values
// that are easily spoilt on the way.
TEST(MachineJson, WritesWhatItReadsBackEqual) {
  Machine full = Machine::FromJson(kFullExample, "full.json");
  Machine built = Machine::Default();
  built.devices[0].nvme.throwFrom = "customizedHealthInfo.WearLevelingCount";
  // Copied before the short test's device status is changed below; the other way round both tests
  // would have the same status and the difference between them would go untested.
  built.devices[1].longSelfTest = built.devices[1].selfTest;
  // Progress texts that look like numbers but must come back letter for letter: "007" would lose
  // its zeros as a number, and the last one is beyond 64 bits.
  built.devices[1].longSelfTest->progress = {"abc", "-5", "007", "99999999999999999999"};
  built.devices[1].selfTest.deviceStatus = "Passed";  // the long test keeps the derived text
  // A negative integer has to stay signed, and the text holds a letter outside ASCII and a control
  // character that JSON allows only in escaped form.
  built.devices[2].diskDrive.properties = {{"Index", std::int64_t{-3}}, {"Model", std::string("é \x01")}};
  // Two instances: one without any property, and one whose Tag is present but null. Neither may be
  // dropped or turned into the other.
  built.extraWmiInstances["Win32_PhysicalMedia"] = {{}, {{{"Tag", nullptr}}}};

  for (const Machine* m : {&full, &built}) {
    SCOPED_TRACE(m->name);
    std::string text = m->ToJson();
    Machine back = Machine::FromJson(text, "back.json");
    // Equal machines show that nothing was lost; equal text, checked next, shows that writing is
    // stable, so a file that is read and saved again does not change.
    EXPECT_EQ(back, *m) << text;
    EXPECT_EQ(back.ToJson(), text);
  }
}

// --- refusals -----------------------------------------------------------------

struct BadFile {
  // The struct only points at its texts and owns none of them, so they must outlive the test run.
  // String literals do; a text built at run time needs a lasting owner, as kThirtyOne is.
  const char* json;
  // The expected place as a JSON Pointer, with array elements counted from 0, or "(root)" for the
  // document itself.
  const char* pointer;
  // A piece of the message that may stand anywhere after the place, so a row can give just the
  // start of a long reason.
  const char* reason;
};

// GoogleTest finds this by argument-dependent lookup and names a failing row by its JSON; without
// it the struct would be printed as raw bytes.
void PrintTo(const BadFile& bad, std::ostream* out) { *out << bad.json; }

// Wraps the JSON of one device in a whole machine, so the places inside it start with /devices/0.
std::string Devices(const std::string& oneDevice) { return R"({"devices": [)" + oneDevice + "]}"; }

// Builds a device with one attribute more than the 30 allowed. The ids run from 1 to 31, all
// different and in range, so the number of attributes is the only thing to refuse.
std::string ThirtyOneAttributes() {
  std::string list;
  // The comma goes before each element but the first, as JSON allows none at the end: {"id":
  // 1},{"id": 2} and so on.
  for (int i = 1; i <= 31; ++i) list += (i > 1 ? "," : "") + std::string(R"({"id": )") + std::to_string(i) + "}";
  return Devices(R"({"name": "a", "drive": {"attributes": [)" + list + "]}}");
}

class MachineJsonRefusal : public ::testing::TestWithParam<BadFile> {};

// Runs once for each row of the table below. The message must have the form "file: place: reason",
// with the first two parts matched exactly and the reason by a piece of it.
TEST_P(MachineJsonRefusal, NamesTheFileAndThePlace) {
  const BadFile& bad = GetParam();
  try {
    Machine::FromJson(bad.json, "bad.json");
    // Reached only when the reader took the file. FAIL records the failure and returns, so the
    // handler below is not involved; an exception of another type would fail the test as well.
    FAIL() << "accepted: " << bad.json;
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.kind(), PlatformError::Kind::Machine);
    // The closing colon and blank matter: without them a message about /devices/0/name would also
    // pass for a row that expects /devices/0.
    std::string head = std::string("bad.json: ") + bad.pointer + ": ";
    // substr takes what there is when the message is shorter than the head, so a short message
    // gives a plain mismatch and no exception.
    EXPECT_EQ(e.message().substr(0, head.size()), head) << e.message();
    EXPECT_NE(e.message().find(bad.reason), std::string::npos) << e.message();
  }
}

// Keeps the generated text alive for the table, which stores only its c_str() pointer; the pointer
// of a temporary string would dangle by the time the tests run.
const std::string kThirtyOne = ThirtyOneAttributes();

// Limits are tried one step outside, such as 256 for 0 to 255 or 41 characters for 40. A clash
// between two devices is reported at the later one, with the earlier one named in the reason. In a
// place, "/" within a key is written ~1 and "~" is written ~0, so the key a/b~ becomes a~1b~0. In
// the last row the number that overflows is reported although the element before it lacks its
// instanceId: such numbers are refused ahead of missing keys.
INSTANTIATE_TEST_SUITE_P(
    Table, MachineJsonRefusal,
    ::testing::Values(
        BadFile{"[]", "(root)", "expected an object, found an array"},
        BadFile{R"({"devcies": []})", "/devcies", "unknown key"},
        BadFile{R"({"name": "a", "name": "b"})", "/name", "duplicate key"},
        BadFile{R"({"devices": [{"name": "a"}, {"name": "b", "bus": "SATA", "bus": "USB"}]})", "/devices/1/bus",
                "duplicate key"},
        BadFile{R"({"wmi": {"a/b~": 1}})", "/wmi/a~1b~0", "unknown key"},
        BadFile{R"({"devices": {}})", "/devices", "expected an array, found an object"},
        BadFile{R"({"devices": [5]})", "/devices/0", "expected an object, found an integer"},
        BadFile{R"({"devices": [{}]})", "/devices/0", "missing key \"name\""},
        BadFile{R"({"devices": [{"name": ""}]})", "/devices/0/name", "empty device name"},
        BadFile{R"({"devices": [{"name": "a"}, {"name": "a"}]})", "/devices/1/name", "duplicate device name \"a\""},
        BadFile{R"({"devices": [{"name": "a", "colour": "red"}]})", "/devices/0/colour", "unknown key"},
        BadFile{R"({"devices": [{"name": "a", "bus": 17}]})", "/devices/0/bus", "expected a string, found an integer"},
        BadFile{R"({"devices": [{"name": "a", "bus": "nvme"}]})", "/devices/0/bus", "unknown bus \"nvme\""},
        BadFile{R"({"devices": [{"name": "a", "role": "Volume"}]})", "/devices/0/role",
                "unknown value \"Volume\" (one of Disk, RaidVolume, RaidMember)"},
        BadFile{R"({"devices": [{"name": "a", "diskNumber": -1}]})", "/devices/0/diskNumber",
                "out of range (0 to 255)"},
        BadFile{R"({"devices": [{"name": "a", "diskNumber": 256}]})", "/devices/0/diskNumber",
                "out of range (0 to 255)"},
        BadFile{R"({"devices": [{"name": "a", "diskNumber": 1.0}]})", "/devices/0/diskNumber",
                "expected an integer, found a fractional number"},
        BadFile{R"({"devices": [{"name": "a", "diskNumber": 0}, {"name": "b", "diskNumber": 0}]})",
                "/devices/1/diskNumber", "disk number 0 is also that of \"a\""},
        BadFile{R"({"devices": [{"name": "a", "mnemonic": "S:0"}, {"name": "b", "mnemonic": "S:0"}]})",
                "/devices/1/mnemonic", "mnemonic \"S:0\" is also that of \"a\""},
        BadFile{R"({"devices": [{"name": "m", "role": "RaidMember"}]})", "/devices/0/raidVolume",
                "a RaidMember must name its volume"},
        BadFile{R"({"devices": [{"name": "d"}, {"name": "m", "role": "RaidMember", "raidVolume": "d"}]})",
                "/devices/1/raidVolume", "no RaidVolume named \"d\""},
        BadFile{R"({"devices": [{"name": "d", "raidVolume": "v"}]})", "/devices/0/raidVolume",
                "only a RaidMember names a volume"},
        BadFile{R"({"devices": [{"name": "d", "nvmeInAhci": true}]})", "/devices/0/nvmeInAhci", "only an NVME device"},
        BadFile{R"({"devices": [{"name": "a", "selfTest": {"paceMs": -1}}]})", "/devices/0/selfTest/paceMs",
                "out of range (0 to 60000)"},
        BadFile{R"({"devices": [{"name": "a", "selfTest": {"stopsAt": 101}}]})", "/devices/0/selfTest/stopsAt",
                "out of range (0 to 100)"},
        BadFile{R"({"devices": [{"name": "a", "selfTest": {"driveResult": 16}}]})", "/devices/0/selfTest/driveResult",
                "out of range (0 to 15)"},
        BadFile{R"({"devices": [{"name": "a", "selfTest": {"output": "Loud"}}]})", "/devices/0/selfTest/output",
                "unknown value \"Loud\""},
        BadFile{R"({"devices": [{"name": "a", "selfTest": {"progress": [1, true]}}]})",
                "/devices/0/selfTest/progress/1", "expected an integer or a string, found a truth value"},
        BadFile{R"({"devices": [{"name": "a", "selfTest": {"errorCode": 4294967296}}]})",
                "/devices/0/selfTest/errorCode", "out of range (0 to 4294967295)"},
        BadFile{R"({"devices": [{"name": "a", "selfTest": {"exitCode": 256}}]})", "/devices/0/selfTest/exitCode",
                "out of range (0 to 255)"},
        BadFile{R"({"devices": [{"name": "a", "selfTest": {"extraPackets": [{"status": "Fail"}]}}]})",
                "/devices/0/selfTest/extraPackets/0/status", "unknown key"},
        BadFile{R"({"devices": [{"name": "a", "longSelfTest": {"pace": 1}}]})", "/devices/0/longSelfTest/pace",
                "unknown key"},
        BadFile{R"({"devices": [{"name": "a", "drive": {"attributes": [{"id": 256}]}}]})",
                "/devices/0/drive/attributes/0/id", "out of range (0 to 255)"},
        BadFile{R"({"devices": [{"name": "a", "drive": {"attributes": [{"id": 1, "raw": 281474976710656}]}}]})",
                "/devices/0/drive/attributes/0/raw", "out of range (0 to 281474976710655)"},
        BadFile{R"({"devices": [{"name": "a", "drive": {"attributes": [{"raw": 1}]}}]})",
                "/devices/0/drive/attributes/0", "missing key \"id\""},
        BadFile{kThirtyOne.c_str(), "/devices/0/drive/attributes", "more than 30 attributes"},
        BadFile{R"({"devices": [{"name": "a", "drive": {"failures": {"read": 5}}}]})", "/devices/0/drive/failures/read",
                "unknown request (one of open, busQueryHeader"},
        BadFile{R"({"devices": [{"name": "a", "drive": {"failureDetails": {"read": {"senseKey": 3}}}}]})",
                "/devices/0/drive/failureDetails/read", "unknown request"},
        BadFile{R"({"devices": [{"name": "a", "drive": {"failureDetails": {"identify": {"senseKey": 16}}}}]})",
                "/devices/0/drive/failureDetails/identify/senseKey", "out of range (0 to 15)"},
        BadFile{R"({"devices": [{"name": "a", "drive": {"failureDetails": {"identify": {"sense": 3}}}}]})",
                "/devices/0/drive/failureDetails/identify/sense", "unknown key"},
        BadFile{
            R"({"devices": [{"name": "a", "drive": {"identifyModel": "12345678901234567890123456789012345678901"}}]})",
            "/devices/0/drive/identifyModel", "longer than 40 characters"},
        BadFile{R"({"devices": [{"name": "a", "nvme": {"healthInfo": {"values": {"Wear": 1}}}}]})",
                "/devices/0/nvme/healthInfo/values/Wear", "unknown value of healthInfo"},
        BadFile{R"({"devices": [{"name": "a", "nvme": {"criticalWarning": {"values": {"MediaReadOnly": 1}}}}]})",
                "/devices/0/nvme/criticalWarning/values/MediaReadOnly", "expected true or false, found an integer"},
        BadFile{
            R"({"devices": [{"name": "a", "nvme": {"customizedHealthInfo": {"values": {"WearLevelingCount": 256}}}}]})",
            "/devices/0/nvme/customizedHealthInfo/values/WearLevelingCount", "out of range (0 to 255)"},
        BadFile{R"({"devices": [{"name": "a", "nvme": {"healthInfo": {"values": {"PowerCycles": "0xZZ"}}}}]})",
                "/devices/0/nvme/healthInfo/values/PowerCycles", "expected \"0x\" and 1 to 32 hexadecimal digits"},
        BadFile{R"({"devices": [{"name": "a", "nvme": {"healthInfo": {"values": {"PowerCycles": -1}}}}]})",
                "/devices/0/nvme/healthInfo/values/PowerCycles", "expected a counter"},
        BadFile{R"({"devices": [{"name": "a", "nvme": {"throwFrom": "PowerCycles"}}]})", "/devices/0/nvme/throwFrom",
                "expected \"<object>.<operation>\""},
        BadFile{R"({"devices": [{"name": "a", "wmi": {"Win32_Volume": {}}}]})", "/devices/0/wmi/Win32_Volume",
                "unknown key"},
        BadFile{R"({"devices": [{"name": "a", "wmi": {"Win32_DiskDrive": {"properties": {"Model": {"a": 1}}}}}]})",
                "/devices/0/wmi/Win32_DiskDrive/properties/Model",
                "expected a string, number, true, false or null, found an object"},
        BadFile{
            R"({"devices": [{"name": "a", "wmi": {"Win32_DiskDrive": {"properties": {"Model": "x"}, "removeProperties": ["Model"]}}}]})",
            "/devices/0/wmi/Win32_DiskDrive/removeProperties/0", "\"Model\" is also set in properties"},
        BadFile{R"({"devices": [{"name": "a", "configuration": {"omitElements": ["Vendor"]}}]})",
                "/devices/0/configuration/omitElements/0", "not a derived element"},
        BadFile{R"({"devices": [{"name": "a", "configuration": {"extraElements": [{"name": "1bad"}]}}]})",
                "/devices/0/configuration/extraElements/0/name", "not an XML element name"},
        BadFile{R"({"devices": [{"name": "a", "deviceNode": {"failures": {"open": 1}}}]})",
                "/devices/0/deviceNode/failures/open", "unknown request"},
        BadFile{R"({"wmi": {"extraInstances": {"Win32_DiskDrive": {}}}})", "/wmi/extraInstances/Win32_DiskDrive",
                "expected an array"},
        BadFile{R"({"wmi": {"failingQueries": {"Win32_DiskDrive": 5}}})", "/wmi/failingQueries/Win32_DiskDrive",
                "expected a string"},
        BadFile{R"({"configurationRun": {"file": "Gone"}})", "/configurationRun/file", "unknown value \"Gone\""},
        BadFile{R"({"extraDeviceNodes": [{}]})", "/extraDeviceNodes/0", "missing key \"instanceId\""},
        BadFile{R"({"deviceNodeListError": -1})", "/deviceNodeListError", "out of range"},
        BadFile{R"({"engineGate": ""})", "/engineGate", "an empty folder name"},
        BadFile{R"({"engineGate": 1})", "/engineGate", "expected a string"},
        // Numbers that do not fit a double.
        BadFile{R"({"devices": [{"name": "a", "diskNumber": 7e777}]})", "/devices/0/diskNumber",
                "number overflow parsing '7e777'"},
        BadFile{R"({"deviceNodeListError": -1e400})", "/deviceNodeListError", "number overflow parsing '-1e400'"},
        BadFile{R"({"extraDeviceNodes": [{}, 7e777]})", "/extraDeviceNodes/1", "number overflow"}));

// Text that is not JSON has no place to name, so the message gives a byte position instead.
TEST(MachineJson, ParseErrorsNameTheFileAndTheByte) {
  try {
    // The comma before the closing brace is the error. Bytes count from 1 and the line break
    // counts as one: the inner object opens at byte 17, the comma is byte 29, and the brace that
    // should have been a key is byte 30.
    Machine::FromJson("{\"devices\": [\n  {\"name\": \"a\",}\n]}", "broken.json");
    FAIL();
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.kind(), PlatformError::Kind::Machine);
    // rfind with position 0 can match only at the very start, so this is a prefix test. The rest
    // of the message is left open.
    EXPECT_EQ(e.message().rfind("broken.json: byte 30: ", 0), 0u) << e.message();
  }
}

// A machine put together in code never passes through the reader, so Validate has to apply the
// rules between devices by itself and report them in the same form.
TEST(MachineJson, ValidateRefusesWhatCodeBuiltWrong) {
  Machine m = Machine::Default();
  // The default machine's first device, "sata-ssd", already has disk number 0, so giving it to the
  // second device makes a clash.
  m.devices[1].diskNumber = 0;
  try {
    // The label passed in takes the position that the file name has in the reader's messages.
    m.Validate("in code");
    FAIL();
  } catch (const PlatformError& e) {
    // The whole message is compared here, which fixes its exact form: label, place, reason, and
    // the name of the device that had the number first.
    EXPECT_EQ(e.message(), "in code: /devices/1/diskNumber: disk number 0 is also that of \"sata-ssd\"");
  }
}

TEST(MachineFile, ReadsAFileAndNamesAMissingOne) {
  // A work folder of the test's own, so the second path below is sure to name a file that does not
  // exist.
  testing_support::ScopedWorkDir dir;
  std::u16string path = platform::JoinPath(dir.path(), u"m.json");
  // Written by ToJson and read by FromFile, so this also shows that the default machine survives
  // the trip through a file on disk.
  platform::WriteWholeFile(path, Machine::Default().ToJson());
  EXPECT_EQ(Machine::FromFile(path), Machine::Default());

  std::u16string missing = platform::JoinPath(dir.path(), u"missing.json");
  try {
    Machine::FromFile(missing);
    FAIL();
  } catch (const PlatformError& e) {
    // A file that cannot be read is reported with the same kind of error as one with bad contents,
    // so a caller can handle both in one place.
    EXPECT_EQ(e.kind(), PlatformError::Kind::Machine);
    // Searched for anywhere in the message, because the folder in front of the file name differs
    // from run to run. Name and reason are matched together, so the message has to say which file
    // it could not read.
    EXPECT_NE(e.message().find("missing.json: cannot read the machine file"), std::string::npos) << e.message();
  }
}

}  // namespace
