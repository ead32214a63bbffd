// The log of an ATA drive, byte for byte: drive information, the attribute
// header and one line per attribute, every line break stored as CR LF.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/smart/smart_log_fixture.h"

namespace {

using smart_testing::Attribute;
using smart_testing::Disk;
using smart_testing::SmartLogTest;

// Runs the SMART log over a simulated drive and compares the whole log text, the console output
// and the result with literal expectations. Each test shapes a Disk, installs it and only then
// calls Run, which hands back all three. The tables vary one part at a time: the attribute
// records, the IDENTIFY texts, or the drive requests that fail. The constants below hold the parts
// of the log that stay the same, so a table row spells out only what it changes.
constexpr char kSataLine[] = "Bus Type : SATA \r\n";
// The texts of the default disk at their fixed widths: 40 characters for the model, 20 for the
// serial number and 8 for the firmware. The 27 characters of this model are therefore followed by
// 13 spaces, which must stay.
constexpr char kDriveInfo[] =
    "Drive Information-\r\n"
    "Model Number : Kaldra KS870 SATA SSD 512GB             \r\n"
    "Serial Number : KS87A0512G4471      \r\n"
    "Firmware Rev : KS1B07  \r\n";
// Starts with a line break of its own, which leaves a blank line after the drive information. Each
// attribute line starts with a break too, so another blank line follows the header and the log
// ends without a final break.
constexpr char kAttributeHeader[] = "\r\nSMART Attribute: Raw Value, Threshold Value, Normalized Value, Worst Value \r\n";

// Spells out the full log instead of joining the constants, so a mistake in one of them cannot
// hide here.
TEST_F(SmartLogTest, CompleteAtaLog) {
  sim::Device disk = Disk(0);
  // The arguments are id, normalized value, worst value, raw value and an optional threshold, but
  // the log prints raw, threshold, normalized, worst: Attribute(173, 10, 10, 4, 5) becomes "4, 5,
  // 10, 10". The entry with id 0 is an empty slot and gets no line. The raw value 0x2D0021 of id
  // 194 is printed as one number, 2949153, not split into separate temperatures.
  disk.drive.attributes = {
      Attribute(5, 100, 100, 0, 10),   Attribute(9, 98, 98, 5210, 0),        Attribute(12, 99, 99, 1432, 0),
      Attribute(0, 0, 0, 0),           Attribute(170, 100, 100, 0, 10),      Attribute(173, 10, 10, 4, 5),
      Attribute(174, 100, 100, 31),    Attribute(177, 98, 98, 23),           Attribute(194, 67, 50, 0x00002D0021, 0),
      Attribute(241, 100, 100, 123456789, 0),
  };
  disk.drive.extraThresholds = {{200, 1}};  // no attribute of that id: changes nothing
  Install({disk});

  auto run = Run(0);
  // Success is any nonzero result, so no particular value is demanded.
  EXPECT_NE(run.result, 0);
  EXPECT_EQ(run.printed, "");
  EXPECT_EQ(run.log,
            "Bus Type : SATA \r\n"
            "Drive Information-\r\n"
            "Model Number : Kaldra KS870 SATA SSD 512GB             \r\n"
            "Serial Number : KS87A0512G4471      \r\n"
            "Firmware Rev : KS1B07  \r\n"
            "\r\n"
            "SMART Attribute: Raw Value, Threshold Value, Normalized Value, Worst Value \r\n"
            "\r\n"
            "ID[5] Reallocated Sector Count: 0, 10, 100, 100\r\n"
            "ID[9] Power On hours count: 5210, 0, 98, 98\r\n"
            "ID[12] Device Power cycle count: 1432, 0, 99, 99\r\n"
            "ID[170]: 0, 10, 100, 100\r\n"
            "ID[173] SSD Wear Level Count : 4, 5, 10, 10\r\n"
            "ID[174] Unexpected Power Loss Count:  31, 0, 100, 100\r\n"
            "ID[177] Wear Range Data : 23, 0, 98, 98\r\n"
            "ID[194] Temperature:  2949153, 0, 67, 50\r\n"
            "ID[241] Total LBA Written : 123456789, 0, 100, 100");
}

// The attribute lines of one drive, after the drive information and the header.
struct AttributeCase {
  const char* name;
  // In table order, which is also the order of the log lines; nothing is sorted by id.
  std::vector<sim::SmartAttribute> attributes;
  // Pairs of id and threshold beside those that the attributes bring along, for ids that need not
  // have a record.
  std::vector<sim::ThresholdEntry> extraThresholds;
  // Only what follows the header. Each line begins with CR LF and the last one has none after it;
  // an empty text means that the log stops at the header.
  const char* lines;
  // Found by googletest through the argument's type, so a failure shows the case name instead of
  // raw bytes.
  friend void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.name; }
};

