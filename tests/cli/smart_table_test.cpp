// The SMART table's own arithmetic: 128-bit NVMe counters in decimal (past
// 64 bits, and times the bytes of a data unit), the threshold mark, and the
// attribute names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cli/ata_attribute_names.h"
#include "cli/smart_table.h"
#include "tests/support/lines.h"

namespace {

using storagediag_cli::Decimal128;
using storagediag_cli::WhenFailed;

struct DecimalCase {
  const char* name;
  unsigned char bytes[16];
  std::uint32_t factor;
  const char* decimal;
};

TEST(SmartTable, CountersInDecimal) {
  const DecimalCase cases[] = {
      {"zero", {}, 1, "0"},
      {"one", {1}, 1, "1"},
      {"two to the 64", {0, 0, 0, 0, 0, 0, 0, 0, 1}, 1, "18446744073709551616"},
      {"all ones", {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}, 1,
       "340282366920938463463374607431768211455"},
      {"units as bytes", {0x1C, 0x6F, 0x2A}, 512000, "1423849472000"},
      // The product is wider than the counter: no bit of it is lost.
      {"all ones as bytes", {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}, 512000,
       "174224571863520493293247799005065324264960000"},
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decimal128(c.bytes, c.factor), c.decimal);
  }
}

// The log run's records (the low 32 bits, no flags) still mark a value at
// or below its threshold.
TEST(SmartTable, RecordsMarkValuesAtOrBelowAThreshold) {
  ST_DRIVE_SMART block{};
  // id, raw, value, worst, threshold
  const ST_SMART_INFO records[] = {{5, 120, 10, 10, 10}, {9, 5210, 9, 9, 10}, {12, 7, 11, 9, 10}, {194, 0x2A0021, 0, 0, 0}};
  std::memcpy(block.attributes, records, sizeof records);
  block.attributeCount = 4;
  const auto rows = storagediag_cli::AtaRows(block);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows[0].FailingNow());   // at the threshold
  EXPECT_TRUE(rows[1].FailingNow());   // below it
  EXPECT_EQ(rows[2].whenFailed, WhenFailed::Past);  // above it, but the worst was not
  EXPECT_EQ(rows[3].whenFailed, WhenFailed::Never);  // a threshold of 0 marks nothing
  EXPECT_FALSE(rows[0].flags.has_value());
  EXPECT_EQ(rows[1].rawString, "5210");
  EXPECT_EQ(rows[3].rawString, "33");  // byte 2 is no range with byte 4 at 0
}

// Raw values of real drives' attribute tables, whole 48 bits, and how each
// attribute's format reads them.
struct RawCase {
  const char* name;
  int id;
  std::uint64_t raw;
  const char* text;
};

