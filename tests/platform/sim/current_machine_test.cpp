// Which machine a process answers from: installed, named by
// STORAGEDIAG_MACHINE, or the default one.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sim/machine.h"
#include "platform/utf.h"
#include "tests/support/machine_test.h"

namespace {

using platform::PlatformError;
using sim::Machine;

// A failed lookup becomes nullopt, so an expected path and an expected unset variable can both be
// compared with the result directly.
std::optional<std::u16string> Variable() {
  std::u16string value;
  if (!platform::GetEnvironmentVariableW(sim::kMachineVariable, &value)) return std::nullopt;
  return value;
}

// Nullopt is passed on as a null pointer, which removes the variable instead of setting it to an
// empty text. What Variable returned can therefore be handed back here to restore the earlier
// state.
void SetVariable(const std::optional<std::u16string>& value) {
  platform::SetEnvironmentVariableW(sim::kMachineVariable, value ? value->c_str() : nullptr);
}

// Differs from the default machine in its name alone, so a test can tell from the name which of
// several sources answered.
Machine Named(const std::string& name) {
  Machine m = Machine::Default();
  m.name = name;
  return m;
}

// Each test starts with nothing installed (the base forgets the machine
// before and after it) and the variable unset, and leaves the process as it
// found it.
class CurrentMachineTest : public testing_support::MachineTest {
 protected:
  CurrentMachineTest() : MachineTest("current machine test", {.census = false}) {}

  // The base goes first because forgetting a machine can also write the variable. The value is
  // saved after that and before it is cleared; in any other order saved_ would hold the wrong
  // state.
  void SetUp() override {
    MachineTest::SetUp();
    saved_ = Variable();
    SetVariable(std::nullopt);
  }
  // The saved value is written last, so whatever the base's reset does to the variable cannot
  // override it.
  void TearDown() override {
    MachineTest::TearDown();
    SetVariable(saved_);
  }
  // Returns the full path, ready to be put in the variable. Writing the same name again replaces
  // the content under an unchanged path, which NamedFileIsReadOnce depends on.
  std::u16string WriteFile(const std::u16string& name, const std::string& text) {
    std::u16string path = platform::JoinPath(WorkFolder(), name);
    platform::WriteWholeFile(path, text);
    return path;
  }

  std::optional<std::u16string> saved_;
};

TEST_F(CurrentMachineTest, DefaultWhenNothingIsNamed) { EXPECT_EQ(*sim::CurrentMachine(), Machine::Default()); }

// The installed machine is checked from three sides: what this process answers, the path in the
// variable, and the file parsed afresh from that path.
TEST_F(CurrentMachineTest, InstallWritesTheFileNamesItAndResetUndoesBoth) {
  Machine m = Named("installed");
  std::u16string path = sim::InstallMachine(m, WorkFolder());
  EXPECT_EQ(*sim::CurrentMachine(), m);
  EXPECT_EQ(Variable(), path);
  EXPECT_EQ(Machine::FromFile(path), m) << "a child process reads the same machine";

  sim::ResetMachine();
  EXPECT_EQ(Variable(), std::nullopt);
  EXPECT_EQ(sim::CurrentMachine()->name, "default");
}

// The second install finds the first one's path in the variable and must not take it for the value
// to restore. The variable goes own, first, second, and a single reset leads straight back to own.
TEST_F(CurrentMachineTest, ResetGivesBackTheVariableItFound) {
  std::u16string own = WriteFile(u"own.json", Named("own").ToJson());
  SetVariable(own);
  sim::InstallMachine(Named("first"), WorkFolder());
  sim::InstallMachine(Named("second"), WorkFolder());
  EXPECT_EQ(sim::CurrentMachine()->name, "second");
  sim::ResetMachine();
  EXPECT_EQ(Variable(), own);
  EXPECT_EQ(sim::CurrentMachine()->name, "own");
}

// Two devices with the same name make the machine invalid. The exception has to come before the
// variable or the current machine is touched, so both still show the state before the call.
TEST_F(CurrentMachineTest, InvalidMachineInstallsNothing) {
  Machine bad = Machine::Default();
  bad.devices[3].name = bad.devices[0].name;
  EXPECT_THROW(sim::InstallMachine(bad, WorkFolder()), PlatformError);
  EXPECT_EQ(Variable(), std::nullopt);
  EXPECT_EQ(sim::CurrentMachine()->name, "default");
}

TEST_F(CurrentMachineTest, NamedFileIsReadOnce) {
  std::u16string path = WriteFile(u"m.json", Named("first").ToJson());
  SetVariable(path);
  EXPECT_EQ(sim::CurrentMachine()->name, "first");
  // The path stays the same and only the content changes, so an answer of "changed" would mean
  // that the file had been read again.
  WriteFile(u"m.json", Named("changed").ToJson());
  EXPECT_EQ(sim::CurrentMachine()->name, "first");
  // Another file is read when the variable names it.
  SetVariable(WriteFile(u"other.json", Named("other").ToJson()));
  EXPECT_EQ(sim::CurrentMachine()->name, "other");
}

// The second attempt matters: a first failure must not leave something behind that a later call
// would return as a machine. The number 1 stands where a text is required, and the message gives
// its place as a JSON path behind the file's name.
TEST_F(CurrentMachineTest, BadFileFailsEveryTimeAndNeverFallsBack) {
  SetVariable(WriteFile(u"bad.json", R"({"devices": [{"name": 1}]})"));
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      sim::CurrentMachine();
      FAIL() << "a bad machine file must not give a machine";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.kind(), PlatformError::Kind::Machine);
      EXPECT_NE(e.message().find("bad.json: /devices/0/name: expected a string"), std::string::npos) << e.message();
    }
  }
  SetVariable(platform::JoinPath(WorkFolder(), u"absent.json"));
  EXPECT_THROW(sim::CurrentMachine(), PlatformError);
}

