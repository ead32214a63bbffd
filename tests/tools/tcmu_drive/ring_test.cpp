// The command ring as the kernel fills it: entries between the tail and
// the head, padding at the ring's end, task management notes, answers
// written in place, and every malformed entry refused without a read
// outside the mapping.
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/system_test.h"
#include "tests/tools/tcmu_drive/cdbs.h"
#include "tests/tools/tcmu_drive/fake_ring.h"
#include "tools/tcmu_drive/handler.h"
#include "tools/tcmu_drive/ring.h"

namespace {

using namespace tcmu_drive;
using namespace tcmu_drive_test;

// Each test lays entries into a FakeRing as a kernel would, wraps the mapping in a Ring and has
// Handler::Serve work from the tail towards the head. What came of it is read from two places: the
// ring itself (tail, status, flags, read length, sense, data) and the handler's log of one JSON
// object a line. Time stands still unless a test moves now_, so hangs and removals come at exact
// seconds. The fixture keeps one handler for the whole test, since the hang and the running
// self-test have to last from one Serve to the next; the tests set scenario_ before they first ask
// for it.
class RingTest : public testing_support::SystemTest {
 protected:
  Handler& Serving() {
    if (!handler_)
      handler_ = std::make_unique<Handler>(scenario_, [this] { return now_; }, [this] { return wallMs_; }, log_,
                                           [this] { ++removals_; });
    return *handler_;
  }
  // Reads a copy of the log from its start, so it can be called at any point and again later. A
  // line that is not JSON throws and fails the test.
  std::vector<nlohmann::json> LogLines() {
    std::vector<nlohmann::json> lines;
    std::istringstream in(log_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }
  FakeRing fake_;
  Scenario scenario_;
  double now_ = 500;
  long long wallMs_ = 1700000000000;
  std::ostringstream log_;
  int removals_ = 0;
  // Declared last and so destroyed first, while the log and the clocks that its callbacks reach
  // through `this` still exist.
  std::unique_ptr<Handler> handler_;
};

TEST_F(RingTest, ACommandIsReadAndAnsweredInPlace) {
  // Three segments of (96 + 2) / 3 = 32 bytes. FakeRing starts them 64 bytes apart, so the answer
  // must be scattered piece by piece; one copy of 96 bytes would run into the gaps.
  const std::uint32_t at = fake_.Command(7, {0x12, 0, 0, 0, 96, 0}, 96, 3);
  Ring ring(fake_.Map());
  ASSERT_TRUE(ring.Pending());
  const RingEntry entry = ring.Next();
  EXPECT_EQ(entry.kind, EntryKind::Command);
  EXPECT_EQ(entry.commandId, 7);
  // The entry gives only the CDB's offset, so the length has to come from the opcode: 12h belongs
  // to the six-byte group.
  EXPECT_EQ(entry.cdb, (Bytes{0x12, 0, 0, 0, 96, 0}));
  ASSERT_EQ(entry.segments.size(), 3u);
  EXPECT_EQ(ring.Capacity(entry), 96u);

  // Next() above did not move the tail: Serve still finds the same entry, and the log below has
  // just one line for it.
  EXPECT_TRUE(Serving().Serve(ring));
  EXPECT_EQ(fake_.Tail(), fake_.Head());
  EXPECT_EQ(fake_.Status(at), 0x00);
  EXPECT_EQ(fake_.Flags(at), 0x02) << "TCMU_UFLAG_READ_LEN";
  EXPECT_EQ(fake_.ReadLength(at), 96u);
  const Bytes data = fake_.LastData();
  EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 11), "ATA") << "over the segments' joins";
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["what"], "INQUIRY");
  EXPECT_EQ(lines[0]["ms"], wallMs_);
  EXPECT_EQ(lines[0]["answered"], true);
  // Two hex digits a byte: the allocation length 96 shows as 60.
  EXPECT_EQ(lines[0]["cdb"], "120000006000");
}

