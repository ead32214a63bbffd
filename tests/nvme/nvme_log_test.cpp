// The NVMe section of the log, byte for byte, from the device-query
// library's objects: every object present, each one missing, and errors
// from inside the library, with every object going back exactly once and
// in the order the report holds them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "nvme/nvme_health.h"
#include "nvme/tarnix.h"
#include "nvme/tarnix_object.h"
#include "tests/smart/smart_log_fixture.h"

namespace {

using smart_testing::Disk;
using smart_testing::SmartLogTest;
using smart_testing::StandInJournal;

// The expected log is cut into blocks so that each test can join just the ones its case leaves.
// The bus line and the header open the log in each of these expectations, even when no object is
// present or the first value read throws. The blocks after them follow the order in which the
// report asks for the objects, and they hold the values NvmeDrive sets, so a changed value there
// needs the matching line changed here.
constexpr char kNvmeLine[] = "Bus Type : NVME \r\n";
constexpr char kHeader[] = "\r\nSMART Attribute: Value ,[Optional] Threshold\r\n";
// Several values sit on a boundary of their formatting. The composite temperature is given as -273
// and shown as 0, while the sensors show -274 and -272 just as given. Counters print whole bytes,
// so 256 gives 0x0100, 1234 gives 0x04D2 and zero still gives 0x00. The warning time of 4294967295
// shows that the times print as unsigned 32-bit numbers.
constexpr char kHealthLines[] =
    "ID[1] Composite Temperature: 0\r\n"
    "ID[3] Available Spare: 100\r\n"
    "ID[4] Available Spare Threshold: 10\r\n"
    "ID[5] Percentage Used: 2\r\n"
    "ID[32] Data Unit Read: 0x00\r\n"
    "ID[48] Data Unit Written: 0x05\r\n"
    "ID[64] Host Read Commands: 0x0100\r\n"
    "ID[80] Host Written Commands: 0xABCDEF\r\n"
    "ID[96] Controller Busy Time: 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\r\n"
    "ID[112] Power Cycles: 0x80\r\n"
    "ID[128] Power On Hours: 0x04D2\r\n"
    "ID[144] Unsafe shutdowns: 0x11\r\n"
    "ID[160] Media and Data Integrity Errors: 0x01000000000000000000000000000000\r\n"
    "ID[176] Number of Error Info Log Entries: 0x00\r\n"
    "ID[192] Warning Composite Temperature Time: 4294967295\r\n"
    "ID[196] Critical Composite Temperature Time: 7\r\n"
    "ID[200] Temperature Sensor 1: -274\r\n"
    "ID[202] Temperature Sensor 2: 35\r\n"
    "ID[204] Temperature Sensor 3: 0\r\n"
    "ID[206] Temperature Sensor 4: 1\r\n"
    "ID[208] Temperature Sensor 5: -272\r\n"
    "ID[210] Temperature Sensor 6: 0\r\n"
    "ID[212] Temperature Sensor 7: 0\r\n"
    "ID[214] Temperature Sensor 8: 0\r\n"
    "ID[] Thermal Management Temperature 1 Transit Count: 1\r\n"
    "ID[] Thermal Management Temperature 2 Transit Count: 2\r\n"
    "ID[] Total Time for Thermal Management Temperature 1: 3\r\n"
    "ID[] Total Time for Thermal Management Temperature 2: 4294967294\r\n";
// One line per warning bit, from bit 0 up. All six share ID[0], so a search for one of them has to
// include the words after the ID.
constexpr char kWarningLines[] =
    "ID[0] Critical Warning - Low Available Space: 0\r\n"
    "ID[0] Critical Warning - Temperature exceeded threshold: 1\r\n"
    "ID[0] Critical Warning - Reliability Degraded: 0\r\n"
    "ID[0] Critical Warning - Media in Read Only: 1\r\n"
    "ID[0] Critical Warning - Volatile Memory Backup Failed: 0\r\n"
    "ID[0] Critical Warning - Unreliable Persistent Memory Region: 1\r\n";
constexpr char kEnduranceLines[] =
    "ID[] Endurance Critical Warning Summary - Low Available Space Capacity : 0\r\n"
    "ID[] Endurance Critical Warning Summary - Degraded Reliability: 1\r\n"
    "ID[] Endurance Critical Warning Summary - Read Only: 0\r\n";
// The labels differ in their spacing around the colon, and the comparison is exact, so the
// unevenness has to stay. The reserved block count is given as 2147483648, one more than a signed
// 32-bit number holds, and is expected as -2147483648. The idle counter of 4294967295 stays
// positive.
constexpr char kCustomizedLines[] =
    "ID[173] Wear leveling count: 95\r\n"
    "ID[178] Used Reserved Block Count:3\r\n"
    "ID[] Used Reserved Block Count Worst Case Component: 4\r\n"
    "ID[180] Reserved Block Count : -2147483648\r\n"
    "ID[241] Total Data Written by Controller : 0x1F3D0B\r\n"
    "ID[] Minimum Temperature : 65535\r\n"
    "ID[] Maximum Temperature : 68\r\n"
    "ID[] Accumulated Host Active Idle Counter: 4294967295\r\n"
    "ID[] Accumulated Non Operational Power State Counter : 310\r\n"
    "ID[] Abnormal Input VCC Voltage : 65\r\n";

// Only the most significant byte is set, as index 15 is the high end of the counter. The log has
// to print 01 followed by fifteen zero bytes, 32 digits in all, which shows that only leading zero
// bytes are dropped.
sim::Counter128 TopByteOne() {
  sim::Counter128 counter{};
  counter[15] = 0x01;
  return counter;
}

// The largest 128-bit value, which gives 32 digits F. The array starts uninitialized because fill
// writes each of its bytes.
sim::Counter128 AllOnes() {
  sim::Counter128 counter;
  counter.fill(0xFF);
  return counter;
}

// An NVMe drive (disk 1) with the values of the lines above; values not
// named are the defaults of a healthy drive.
sim::Device NvmeDrive() {
  sim::Device d = Disk(1, sim::Bus::Nvme);
  d.mnemonic = "NVME:1";
  // A reference, so that the entries land in the device being built and not in a copy. The map
  // holds integers, counters and flags alike, hence the spelled-out std::int64_t on the plain
  // numbers.
  auto& h = d.nvme.healthInfo.values;
  h["CompositeTemperature"] = std::int64_t{-273};
  h["AvailableSpare"] = std::int64_t{100};
  h["DataUnitsRead"] = sim::CounterOf(0);
  h["DataUnitsWritten"] = sim::CounterOf(5);
  h["HostReadCommands"] = sim::CounterOf(256);
  h["HostWriteCommands"] = sim::CounterOf(0xABCDEF);
  h["ControllerBusyTime"] = AllOnes();
  h["PowerCycles"] = sim::CounterOf(0x80);
  h["PowerOnHours"] = sim::CounterOf(1234);
  h["MediaAndDataIntegrityErrors"] = TopByteOne();
  h["WarningCompositeTemperatureTime"] = std::int64_t{4294967295};
  h["CriticalCompositeTemperatureTime"] = std::int64_t{7};
  h["TemperatureSensor1"] = std::int64_t{-274};
  h["TemperatureSensor2"] = std::int64_t{35};
  h["TemperatureSensor4"] = std::int64_t{1};
  h["TemperatureSensor5"] = std::int64_t{-272};
  h["ThermalManagementTemperature1TransitionCount"] = std::int64_t{1};
  h["ThermalManagementTemperature2TransitionCount"] = std::int64_t{2};
  h["TotalTimeForThermalManagementTemperature1"] = std::int64_t{3};
  h["TotalTimeForThermalManagementTemperature2"] = std::int64_t{4294967294};
  auto& w = d.nvme.criticalWarning.values;
  // These three flags are bits 1, 3 and 5, so the warning byte is 2 + 8 + 32 = 0x2A, the value the
  // kept record is checked against. Set and clear bits alternate, so a line that shows its
  // neighbour's bit fails the comparison.
  w["TemperatureExceeded"] = true;
  w["MediaReadOnly"] = true;
  w["PersistentMemoryRegionUnreliable"] = true;
  d.nvme.enduranceSummary.values["ReliabilityDegraded"] = true;
  auto& c = d.nvme.customizedHealthInfo.values;
  c["WearLevelingCount"] = std::int64_t{95};
  c["UsedReservedBlockCount"] = std::int64_t{3};
  c["UsedReservedBlockCountWorstCase"] = std::int64_t{4};
  // 2147483648 is 2^31, chosen to show the signed 32-bit output of this count. The 65535 below it
  // is the largest 16-bit value and has to come out positive.
  c["ReservedBlockCount"] = std::int64_t{2147483648};
  c["MinimumTemperature"] = std::int64_t{65535};
  c["AccumulatedHostActiveIdleCounter"] = std::int64_t{4294967295};
  c["AbnormalInputVccVoltage"] = std::int64_t{65};
  return d;
}

// What the report read of the health log it keeps, so that a caller shows
// and judges the values without reading the log a second time: the values
// a new health object of the drive gives, taken from the one object the
// run asked for. None for another drive, and none once a later run of the
// object read no health log.
TEST_F(SmartLogTest, TheReportKeepsTheHealthValuesItRead) {
  Install({Disk(0), NvmeDrive()});
  CStorageDiag diag;
  EXPECT_EQ(diag.LastNvmeHealth(1), nullptr);
  ASSERT_EQ(Run(diag, 1).result, 1);
  // The first and the last match being at the same place rules out a second request. The check
  // stands before the test makes a health object of its own below.
  EXPECT_EQ(StandInJournal().find("new healthInfo"), StandInJournal().rfind("new healthInfo"))
      << "one health object for the run";
  // A pointer to the record, not a copy. It is read only until the next run of diag, after which
  // LastNvmeHealth gives null for this drive.
  const NvmeHealthRecord* kept = diag.LastNvmeHealth(1);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(diag.LastNvmeHealth(0), nullptr);

  vesk::tarnix::TarnixObject<vesk::tarnix::nvme::IHealthInfo> health(TXNvmNewHealthInfo(1));
  ASSERT_TRUE(health);
  const NvmeHealthRecord fresh = NvmeHealthRecordOf(*health);
  EXPECT_EQ(kept->criticalWarning, 0x2A) << "temperature, read-only media, persistent memory region";
  EXPECT_EQ(kept->compositeTemperature, -273) << "kept as given, not as the log shows it";
  EXPECT_EQ(kept->powerOnHours.Hex(), "04D2");
  EXPECT_EQ(kept->warningCompositeTemperatureTime, 4294967295u);
  // Flattens a record into one string, so that a single comparison covers the listed fields and a
  // failure prints both sides in full. The spaces keep neighbouring numbers apart: 1 and 12 cannot
  // read the same as 11 and 2.
  const auto fields = [](const NvmeHealthRecord& r) {
    std::string text = std::to_string(r.criticalWarning) + " " + std::to_string(r.compositeTemperature) + " " +
                       std::to_string(r.availableSpare) + " " + std::to_string(r.availableSpareThreshold) + " " +
                       std::to_string(r.percentageUsed) + " " + std::to_string(r.warningCompositeTemperatureTime) +
                       " " + std::to_string(r.criticalCompositeTemperatureTime);
    // The counters are compared through Hex(), which drops leading zero bytes but still gives
    // different text for different values.
    for (const vesk::Carray<16>* counter :
         {&r.dataUnitsRead, &r.dataUnitsWritten, &r.hostReadCommands, &r.hostWriteCommands, &r.controllerBusyTime,
          &r.powerCycles, &r.powerOnHours, &r.unsafeShutdowns, &r.mediaAndDataIntegrityErrors,
          &r.errorInformationLogEntries})
      text += " " + counter->Hex();
    for (std::int32_t sensor : r.temperatureSensors) text += " " + std::to_string(sensor);
    return text;
  };
  EXPECT_EQ(fields(*kept), fields(fresh));

  // Disk 0 is not an NVMe drive, so this run reads no health log, and the record of disk 1 must
  // not outlast it.
  ASSERT_EQ(Run(diag, 0).result, 1);
  EXPECT_EQ(diag.LastNvmeHealth(1), nullptr) << "the last run read no health log";
}

// The full report, with nothing missing and nothing thrown. The drive is the only one installed
// and is still run as 1, so the argument is the disk's number and not its place in the list.
TEST_F(SmartLogTest, NvmeLogWithEveryObject) {
  Install({NvmeDrive()});
  auto run = Run(1);
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.printed, "");
  EXPECT_EQ(run.log, std::string(kNvmeLine) + kHeader + kHealthLines + kWarningLines + kEnduranceLines +
                         kCustomizedLines);
  // Each object is asked for only after the one before has gone back.
  EXPECT_EQ(StandInJournal(),
            "new healthInfo\n"
            "new criticalWarning\n"
            "delete criticalWarning\n"
            "new enduranceSummary\n"
            "delete enduranceSummary\n"
            "delete healthInfo\n"
            "new customizedHealthInfo\n"
            "delete customizedHealthInfo\n");
}

