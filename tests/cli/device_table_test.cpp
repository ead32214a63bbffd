// The device list's lines as rows: where the model ends and the serial
// begins, which rows a device name picks, and the table's columns.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cli/device_table.h"
#include "platform/utf.h"

namespace {

using storagediag_cli::FindDevice;
using storagediag_cli::ListedDevice;
using storagediag_cli::ParseDeviceList;

// Model and serial may both hold "-", a model may hold ",": the serial of
// the configuration file tells them apart.
TEST(DeviceTable, RowsSplitModelAndSerialByTheConfigurationsSerial) {
  // Maps a device id to its engine id and disk number. PNP\Z is left out on purpose, so its row
  // must come back with an empty engine id and disk -1.
  const StorageDiag::DiskIdMap ids = {{u"PNP\\A", {u"SATA:0", 0}}, {u"PNP\\R", {u"RAID:0", 0}},
                                      {u"PNP\\U", {u"USB:2", -1}}};
  // Keyed by engine id, so a serial takes two lookups: PNP\A gives SATA:0, which gives SN-1. USB:2
  // has no entry, so that row's text stays unsplit.
  const std::map<std::u16string, std::u16string> serials = {{u"SATA:0", u"SN-1"}, {u"RAID:0", u"VRV1-3A"}};
  // No fixed dash works for both of the first two lines: cutting at the first would leave the
  // model "KS", cutting at the last would leave the serial "3A".
  const std::u16string list =
      u"KS-870, 512GB-SN-1,PNP\\A,Disk Drive\n"
      u"Vesk RAID 1 Volume-VRV1-3A,PNP\\R,RAID\n"
      u"Odd-Model-X9,PNP\\U,Disk Drive\n"
      u"no commas here\n"
      u"Stranger-S,PNP\\Z,Disk Drive\n";
  const std::vector<ListedDevice> rows = ParseDeviceList(list, ids, serials);
  // Five lines give four rows, as the one without commas is dropped. A fatal check, because the
  // loop below indexes `expected` by row and would read past its end if there were more.
  ASSERT_EQ(rows.size(), 4u);
  struct Expected {
    const char16_t* model;
    const char16_t* serial;
    const char16_t* id;
    const char16_t* kind;
    const char16_t* engine;
    int disk;
  };
  const Expected expected[] = {
      {.model = u"KS-870, 512GB", .serial = u"SN-1", .id = u"PNP\\A", .kind = u"Disk Drive",
       .engine = u"SATA:0", .disk = 0},
      {.model = u"Vesk RAID 1 Volume", .serial = u"VRV1-3A", .id = u"PNP\\R", .kind = u"RAID",
       .engine = u"RAID:0", .disk = 0},
      {.model = u"Odd-Model-X9", .serial = u"", .id = u"PNP\\U", .kind = u"Disk Drive",
       .engine = u"USB:2", .disk = -1},  // no serial known: one text
      {.model = u"Stranger-S", .serial = u"", .id = u"PNP\\Z", .kind = u"Disk Drive",
       .engine = u"", .disk = -1},  // not in the map
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    // Numbers count the rows kept, not the lines read: Stranger-S is on line five but is row 4.
    EXPECT_EQ(rows[i].row, static_cast<int>(i) + 1);
    EXPECT_EQ(rows[i].model, expected[i].model);
    EXPECT_EQ(rows[i].serial, expected[i].serial);
    EXPECT_EQ(rows[i].deviceId, expected[i].id);
    EXPECT_EQ(rows[i].kind, expected[i].kind);
    EXPECT_EQ(rows[i].engineDeviceId, expected[i].engine);
    EXPECT_EQ(rows[i].diskNumber, expected[i].disk);
  }
}

TEST(DeviceTable, DevicesAreNamedByIdOrRowNumber) {
  std::vector<ListedDevice> rows(3);
  rows[0] = {1, u"m", u"s", u"PNP\\A", u"Disk Drive", u"SATA:0", 0};
  // Its id "3" is also the number of the next row, so the lookup has to prefer one of them.
  rows[1] = {2, u"m", u"s", u"3", u"Disk Drive", u"SATA:1", 1};  // an id that looks like a number
  rows[2] = {3, u"m", u"s", u"PNP\\C", u"RAID", u"RAID:0", 0};
  struct Case {
    const char16_t* name;
    const char16_t* found;  // its id, or null for none
  };
  // An exact id wins over a row number, so "3" finds row 2. Ids match in any letter case, "01"
  // counts as 1, and 0, 4 and a number too large for 32 bits find nothing.
  const Case cases[] = {{u"PNP\\A", u"PNP\\A"}, {u"1", u"PNP\\A"}, {u"3", u"3"},    {u"2", u"3"},
                        {u"0", nullptr},       {u"4", nullptr},  {u"pnp\\a", u"PNP\\A"}, {u"01", u"PNP\\A"},
                        {u"99999999999", nullptr}, {u"", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.name));
    const auto device = FindDevice(rows, c.name);
    // Fatal, so that a device found where none is expected never reaches the comparison with a
    // null id below.
    ASSERT_EQ(device.has_value(), c.found != nullptr);
    if (device) {
      EXPECT_EQ(device->deviceId, c.found);
    }
  }
}

