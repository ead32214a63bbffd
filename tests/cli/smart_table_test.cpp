// The SMART table's own arithmetic: 128-bit NVMe counters in decimal (past
// 64 bits, and times the bytes of a data unit), the threshold mark, and the
// attribute names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cli/ata_attribute_names.h"
#include "cli/smart_table.h"

namespace {

using storagediag_cli::Decimal128;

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

TEST(SmartTable, MarksValuesAtOrBelowAThreshold) {
  ST_DRIVE_SMART block{};
  // id, raw, value, worst, threshold
  const ST_SMART_INFO records[] = {{5, 120, 10, 10, 10}, {9, 5210, 9, 9, 10}, {12, 7, 11, 11, 10}, {194, 0x2A0021, 0, 0, 0}};
  std::memcpy(block.attributes, records, sizeof records);
  block.attributeCount = 4;
  const auto rows = storagediag_cli::AtaRows(block);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows[0].failing);   // at the threshold
  EXPECT_TRUE(rows[1].failing);   // below it
  EXPECT_FALSE(rows[2].failing);  // above it
  EXPECT_FALSE(rows[3].failing);  // a threshold of 0 marks nothing
  EXPECT_EQ(rows[1].rawDecoded, "5210 h");
  EXPECT_EQ(rows[3].rawDecoded, "33 C");  // the lowest byte
}

TEST(SmartTable, AttributeNames) {
  EXPECT_EQ(storagediag_cli::AtaAttributeName(5), "Reallocated_Sector_Ct");
  EXPECT_EQ(storagediag_cli::AtaAttributeName(254), "Free_Fall_Sensor");
  EXPECT_EQ(storagediag_cli::AtaAttributeName(0), "Unknown_Attribute");
  EXPECT_EQ(storagediag_cli::AtaAttributeName(253), "Unknown_Attribute");
}

}  // namespace
