// What the history draws from its snapshots, on made-up snapshots: which
// changes matter, the wear's pace, the worst temperature, a self-test that
// started failing, and the times in UTC.
#include <gtest/gtest.h>

#include <map>

#include "cli/history_changes.h"

namespace {

using storagediag_cli::HistoryChange;
using storagediag_cli::HistoryChanges;
using storagediag_history::Snapshot;

Snapshot Ata(std::int64_t day, std::uint64_t crc, int wearValue, int celsius, std::optional<int> selfTest = {}) {
  Snapshot s;
  s.takenAt = 1'767'225'600 + day * 86'400;
  s.bus = "ata";
  s.verdict = "passed";
  s.attributes = {{.id = 177, .value = wearValue}, {.id = 194, .raw = 0x0037'0014'0000ull + static_cast<unsigned>(celsius)},
                  {.id = 199, .raw = crc}};
  s.selfTestResult = selfTest;
  return s;
}

std::map<std::string, HistoryChange> ByWhat(const std::vector<Snapshot>& snapshots) {
  std::map<std::string, HistoryChange> changes;
  for (const HistoryChange& c : HistoryChanges(snapshots)) changes[c.what] = c;
  return changes;
}

TEST(HistoryChangesTest, EachChangeWithWhetherItMatters) {
  auto changes = ByWhat({Ata(0, 2, 90, 35), Ata(10, 2, 90, 64), Ata(20, 7, 80, 40, 7)});
  ASSERT_EQ(changes.count("ata.199"), 1u);
  EXPECT_FALSE(changes["ata.199"].matters);  // the cable's errors, not the disk's
  EXPECT_NE(changes["ata.199"].line.find("Check or replace the cable"), std::string::npos);
  EXPECT_EQ(changes["temperature"].to, "64");  // the worst of the span, not the newest
  EXPECT_TRUE(changes["temperature"].matters);
  EXPECT_NE(changes["temperature"].line.find("2026-01-11 00:00:00Z"), std::string::npos) << changes["temperature"].line;
  // 10 % used to 20 % in 20 days: 80 % left lasts 160 days at that pace.
  EXPECT_EQ(changes["wear"].from, "10");
  EXPECT_EQ(changes["wear"].to, "20");
  EXPECT_NE(changes["wear"].line.find("in about 160 days"), std::string::npos) << changes["wear"].line;
  EXPECT_TRUE(changes["selfTest"].matters);
  // An aborted self-test (1) is no fault of the drive.
  EXPECT_EQ(ByWhat({Ata(0, 0, 90, 35), Ata(1, 0, 90, 35, 1)}).count("selfTest"), 0u);
  // One snapshot has nothing to compare with; no change, no line.
  EXPECT_TRUE(HistoryChanges({Ata(0, 0, 90, 35)}).empty());
  EXPECT_TRUE(HistoryChanges({Ata(0, 0, 90, 35), Ata(5, 0, 90, 35)}).empty());
}

TEST(HistoryChangesTest, TimesAreUtc) {
  const struct {
    std::int64_t seconds;
    const char* text;
  } cases[] = {{0, "1970-01-01 00:00:00Z"},
               {951'782'400, "2000-02-29 00:00:00Z"},
               {1'798'988'746, "2027-01-03 15:05:46Z"},
               {4'102'444'799, "2099-12-31 23:59:59Z"},
               {-1, "1969-12-31 23:59:59Z"}};
  for (const auto& c : cases) EXPECT_EQ(storagediag_cli::UtcTime(c.seconds), c.text) << c.seconds;
}

}  // namespace