TEST_F(RingTest, AShortAnswerAndSenseBesideDataReachTheKernel) {
  // A READ CAPACITY buffer larger than the answer: read_len says 8.
  const std::uint32_t rc = fake_.Command(1, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 512);
  // LastData() joins the segments of every command since the last call of this, so without it the
  // READ CAPACITY buffer would stand before the SMART sector.
  fake_.ForgetSegments();
  // SMART READ DATA with CK_COND: the sector and the registers both.
  const std::uint32_t smart = fake_.Command(2, Smart16(0xD0, 0, true, true), 512);
  Ring ring(fake_.Map());
  Serving().Serve(ring);
  EXPECT_EQ(fake_.ReadLength(rc), 8u);
  // CHECK CONDITION here is no failure: CK_COND asks for the registers, and they travel as sense.
  // The 512 bytes must be delivered all the same, with their length and its flag.
  EXPECT_EQ(fake_.Status(smart), 0x02);
  EXPECT_EQ(fake_.Flags(smart), 0x02);
  EXPECT_EQ(fake_.ReadLength(smart), 512u);
  EXPECT_EQ(Sum(fake_.LastData()), 0u) << "the SMART data with its checksum";
  const Bytes sense = fake_.Sense(smart);
  // Descriptor format (72h), recovered error (01h), ASC/ASCQ 00h/1Dh: ATA pass-through information
  // available.
  EXPECT_EQ(Bytes(sense.begin(), sense.begin() + 4), (Bytes{0x72, 0x01, 0x00, 0x1D}));
}

TEST_F(RingTest, WriteDataIsGatheredFromTheSegments) {
  Bytes block(1024);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  // WRITE(10) of two blocks at LBA 9, gathered from four pieces of 256 bytes. The READ(10) of the
  // same blocks is scattered over two of 512, so the two layouts cannot cancel out.
  fake_.Command(1, {0x2A, 0, 0, 0, 0, 9, 0, 0, 2, 0}, 1024, 4, block);
  // Leaves only the read's buffer in LastData(); the write's own bytes would otherwise be joined
  // in front of it.
  fake_.ForgetSegments();
  fake_.Command(2, {0x28, 0, 0, 0, 0, 9, 0, 0, 2, 0}, 1024, 2);
  Ring ring(fake_.Map());
  Serving().Serve(ring);
  EXPECT_EQ(fake_.LastData(), block);
}