// One combination of objects the library can or cannot give, with the log lines and the journal
// expected for it. PrintTo lets GoogleTest show a failing case by its name instead of its raw
// bytes.
struct MissingCase {
  const char* name;
  bool health, warning, endurance, customized;  // which objects the library has
  std::string lines;
  const char* journal;
  friend void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }
};

// Adds the case parameter to the shared fixture. The throwing cases need a class of their own,
// since a fixture has one parameter type.
class MissingObjects : public SmartLogTest, public ::testing::WithParamInterface<MissingCase> {};

// A missing object is no error: the run still returns 1 and prints nothing, and only that object's
// lines are absent from the log.
TEST_P(MissingObjects, DropTheirLinesSilently) {
  const MissingCase& c = GetParam();
  sim::Device drive = NvmeDrive();
  drive.nvme.healthInfo.present = c.health;
  drive.nvme.criticalWarning.present = c.warning;
  drive.nvme.enduranceSummary.present = c.endurance;
  drive.nvme.customizedHealthInfo.present = c.customized;
  Install({drive});

  auto run = Run(1);
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.printed, "");
  EXPECT_EQ(run.log, std::string(kNvmeLine) + kHeader + c.lines);
  // The journal also holds "delete null", so the report hands back even the null it was given,
  // once for each refused request.
  EXPECT_EQ(StandInJournal(), c.journal);
}

