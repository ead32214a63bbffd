// The stand-in engine's self-test: its progress output in each mode, the
// result file in each mode, and its exit code.
#include "tests/tools/orvath_harness.h"

namespace orvath_test {
namespace {

using Output = sim::SelfTest::Output;
using ResultFile = sim::SelfTest::ResultFile;

constexpr DWORD kEndsWithin = 60000;  // ms; a hung engine fails the test rather than hanging it

// The result name after -o is repeated as a literal in the tests that look for the file, so the
// two must change together. The 1 after -f asks for the short test;
// LongTestFollowsItsOwnDescription uses 2 for the extended one.
const std::u16string kShortSata = u"-d:SATA:0 -f:1 -o:disk_results_SATA_0.xml";

// Carries no line feed; tests that check the line end add it themselves. Since the value is closed
// in on both sides, a search for the tag of 5 does not match the tag of 50.
std::string Tag(const std::string& value) { return "<percent>" + value + "</percent>"; }

// Both members stay text so that the spelling of the code is compared too: 0x0 and 0x00 would
// differ. The defaulted equality lets a test compare whole vectors, which also checks the number
// and order of packets.
struct Packet {
  std::string status;
  std::string code;
  bool operator==(const Packet&) const = default;
};

// With parsed false the strings and packets stay empty, so a test that reads them should look at
// parsed first or expect values that are not empty.
struct ResultDocument {
  pugi::xml_document doc;
  bool parsed = false;
  std::string algorithmName;
  std::string startTime;
  std::vector<Packet> packets;
};

ResultDocument ParseResult(const std::string& text) {
  ResultDocument r;
  r.parsed = static_cast<bool>(r.doc.load_string(text.c_str()));
  if (!r.parsed) return r;
  // A missing child is an empty node in pugixml and its text reads as an empty string, so a wrong
  // structure shows up as a failed comparison and not as a crash.
  auto algorithm = r.doc.child("DiskTestResults").child("DiskTestAlgorithm");
  r.algorithmName = algorithm.child("Name").text().get();
  r.startTime = algorithm.child("StartTime").text().get();
  for (const auto& node : r.doc.select_nodes("//ResultsPacket"))
    r.packets.push_back({node.node().child("DeviceStatus").text().get(), node.node().child("ErrorCode").text().get()});
  return r;
}

// --- progress output ------------------------------------------------------------

// The number of tags in a text that end in it.
std::size_t TagCount(const std::string& text) {
  std::size_t count = 0;
  // Only closing tags count, so a text that stops inside a tag adds nothing. Searching on from one
  // past the last match is enough, as a match cannot overlap the next.
  for (std::size_t at = text.find("</percent>"); at != std::string::npos; at = text.find("</percent>", at + 1))
    ++count;
  return count;
}

// With a gate each poll of the drive is a step, and each step is one
// write: a whole tag with its line feed, the plain lines said since the
// last one before it, and the end of the run after the last. The result
// file comes only with the step after the output.
TEST_F(OrvathTest, TagsCarryEachProgressTextInOneWrite) {
  auto d = QuickDisk("a", "SATA:0", 0);
  // The texts go backwards, start with a blank, are no number or exceed 100: the engine has to
  // pass each on unchanged. Six texts mean six releases in the loop and a seventh for the result
  // file.
  d.selfTest.progress = {"5", "3", " 42%", "abc", "150", "100"};
  sim::EngineGate gate;
  InstallGated(d, gate);
  Engine engine(kShortSata, Engine::Stdout::Pipe);
  for (std::size_t i = 0; i < d.selfTest.progress.size(); ++i) {
    SCOPED_TRACE(i);
    // The step must be released before the read: the engine writes nothing until then, and
    // ReadPiece would block for good.
    gate.Release();
    const std::optional<std::string> piece = engine.ReadPiece();
    ASSERT_TRUE(piece.has_value());
    // ReadPiece makes a single read, so finding the tag and its line feed in this piece shows that
    // they were written together.
    EXPECT_NE(piece->find(Tag(d.selfTest.progress[i]) + "\n"), std::string::npos) << *piece;
    EXPECT_EQ(TagCount(*piece), 1u) << *piece;
    if (i == 0) {
      // A reverse search limited to position 0 matches just at the start, so this tests for a
      // prefix.
      EXPECT_EQ(piece->rfind("Orvath: testing SATA:0, drive 0", 0), 0u) << *piece;
    }
    if (i + 1 == d.selfTest.progress.size()) {
      EXPECT_NE(piece->find("Orvath: the self-test ended: completed without error"), std::string::npos) << *piece;
    }
  }
  // The engine is held at the gate here, so the look into the folder does not race with its
  // writing.
  EXPECT_TRUE(Files().empty()) << "the result file before the last step";
  gate.Release();
  // This read blocks until the child closes its end of the pipe, so it also waits for the end of
  // the output without a timer.
  EXPECT_EQ(engine.ReadPiece(), std::nullopt) << "output after the last tag";
  ASSERT_TRUE(engine.WaitFor(kEndsWithin));
  EXPECT_EQ(engine.ExitCode(), 0u);
  EXPECT_EQ(Files(), std::vector<std::string>{"disk_results_SATA_0.xml"});
}

TEST_F(OrvathTest, SilentWritesNothingButStillTests) {
  auto d = QuickDisk("a", "SATA:0", 0);
  d.selfTest.output = Output::Silent;
  InstallDevice(d);
  auto run = Orvath(kShortSata);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.output, "");
  // With no output to go by, the result file is the sign that the test was really run.
  EXPECT_TRUE(ParseResult(Read(u"disk_results_SATA_0.xml")).parsed);
}

TEST_F(OrvathTest, FloodWritesMuchOutputWithoutTags) {
  auto d = QuickDisk("a", "SATA:0", 0);
  d.selfTest.output = Output::Flood;
  // That is 307200 bytes. The checks below accept from there up to 308223, which leaves at most
  // 1023 bytes for the plain lines around the flood.
  d.selfTest.floodBytes = 300 * 1024;
  InstallDevice(d);
  auto run = Orvath(kShortSata);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_GE(run.output.size(), 300u * 1024);
  EXPECT_LT(run.output.size(), 300u * 1024 + 1024) << "the flood and a few plain lines";
  // Looks for the bare word, so that half a tag would be caught as well.
  EXPECT_EQ(run.output.find("percent"), std::string::npos);
  EXPECT_EQ(ParseResult(Read(u"disk_results_SATA_0.xml")).packets, (std::vector<Packet>{{"Pass", "0x0"}}));
}

// Each half is a step of its own: a reader that reads between the halves
// never gets a whole tag.
TEST_F(OrvathTest, SplitTagNeverHandsTheReaderAWholeTag) {
  auto d = QuickDisk("a", "SATA:0", 0);
  d.selfTest.output = Output::SplitTag;
  d.selfTest.progress = {"10", "20", "300"};
  sim::EngineGate gate;
  InstallGated(d, gate);
  Engine engine(kShortSata, Engine::Stdout::Pipe);
  for (const auto& value : d.selfTest.progress) {
    SCOPED_TRACE(value);
    // The engine's cut is worked out again here, line feed included. The tag of 10 has 22
    // characters and is cut after 11, just behind the value. The tag of 300 has 23 and is also cut
    // after 11, so its first half ends in 30 and the second begins with the last 0.
    const std::string tag = Tag(value) + "\n";
    gate.Release();
    const std::optional<std::string> first = engine.ReadPiece();
    ASSERT_TRUE(first.has_value());
    // Plain lines may stand before the first half, and may follow the second, so one is checked as
    // an ending and the other as a beginning, not for equality.
    EXPECT_TRUE(first->ends_with(tag.substr(0, tag.size() / 2))) << *first;
    EXPECT_EQ(TagCount(*first), 0u) << *first;
    gate.Release();
    const std::optional<std::string> second = engine.ReadPiece();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->rfind(tag.substr(tag.size() / 2), 0), 0u) << *second;
  }
  // Three values took two releases each; this seventh one lets the engine go on to its result file
  // and end.
  gate.Release();
  EXPECT_EQ(engine.ReadPiece(), std::nullopt);
  ASSERT_TRUE(engine.WaitFor(kEndsWithin));
  EXPECT_EQ(engine.ExitCode(), 0u);
}