class AttributeLines : public SmartLogTest, public ::testing::WithParamInterface<AttributeCase> {};

// The disk keeps its default bus and identity, so everything before the attribute lines is
// constant and a difference points at the lines themselves.
TEST_P(AttributeLines, AreWrittenByteForByte) {
  sim::Device disk = Disk(0);
  disk.drive.attributes = GetParam().attributes;
  disk.drive.extraThresholds = GetParam().extraThresholds;
  Install({disk});

  auto run = Run(0);
  // Holds for an empty table as well: having no attributes is not an error.
  EXPECT_NE(run.result, 0);
  EXPECT_EQ(run.log, std::string(kSataLine) + kDriveInfo + kAttributeHeader + GetParam().lines);
}

// Of the raw value only the low 32 bits are printed, as a signed number: 0x000100000005 gives 5,
// 0xFFFFFFFF gives -1 and 0x80000000 gives -2147483648. Normalized, worst and threshold values go
// up to 255 and are printed as numbers, not characters. Ids without a label, such as 184 or 255,
// print just "ID[184]: ". The labels differ in the spaces around their colon, and the expected
// texts keep those differences because the comparison is exact.
const AttributeCase kAttributeCases[] = {
    {"EmptyTable", {}, {}, ""},
    {"OnlyEmptyEntries", {Attribute(0, 0, 0, 0), Attribute(0, 0, 0, 0)}, {{5, 10}}, ""},
    {"SectorOrderNotSorted",
     {Attribute(199, 200, 200, 0, 0), Attribute(0, 0, 0, 0), Attribute(1, 100, 100, 7, 6)},
     {},
     "\r\nID[199] Ultra DMA CRC Error count : 0, 0, 200, 200"
     "\r\nID[1] Raw Read Error Rate : 7, 6, 100, 100"},
    // The index keeps the later record, so only it gets the threshold.
    {"DuplicateIdEarlierLineHasThresholdZero",
     {Attribute(5, 100, 100, 1, 36), Attribute(9, 99, 99, 2), Attribute(5, 98, 97, 3, 36)},
     {},
     "\r\nID[5] Reallocated Sector Count: 1, 0, 100, 100"
     "\r\nID[9] Power On hours count: 2, 0, 99, 99"
     "\r\nID[5] Reallocated Sector Count: 3, 36, 98, 97"},
    {"RawValuesAreSignedLow32Bits",
     {Attribute(1, 100, 100, 0xFFFFFFFFull), Attribute(3, 100, 100, 0x80000000ull),
      Attribute(4, 100, 100, 0x7FFFFFFFull), Attribute(7, 100, 100, 0x000100000005ull),
      Attribute(9, 100, 100, 0xFFFFFFFFFFFFull)},
     {},
     "\r\nID[1] Raw Read Error Rate : -1, 0, 100, 100"
     "\r\nID[3] Spin up Time : -2147483648, 0, 100, 100"
     "\r\nID[4] Start stop count : 2147483647, 0, 100, 100"
     "\r\nID[7] Seek Error Rate : 5, 0, 100, 100"
     "\r\nID[9] Power On hours count: -1, 0, 100, 100"},
    {"ValuesPrintAsNumbers",
     {Attribute(190, 65, 0, 0x41, 255), Attribute(194, 255, 1, 0, 0)},
     {},
     "\r\nID[190] Airflow Temperature:  65, 255, 65, 0"
     "\r\nID[194] Temperature:  0, 0, 255, 1"},
    {"ThresholdOfAnIdWithoutRecordChangesNothing",
     {Attribute(12, 100, 100, 9)},
     {{13, 50}, {0, 99}},
     "\r\nID[12] Device Power cycle count: 9, 0, 100, 100"},
    {"EveryLabel",
     {Attribute(1, 100, 100, 1),     Attribute(3, 100, 100, 3),     Attribute(4, 100, 100, 4),
      Attribute(5, 100, 100, 5),     Attribute(7, 100, 100, 7),     Attribute(9, 100, 100, 9),
      Attribute(10, 100, 100, 10),   Attribute(12, 100, 100, 12),   Attribute(173, 100, 100, 173),
      Attribute(174, 100, 100, 174), Attribute(177, 100, 100, 177), Attribute(187, 100, 100, 187),
      Attribute(190, 100, 100, 190), Attribute(193, 100, 100, 193), Attribute(194, 100, 100, 194),
      Attribute(195, 100, 100, 195), Attribute(196, 100, 100, 196), Attribute(197, 100, 100, 197),
      Attribute(198, 100, 100, 198), Attribute(199, 100, 100, 199), Attribute(200, 100, 100, 200),
      Attribute(202, 100, 100, 202), Attribute(228, 100, 100, 228), Attribute(232, 100, 100, 232),
      Attribute(241, 100, 100, 241), Attribute(242, 100, 100, 242), Attribute(184, 100, 100, 184),
      Attribute(243, 100, 100, 243), Attribute(2, 100, 100, 2),     Attribute(255, 100, 100, 255)},
     {},
     "\r\nID[1] Raw Read Error Rate : 1, 0, 100, 100"
     "\r\nID[3] Spin up Time : 3, 0, 100, 100"
     "\r\nID[4] Start stop count : 4, 0, 100, 100"
     "\r\nID[5] Reallocated Sector Count: 5, 0, 100, 100"
     "\r\nID[7] Seek Error Rate : 7, 0, 100, 100"
     "\r\nID[9] Power On hours count: 9, 0, 100, 100"
     "\r\nID[10] Spin retry count: 10, 0, 100, 100"
     "\r\nID[12] Device Power cycle count: 12, 0, 100, 100"
     "\r\nID[173] SSD Wear Level Count : 173, 0, 100, 100"
     "\r\nID[174] Unexpected Power Loss Count:  174, 0, 100, 100"
     "\r\nID[177] Wear Range Data : 177, 0, 100, 100"
     "\r\nID[187] Uncorrectable Error Count:  187, 0, 100, 100"
     "\r\nID[190] Airflow Temperature:  190, 0, 100, 100"
     "\r\nID[193] Load/Unload cycle Count: 193, 0, 100, 100"
     "\r\nID[194] Temperature:  194, 0, 100, 100"
     "\r\nID[195] ECC on the fly count : 195, 0, 100, 100"
     "\r\nID[196] Reallocation Event Count : 196, 0, 100, 100"
     "\r\nID[197] Current Pending Sector count : 197, 0, 100, 100"
     "\r\nID[198] Uncorrectable sector count : 198, 0, 100, 100"
     "\r\nID[199] Ultra DMA CRC Error count : 199, 0, 100, 100"
     "\r\nID[200] Write Error rate : 200, 0, 100, 100"
     "\r\nID[202] TA Counter increased : 202, 0, 100, 100"
     "\r\nID[228] Power-off Retract Count: 228, 0, 100, 100"
     "\r\nID[232] Available Reserve Space : 232, 0, 100, 100"
     "\r\nID[241] Total LBA Written : 241, 0, 100, 100"
     "\r\nID[242] Total LBA Read : 242, 0, 100, 100"
     "\r\nID[184]: 184, 0, 100, 100"
     "\r\nID[243]: 243, 0, 100, 100"
     "\r\nID[2]: 2, 0, 100, 100"
     "\r\nID[255]: 255, 0, 100, 100"},
};