TEST(SmartTable, RawValuesByTheAttributesFormat) {
  const RawCase cases[] = {
      {"spin-up time without an average", 3, 0x0000'0000'1234, "4660"},
      {"spin-up time with its average", 3, 0x0000'0210'01F4, "500 (Average 528)"},
      {"reallocated count alone", 5, 43, "43"},
      // The upper words are not part of the count: 2,818,091 is 43 and 43 in word 1.
      {"reallocated count with upper words", 5, 0x0000'002B'002B, "43 (0 43)"},
      {"reallocated count, word 2", 5, 0x0001'0004'0016, "22 (1 4)"},
      {"reallocation events", 196, 0x0003'0000'0007, "7 (3 0)"},
      {"power-on hours", 9, 5210, "5210"},
      {"power-on hours with minutes above", 9, 0x0000'2D00'145A, "5210 (0 0 45)"},
      {"power-on hours, all bytes", 9, 0x0102'0300'0001, "1 (1 2 3)"},
      {"head flying hours", 240, 0x0000'0100'0000, "0 (0 0 1)"},
      {"temperature with min/max", 194, 0x0000'0037'0014'0021ull, "33 (Min/Max 20/55)"},
      {"temperature, min/max swapped", 194, 0x0000'0014'0037'0021ull, "33 (Min/Max 20/55)"},
      {"temperature alone", 194, 0x0000'0000'0000'001Eull, "30"},
      {"temperature outside its range", 194, 0x0000'0028'0014'0030ull, "48"},
      {"temperature with a 16-bit word", 194, 0x0000'0000'0100'0021ull, "33"},
      {"temperature, byte 5 set", 194, 0x0137'0014'0021ull, "33"},
      {"airflow temperature", 190, 0x0000'002D'0016'0020ull, "32 (Min/Max 22/45)"},
      {"LBAs past 32 bits", 241, 0x0012'3456'789Aull, "78187493530"},
      {"the largest 48-bit value", 1, 0xFFFF'FFFF'FFFFull, "281474976710655"},
      {"bits above 48 are not the drive's", 12, 0xFF00'0000'0000'0005ull, "5"},
  };
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(storagediag_cli::AtaRawString(c.id, c.raw), c.text);
  }
}

// One attribute entry of a sector: id, flags, value, worst, raw.
void PutEntry(storagediag_cli::SmartSector& sector, int slot, int id, int flags, int value, int worst,
              std::uint64_t raw) {
  std::uint8_t* e = sector.data() + 2 + 12 * slot;
  e[0] = static_cast<std::uint8_t>(id);
  e[1] = static_cast<std::uint8_t>(flags);
  e[2] = static_cast<std::uint8_t>(flags >> 8);
  e[3] = static_cast<std::uint8_t>(value);
  e[4] = static_cast<std::uint8_t>(worst);
  for (int b = 0; b < 6; ++b) e[5 + b] = static_cast<std::uint8_t>(raw >> (8 * b));
}

void PutThreshold(storagediag_cli::SmartSector& sector, int slot, int id, int threshold) {
  sector[2 + 12 * slot] = static_cast<std::uint8_t>(id);
  sector[3 + 12 * slot] = static_cast<std::uint8_t>(threshold);
}

// The drive's own sectors: flags, the whole raw value, thresholds found by
// id wherever they stand, and the state against the threshold.
TEST(SmartTable, RowsOfTheDrivesSectors) {
  storagediag_cli::AtaSmartSectors sectors;
  PutEntry(sectors.data, 0, 5, 0x0033, 9, 9, 0x0000'002B'002Bull);  // pre-failure, failing now
  PutEntry(sectors.data, 2, 187, 0x0032, 99, 80, 12);             // old-age, failed in the past
  PutEntry(sectors.data, 3, 9, 0x0032, 98, 98, 0x0000'0000'145Aull);
  PutEntry(sectors.data, 4, 10, 0x0013, 100, 100, 0);             // pre-failure, threshold in another slot
  PutThreshold(sectors.thresholds, 0, 10, 97);
  PutThreshold(sectors.thresholds, 1, 187, 80);
  PutThreshold(sectors.thresholds, 5, 5, 10);
  const auto rows = storagediag_cli::AtaRows(sectors);
  ASSERT_EQ(rows.size(), 4u);  // the empty slot 1 makes no row
  EXPECT_EQ(rows[0].id, 5);
  EXPECT_EQ(rows[0].raw, 0x0000'002B'002Bull);
  EXPECT_EQ(rows[0].rawString, "43 (0 43)");
  EXPECT_EQ(rows[0].threshold, 10);
  EXPECT_TRUE(rows[0].Prefailure());
  EXPECT_TRUE(rows[0].FailingNow());
  EXPECT_EQ(rows[1].whenFailed, WhenFailed::Past);
  EXPECT_FALSE(rows[1].Prefailure());
  EXPECT_EQ(rows[2].threshold, 0);
  EXPECT_EQ(rows[2].whenFailed, WhenFailed::Never);
  EXPECT_EQ(rows[3].threshold, 97);
  EXPECT_EQ(rows[3].whenFailed, WhenFailed::Never);

  const std::string table = storagediag_cli::FormatAtaTable(rows);
  const auto lines = testing_support::SplitLines(table);
  ASSERT_EQ(lines.size(), 5u) << table;
  EXPECT_EQ(lines[0], " ID  ATTRIBUTE              FLAGS   VALUE  WORST  THRESH  TYPE      UPDATED  WHEN_FAILED  RAW");
  EXPECT_EQ(lines[1], "  5  Reallocated_Sector_Ct  0x0033      9      9      10  Pre-fail  Always   FAILING_NOW  43 (0 43)");
  EXPECT_EQ(lines[2], "187  Reported_Uncorrect     0x0032     99     80      80  Old_age   Always   In_the_past  12");

  const auto document = storagediag_cli::AtaJson(rows);
  EXPECT_EQ(document[0]["raw"], nlohmann::ordered_json({{"value", 0x2B002B}, {"string", "43 (0 43)"}}));
  EXPECT_EQ(document[0]["whenFailed"], "now");
  EXPECT_EQ(document[0]["flags"]["prefailure"], true);
  EXPECT_EQ(document[1]["whenFailed"], "past");
  EXPECT_EQ(document[1]["flags"]["updatedOnline"], true);
}

// Every id the common default table names has a name; SSD ids are named
// as SSDs mean them, and ids with two meanings say both.
TEST(SmartTable, AttributeNames) {
  using storagediag_cli::AtaAttributeName;
  for (int id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 175, 176, 177, 178, 179, 180, 181, 182, 183, 184, 187,
                 188, 189, 190, 191, 192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207,
                 208, 209, 220, 221, 222, 223, 224, 225, 226, 227, 228, 230, 231, 232, 233, 240, 241, 242, 250, 254})
    EXPECT_NE(AtaAttributeName(id), "Unknown_Attribute") << id;
  EXPECT_EQ(AtaAttributeName(5), "Reallocated_Sector_Ct");
  EXPECT_EQ(AtaAttributeName(6), "Read_Channel_Margin");
  EXPECT_EQ(AtaAttributeName(177), "Wear_Leveling_Count");
  EXPECT_EQ(AtaAttributeName(209), "Offline_Seek_Performnce");
  EXPECT_EQ(AtaAttributeName(231), "Temp_Or_SSD_Life_Left");
  EXPECT_EQ(AtaAttributeName(254), "Free_Fall_Sensor");
  EXPECT_EQ(AtaAttributeName(0), "Unknown_Attribute");
  EXPECT_EQ(AtaAttributeName(253), "Unknown_Attribute");
}

}  // namespace