TEST_F(RingTest, PaddingAtTheEndWrapsToTheStart) {
  // Start near the ring's end, as after many commands.
  const std::uint32_t nearEnd = FakeRing::kRingSize - 64;
  // Head equal to tail is an empty ring. The padding put at 8192 - 64 = 8128 is 64 bytes long, so
  // passing it brings the tail to 8192, which must come round to 0, where the next command lies.
  fake_.SetHead(nearEnd);
  fake_.SetTail(nearEnd);
  fake_.PadToEnd();
  const std::uint32_t at = fake_.Command(3, {0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(at, 0u);
  Ring ring(fake_.Map());
  EXPECT_TRUE(Serving().Serve(ring));
  EXPECT_EQ(fake_.Tail(), fake_.Head());
  EXPECT_EQ(LogLines().size(), 1u) << "padding is not a command";
}

TEST_F(RingTest, TaskManagementIsLoggedAndPassed) {
  // No command 12 or 13 is in the ring, so there is nothing to end: the note is logged and the
  // tail goes past it.
  fake_.TaskManagement(0, 1, {12, 13});
  Ring ring(fake_.Map());
  const RingEntry entry = ring.Next();
  EXPECT_EQ(entry.kind, EntryKind::TaskManagement);
  EXPECT_EQ(entry.abortedIds, (std::vector<std::uint16_t>{12, 13}));
  Serving().Serve(ring);
  EXPECT_EQ(fake_.Tail(), fake_.Head());
  EXPECT_EQ(LogLines().at(0)["what"], "ABORT TASK 12 13");
}

TEST_F(RingTest, AnEntryOfUnknownKindIsFlaggedAndPassed) {
  const std::uint32_t at = fake_.Command(4, {0x00, 0, 0, 0, 0, 0});
  // Lengths are multiples of 8, which leaves the low three bits of this word for the op. Only
  // those bits change here: the length stays right, and by it the handler can step over an entry
  // it does not know.
  std::uint32_t lenOp = fake_.Get<std::uint32_t>(FakeRing::kRingOffset + at);
  fake_.Put<std::uint32_t>(FakeRing::kRingOffset + at, (lenOp & ~7u) | 5u);
  Ring ring(fake_.Map());
  Serving().Serve(ring);
  EXPECT_EQ(fake_.Flags(at), 0x01) << "TCMU_UFLAG_UNKNOWN_OP";
  EXPECT_EQ(fake_.Tail(), fake_.Head());
}

// A case starts from a good entry, and `spoil` breaks one thing in it, so the refusal can have no
// other cause.
struct Malformed {
  const char* name;
  std::function<void(FakeRing&, std::uint32_t)> spoil;  // the entry's offset in the ring
};

TEST_F(RingTest, MalformedEntriesAreRefusedWithoutReadingOutsideTheMapping) {
  constexpr std::size_t kEntry = FakeRing::kRingOffset;
  // The word 8 bytes into a segment is its length. With a length of all ones, base + length wraps
  // to base - 1, which looks inside the mapping; the bound has to hold without trusting that sum.
  const std::size_t iov = kTcmuLayout.iovs;
  const Malformed cases[] = {
      {.name = "length 0", .spoil = [](FakeRing& f, std::uint32_t at) { f.Put<std::uint32_t>(kEntry + at, 1); }},
      {.name = "length beyond the ring",
       .spoil = [](FakeRing& f, std::uint32_t at) { f.Put<std::uint32_t>(kEntry + at, (FakeRing::kRingSize + 8) | 1); }},
      {.name = "length not aligned", .spoil = [](FakeRing& f, std::uint32_t at) { f.Put<std::uint32_t>(kEntry + at, 0x7C | 1); }},
      {.name = "CDB outside the mapping",
       .spoil = [](FakeRing& f, std::uint32_t at) {
         // kSize is the first offset past the end, the nearest one that must be refused.
         f.Put<std::uint64_t>(kEntry + at + kTcmuLayout.cdbOff, FakeRing::kSize);
       }},
      {.name = "more segments than the entry holds",
       .spoil = [](FakeRing& f, std::uint32_t at) {
         // 1000 segments of 16 bytes are 16000 bytes, more than the whole ring of 8192.
         f.Put<std::uint32_t>(kEntry + at + kTcmuLayout.iovCnt, 1000);
       }},
      {.name = "segment beyond the mapping",
       .spoil = [iov](FakeRing& f, std::uint32_t at) { f.Put<std::uint64_t>(kEntry + at + iov + 8, FakeRing::kSize); }},
      {.name = "segment whose end wraps",
       .spoil = [iov](FakeRing& f, std::uint32_t at) { f.Put<std::uint64_t>(kEntry + at + iov + 8, ~std::uint64_t{0}); }},
      {.name = "head not on an entry", .spoil = [](FakeRing& f, std::uint32_t) { f.SetHead(FakeRing::kRingSize + 3); }},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRing fake;
    const std::uint32_t at = fake.Command(1, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512);
    c.spoil(fake, at);
    // Built outside EXPECT_THROW on purpose of the check below: the mailbox's version, offset and
    // size are good, so the constructor must accept it and the refusal must come from Serve.
    Ring ring(fake.Map());
    std::ostringstream log;
    Handler handler(scenario_, [] { return 0.0; }, [] { return 0LL; }, log, [] {});
    EXPECT_THROW(handler.Serve(ring), RingError);
  }
}

TEST_F(RingTest, AMailboxOfAnotherLayoutIsRefused) {
  // The offsets are the mailbox's own: version at 0, ring offset at 4, ring size at 8. A size of
  // kSize is too large because the ring starts at 128 and would end 128 bytes past the mapping.
  const std::pair<const char*, std::function<void(FakeRing&)>> cases[] = {
      {"version 1", [](FakeRing& f) { f.Put<std::uint16_t>(0, 1); }},
      {"ring beyond the mapping", [](FakeRing& f) { f.Put<std::uint32_t>(8, static_cast<std::uint32_t>(FakeRing::kSize)); }},
      {"ring inside the mailbox", [](FakeRing& f) { f.Put<std::uint32_t>(4, 8); }},
  };
  for (const auto& [name, spoil] : cases) {
    SCOPED_TRACE(name);
    FakeRing fake;
    spoil(fake);
    EXPECT_THROW(Ring ring(fake.Map()), RingError);
  }
  FakeRing fake;
  EXPECT_THROW(Ring ring(fake.Map().first(16)), RingError) << "smaller than the mailbox";
}

// From the hang's moment nothing is answered: the tail stays, and what
// comes after is logged once as not answered; a command the initiator
// aborts ends ABORTED COMMAND, the next one still hangs.
TEST_F(RingTest, AHungDriveAnswersNothingFromItsMomentButAbortsEnd) {
  // Counts pass-through commands from 1: the first is answered, the second starts the hang.
  scenario_.hangFromPassThrough = 2;
  fake_.Command(1, Identify16(), 512);
  const std::uint32_t stuck = fake_.Command(2, ReadData(), 512);
  Ring ring(fake_.Map());
  EXPECT_TRUE(Serving().Serve(ring));
  EXPECT_EQ(fake_.Tail(), stuck) << "the first pass-through answered, the second not";
  EXPECT_TRUE(Serving().Hung());
  // Not a pass-through, yet it gets no answer either: once hung, the drive leaves every kind of
  // command waiting.
  const std::uint32_t next = fake_.Command(3, {0x00, 0, 0, 0, 0, 0});
  // False although this call logs the new command as not answered: the tail did not move. The
  // second call must not log it again, which the count of five lines below proves.
  EXPECT_FALSE(Serving().Serve(ring));
  EXPECT_FALSE(Serving().Serve(ring)) << "nothing new";
  EXPECT_EQ(fake_.Tail(), stuck);

  // This entry lies behind two commands that hang, so the handler must look beyond the tail to
  // find it. Ending command 2 frees the tail only as far as command 3; the note itself is passed
  // later.
  fake_.TaskManagement(0, 1, {2});
  EXPECT_TRUE(Serving().Serve(ring));
  EXPECT_EQ(fake_.Status(stuck), 0x02);
  EXPECT_EQ(fake_.Sense(stuck)[2], 0x0B) << "ABORTED COMMAND";
  EXPECT_EQ(fake_.Tail(), next) << "the next command still hangs";
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0]["answered"], true);
  EXPECT_EQ(lines[1]["what"], "ATA PASS-THROUGH(16) SMART READ DATA");
  EXPECT_EQ(lines[1]["answered"], false);
  EXPECT_EQ(lines[2]["what"], "TEST UNIT READY");
  EXPECT_EQ(lines[3]["what"], "ABORT TASK 2");
  EXPECT_EQ(lines[4]["what"], "aborted: ATA PASS-THROUGH(16) SMART READ DATA");

  // With command 3 ended nothing holds the tail any more, and it runs over both notes up to the
  // head.
  fake_.TaskManagement(0, 5, {3});  // a LUN reset naming the other
  EXPECT_TRUE(Serving().Serve(ring));
  EXPECT_EQ(fake_.Tail(), fake_.Head()) << "both task management entries passed too";
}