// Whether a machine is named decides which services answer: an installed
// one, or a variable that is set and not empty ("builtin" included).
TEST_F(CurrentMachineTest, NamedOnlyWhenInstalledOrInTheVariable) {
  EXPECT_FALSE(sim::MachineIsNamed());
  SetVariable(u"");
  EXPECT_FALSE(sim::MachineIsNamed());
  // Being named and differing from the default are separate things: this value counts as a name,
  // yet the machine it gives equals the default.
  SetVariable(u"builtin");
  EXPECT_TRUE(sim::MachineIsNamed());
  EXPECT_EQ(*sim::CurrentMachine(), Machine::Default());
  SetVariable(std::nullopt);
  sim::InstallMachine(Named("installed"), WorkFolder());
  EXPECT_TRUE(sim::MachineIsNamed());
  sim::ResetMachine();
  EXPECT_FALSE(sim::MachineIsNamed());
}

// NameMachine reads a file at once and names it by its absolute path, so
// that a child started in another folder finds it; a bad file names nothing.
TEST_F(CurrentMachineTest, NamingReadsTheFileAndTakesThePlaceOfAnInstalledOne) {
  WriteFile(u"m.json", Named("file").ToJson());
  sim::InstallMachine(Named("installed"), WorkFolder());
  sim::NameMachine(u"m.json");  // the work folder is the current directory
  EXPECT_EQ(Variable(), platform::JoinPath(platform::GetCurrentDirectoryW(), u"m.json"));
  EXPECT_EQ(sim::CurrentMachine()->name, "file");

  // This is well-formed JSON but not an object, so it fails as a machine and not as text. The
  // machine named before must stay current.
  WriteFile(u"bad.json", "[]");
  try {
    sim::NameMachine(u"bad.json");
    FAIL() << "a bad machine file must not be named";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.kind(), PlatformError::Kind::Machine);
    EXPECT_EQ(e.message().rfind("bad.json: ", 0), 0u) << "names the file as given: " << e.message();
  }
  EXPECT_EQ(sim::CurrentMachine()->name, "file");

  // The word is stored as it stands and not turned into an absolute path as a file name is.
  sim::NameMachine(u"builtin");
  EXPECT_EQ(Variable(), u"builtin");
  EXPECT_EQ(*sim::CurrentMachine(), Machine::Default());
}

// What CurrentMachine returned must stay valid and unchanged while held, even though the machine
// behind it is first replaced and then forgotten.
TEST_F(CurrentMachineTest, HeldMachineOutlivesAReplacement) {
  sim::InstallMachine(Named("one"), WorkFolder());
  auto held = sim::CurrentMachine();
  sim::InstallMachine(Named("two"), WorkFolder());
  sim::ResetMachine();
  EXPECT_EQ(held->name, "one");
  EXPECT_EQ(held->devices.size(), Machine::Default().devices.size());
}

// Odd rounds install "a" and even ones "b", and rounds 0, 5, 10 up to 45 also reset, which is why
// "default" is a valid answer too. A null result or another name means that a reader saw a
// half-made change. The flag is set before the joins, since the readers loop until they see it,
// and the count is read once they have all finished.
TEST_F(CurrentMachineTest, ReadersOnManyThreadsWhileInstalling) {
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        auto m = sim::CurrentMachine();
        if (!m || (m->name != "a" && m->name != "b" && m->name != "default")) ++wrong;
      }
    });
  for (int i = 0; i < 50; ++i) {
    sim::InstallMachine(Named(i % 2 ? "a" : "b"), WorkFolder());
    if (i % 5 == 0) sim::ResetMachine();
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
