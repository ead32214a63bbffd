// The drive's self-test over (stepped) real time: the status byte's
// countdown, where and how a run ends, the abort, and the self-test log
// the engine reads afterwards.
#include <gtest/gtest.h>

#include "tests/support/system_test.h"
#include "tests/tools/tcmu_drive/cdbs.h"
#include "tools/tcmu_drive/scsi_target.h"

namespace {

using namespace tcmu_drive;
using namespace tcmu_drive_test;

// Drives a ScsiTarget through SMART commands on a clock the tests move by hand, and checks the
// status byte, the sense key and the self-test log against what the scenario sets. A test fills
// scenario_ first, since the target is built on first use, then starts a run, moves now_ and reads
// the status. The newest log entry is read last, to see how the run was recorded.
class SelfTestTest : public testing_support::SystemTest {
 protected:
  ScsiTarget& Target() {
    // The clock callback reads now_ at each call, so assigning now_ moves the drive's time without
    // any waiting.
    if (!target_) target_ = std::make_unique<ScsiTarget>(scenario_, [this] { return now_; });
    return *target_;
  }
  std::uint8_t Status() { return Target().Execute(ReadData(), {}, 512).data.at(363); }
  std::uint8_t Send(const Bytes& cdb) {
    const ScsiResponse r = Target().Execute(cdb, {}, 512);
    // Sense data shorter than two bytes gives 0, which matches neither key the tests expect.
    return r.sense.size() > 1 ? r.sense[1] : 0;  // the sense key: 1 recovered (CK_COND), 0Bh aborted
  }
  Bytes Log() {
    const Bytes log = Target().Execute(ReadSelfTestLog(), {}, 512).data;
    EXPECT_EQ(Sum(log), 0u) << "the log's checksum";
    return log;
  }
  // The newest descriptor of the log (byte 508 names it).
  Bytes Newest() {
    const Bytes log = Log();
    EXPECT_GE(log[508], 1);
    // The EXPECT above does not stop the test, so an index outside 1 to 21 must not reach the
    // arithmetic below; index 0 would wrap.
    if (log[508] < 1 || log[508] > 21) return Bytes(24, 0);
    // Descriptors are 24 bytes each after a 2-byte header: index 1 starts at byte 2, index 21 at
    // 482.
    const std::size_t at = 2 + (log[508] - 1u) * 24;
    return Bytes(log.begin() + static_cast<long>(at), log.begin() + static_cast<long>(at) + 24);
  }
  Scenario scenario_;
  double now_ = 1000;
  std::unique_ptr<ScsiTarget> target_;
};

TEST_F(SelfTestTest, AnEvenCountdownGoesATenthAtATimeAndEndsWithoutError) {
  scenario_.shortTest.seconds = 20;
  EXPECT_EQ(Status(), 0x00) << "never run";
  EXPECT_EQ(Send(ExecuteOffline(1)), 0x01);
  std::vector<int> seen;
  // A tenth of 20 s is 2 s, so half-second steps cannot skip a value.
  for (double t = 0; t < 20; t += 0.5) {
    now_ = 1000 + t;
    const std::uint8_t s = Status();
    ASSERT_EQ(s >> 4, 0xF) << "running at " << t;
    if (seen.empty() || seen.back() != (s & 0x0F)) seen.push_back(s & 0x0F);
  }
  EXPECT_EQ(seen, (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
  now_ = 1020;
  EXPECT_EQ(Status(), 0x00);
  const Bytes entry = Newest();
  EXPECT_EQ(entry[0], 1) << "short, off-line";
  EXPECT_EQ(entry[1], 0x00);
  // The power-on hours are stored low byte first.
  EXPECT_EQ(entry[2] | entry[3] << 8, scenario_.powerOnHours);
}

TEST_F(SelfTestTest, AGivenCountdownShowsItsStepsAtTheirTimes) {
  scenario_.shortTest = {.seconds = 23, .countdown = {{0, 9}, {5, 7}, {11, 4}, {17, 1}}};
  Send(ExecuteOffline(1));
  // A step holds from its own second on: 4.9 s still shows 9, 5 s shows 7.
  const std::pair<double, std::uint8_t> expected[] = {{0, 0xF9}, {4.9, 0xF9}, {5, 0xF7}, {10.99, 0xF7},
                                                      {11, 0xF4}, {17, 0xF1}, {22.9, 0xF1}, {23, 0x00}};
  for (const auto& [t, status] : expected) {
    now_ = 1000 + t;
    EXPECT_EQ(Status(), status) << "at " << t << " s";
  }
}

struct EndCase {
  const char* name;
  SelfTestKind kind;
  std::uint8_t subcommand;
  // 60 % of 20 s is 12. With a given countdown the steps decide instead: 60 % done is 4 tenths
  // left, reached at 11 s, not at 13.8.
  double endsAt;  // seconds
  // The result is the high nibble, the tenths left the low one: result 6 stopped at 30 % gives
  // 0x67.
  std::uint8_t status;
  std::uint32_t lba;
};

TEST_F(SelfTestTest, ARunEndsWhereAndHowTheScenarioSays) {
  const EndCase cases[] = {
      {.name = "read failure at 60 %", .kind = {.seconds = 20, .result = 7, .stopsAtPercent = 60, .lba = 0x0123456},
       .subcommand = 1, .endsAt = 12, .status = 0x74, .lba = 0x0123456},
      {.name = "extended, servo failure at 30 %",
       .kind = {.seconds = 100, .result = 6, .stopsAtPercent = 30, .lba = 77}, .subcommand = 2, .endsAt = 30,
       .status = 0x67, .lba = 77},
      {.name = "given countdown, handling damage at 60 %",
       .kind = {.seconds = 23, .countdown = {{0, 9}, {5, 7}, {11, 4}, {17, 1}}, .result = 8, .stopsAtPercent = 60,
                .lba = 9},
       .subcommand = 1, .endsAt = 11, .status = 0x84, .lba = 9},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    (c.subcommand == 1 ? scenario_.shortTest : scenario_.extendedTest) = c.kind;
    // A fresh target per case starts with no run and an empty log.
    target_.reset();
    now_ = 1000;
    Send(ExecuteOffline(c.subcommand));
    now_ = 1000 + c.endsAt - 0.01;
    EXPECT_EQ(Status() >> 4, 0xF) << "still running";
    now_ = 1000 + c.endsAt;
    EXPECT_EQ(Status(), c.status);
    const Bytes entry = Newest();
    EXPECT_EQ(entry[0], c.subcommand);
    EXPECT_EQ(entry[1], c.status);
    // The LBA is low byte first; the cast keeps the top byte's shift out of signed arithmetic.
    EXPECT_EQ(entry[5] | entry[6] << 8 | entry[7] << 16 | static_cast<std::uint32_t>(entry[8]) << 24, c.lba);
  }
}

TEST_F(SelfTestTest, AnAbortIsHonouredOrIgnoredAsTheScenarioSays) {
  for (const bool honoured : {true, false}) {
    SCOPED_TRACE(honoured ? "honoured" : "ignored");
    scenario_.abortHonoured = honoured;
    scenario_.shortTest.seconds = 20;
    target_.reset();
    now_ = 1000;
    Send(ExecuteOffline(1));
    now_ = 1007;
    EXPECT_EQ(Send(ExecuteOffline(127)), 0x01) << "the abort itself is taken";
    if (honoured) {
      // At 7 s of 20, 65 % is left, which the low nibble shows rounded up as 7.
      EXPECT_EQ(Status(), 0x17) << "aborted by the host, 70 % left";
      EXPECT_EQ(Newest()[1], 0x17);
      EXPECT_EQ(Send(ExecuteOffline(1)), 0x01) << "a new run may start";
    } else {
      EXPECT_EQ(Status(), 0xF7);
      EXPECT_EQ(Log()[508], 0) << "no entry";
      EXPECT_EQ(Send(ExecuteOffline(1)), 0x0B) << "a start while running is refused";
    }
  }
}

TEST_F(SelfTestTest, TheLogKeepsTwentyOneEntriesInARing) {
  scenario_.shortTest.seconds = 1;
  for (int run = 1; run <= 23; ++run) {
    Send(ExecuteOffline(1));
    now_ += 1;
    ASSERT_EQ(Status(), 0x00);
    // Run 21 fills the last slot, so run 22 gives 21 % 21 + 1 = 1 and takes the first again.
    EXPECT_EQ(Log()[508], (run - 1) % 21 + 1) << "after run " << run;
  }
}

TEST_F(SelfTestTest, OffLineCollectionAndAnAbortWithoutARunAreTaken) {
  EXPECT_EQ(Send(ExecuteOffline(0)), 0x01);
  EXPECT_EQ(Send(ExecuteOffline(127)), 0x01);
  EXPECT_EQ(Status(), 0x00);
  // Neither command counts as a self-test run, so the log index stays 0.
  EXPECT_EQ(Log()[508], 0);
}

}  // namespace
