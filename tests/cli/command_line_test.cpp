// storagediag's command line: help, bad command lines and machine files,
// each with its exit code and, with --json, one JSON document.
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "tests/cli/cli_fixture.h"

namespace {

using namespace cli_testing;

// Checks the usage text by its start and by fragments, so its wording may change as long as each
// listed part stays. The commands carry their DEVICE operand in the list, so renaming an operand
// breaks this test too.
TEST_F(CliTest, HelpNamesTheCommandsAndExitCodes) {
  for (const char16_t* arguments : {u"--help", u"help", u"-h"}) {
    SCOPED_TRACE(platform::ToUtf8(arguments));
    const CliRun run = RunCli(arguments);
    EXPECT_EQ(run.exitCode, 0u);
    // rfind with position 0 can match only at the very start, so this is a prefix check: 0 when
    // the text begins so, npos otherwise.
    EXPECT_EQ(run.out.rfind("Usage: storagediag", 0), 0u) << run.out;
    for (const char* part : {"list", "test DEVICE", "smart DEVICE", "health DEVICE", "--drive N", "--json",
                             "--machine FILE", "--long", "--timeout DURATION", "--progress=json", "--verbose",
                             "quote them for the shell", "Exit codes:"})
      EXPECT_NE(run.out.find(part), std::string::npos) << part;
    // Exact equality holds only while no simulated machine is installed: its announcement line
    // would be on the standard error.
    EXPECT_EQ(run.err, "");
  }
  const nlohmann::json document = Document(RunCli(u"--help -j"));
  EXPECT_EQ(document["command"], "help");
  // value() yields "" when the member is absent, so a missing usage text shows as a failed
  // comparison.
  EXPECT_EQ(SplitLines(document.value("usage", "")), SplitLines(RunCli(u"--help").out));
}

// "help COMMAND" and "COMMAND --help" give that command's own help, with
// its options, exit codes and examples; -j is --json.
TEST_F(CliTest, EachCommandHasItsOwnHelp) {
  struct Case {
    const char16_t* command;
    std::vector<const char*> parts;
  };
  const Case cases[] = {
      {u"list", {"Usage: storagediag [OPTIONS] list", "Example:"}},
      {u"test", {"Usage: storagediag [OPTIONS] test DEVICE", "--long", "--timeout DURATION", "first failing LBA", "Examples:"}},
      {u"smart", {"Usage: storagediag [OPTIONS] smart DEVICE", "WHEN_FAILED", "12 a value is failing now"}},
      {u"health", {"Usage: storagediag [OPTIONS] health DEVICE", "FAILED", "WARNING", "which rule decided"}},
      {u"info", {"Usage: storagediag [OPTIONS] info DEVICE", "polling times"}},
      {u"version", {"Usage: storagediag version"}},
      {u"help", {"Usage: storagediag help [COMMAND]"}},
  };
  for (const Case& c : cases) {
    // Held as a std::u16string because the + below cannot join two plain character pointers.
    const std::u16string command = c.command;
    SCOPED_TRACE(platform::ToUtf8(command));
    const CliRun asked = RunCli(u"help " + command);
    EXPECT_EQ(asked.exitCode, 0u) << asked.err;
    for (const char* part : c.parts) EXPECT_NE(asked.out.find(part), std::string::npos) << part << "\n" << asked.out;
    EXPECT_EQ(asked.out.find("Commands:"), std::string::npos);  // not the whole usage text
    EXPECT_EQ(RunCli(command + u" --help").out, asked.out);
    // Help wins over the operand check: "list 1 -h" prints the help of list, although list with an
    // operand is otherwise a usage error.
    EXPECT_EQ(RunCli(command + u" 1 -h").out, asked.out);
    // The JSON carries the text's lines; the text's line ends are the
    // system's text mode's.
    EXPECT_EQ(SplitLines(Document(RunCli(u"-j help " + command))["usage"].get<std::string>()), SplitLines(asked.out));
  }
  const CliRun unknown = RunCli(u"help frob");
  EXPECT_EQ(unknown.exitCode, 64u);
  EXPECT_NE(unknown.err.find("help: unknown command 'frob'"), std::string::npos) << unknown.err;
}

// The trailing space in the expected prefix separates the program's name from what follows; both
// spellings must print the same text.
TEST_F(CliTest, VersionNamesTheProgram) {
  const CliRun run = RunCli(u"--version");
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.out.rfind("storagediag ", 0), 0u) << run.out;
  EXPECT_EQ(RunCli(u"version").out, run.out);
  EXPECT_EQ(Document(RunCli(u"--json --version"))["command"], "version");
}

