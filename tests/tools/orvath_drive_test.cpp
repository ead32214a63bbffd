// The engine and the simulated drive's own self-test: the progress the
// drive reports, the result each self-test result makes, and the drives
// that cannot run one.
#include "tests/tools/orvath_harness.h"

namespace orvath_test {
namespace {

struct Packet {
  std::string status;
  std::string code;
  bool operator==(const Packet&) const = default;
};

void PrintTo(const Packet& p, std::ostream* os) { *os << p.status << " " << p.code; }

struct Result {
  std::string algorithm;
  std::vector<Packet> packets;
};

Result ReadResult(const std::string& text) {
  pugi::xml_document doc;
  Result r;
  if (!doc.load_string(text.c_str())) return r;
  auto algorithm = doc.child("DiskTestResults").child("DiskTestAlgorithm");
  r.algorithm = algorithm.child("Name").text().get();
  for (auto packet : algorithm.children("ResultsPacket"))
    r.packets.push_back({packet.child("DeviceStatus").text().get(), packet.child("ErrorCode").text().get()});
  return r;
}

// The values between the tags, in order.
std::vector<std::string> Tags(const std::string& output) {
  std::vector<std::string> values;
  for (std::size_t at = output.find("<percent>"); at != std::string::npos; at = output.find("<percent>", at)) {
    at += 9;
    const std::size_t end = output.find("</percent>", at);
    if (end == std::string::npos) break;
    values.push_back(output.substr(at, end - at));
  }
  return values;
}

std::vector<std::string> Percents(int from, int to) {
  std::vector<std::string> values;
  for (int p = from; p <= to; p += 10) values.push_back(std::to_string(p));
  return values;
}

sim::Device NvmeDisk() {
  sim::Device d = QuickDisk("n", "NVME:1", 1);
  d.bus = sim::Bus::Nvme;
  return d;
}

class DriveSelfTest : public OrvathTest {
 protected:
  // Runs the test of the kind on the device; the result file's content.
  Result RunOn(const sim::Device& device, int kind) {
    InstallDevice(device);
    std::u16string id = platform::ToUtf16(device.mnemonic);
    std::u16string file = u"disk_results_" + id + u".xml";
    file[file.find(u':')] = u'_';
    run_ = Orvath(u"-d:" + id + u" -f:" + (kind == 2 ? u"2" : u"1") + u" -o:" + file);
    EXPECT_EQ(run_.exitCode, 0u) << run_.output;
    return ReadResult(Read(file.c_str()));
  }