// Without a health object the warning and endurance objects are never asked for, although two
// cases mark them as present: their names are absent from those journals. The customized lines
// appear regardless of the health object.
const MissingCase kMissingCases[] = {
    {.name = "NoHealthInfo",
     .health = false, .warning = true, .endurance = true, .customized = true,
     .lines = kCustomizedLines,
     .journal = "null healthInfo\ndelete null\nnew customizedHealthInfo\ndelete customizedHealthInfo\n"},
    {.name = "NoCriticalWarning",
     .health = true, .warning = false, .endurance = true, .customized = true,
     .lines = std::string(kHealthLines) + kEnduranceLines + kCustomizedLines,
     .journal = "new healthInfo\nnull criticalWarning\ndelete null\nnew enduranceSummary\ndelete enduranceSummary\n"
                "delete healthInfo\nnew customizedHealthInfo\ndelete customizedHealthInfo\n"},
    {.name = "NoEnduranceSummary",
     .health = true, .warning = true, .endurance = false, .customized = true,
     .lines = std::string(kHealthLines) + kWarningLines + kCustomizedLines,
     .journal = "new healthInfo\nnew criticalWarning\ndelete criticalWarning\nnull enduranceSummary\ndelete null\n"
                "delete healthInfo\nnew customizedHealthInfo\ndelete customizedHealthInfo\n"},
    {.name = "NoCustomizedHealthInfo",
     .health = true, .warning = true, .endurance = true, .customized = false,
     .lines = std::string(kHealthLines) + kWarningLines + kEnduranceLines,
     .journal =
         "new healthInfo\nnew criticalWarning\ndelete criticalWarning\nnew enduranceSummary\ndelete enduranceSummary\n"
         "delete healthInfo\nnull customizedHealthInfo\ndelete null\n"},
    {.name = "NeitherExport",
     .health = false, .warning = true, .endurance = true, .customized = false,
     .lines = "",
     .journal = "null healthInfo\ndelete null\nnull customizedHealthInfo\ndelete null\n"},
};