// The engine waits for its steps, the one after its output too, and goes
// on past an open gate without waiting.
TEST_F(OrvathTest, AnOpenGateLetsEveryStepGo) {
  auto d = QuickDisk("a", "SATA:0", 0);
  d.selfTest.output = Output::Silent;
  d.selfTest.lingerMs = 60000;  // a gate stands in for every pause, this one too
  sim::EngineGate gate;
  InstallGated(d, gate);
  Engine engine(kShortSata, Engine::Stdout::Pipe);
  gate.Open();
  // A silent engine sends no bytes, so this returns only when the pipe has ended.
  EXPECT_EQ(engine.ReadPiece(), std::nullopt);
  ASSERT_TRUE(engine.WaitFor(kEndsWithin));
  EXPECT_EQ(engine.ExitCode(), 0u);
  EXPECT_EQ(Files(), std::vector<std::string>{"disk_results_SATA_0.xml"});
}

TEST_F(OrvathTest, MoreAfter100FinishesWhenNobodyReadsAnyMore) {
  auto d = QuickDisk("a", "SATA:0", 0);
  d.selfTest.output = Output::MoreAfter100;
  InstallDevice(d);
  Engine engine(kShortSata, Engine::Stdout::Pipe);
  std::string seen;
  // No gate paces this run, so a read may bring several tags or part of one. The pieces are
  // gathered and the whole text is searched each time.
  while (seen.find(Tag("100")) == std::string::npos) {
    auto piece = engine.ReadPiece();
    ASSERT_TRUE(piece.has_value()) << "output ended before 100: " << seen;
    seen += *piece;
  }
  // The reader stops here, as the progress monitor does after 100.
  ASSERT_TRUE(engine.WaitFor(kEndsWithin)) << "the engine waits for its output to be taken";
  EXPECT_EQ(engine.ExitCode(), 0u);
  EXPECT_EQ(Files(), std::vector<std::string>{"disk_results_SATA_0.xml"});
  // What the engine wrote after the reader stopped is still in the pipe, because the test holds
  // the read end open. It can be fetched after the process has gone.
  std::string all = seen + Joined(engine.ReadAllPieces());
  std::string afterTag = all.substr(all.find(Tag("100")) + Tag("100").size());
  EXPECT_NE(afterTag.find("finishing"), std::string::npos);
  EXPECT_LT(afterTag.size(), 1024u) << "far below any pipe's buffer";
}