// The case name becomes part of the test name, so it must be unique in the table and consist of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, AttributeLines, ::testing::ValuesIn(kAttributeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The drive-information lines from the IDENTIFY texts.
struct IdentityCase {
  const char* name;
  // A std::string, unlike the expected text, because a case may hold zero bytes inside these three
  // values.
  std::string model;
  std::string serial;
  std::string firmware;
  // The heading and its three lines with all padding, since the padding is part of what is tested.
  const char* driveInfo;
  friend void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }
};

class DriveInformation : public SmartLogTest, public ::testing::WithParamInterface<IdentityCase> {};

// The texts are neither trimmed nor tidied on their way to the log; only their fixed width and a
// zero byte shape them.
TEST_P(DriveInformation, IsWrittenAsTheDriveHoldsIt) {
  // No attributes are set, so the expected log ends right after the attribute header.
  sim::Device disk = Disk(0);
  disk.drive.identifyModel = GetParam().model;
  disk.drive.identifySerial = GetParam().serial;
  disk.drive.identifyFirmware = GetParam().firmware;
  Install({disk});

  auto run = Run(0);
  EXPECT_NE(run.result, 0);
  EXPECT_EQ(run.log, std::string(kSataLine) + GetParam().driveInfo + kAttributeHeader);
}

// Short texts are filled with spaces: "M" gets 39 of them and "S1" gets 18. A model of exactly 40
// characters fills its field and is not cut. Leading spaces count towards the width, so six of
// them and 14 characters make up the 20 of the serial number. A zero byte ends the text and the
// padding after it goes too, so "Kaldra" is followed directly by CR LF. Those strings are built
// with an explicit length because a plain literal would stop at the zero.
const IdentityCase kIdentityCases[] = {
    {"FortyCharacterModelIsWrittenWhole", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd", "S1", "F1",
     "Drive Information-\r\n"
     "Model Number : ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd\r\n"
     "Serial Number : S1                  \r\n"
     "Firmware Rev : F1      \r\n"},
    {"SerialKeepsLeadingSpaces", "M", "      KS87A0512G4471", "12345678",
     "Drive Information-\r\n"
     "Model Number : M                                       \r\n"
     "Serial Number :       KS87A0512G4471\r\n"
     "Firmware Rev : 12345678\r\n"},
    {"ZeroByteCutsTheText", std::string("Kaldra\0Hidden", 13), std::string("SN\0X", 4), std::string("\0FW", 3),
     "Drive Information-\r\n"
     "Model Number : Kaldra\r\n"
     "Serial Number : SN\r\n"
     "Firmware Rev : \r\n"},
    {"EmptyTextsAreAllSpaces", "", "", "",
     "Drive Information-\r\n"
     "Model Number :                                         \r\n"
     "Serial Number :                     \r\n"
     "Firmware Rev :         \r\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, DriveInformation, ::testing::ValuesIn(kIdentityCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Failing drive requests: what the log holds, what the console gets and
// the result.
struct FailureCase {
  const char* name;
  sim::Bus bus;
  // Maps the name of a drive request to the error code it fails with; requests that are not listed
  // work. A case may fail several at once.
  std::map<std::string, std::uint32_t> failures;
  // What was written up to the failure; empty when the failure came before the bus type line.
  const char* log;
  const char* printed;
  // Whether the result is nonzero. It is separate from the texts because a case can print an error
  // and still succeed.
  bool succeeds;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

// Drives the whole log routine through its error paths, with the bus as part of the case.
class FailingRequests : public SmartLogTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingRequests, LeaveTheirMarks) {
  sim::Device disk = Disk(0, GetParam().bus);
  // One attribute is enough to show whether the attribute lines were still reached after a
  // failure.
  disk.drive.attributes = {Attribute(9, 98, 98, 5210, 0)};
  disk.drive.failures = GetParam().failures;
  Install({disk});

  auto run = Run(0);
  // Compares contents, not pointers, because the left side is a std::string.
  EXPECT_EQ(run.log, GetParam().log);
  EXPECT_EQ(run.printed, GetParam().printed);
  // The two outcomes are not symmetrical: failure is exactly 0, success any other value.
  if (GetParam().succeeds)
    EXPECT_NE(run.result, 0);
  else
    EXPECT_EQ(run.result, 0);
}

// A failed open leaves no trace at all, and a failed bus query, at either stage, is reported only
// on the console. A failed identify is also a console message but does not end the run: the SMART
// reads follow and can still succeed. A failure of either SMART read goes to the log and ends it,
// without attribute header or lines. After a failed identify nothing breaks the line behind "Drive
// Information-"; the attribute header brings its own break, but the error text does not and lands
// on the same line.
const FailureCase kFailureCases[] = {
    {.name = "OpenFails", .bus = sim::Bus::Sata,
     .failures = {{"open", 5}},
     .log = "",
     .printed = "",
     .succeeds = false},
    {.name = "BusQueryHeaderFails", .bus = sim::Bus::Sata,
     .failures = {{"busQueryHeader", 50}},
     .log = "",
     .printed = "\nUnable to Retrieve Drive Information for - IOCTL_STORAGE_QUERY_PROPERTY ! Error Code :50\n",
     .succeeds = false},
    {.name = "BusQueryDescriptorFails", .bus = sim::Bus::Sata,
     .failures = {{"busQueryDescriptor", 1}},
     .log = "",
     .printed = "\nUnable to Retrieve Drive Information for - IOCTL_STORAGE_QUERY_PROPERTY ! Error Code :1\n",
     .succeeds = false},
    {.name = "IdentifyFails", .bus = sim::Bus::Usb,
     .failures = {{"identify", 1}},
     .log = "Bus Type : USB \r\n"
            "Drive Information-\r\n"
            "SMART Attribute: Raw Value, Threshold Value, Normalized Value, Worst Value \r\n"
            "\r\n"
            "ID[9] Power On hours count: 5210, 0, 98, 98",
     .printed = "\nUnable to Retrieve Drive Information! Error Code :1\n",
     .succeeds = true},
    {.name = "IdentifyAndSmartReadFail", .bus = sim::Bus::Usb,
     .failures = {{"identify", 1}, {"smartReadData", 1}},
     .log = "Bus Type : USB \r\n"
            "Drive Information-Error retrieving SMART data, Error Num: 1\r\n",
     .printed = "\nUnable to Retrieve Drive Information! Error Code :1\n",
     .succeeds = false},
    {.name = "SmartReadDataFails", .bus = sim::Bus::Sata,
     .failures = {{"smartReadData", 31}},
     .log = "Bus Type : SATA \r\n"
            "Drive Information-\r\n"
            "Model Number : Kaldra KS870 SATA SSD 512GB             \r\n"
            "Serial Number : KS87A0512G4471      \r\n"
            "Firmware Rev : KS1B07  \r\n"
            "Error retrieving SMART data, Error Num: 31\r\n",
     .printed = "",
     .succeeds = false},
    {.name = "SmartReadThresholdsFails", .bus = sim::Bus::Sata,
     .failures = {{"smartReadThresholds", 1117}},
     .log = "Bus Type : SATA \r\n"
            "Drive Information-\r\n"
            "Model Number : Kaldra KS870 SATA SSD 512GB             \r\n"
            "Serial Number : KS87A0512G4471      \r\n"
            "Firmware Rev : KS1B07  \r\n"
            "Error retrieving SMART data, Error Num: 1117\r\n",
     .printed = "",
     .succeeds = false},
    // The console prints the code with "%d", the log as an unsigned number.
    {.name = "LargeCodesPrintSignedOnTheConsoleUnsignedInTheLog", .bus = sim::Bus::Scsi,
     .failures = {{"identify", 0xC0000005u}, {"smartReadData", 0xC0000005u}},
     .log = "Bus Type : SCSI \r\n"
            "Drive Information-Error retrieving SMART data, Error Num: 3221225477\r\n",
     .printed = "\nUnable to Retrieve Drive Information! Error Code :-1073741819\n",
     .succeeds = false},
};

// Every row runs as its own test on a newly built disk, so the failures set for one case do not
// carry over to the next.
INSTANTIATE_TEST_SUITE_P(Cases, FailingRequests, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
