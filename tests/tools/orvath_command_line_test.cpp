// What the stand-in engine refuses: bad command lines, output outside its
// current directory, devices it does not have and a machine it cannot read.
#include "tests/tools/orvath_harness.h"

namespace orvath_test {
namespace {

// One row of the table: the arguments after the program name, and text the output must contain.
// The text is searched for anywhere, so a row may give only the part of the message that matters.
struct Refusal {
  const char16_t* arguments;
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup and shows a failing row as its command line
// rather than as raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << "Orvath.exe " << ToUtf8(refusal.arguments); }

class OrvathRefusal : public OrvathTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(OrvathRefusal, ExitsOneWithAMessageAndWritesNothing) {
  // The default machine is installed first, so that the refusal is owed to the arguments and not
  // to a missing machine.
  Install(sim::Machine::Default());
  auto run = Orvath(GetParam().arguments);
  EXPECT_EQ(run.exitCode, 1u);
  // A backward search from position 0 can match only at the very start, so this checks the prefix.
  EXPECT_EQ(run.output.rfind("Orvath: ", 0), 0u) << run.output;
  EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("usage: Orvath.exe"), std::string::npos);
  EXPECT_TRUE(Files().empty());
}

// The rows cover unknown, repeated and missing switches, mixes of the self-test and -conf modes,
// and output names that leave the current directory: a parent folder, either slash, a drive prefix
// and an absolute path. The -D: row shows that switches are case-sensitive, and the quoted empty
// argument counts as a switch of its own.
INSTANTIATE_TEST_SUITE_P(
    Table, OrvathRefusal,
    ::testing::Values(Refusal{u"", "nothing to do"}, Refusal{u"-x", "unknown switch \"-x\""},
                      Refusal{u"-D:SATA:0 -f:1 -o:r.xml", "unknown switch \"-D:SATA:0\""},
                      Refusal{u"-d:SATA:0 \"\" -f:1 -o:r.xml", "unknown switch \"\""},
                      Refusal{u"-d:SATA:0 -f:3 -o:r.xml", "unknown test -f:3"},
                      Refusal{u"-d:SATA:0 -f:1 -f:2 -o:r.xml", "-f: given twice"},
                      Refusal{u"-d:SATA:0 -d:NVME:1 -f:1 -o:r.xml", "-d: given twice"},
                      Refusal{u"-d:SATA:0 -o:r.xml", "a self-test needs -f:1 or -f:2"},
                      Refusal{u"-d:SATA:0 -f:1", "a self-test needs -o:<file>"},
                      Refusal{u"-f:1 -o:r.xml -xml", "-xml goes only with -conf"},
                      Refusal{u"-conf -o:disk_configuration.xml", "-conf needs -xml"},
                      Refusal{u"-conf -xml", "-conf needs -o:<file>"},
                      Refusal{u"-conf -xml -conf -o:c.xml", "-conf given twice"},
                      Refusal{u"-conf -xml -o:c.xml -f:1", "-conf does not go with -d: or -f:"},
                      Refusal{u"-conf -xml -o:c.xml -d:SATA:0", "-conf does not go with -d: or -f:"},
                      Refusal{u"-d:SATA:0 -f:1 -o:", "-o: names no file"},
                      Refusal{u"-d:SATA:0 -f:1 -o:../r.xml", "-o:../r.xml is not a file name in the current directory"},
                      Refusal{u"-d:SATA:0 -f:1 -o:..", "is not a file name in the current directory"},
                      Refusal{u"-d:SATA:0 -f:1 -o:sub/r.xml", "is not a file name in the current directory"},
                      Refusal{u"-d:SATA:0 -f:1 -o:sub\\r.xml", "is not a file name in the current directory"},
                      Refusal{u"-d:SATA:0 -f:1 -o:C:r.xml", "is not a file name in the current directory"},
                      Refusal{u"-conf -xml -o:/tmp/c.xml", "is not a file name in the current directory"},
                      // The library names the result file by the same rule.
                      Refusal{u"-d:SATA:0:1 -f:1 -o:disk_results_SATA_0_1.xml",
                              "the device id SATA:0:1 holds a second \":\""}));

TEST_F(OrvathTest, UnknownDeviceExitsTwoWithoutAResult) {
  Install(sim::Machine::Default());
  // Near misses of SATA:0, besides a plain stranger: wrong case, no number, a trailing space. Each
  // must fail, so ids are compared exactly, without folding case or trimming.
  for (const char16_t* id : {u"NOPE:0", u"sata:0", u"SATA", u"SATA:0 "}) {
    SCOPED_TRACE(ToUtf8(id));
    // The quotes keep the trailing space of the last id inside the argument; without them it would
    // only separate two arguments and the id would be SATA:0.
    auto run = Orvath(u"\"-d:" + std::u16string(id) + u"\" -f:1 -o:disk_results_x.xml");
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_NE(run.output.find("Orvath: no device \"" + ToUtf8(id) + "\""), std::string::npos) << run.output;
    EXPECT_TRUE(Files().empty());
  }
}

TEST_F(OrvathTest, SelfTestWithoutDeviceIdExitsTwoWithoutAResult) {
  Install(sim::Machine::Default());
  // An absent -d: and an empty one end alike, with exit code 2. An empty -o: is different: the
  // table above expects it to be refused with 1.
  for (const char16_t* arguments : {u" -f:1 -o:disk_results.xml", u" -f:2 -o:disk_results.xml", u"-d: -f:1 -o:r.xml"}) {
    SCOPED_TRACE(ToUtf8(arguments));
    auto run = Orvath(arguments);
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_NE(run.output.find("Orvath: no device to test"), std::string::npos) << run.output;
    EXPECT_TRUE(Files().empty());
  }
}

TEST_F(OrvathTest, UnreadableMachineExitsThreeNamingTheFileAndPlace) {
  Install(sim::Machine::Default());
  // Overwrites the installed machine with well-formed JSON whose diskNumber is a string, so the
  // failure is one of type and the message can point to the exact value.
  WriteWholeFile(machinePath_, R"({"devices": [{"name": "a", "diskNumber": "0"}]})");
  for (const char16_t* arguments :
       {u"-d:SATA:0 -f:1 -o:disk_results_SATA_0.xml", u"-conf -o:disk_configuration.xml -xml"}) {
    SCOPED_TRACE(ToUtf8(arguments));
    auto run = Orvath(arguments);
    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_NE(run.output.find("sim_machine.json: /devices/0/diskNumber: expected an integer"), std::string::npos)
        << run.output;
    EXPECT_TRUE(Files().empty());
  }
  // The command line is judged before the machine is read.
  EXPECT_EQ(Orvath(u"-x").exitCode, 1u);
}

}  // namespace
}  // namespace orvath_test