TEST_F(OrvathTest, HangKeepsRunningUntilEnded) {
  auto d = QuickDisk("a", "SATA:0", 0);
  d.selfTest.hang = true;
  InstallDevice(d);
  Engine engine(kShortSata, Engine::Stdout::Pipe);
  std::string seen;
  while (seen.find(Tag("100")) == std::string::npos) {
    auto piece = engine.ReadPiece();
    ASSERT_TRUE(piece.has_value());
    seen += *piece;
  }
  // The tag of 100 has been read by now, so an engine that was merely finishing would have this
  // time to end.
  EXPECT_FALSE(engine.WaitFor(300));
  engine.Terminate(99);
  // Wait before asking for the exit code: until the process has ended there is no final code to
  // read. Getting 99 back shows that Terminate ended it, not the engine itself.
  ASSERT_TRUE(engine.WaitFor(kEndsWithin));
  EXPECT_EQ(engine.ExitCode(), 99u);
  EXPECT_TRUE(Files().empty()) << "a hung test writes no result";
}

TEST_F(OrvathTest, WithoutStandardHandlesEveryModeStillFinishes) {
  for (Output output : {Output::Tags, Output::Silent, Output::Flood, Output::SplitTag, Output::MoreAfter100}) {
    SCOPED_TRACE(static_cast<int>(output));
    auto d = QuickDisk("a", "SATA:0", 0);
    d.selfTest.output = output;
    d.selfTest.exitCode = 3;
    InstallDevice(d);
    // All turns share one folder. Without this, a result left by the turn before could pass for
    // this one's. In the first turn there is nothing to delete, and the outcome is ignored.
    DeleteFileW(JoinPath(WorkFolder(), u"disk_results_SATA_0.xml"));
    Engine engine(kShortSata, Engine::Stdout::None);
    ASSERT_TRUE(engine.WaitFor(kEndsWithin));
    EXPECT_EQ(engine.ExitCode(), 3u);
    EXPECT_TRUE(ParseResult(Read(u"disk_results_SATA_0.xml")).parsed);
  }
}