// GoogleTest takes the case name as the end of the test's name, so each has to be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MissingObjects, ::testing::ValuesIn(kMissingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The lines of kHealthLines up to (not including) the line that starts with `next`.
std::string HealthLinesBefore(const char* next) {
  // If the text is not found, find gives npos and substr returns all the lines, so a mistyped
  // start shows up as a log that is too long. "ID[112]" keeps the nine lines from ID[1] to ID[96].
  std::string lines = kHealthLines;
  return lines.substr(0, lines.find(next));
}

struct ThrowCase {
  const char* name;
  const char* throwFrom;
  std::string lines;  // what the log holds after the header
  const char* journal;
  friend void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }
};

class LibraryErrors : public SmartLogTest, public ::testing::WithParamInterface<ThrowCase> {};

// The error leaves the run after every object held has gone back; the
// lines written before it stay.
TEST_P(LibraryErrors, PassAfterEveryObjectHasGoneBack) {
  sim::Device drive = NvmeDrive();
  drive.nvme.throwFrom = GetParam().throwFrom;
  Install({drive});

  auto run = Run(1);
  // An ASSERT, because the next line dereferences the optional error.
  ASSERT_TRUE(run.error.has_value());
  EXPECT_NE(run.error->find(GetParam().throwFrom), std::string::npos) << *run.error;
  EXPECT_EQ(run.log, std::string(kNvmeLine) + kHeader + GetParam().lines);
  EXPECT_EQ(StandInJournal(), GetParam().journal);
}

