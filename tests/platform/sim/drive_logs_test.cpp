// The self-test logs decoded once for every reader (platform/drive_logs.h),
// against the simulated drives' own encoders as the oracle: the ATA log's
// ring of 21 descriptors read newest first from its index, past a wrap;
// the NVMe page's 20 entries with their unused slots; a read failure's LBA.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/drive_logs.h"
#include "platform/sim/self_test_runs.h"

namespace {

// Builds the history both log tests feed to the encoders, oldest run first. Only the last run
// fails: it gets result 7 and stops at 40 percent, while the earlier ones get result 0 and 100.
// Runs(3) gives kinds 1, 2, 1 and hours 1000, 1001, 1002, so an entry read from the wrong place
// shows in its hours. A count of 0 gives an empty history.
std::vector<sim::SelfTestLogEntry> Runs(int count) {
  std::vector<sim::SelfTestLogEntry> runs;
  for (int i = 0; i < count; ++i)
    runs.push_back({.kind = 1 + i % 2, .result = i == count - 1 ? 7 : 0, .percent = i == count - 1 ? 40 : 100,
                    .powerOnHours = static_cast<std::uint32_t>(1000 + i)});
  return runs;
}

TEST(DriveLogsTest, AtaSelfTestLogIsReadNewestFirstPastTheWrap) {
  // 21 fills the ring exactly, 23 overwrites its two oldest runs and 42 goes round it twice.
  for (int count : {0, 1, 5, 21, 23, 42}) {
    SCOPED_TRACE(count);
    const std::vector<sim::SelfTestLogEntry> runs = Runs(count);
    platform::AtaSector sector{};
    const std::vector<std::uint8_t> encoded = sim::AtaSelfTestLogSector(runs);
    // std::copy checks no bounds, so the encoded sector must not be longer than the array it goes
    // into.
    std::copy(encoded.begin(), encoded.end(), sector.begin());
    const std::vector<platform::SelfTestLogEntry> entries = platform::DecodeAtaSelfTestLog(sector);
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(std::min(count, 21)));
    for (std::size_t n = 0; n < entries.size(); ++n) {
      // Entries run newest first, the history oldest first. With 23 runs, entry 0 is run 22 and
      // entry 20 is run 2; runs 0 and 1 are lost.
      const sim::SelfTestLogEntry& run = runs[runs.size() - 1 - n];
      EXPECT_EQ(entries[n].kind, run.kind) << n;
      EXPECT_EQ(entries[n].result, run.result) << n;
      EXPECT_EQ(entries[n].powerOnHours, run.powerOnHours) << n;
      EXPECT_EQ(entries[n].failingLba.has_value(), run.result == 7) << n;
    }
    if (count > 0) {
      // The expected address grows with the point of failure: 0x100000 + 40 * 0x1000 is 0x128000.
      // The log holds what was left of the test, so 40 percent done reads as 60 remaining.
      EXPECT_EQ(entries[0].failingLba, 0x00100000u + 40 * 0x1000u);
      EXPECT_EQ(entries[0].remainingPercent, 60);
    }
  }
}

TEST(DriveLogsTest, NvmeSelfTestLogKeepsItsUsedEntriesAndTheRunningTest) {
  for (int count : {0, 3, 20, 25}) {
    SCOPED_TRACE(count);
    const std::vector<sim::SelfTestLogEntry> runs = Runs(count);
    // The running test is set apart from the history, so it has to be reported even when the count
    // is 0 and no entry is in use.
    sim::SelfTestStatus status{.running = true, .kind = 2, .percent = 37};
    platform::NvmeSelfTestLog page{};
    const std::vector<std::uint8_t> encoded = sim::NvmeSelfTestLogPage(status, runs);
    std::copy(encoded.begin(), encoded.end(), page.begin());
    const platform::SelfTestLog log = platform::DecodeNvmeSelfTestLog(page);
    EXPECT_TRUE(log.nvme);
    EXPECT_EQ(log.currentOperation, 2);
    EXPECT_EQ(log.currentPercent, 37);
    // With 25 runs the page keeps the newest 20, runs 24 down to 5.
    ASSERT_EQ(log.entries.size(), static_cast<std::size_t>(std::min(count, 20)));
    for (std::size_t n = 0; n < log.entries.size(); ++n) {
      const sim::SelfTestLogEntry& run = runs[runs.size() - 1 - n];
      EXPECT_EQ(log.entries[n].kind, run.kind) << n;
      EXPECT_EQ(log.entries[n].result, run.result) << n;
      EXPECT_EQ(log.entries[n].powerOnHours, run.powerOnHours) << n;
      // No entry here has a remaining percentage, not even the failed run, unlike the ATA log.
      EXPECT_EQ(log.entries[n].remainingPercent, std::nullopt);
    }
    if (count > 0) {
      EXPECT_EQ(log.entries[0].failingLba, 0x00100000u + 40 * 0x1000u);
      EXPECT_EQ(log.entries[0].failingSegment, 1);
    }
  }
}

// The attributes with their flags, whole 48-bit raw values and the
// threshold of the same id, wherever it stands in the threshold sector.
TEST(DriveLogsTest, AtaAttributesKeepFlagsAndTheWholeRawValue) {
  platform::AtaSector data{};
  platform::AtaSector thresholds{};
  // Writes one 12-byte attribute record; the table starts at byte 2, so slot 2 starts at byte 26.
  // Flags and raw value go in lowest byte first, and the record's last byte stays zero.
  const auto put = [&](std::size_t slot, int id, int flags, int value, int worst, std::uint64_t raw) {
    std::uint8_t* a = &data[2 + slot * 12];
    a[0] = static_cast<std::uint8_t>(id);
    a[1] = static_cast<std::uint8_t>(flags);
    a[2] = static_cast<std::uint8_t>(flags >> 8);
    a[3] = static_cast<std::uint8_t>(value);
    a[4] = static_cast<std::uint8_t>(worst);
    for (int b = 0; b < 6; ++b) a[5 + b] = static_cast<std::uint8_t>(raw >> (8 * b));
  };
  put(0, 5, 0x0033, 90, 80, 0xA1B2C3D4E5F6ull);
  // The zeroed slot 1 must be skipped without ending the read, so slot 2 becomes records[1].
  put(2, 194, 0x0022, 67, 55, 0x0037'0014'0021ull);  // slot 1 unused
  // The threshold for id 5 stands in slot 7 while its attribute is in slot 0, so matching by slot
  // would miss it.
  thresholds[2 + 7 * 12] = 5;
  thresholds[3 + 7 * 12] = 36;
  const std::vector<platform::AtaAttributeRecord> records = platform::DecodeAtaAttributes(data, thresholds);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id, 5);
  EXPECT_EQ(records[0].flags, 0x33);
  EXPECT_EQ(records[0].raw, 0xA1B2C3D4E5F6ull);
  EXPECT_EQ(records[0].threshold, 36);
  EXPECT_EQ(records[1].id, 194);
  // Id 194 has no entry in the threshold sector and reads as 0.
  EXPECT_EQ(records[1].threshold, 0);
  EXPECT_EQ(records[1].raw, 0x0037'0014'0021ull);
}

}  // namespace