TEST(DeviceTable, ColumnsLineUpByCharacters) {
  const std::vector<ListedDevice> rows = {{1, u"Kaldra \u00c9", u"S1", u"PNP\\A", u"Disk Drive", u"", 0},
                                          {10, u"M", u"SERIAL-LONG", u"PNP\\BB", u"RAID", u"", 0}};
  const std::string table = storagediag_cli::FormatTable(rows);
  // Numbers align right and text left, with two spaces between columns; the last column gets no
  // padding, so no line ends in spaces.
  EXPECT_EQ(table,
            " #  DRIVE  MODEL     SERIAL       DEVICE ID  KIND\n"
            " 1      0  Kaldra \xc3\x89  S1           PNP\\A      Disk Drive\n"
            "10      0  M         SERIAL-LONG  PNP\\BB     RAID\n");
}

// With the kernel's names (Linux) the table has a NAME column, "-" for a
// row without one; without any, no such column.
TEST(DeviceTable, KernelNamesMakeTheirOwnColumn) {
  std::vector<ListedDevice> rows = {{.row = 1, .model = u"A", .serial = u"S1", .deviceId = u"PNP\\A", .kind = u"Disk Drive",
                                     .engineDeviceId = u"SATA:0", .diskNumber = 0, .kernelName = "sda"},
                                    {.row = 2, .model = u"V", .serial = u"S2", .deviceId = u"MD\\R", .kind = u"RAID",
                                     .engineDeviceId = u"RAID:0", .diskNumber = -1, .kernelName = ""}};
  EXPECT_EQ(storagediag_cli::FormatTable(rows),
            "#  DRIVE  NAME  MODEL  SERIAL  DEVICE ID  KIND\n"
            "1      0  sda   A      S1      PNP\\A      Disk Drive\n"
            "2      -  -     V      S2      MD\\R       RAID\n");
  rows[0].kernelName.clear();
  EXPECT_EQ(storagediag_cli::FormatTable(rows).find("NAME"), std::string::npos);
}

// \\.\PHYSICALDRIVE<n> names drive n on any system; a path that names no
// drive is still a path (so it is not taken for a row or an id).
TEST(DeviceTable, DevicePathsNameDrives) {
  using storagediag_cli::DriveOfPath;
  EXPECT_EQ(DriveOfPath(u"\\\\.\\PHYSICALDRIVE3").driveNumber, 3);
  EXPECT_EQ(DriveOfPath(u"\\\\.\\physicaldrive12").driveNumber, 12);
  EXPECT_TRUE(DriveOfPath(u"\\\\.\\PHYSICALDRIVE256").isPath);
  EXPECT_EQ(DriveOfPath(u"\\\\.\\PHYSICALDRIVE256").driveNumber, std::nullopt);
  EXPECT_FALSE(DriveOfPath(u"\\\\.\\PHYSICALDRIVEx").isPath);
  EXPECT_TRUE(DriveOfPath(u"/dev/no-such-disk").isPath);
  EXPECT_EQ(DriveOfPath(u"/dev/no-such-disk").driveNumber, std::nullopt);
  EXPECT_FALSE(DriveOfPath(u"2").isPath);
  EXPECT_FALSE(DriveOfPath(u"SCSI\\DISK&VEN_X").isPath);
}

}  // namespace