  testing_support::ChildRun run_;
};

// The drive's steps come out as tags, one per poll, and its result makes
// the packet; both kinds, both protocols.
TEST_F(DriveSelfTest, ShortAndExtendedTestsReportTheDrivesProgress) {
  struct Case {
    const char* name;
    sim::Device device;
    int kind;
    const char* algorithm;
  } cases[] = {
      {"ATA short", QuickDisk("a", "SATA:0", 0), 1, "Short Self-Test"},
      {"ATA extended", QuickDisk("a", "SATA:0", 0), 2, "Extended Self-Test"},
      {"NVMe short", NvmeDisk(), 1, "Short Self-Test"},
      {"NVMe extended", NvmeDisk(), 2, "Extended Self-Test"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.device.selfTest.progress = Percents(0, 100);
    c.device.longSelfTest = c.device.selfTest;
    c.device.longSelfTest->progress = {"0", "25", "50", "75", "100"};
    const Result result = RunOn(c.device, c.kind);
    EXPECT_EQ(Tags(run_.output), c.device.SelfTestOf(c.kind).progress);
    EXPECT_EQ(result.algorithm, c.algorithm);
    EXPECT_EQ(result.packets, (std::vector<Packet>{{"Pass", "0x0"}}));
    const std::string kind = c.kind == 2 ? "extended" : "short";
    EXPECT_NE(run_.output.find(std::string(c.device.bus == sim::Bus::Nvme ? "(NVMe, " : "(ATA, ")), std::string::npos)
        << run_.output;
    EXPECT_NE(run_.output.find("started the drive's " + kind + " self-test"), std::string::npos) << run_.output;
    EXPECT_NE(run_.output.find("the self-test ended: completed without error (result 0)"), std::string::npos)
        << run_.output;
  }
}

// Each result the drive can end with, stopping at 60 %: the packet's
// status and code (docs/engine.md), and the reason in the output.
TEST_F(DriveSelfTest, EachResultMakesItsPacket) {
  struct Case {
    bool nvme;
    int result;
    Packet packet;
    const char* reason;
  } cases[] = {
      {false, 1, {"Fail", "0x101"}, "aborted by the host"},
      {false, 2, {"Fail", "0x102"}, "interrupted by a reset"},
      {false, 3, {"Fail", "0x20"}, "a fatal error or unknown test error"},
      {false, 4, {"Fail", "0x21"}, "a test element failed"},
      {false, 5, {"Fail", "0x22"}, "the electrical element failed"},
      {false, 6, {"Fail", "0x23"}, "the servo or seek element failed"},
      {false, 7, {"Fail", "0x24"}, "the read element failed (result 7), first failing LBA 0x"},
      {false, 8, {"Fail", "0x25"}, "handling damage"},
      {false, 9, {"Fail", "0x109"}, "an unknown result (9)"},
      {true, 1, {"Fail", "0x101"}, "aborted by a Device Self-test command"},
      {true, 2, {"Fail", "0x102"}, "aborted by a controller reset"},
      {true, 3, {"Fail", "0x10A"}, "a namespace was removed"},
      {true, 4, {"Fail", "0x10B"}, "Format NVM"},
      {true, 5, {"Fail", "0x130"}, "a fatal error or unknown test error"},
      {true, 6, {"Fail", "0x131"}, "a segment failed"},
      {true, 7, {"Fail", "0x132"}, "one or more segments failed (result 7), first failing LBA 0x"},
      {true, 8, {"Fail", "0x10C"}, "an unknown reason"},
      {true, 9, {"Fail", "0x10D"}, "sanitize"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.nvme ? "NVMe " : "ATA ") + std::to_string(c.result));
    sim::Device d = c.nvme ? NvmeDisk() : QuickDisk("a", "SATA:0", 0);
    d.selfTest.progress = Percents(0, 100);
    d.selfTest.driveResult = c.result;
    d.selfTest.stopsAt = 60;
    const Result result = RunOn(d, 1);
    EXPECT_EQ(Tags(run_.output), Percents(0, 60));
    EXPECT_EQ(result.packets, std::vector<Packet>{c.packet});
    // Only ATA says where it stopped.
    EXPECT_NE(run_.output.find(c.nvme ? "the self-test ended: " : "the self-test ended at 60 %: "), std::string::npos)
        << run_.output;
    EXPECT_NE(run_.output.find(c.reason), std::string::npos) << run_.output;
  }
}

// A drive that cannot run its self-test gets no start and no progress, and
// its result reads as a test error, never a pass.
TEST_F(DriveSelfTest, DriveThatCannotTestGivesATestError) {
  struct Case {
    const char* name;
    std::function<void(sim::Device&)> shape;
    Packet packet;
    const char* said;
  } cases[] = {
      {"ATA without self-test", [](sim::Device& d) { d.drive.selfTestSupported = false; }, {"Fail", "0x103"},
       "cannot test drive 0: the drive has no self-test (the drive offers no self-test (SMART data byte 367))"},
      {"NVMe without self-test",
       [](sim::Device& d) {
         d = NvmeDisk();
         d.drive.selfTestSupported = false;
       },
       {"Fail", "0x103"}, "the controller has no Device Self-test (OACS bit 4)"},
      {"SMART off", [](sim::Device& d) { d.drive.smartEnabled = false; }, {"Fail", "0x104"},
       "SMART is turned off"},
      {"no pass-through", [](sim::Device& d) { d.drive.failures["identify"] = 50; }, {"Fail", "0x105"},
       "the drive takes no self-test commands (IDENTIFY DEVICE failed: error 50)"},
      {"start refused", [](sim::Device& d) { d.drive.failures["smartExecuteOffline"] = 1; }, {"Fail", "0x105"},
       "the drive did not start its short self-test"},
      {"no drive", [](sim::Device& d) { d.drive.present = false; }, {"Fail", "0x107"},
       "cannot test drive 0: cannot open \\\\.\\PHYSICALDRIVE0: error 2"},
      {"drive stops answering", [](sim::Device& d) { d.drive.failures["smartReadData"] = 1117; }, {"Fail", "0x108"},
       "SMART READ DATA failed: error 1117"},
      // The drive's own reason goes into the line beside the code.
      {"drive gives its sense",
       [](sim::Device& d) {
         d.drive.failures["smartReadData"] = 1117;
         platform::DriveFailure& f = d.drive.failureDetails["smartReadData"];
         f.scsi = f.sense = f.ata = true;
         f.scsiStatus = 0x02;
         f.senseKey = 0x03;
         f.asc = 0x11;
         f.ataStatus = 0x51;
         f.ataError = 0x40;
       },
       {"Fail", "0x108"},
       "SMART READ DATA failed: error 1117 (sense key 3h (MEDIUM ERROR), ASC/ASCQ 11h/00h (unrecovered read error); "
       "ATA status 51h, error 40h (UNC))"},
      {"NVMe drive gives its status",
       [](sim::Device& d) {
         d = NvmeDisk();
         d.drive.failures["nvmeDeviceSelfTest"] = 1117;
         platform::DriveFailure& f = d.drive.failureDetails["nvmeDeviceSelfTest"];
         f.nvme = true;
         f.nvmeStatusType = 0;
         f.nvmeStatusCode = 0x06;
       },
       {"Fail", "0x108"}, "Device Self-test failed: error 1117 (NVMe status type 0h, code 06h (Internal Error))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Device d = QuickDisk("a", "SATA:0", 0);
    c.shape(d);
    const Result result = RunOn(d, 1);
    EXPECT_EQ(result.packets, std::vector<Packet>{c.packet});
    EXPECT_TRUE(Tags(run_.output).empty()) << run_.output;
    EXPECT_NE(run_.output.find(c.said), std::string::npos) << run_.output;
  }
}

// A self-test already in progress is not started again: the engine says
// so, reports no progress, and the result is a test error.
TEST_F(DriveSelfTest, RunningSelfTestIsNotStartedAgain) {
  for (bool nvme : {false, true}) {
    SCOPED_TRACE(nvme ? "NVMe" : "ATA");
    sim::Device d = nvme ? NvmeDisk() : QuickDisk("a", "SATA:0", 0);
    d.drive.selfTestRunning = true;
    const Result result = RunOn(d, 2);
    EXPECT_EQ(result.packets, (std::vector<Packet>{{"Fail", "0x106"}}));
    EXPECT_TRUE(Tags(run_.output).empty()) << run_.output;
    EXPECT_NE(run_.output.find("a self-test is already running on drive " + std::to_string(*d.diskNumber) +
                               " (50 % done): not starting another"),
              std::string::npos)
        << run_.output;
  }
}

// With no machine named the engine asks the machine's own drive; one that
// is not there (as under wine, where no drive answers) is a test error
// with its reason, never a pass. An array's id names no drive to ask.
TEST_F(OrvathTest, WithoutAMachineADriveThatIsNotThereIsATestError) {
  ASSERT_FALSE(sim::MachineIsNamed());
  struct Case {
    const char16_t* arguments;
    const char16_t* file;
    const char* said;
  } cases[] = {
      {u"-d:SATA:250 -f:1 -o:disk_results_SATA_250.xml", u"disk_results_SATA_250.xml",
       "Orvath: cannot test drive 250: cannot open \\\\.\\PHYSICALDRIVE250"},
      {u"-d:RAID:0 -f:2 -o:disk_results_RAID_0.xml", u"disk_results_RAID_0.xml",
       "Orvath: cannot test RAID:0: it names no drive of its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    auto run = Orvath(c.arguments);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
    EXPECT_EQ(ReadResult(Read(c.file)).packets, (std::vector<Packet>{{"Fail", "0x107"}}));
  }
}

}  // namespace
}  // namespace orvath_test