// --- the result file ----------------------------------------------------------------

TEST_F(OrvathTest, FreshResultStartsWhenTheEngineStarted) {
  InstallDevice(QuickDisk("a", "SATA:0", 0));
  auto before = UtcNow();
  auto run = Orvath(kShortSata);
  auto after = UtcNow();
  ASSERT_EQ(run.exitCode, 0u) << run.output;
  auto result = ParseResult(Read(u"disk_results_SATA_0.xml"));
  ASSERT_TRUE(result.parsed);
  EXPECT_EQ(result.algorithmName, "Short Self-Test");
  // Stamps run from year to second with leading zeros, so comparing them as text compares them in
  // time. Both bounds are cut to whole seconds like the stamp, so a start within the same second
  // as before still passes.
  EXPECT_GE(result.startTime, StampOf(before));
  EXPECT_LE(result.startTime, StampOf(after));
}

TEST_F(OrvathTest, StaleResultStartedAnHourAgo) {
  auto d = QuickDisk("a", "SATA:0", 0);
  d.selfTest.resultFile = ResultFile::Stale;
  InstallDevice(d);
  auto before = UtcNow();
  auto run = Orvath(kShortSata);
  auto after = UtcNow();
  ASSERT_EQ(run.exitCode, 0u) << run.output;
  auto result = ParseResult(Read(u"disk_results_SATA_0.xml"));
  ASSERT_TRUE(result.parsed);
  // The hour is taken off the time point before it becomes local text, so a run just after
  // midnight gets the right date.
  EXPECT_GE(result.startTime, StampOf(before - std::chrono::hours(1)));
  EXPECT_LE(result.startTime, StampOf(after - std::chrono::hours(1)));
}

TEST_F(OrvathTest, MissingAndMalformedResults) {
  auto d = QuickDisk("a", "SATA:0", 0);
  d.selfTest.resultFile = ResultFile::Missing;
  InstallDevice(d);
  EXPECT_EQ(Orvath(kShortSata).exitCode, 0u);
  EXPECT_TRUE(Files().empty());

  // The first half left no result file behind, so the text read below comes from this second run.
  d.selfTest.resultFile = ResultFile::Malformed;
  InstallDevice(d);
  EXPECT_EQ(Orvath(kShortSata).exitCode, 0u);
  std::string text = Read(u"disk_results_SATA_0.xml");
  // The root element has to be there although the text does not parse: an empty file would not do.
  EXPECT_NE(text.find("<DiskTestResults"), std::string::npos);
  EXPECT_FALSE(ParseResult(text).parsed);
}

