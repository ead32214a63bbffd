// The engine's command lines, word by word.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engine/engine_command.h"
#include "platform/cmdline.h"
#include "platform/files.h"
#include "platform/result_file_name.h"
#include "tests/support/test_support.h"

namespace {

namespace cmd = Diagnostic::engine_command;

std::u16string SelfTestLine(const std::u16string* id, const std::u16string& testWord) {
  return cmd::CommandLine(cmd::kEngineProgram, cmd::DeviceWord(id), testWord,
                          cmd::OutputWord(cmd::ResultFileName(id)));
}

TEST(EngineCommand, WordsOfEachRun) {
  const std::u16string sata = u"SATA:0";
  const std::u16string raid = u"RAID:0:1";
  EXPECT_EQ(SelfTestLine(&sata, u"-f:1"), u"Orvath.exe -d:SATA:0 -f:1 -o:disk_results_SATA_0.xml");
  EXPECT_EQ(SelfTestLine(&sata, u"-f:2"), u"Orvath.exe -d:SATA:0 -f:2 -o:disk_results_SATA_0.xml");
  // One rule names the file for the engine and for the evaluation that
  // reads it, whatever the id (Run refuses an id with a second ":").
  EXPECT_EQ(SelfTestLine(&raid, u"-f:1"), u"Orvath.exe -d:RAID:0:1 -f:1 -o:disk_results_RAID_0_1.xml");
  for (const std::u16string& id : {sata, raid, std::u16string(u"NVME:12")})
    EXPECT_EQ(cmd::ResultFileName(&id), platform::ResultFileNameOf(id));
  // Without an id the empty word keeps its space.
  EXPECT_EQ(SelfTestLine(nullptr, u"-f:1"), u"Orvath.exe  -f:1 -o:disk_results.xml");
  EXPECT_EQ(cmd::CommandLine(cmd::kEngineProgram, u"-conf", u"-o:disk_configuration.xml", u"-xml"),
            u"Orvath.exe -conf -o:disk_configuration.xml -xml");
}

TEST(EngineCommand, IdWithoutColonCannotNameItsResultFile) {
  const std::u16string id = u"SATA0";
  EXPECT_THROW(cmd::ResultFileName(&id), std::out_of_range);
  const std::u16string empty;
  EXPECT_THROW(cmd::ResultFileName(&empty), std::out_of_range);
}

TEST(EngineCommand, IdsThatWouldSplitAreQuotedAndComeBackWhole) {
  for (const std::u16string id : {u"A B:0", u"A\tB:0", u"A\"B:0", u"A\\\" -conf:0", u"X: -conf"}) {
    std::u16string line = SelfTestLine(&id, u"-f:1");
    std::vector<std::u16string> words = platform::SplitCommandLine(line);
    ASSERT_EQ(words.size(), 4u) << std::string(line.begin(), line.end());
    EXPECT_EQ(words[1], u"-d:" + id);
    EXPECT_EQ(words[3], u"-o:" + cmd::ResultFileName(&id));
  }
}

TEST(EngineCommand, CommandLineIsCutAt511Characters) {
  std::u16string line = cmd::CommandLine(std::u16string(600, u'x'), u"a", u"b", u"c");
  EXPECT_EQ(line.size(), cmd::kMaxCommandLineLength);
}

// The engine is started by its full path: beside the code that starts it
// (here the test program, into which the library is linked), never where
// the current directory or the search path would lead.
TEST(EngineCommand, TheEngineIsTheOneBesideTheLibrary) {
  EXPECT_EQ(cmd::EngineProgramPath(), platform::JoinPath(testing_support::ProgramDir(), u"Orvath.exe"));
}

}  // namespace