// Runs each row twice, as text and with --json. The exit code 64 is kept apart from 5, which a
// well-formed command line with an unusable machine file gives.
TEST_F(CliTest, BadCommandLinesAreUsageErrors) {
  struct Case {
    const char16_t* arguments;
    const char* message;
  };
  // Several rows sit just past a limit: 256 is one above the highest drive number, and 169h is one
  // hour over a week (7 * 24 = 168). "-1" is read as an option, not as a number. Files a and b are
  // never created, yet the last row expects 64 and not 5, so the command line must be judged
  // before a machine file is opened.
  const Case cases[] = {
      {u"", "no command given"},
      {u"frob", "unknown command 'frob'"},
      {u"list --frob", "unknown option '--frob'"},
      {u"list extra", "list takes no operand"},
      {u"test", "test takes one device"},
      {u"test 1 2", "test takes one device"},
      {u"test 1 --drive 2", "test takes one device"},
      {u"smart", "smart takes one device"},
      {u"health", "health takes one device"},
      {u"info", "info takes one device"},
      {u"smart --drive 256", "the drive must be a number from 0 to 255, not '256'"},
      {u"smart -1", "unknown option '-1'"},
      {u"smart --drive=x1", "the drive must be a number from 0 to 255, not 'x1'"},
      {u"list --drive 1", "--drive goes with test, smart, health, info, history and selftest-log only"},
      {u"smart 1 --timeout 5s", "--timeout goes with test only"},
      {u"test 1 --timeout 0", "the timeout must be more than 0"},
      {u"test 1 --timeout 5x", "the timeout must be a whole number with ms, s, m or h, not '5x'"},
      {u"test 1 --timeout 169h", "the timeout must be more than 0 and at most a week"},
      {u"test 1 --progress=bar", "--progress takes json, not 'bar'"},
      {u"--long list", "--long goes with test only"},
      {u"list --machine", "--machine needs a file"},
      {u"list --machine a --machine b", "--machine is given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.arguments));
    const CliRun run = RunCli(c.arguments);
    EXPECT_EQ(run.exitCode, 64u);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(std::string("storagediag: ") + c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Try 'storagediag --help'."), std::string::npos);

    // The option goes in front because some rows end in an option that wants a value: after "list
    // --machine" it could be taken for the file name.
    const CliRun json = RunCli(u"--json " + std::u16string(c.arguments));
    EXPECT_EQ(json.exitCode, 64u);
    const nlohmann::json document = Document(json);
    // The default 0 differs from 64, so a document without an exitCode fails here.
    EXPECT_EQ(document.value("exitCode", 0), 64);
    EXPECT_NE(document.value("error", "").find(c.message), std::string::npos);
  }
}

TEST_F(CliTest, MissingOrInvalidMachineFileIsAnError) {
  // Valid JSON with a wrong type, so the error must come from checking the content and name the
  // member, /devices. The child inherits this process's current folder, which is why the bare file
  // name reaches it.
  platform::WriteWholeFile(u"bad.json", "{\"devices\": 3}");
  struct Case {
    const char16_t* arguments;
    const char* message;
  };
  // Covers both ways to attach the value, "--machine FILE" and "--machine=FILE", and the option
  // before and after the command.
  const Case cases[] = {
      {u"list --machine nowhere.json", "storagediag: machine file not found: nowhere.json"},
      {u"test 1 --machine=nowhere.json", "storagediag: machine file not found: nowhere.json"},
      {u"--machine bad.json smart 0", "storagediag: bad.json: /devices: expected an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.arguments));
    const CliRun run = RunCli(c.arguments);
    EXPECT_EQ(run.exitCode, 5u);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    const CliRun json = RunCli(u"--json " + std::u16string(c.arguments));
    EXPECT_EQ(json.exitCode, 5u);
    EXPECT_EQ(Document(json).value("exitCode", 0), 5);
  }
  EXPECT_FALSE(platform::FileExists(u"disk_configuration.xml"));  // nothing ran
}

// A machine named by the variable the stand-ins read is checked as well.
TEST_F(CliTest, InvalidMachineOfTheEnvironmentIsAnError) {
  // Also valid JSON, but the top level itself has the wrong type, so the message names (root)
  // instead of a member.
  platform::WriteWholeFile(u"bad.json", "[]");
  std::u16string previous;
  const bool hadOne = platform::GetEnvironmentVariableW(sim::kMachineVariable, &previous) != 0;
  // Set in the test's own environment, which the child inherits because StartCli passes no
  // environment block.
  platform::SetEnvironmentVariableW(sim::kMachineVariable, u"bad.json");
  const CliRun run = RunCli(u"list");
  // Put back before the checks, so that later code in this process sees the earlier value; nullptr
  // removes the variable when there was none.
  platform::SetEnvironmentVariableW(sim::kMachineVariable, hadOne ? previous.c_str() : nullptr);
  EXPECT_EQ(run.exitCode, 5u);
  EXPECT_NE(run.err.find("storagediag: bad.json: (root): expected an object"), std::string::npos) << run.err;
}

}  // namespace