TEST_F(RingTest, TheHangAndTheRemovalComeAtTheirSecondsIntoASelfTest) {
  // The self-test starts at 500 on the test's clock, so the removal is due at 503 and the hang at
  // 504.
  scenario_.hangAfterSelfTestSeconds = 4;
  scenario_.removalAfterSelfTestSeconds = 3;
  fake_.Command(1, ExecuteOffline(1));
  Ring ring(fake_.Map());
  Serving().Serve(ring);
  Serving().Tick();
  EXPECT_EQ(removals_, 0);
  now_ += 3;
  Serving().Tick();
  Serving().Tick();
  EXPECT_EQ(removals_, 1) << "once";
  // At 3 seconds the drive still answers; at 4 the same command is left at the tail.
  fake_.Command(2, ReadData(), 512);
  Serving().Serve(ring);
  EXPECT_FALSE(Serving().Hung());
  now_ += 1;
  const std::uint32_t stuck = fake_.Command(3, ReadData(), 512);
  Serving().Serve(ring);
  EXPECT_TRUE(Serving().Hung());
  EXPECT_EQ(fake_.Tail(), stuck);
  const auto lines = LogLines();
  EXPECT_EQ(lines.at(1)["what"], "removal");
  EXPECT_EQ(lines.at(1)["selfTestSeconds"], 3.0);
}

}  // namespace