// The cases stop the report at different depths. Lines are written as the values are read, so
// those before the failing value remain; a failure at the first value leaves just the bus line and
// the header. When NewCriticalWarning itself throws, there is no warning object to delete. When a
// warning or endurance bit throws, that object goes back before the health object it came from. By
// the time a customized value throws, the health object is already back, so only the customized
// one is deleted.
const ThrowCase kThrowCases[] = {
    {"CounterOfTheHealthInfo", "healthInfo.PowerCycles", HealthLinesBefore("ID[112]"),
     "new healthInfo\nthrow healthInfo.PowerCycles\ndelete healthInfo\n"},
    {"FirstOperation", "healthInfo.CompositeTemperature", "",
     "new healthInfo\nthrow healthInfo.CompositeTemperature\ndelete healthInfo\n"},
    {"NewCriticalWarning", "healthInfo.NewCriticalWarning", kHealthLines,
     "new healthInfo\nthrow healthInfo.NewCriticalWarning\ndelete healthInfo\n"},
    {"WarningBit", "criticalWarning.MediaReadOnly",
     std::string(kHealthLines) + std::string(kWarningLines).substr(0, std::string(kWarningLines).find("ID[0] Critical Warning - Media")),
     "new healthInfo\nnew criticalWarning\nthrow criticalWarning.MediaReadOnly\ndelete criticalWarning\n"
     "delete healthInfo\n"},
    {"EnduranceBit", "enduranceSummary.ReadOnly",
     std::string(kHealthLines) + kWarningLines +
         std::string(kEnduranceLines).substr(0, std::string(kEnduranceLines).find("ID[] Endurance Critical Warning Summary - Read")),
     "new healthInfo\nnew criticalWarning\ndelete criticalWarning\nnew enduranceSummary\n"
     "throw enduranceSummary.ReadOnly\ndelete enduranceSummary\ndelete healthInfo\n"},
    {"CustomizedValue", "customizedHealthInfo.ReservedBlockCount",
     std::string(kHealthLines) + kWarningLines + kEnduranceLines +
         std::string(kCustomizedLines).substr(0, std::string(kCustomizedLines).find("ID[180]")),
     "new healthInfo\nnew criticalWarning\ndelete criticalWarning\nnew enduranceSummary\ndelete enduranceSummary\n"
     "delete healthInfo\nnew customizedHealthInfo\nthrow customizedHealthInfo.ReservedBlockCount\n"
     "delete customizedHealthInfo\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, LibraryErrors, ::testing::ValuesIn(kThrowCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