TEST_F(OrvathTest, PacketsCarryStatusAndHexadecimalCode) {
  // Without a deviceStatus the packet takes the outcome's word; with one, that text replaces it.
  // Extra packets follow the engine's own. Codes are expected in capital hexadecimal digits
  // without padding, as in 0x20 and 0xABCDEF01.
  struct Case {
    sim::SelfTest::Outcome outcome;
    std::uint32_t errorCode;
    std::optional<std::string> deviceStatus;
    std::vector<sim::ResultPacket> extra;
    std::vector<Packet> expected;
  } cases[] = {
      {sim::SelfTest::Outcome::Pass, 0, std::nullopt, {}, {{"Pass", "0x0"}}},
      {sim::SelfTest::Outcome::Fail, 0x20, std::nullopt, {}, {{"Fail", "0x20"}}},
      {sim::SelfTest::Outcome::Fail, 0x1020, "Failed: read error", {}, {{"Failed: read error", "0x1020"}}},
      {sim::SelfTest::Outcome::Pass,
       0,
       std::nullopt,
       {{"Fail", 0x136}, {"Fail", 0xABCDEF01}},
       {{"Pass", "0x0"}, {"Fail", "0x136"}, {"Fail", "0xABCDEF01"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.back().code);
    auto d = QuickDisk("a", "SATA:0", 0);
    d.selfTest.outcome = c.outcome;
    d.selfTest.errorCode = c.errorCode;
    d.selfTest.deviceStatus = c.deviceStatus;
    d.selfTest.extraPackets = c.extra;
    InstallDevice(d);
    ASSERT_EQ(Orvath(kShortSata).exitCode, 0u);
    EXPECT_EQ(ParseResult(Read(u"disk_results_SATA_0.xml")).packets, c.expected);
  }
}

// A failed run's packet tells people what the evaluation does not read:
// the drive's result in the table's words, its result code, where it
// stopped and the first failing LBA the drive's log gives; a machine's
// scripted code gets the table's words too.
TEST_F(OrvathTest, FailedPacketsTellTheDrivesResult) {
  // The columns from reason on are what the packet must say. The expected stop is a column apart
  // from stopsAt, as the NVMe row stops at 40 but reports 30. Where an LBA is expected it equals
  // 0x100000 plus 0x1000 for each percent of stopsAt: 60 gives 0x13C000 and 40 gives 0x128000.
  struct Case {
    const char* name;
    sim::Bus bus;
    int driveResult;
    std::optional<int> stopsAt;
    std::uint32_t scriptedCode;
    const char* reason;
    const char* result;
    const char* stopped;
    const char* lba;
  } cases[] = {
      {"ATA read failure", sim::Bus::Sata, 7, 60, 0, "the read element failed", "7", "60", "0x13C000"},
      {"ATA electrical failure", sim::Bus::Sata, 5, 30, 0, "the electrical element failed", "5", "30", ""},
      {"NVMe failed segments", sim::Bus::Nvme, 7, 40, 0, "one or more segments failed", "7", "30", "0x128000"},
      {"a scripted code", sim::Bus::Sata, 0, std::nullopt, 0x23, "the servo or seek element failed", "", "", ""},
      {"a pass", sim::Bus::Sata, 0, std::nullopt, 0, "", "0", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = QuickDisk("a", "SATA:0", 0);
    // Only the bus changes; the mnemonic stays SATA:0, so the same command line serves the NVMe
    // row.
    d.bus = c.bus;
    // QuickDisk shortens the progress to 0, 50 and 100. The default texts are put back for rows
    // that stop at 30, 40 or 60.
    d.selfTest.progress = sim::SelfTest{}.progress;
    d.selfTest.driveResult = c.driveResult;
    d.selfTest.stopsAt = c.stopsAt;
    // Zero means no scripted code: those rows leave the outcome alone and depend on driveResult.
    if (c.scriptedCode != 0) {
      d.selfTest.outcome = sim::SelfTest::Outcome::Fail;
      d.selfTest.errorCode = c.scriptedCode;
    }
    InstallDevice(d);
    ASSERT_EQ(Orvath(kShortSata).exitCode, 0u);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(Read(u"disk_results_SATA_0.xml").c_str()));
    const pugi::xml_node packet = doc.select_node("//ResultsPacket").node();
    // An absent element reads as an empty string, so an empty expectation accepts both a missing
    // element and an empty one.
    EXPECT_STREQ(packet.child("Reason").text().get(), c.reason);
    EXPECT_STREQ(packet.child("DriveResult").text().get(), c.result);
    EXPECT_STREQ(packet.child("StoppedAtPercent").text().get(), c.stopped);
    EXPECT_STREQ(packet.child("FirstFailingLba").text().get(), c.lba);
  }
}

TEST_F(OrvathTest, LongTestFollowsItsOwnDescription) {
  auto d = QuickDisk("n", "NVME:1", 1);
  d.bus = sim::Bus::Nvme;
  // Copied from the quick test to keep its pace; the changes that follow touch the long test
  // alone.
  d.longSelfTest = d.selfTest;
  d.longSelfTest->outcome = sim::SelfTest::Outcome::Fail;
  d.longSelfTest->errorCode = 0x130;
  d.longSelfTest->exitCode = 5;
  InstallDevice(d);

  auto longRun = Orvath(u"-d:NVME:1 -f:2 -o:disk_results_NVME_1.xml");
  EXPECT_EQ(longRun.exitCode, 5u);
  auto longResult = ParseResult(Read(u"disk_results_NVME_1.xml"));
  EXPECT_EQ(longResult.algorithmName, "Extended Self-Test");
  EXPECT_EQ(longResult.packets, (std::vector<Packet>{{"Fail", "0x130"}}));

  // Writes to the same name as the long run, so the checks below also show that an earlier result
  // is replaced.
  auto shortRun = Orvath(u"-d:NVME:1 -f:1 -o:disk_results_NVME_1.xml");
  EXPECT_EQ(shortRun.exitCode, 0u);
  auto shortResult = ParseResult(Read(u"disk_results_NVME_1.xml"));
  EXPECT_EQ(shortResult.algorithmName, "Short Self-Test");
  EXPECT_EQ(shortResult.packets, (std::vector<Packet>{{"Pass", "0x0"}}));
}

TEST_F(OrvathTest, ExitsWithTheDescribedCode) {
  for (int code : {0, 7, 99, 255}) {
    SCOPED_TRACE(code);
    auto d = QuickDisk("a", "SATA:0", 0);
    d.selfTest.exitCode = code;
    InstallDevice(d);
    EXPECT_EQ(Orvath(kShortSata).exitCode, static_cast<DWORD>(code));
    EXPECT_EQ(Files(), std::vector<std::string>{"disk_results_SATA_0.xml"});
  }
}

TEST_F(OrvathTest, ResultThatCannotBeWrittenExitsFour) {
  InstallDevice(QuickDisk("a", "SATA:0", 0));
  // A folder under the result's name keeps the engine from creating the file there.
  CreateDirectories(JoinPath(WorkFolder(), u"disk_results_SATA_0.xml"));
  auto run = Orvath(kShortSata);
  EXPECT_EQ(run.exitCode, 4u);
  EXPECT_NE(run.output.find("Orvath: "), std::string::npos);
}

TEST_F(OrvathTest, DefaultMachineTestsEachOfItsDisks) {
  Install(sim::Machine::Default());
  for (const char16_t* id : {u"SATA:0", u"NVME:1", u"USB:2"}) {
    std::u16string name = std::u16string(u"disk_results_") + id + u".xml";
    // The id brings the name's only colon, which Windows does not allow in a plain file name.
    // SATA:0 becomes disk_results_SATA_0.xml.
    name[name.find(u':')] = u'_';
    auto run = Orvath(u"-d:" + std::u16string(id) + u" -f:1 -o:" + name);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find(Tag("100")), std::string::npos);
    EXPECT_EQ(ParseResult(Read(name.c_str())).packets, (std::vector<Packet>{{"Pass", "0x0"}}));
  }
}

}  // namespace
}  // namespace orvath_test
