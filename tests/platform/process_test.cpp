#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/census.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf.h"
#include "tests/platform/platform_test_helpers.h"
#include "tests/support/lines.h"

namespace platform_tests {
namespace {

using testing_support::ChildRun;
using testing_support::ProgramDir;
using testing_support::RunAndCapture;
using testing_support::SplitLines;

class Processes : public PlatformTest {};

// A path in a form two spellings of the same place share: separators as
// '/', letters in lower case (Windows paths ignore case).
std::string Normalized(const std::u16string& path) {
  std::string text = ToUtf8(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
    // Only ASCII letters are folded. The bytes of longer UTF-8 characters lie outside A to Z, so
    // they come through whole.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The system shows an ended child gone a moment after it has ended; the
// limit is only there so that a child that stays fails the test.
bool ChildProcessesBackTo(std::size_t count) {
  const auto limit = std::chrono::steady_clock::now() + kPrompt;
  while (CountChildProcesses() > count) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

TEST_F(Processes, StandardOutputAndErrorArriveOnOnePipe) {
  // The three writes alternate between the two streams, so the exact text also shows that they
  // arrive in the order written and that none is held back in a buffer.
  ChildRun run = RunAndCapture(ChildCommand(u"print hello stderr _world print !"));
  ASSERT_TRUE(run.started) << "error " << run.startError;
  EXPECT_EQ(run.output, "hello_world!");
  EXPECT_EQ(run.exitCode, 0u);
}

TEST_F(Processes, ExitCodesReachTheParent) {
  // 255 is the largest code that a POSIX exit status can carry, so the values stay within what
  // both kinds of system can report.
  for (DWORD code : {0u, 3u, 99u, 255u}) {
    ChildRun run = RunAndCapture(ChildCommand(u"exit " + ToUtf16(std::to_string(code))));
    ASSERT_TRUE(run.started) << "error " << run.startError;
    EXPECT_EQ(run.exitCode, code);
  }
}

TEST_F(Processes, RunningChildIsStillActiveUntilTerminated) {
  const std::size_t childrenBefore = CountChildProcesses();
  Child child(ChildCommand(u"hang"));
  ASSERT_TRUE(child.started) << "error " << child.startError;
  EXPECT_NE(child.info.dwProcessId, 0u);
  HANDLE process = child.info.hProcess;

  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(process, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // A time-out of 0 only asks for the state and returns at once; the wait of 200 ms below has to
  // last.
  EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(process, 200), WAIT_TIMEOUT);
  // The bound is 50 ms below the time-out asked for, to allow for coarse timers.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150)) << "the time-out was cut short";
  EXPECT_EQ(WaitForSingleObject(child.info.hThread, 0), WAIT_TIMEOUT);

  ASSERT_TRUE(TerminateProcess(process, 99));
  // Read before any wait: the code has to be there as soon as TerminateProcess has returned.
  ASSERT_TRUE(GetExitCodeProcess(process, &code));
  EXPECT_EQ(code, 99u);
  EXPECT_EQ(WaitForSingleObject(process, kPromptMilliseconds), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(child.info.hThread, kPromptMilliseconds), WAIT_OBJECT_0);
  // Gone, though its handles are still open.
  EXPECT_TRUE(ChildProcessesBackTo(childrenBefore)) << "the terminated child is still there";

  SetLastError(0);
  EXPECT_FALSE(TerminateProcess(process, 5)) << "an ended process cannot be terminated again";
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The refused second call asked for code 5; the first code must still stand.
  ASSERT_TRUE(GetExitCodeProcess(process, &code));
  EXPECT_EQ(code, 99u);
}

TEST_F(Processes, WaitsReturnWhenTheChildEnds) {
  const std::size_t childrenBefore = CountChildProcesses();
  // Both children run at the same time and end by themselves with different codes, so a mix-up of
  // the two would show in the codes below.
  Child infinite(ChildCommand(u"sleep 200 exit 5"));
  Child finite(ChildCommand(u"sleep 100 exit 7"));
  ASSERT_TRUE(infinite.started && finite.started);

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(finite.info.hProcess, 60000), WAIT_OBJECT_0);
  // The child sleeps for 100 ms and the time-out is 60 s. Anything under 30 s shows that the
  // child's end woke the wait, with ample room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "the wait ran to its time-out";
  EXPECT_EQ(WaitForSingleObject(infinite.info.hProcess, INFINITE), WAIT_OBJECT_0);

  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(finite.info.hProcess, &code));
  EXPECT_EQ(code, 7u);
  ASSERT_TRUE(GetExitCodeProcess(infinite.info.hProcess, &code));
  EXPECT_EQ(code, 5u);
  // Reaped although nobody closed a handle yet.
  EXPECT_TRUE(ChildProcessesBackTo(childrenBefore)) << "an ended child was left as a zombie";
}

TEST_F(Processes, CallsOnBadHandlesFail) {
  Child child(ChildCommand(u"exit 0"));
  ASSERT_TRUE(child.started);
  // Keeps the handle's value beyond its closing. The child has been waited for by then, so the
  // errors below come from the handle and not from the state of the process.
  HANDLE stale = child.info.hProcess;
  WaitForSingleObject(stale, INFINITE);
  CloseIfOpen(child.info.hProcess);

  DWORD code = 0;
  // Nothing may open a handle between the close and this loop: the system can give a freed value
  // to a new handle, and stale would then be valid again. The pipe below is therefore made only
  // afterwards.
  for (HANDLE bad : {stale, static_cast<HANDLE>(nullptr)}) {
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeProcess(bad, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(TerminateProcess(bad, 99));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  // A pipe end is no process.
  Pipe pipe;
  SetLastError(0);
  EXPECT_FALSE(GetExitCodeProcess(pipe.read, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Processes, ClosingTheHandlesOfARunningChildNeitherEndsNorLeaksIt) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok);
  // The child should hold the write end only; the read end stays with the parent.
  ASSERT_TRUE(SetHandleInformation(pipe.read, HANDLE_FLAG_INHERIT, 0));
  StartOptions options;
  options.output = pipe.write;
  options.error = pipe.write;
  Child child(ChildCommand(u"sleep 300 print done"), options);
  ASSERT_TRUE(child.started);
  CloseIfOpen(child.info.hProcess);
  CloseIfOpen(child.info.hThread);
  // Without this the parent's own write end would keep the pipe open and ReadToEnd would never
  // return.
  CloseIfOpen(pipe.write);

  DWORD endError = 0;
  // The text is printed 300 ms after the start, long after the handles were closed, so its arrival
  // shows that the child outlived them.
  EXPECT_EQ(ReadToEnd(pipe.read, &endError), "done") << "the child did not live on";
  EXPECT_EQ(endError, ERROR_BROKEN_PIPE);
  // The fixture's census checks that the child was reaped.
}

TEST_F(Processes, NullStandardHandlesLeaveTheChildWithoutStreams) {
  // Every write fails; the child runs on and reports how many did.
  Child child(ChildCommand(u"print hello stderr world failed"));
  ASSERT_TRUE(child.started);
  EXPECT_EQ(child.Finish(), 2u);

  Pipe pipe;
  StartOptions options;
  options.output = pipe.write;
  Child withOutput(ChildCommand(u"print hello stderr world failed"), options);
  ASSERT_TRUE(withOutput.started);
  CloseIfOpen(pipe.write);
  EXPECT_EQ(ReadToEnd(pipe.read), "hello");
  EXPECT_EQ(withOutput.Finish(), 1u) << "only the write to the missing standard error fails";
}

TEST_F(Processes, ChildInheritsCurrentDirectoryAndEnvironment) {
  // Moves this process into a folder of its own, so the directory that the child reports cannot be
  // the right one by chance.
  testing_support::ScopedWorkDir dir;
  const std::u16string name = u"SDCHILD_TEST_VALUE";
  ASSERT_TRUE(SetEnvironmentVariableW(name, u"a value"));
  ChildRun run = RunAndCapture(ChildCommand(u"cwd env SDCHILD_TEST_VALUE"));
  // Unset before the checks, since a failed ASSERT leaves the test at once and the variable would
  // stay set for later ones.
  ASSERT_TRUE(SetEnvironmentVariableW(name, nullptr));
  ASSERT_TRUE(run.started);
  std::vector<std::string> lines = SplitLines(run.output);
  ASSERT_EQ(lines.size(), 2u) << run.output;
  EXPECT_EQ(Normalized(ToUtf16(lines[0])), Normalized(dir.path()));
  EXPECT_EQ(lines[1], "a value");

  // The second child starts after the removal and must not see the value: the environment is taken
  // as it is at each start.
  run = RunAndCapture(ChildCommand(u"env SDCHILD_TEST_VALUE"));
  EXPECT_EQ(SplitLines(run.output), std::vector<std::string>{"<unset>"});
  std::u16string value;
  SetLastError(0);
  EXPECT_FALSE(GetEnvironmentVariableW(name, &value));
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

// Which handles a child holds shows in whether a pipe stays alive: a write
// fails with ERROR_NO_DATA once no read end is open anywhere.
// A child given its standard handles inherits those alone: an inheritable
// handle made for another child (a concurrent test's output pipe) stays out
// of it.
struct InheritCase {
  const char* what;
  bool readEndInheritable;
  BOOL inheritHandles;
  bool useStdHandles = false;
  // True only if both conditions above hold: the handle is marked inheritable and the start lets
  // handles be inherited. The three rows break one condition at a time, or none.
  bool childHoldsReadEnd;
};

TEST_F(Processes, ChildInheritsExactlyTheInheritableHandles) {
  const InheritCase cases[] = {
      {.what = "inheritance cleared on the read end",
       .readEndInheritable = false, .inheritHandles = TRUE, .childHoldsReadEnd = false},
      {.what = "inheritable read end",
       .readEndInheritable = true, .inheritHandles = TRUE, .childHoldsReadEnd = true},
      {.what = "inheritable read end, inheritance off",
       .readEndInheritable = true, .inheritHandles = FALSE, .childHoldsReadEnd = false},
      {.what = "inheritable read end, the child given its standard handles",
       .readEndInheritable = true, .inheritHandles = TRUE, .useStdHandles = true, .childHoldsReadEnd = false},
  };
  for (const InheritCase& c : cases) {
    Pipe pipe(true);
    ASSERT_TRUE(pipe.ok);
    if (!c.readEndInheritable) {
      ASSERT_TRUE(SetHandleInformation(pipe.read, HANDLE_FLAG_INHERIT, 0));
    }
    StartOptions options;
    options.inheritHandles = c.inheritHandles;
    options.useStdHandles = c.useStdHandles;
    Child child(ChildCommand(u"hang"), options);
    ASSERT_TRUE(child.started) << c.what;
    CloseIfOpen(pipe.read);

    DWORD written = 0;
    SetLastError(0);
    BOOL wrote = WriteFile(pipe.write, "x", 1, &written, nullptr);
    if (c.childHoldsReadEnd) {
      EXPECT_TRUE(wrote) << c.what;
    } else {
      EXPECT_FALSE(wrote) << c.what << ": the child holds the read end";
      EXPECT_EQ(GetLastError(), ERROR_NO_DATA) << c.what;
    }
    TerminateProcess(child.info.hProcess, 1);
  }
}

TEST_F(Processes, ChildHoldingTheWriteEndKeepsTheReadBlocked) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok);
  ASSERT_TRUE(SetHandleInformation(pipe.read, HANDLE_FLAG_INHERIT, 0));
  StartOptions options;
  options.output = pipe.write;
  Child child(ChildCommand(u"hang"), options);
  ASSERT_TRUE(child.started);
  // The child's write end is now the only one, so the read below depends on the child alone.
  CloseIfOpen(pipe.write);

  // The callback ends the child, which closes the last write end and so frees a read that is still
  // blocked.
  BackgroundRead read(pipe.read, [&] { TerminateProcess(child.info.hProcess, 1); });
  EXPECT_FALSE(read.DoneWithin(kStaysBlocked)) << "the read ended while the child holds the write end";
  ASSERT_TRUE(TerminateProcess(child.info.hProcess, 99));
  ASSERT_TRUE(read.DoneWithin(kPrompt)) << "the read did not end with the child";
  ReadResult result = read.Result();
  EXPECT_FALSE(result.ok);
  // End of data is reported as a failed read with this error, not as a successful read of nothing.
  EXPECT_EQ(result.error, ERROR_BROKEN_PIPE);
}

// Sets an environment variable for a test and puts the old value back.
class ScopedVariable {
 public:
  // old_ stays empty if the variable was not set, which is kept apart from a variable set to an
  // empty text: the destructor removes it in the first case and restores the empty text in the
  // second.
  ScopedVariable(const std::u16string& name, const std::u16string& value) : name_(name) {
    std::u16string old;
    if (GetEnvironmentVariableW(name, &old)) old_ = old;
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::u16string name_;
  std::optional<std::u16string> old_;
};

// A copy of the test child under another name, deleted at the end.
class ProgramCopy {
 public:
  explicit ProgramCopy(const std::u16string& path) : path_(path) {
    // Copies the contents only, so the right to execute, which POSIX systems keep with the file
    // and not in it, has to be given separately below.
    WriteWholeFile(path, ReadWholeFile(JoinPath(ProgramDir(), u"sdchild.exe"), std::size_t{256} << 20));
    MakeExecutable(path);
  }
  ~ProgramCopy() { Remove(); }
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;
  // May be called early, to take the copy out of a search, and again by the destructor, which then
  // finds no file and does nothing.
  void Remove() {
    if (FileExists(path_)) DeleteFileW(path_);
  }
  const std::u16string& path() const { return path_; }

 private:
  std::u16string path_;
};

// The path of the program that a command line started, as it reports it.
std::string WhoRuns(const std::u16string& commandLine) {
  ChildRun run = RunAndCapture(commandLine);
  if (!run.started) return "(not started: error " + std::to_string(run.startError) + ")";
  std::vector<std::string> lines = SplitLines(run.output);
  return lines.empty() ? "(no output)" : Normalized(ToUtf16(lines[0]));
}

TEST_F(Processes, ProgramIsSearchedInProgramFolderThenCurrentDirectoryThenPath) {
  testing_support::ScopedWorkDir dir;
  // A name of this run's own: the copy in the shared program folder must not
  // meet another run's.
  const std::u16string probe = u"sdprobe" + ToUtf16(std::to_string(GetCurrentProcessId()));
  const std::u16string probeExe = probe + u".exe";
  const std::u16string pathFolder = JoinPath(dir.path(), u"pathdir");
  CreateDirectories(pathFolder);
  // The copies stand in the later places of the search from the start, and the expected winner
  // changes as copies come and go: current directory, program folder for the length of the inner
  // block, then PATH once inCurrent is removed, and finally nothing.
  ProgramCopy inPath(JoinPath(pathFolder, probeExe));
  ProgramCopy inCurrent(JoinPath(dir.path(), probeExe));
  // PATH holds this one folder only, so nothing installed on the machine can be found by the
  // search.
  ScopedVariable path(u"PATH", pathFolder);

  EXPECT_EQ(WhoRuns(probeExe + u" whoami"), Normalized(inCurrent.path()));
  EXPECT_EQ(WhoRuns(probe + u" whoami"), Normalized(inCurrent.path())) << "\".exe\" is added";
  {
    // Destroyed at the end of the block, which clears the first place again for the steps that
    // follow.
    ProgramCopy inProgramFolder(JoinPath(ProgramDir(), probeExe));
    EXPECT_EQ(WhoRuns(probeExe + u" whoami"), Normalized(inProgramFolder.path()));
  }
  inCurrent.Remove();
  EXPECT_EQ(WhoRuns(probeExe + u" whoami"), Normalized(inPath.path()));
  inPath.Remove();

  ChildRun run = RunAndCapture(probeExe + u" whoami");
  EXPECT_FALSE(run.started);
  EXPECT_EQ(run.startError, ERROR_FILE_NOT_FOUND);
}

TEST_F(Processes, ProgramGivenWithAPathIsNotSearched) {
  testing_support::ScopedWorkDir dir;
  const std::u16string self = JoinPath(ProgramDir(), u"sdchild.exe");
  // Without the extension, and spelt with backslashes: both are accepted.
  std::u16string backslashed = JoinPath(ProgramDir(), u"sdchild");
  // Turns the separators round on every system, also where '/' is the native one, so the program
  // has to be found through a spelling that the file system itself may not know.
  std::replace(backslashed.begin(), backslashed.end(), u'/', u'\\');
  EXPECT_EQ(WhoRuns(u"\"" + backslashed + u"\" whoami"), Normalized(self));

  // A path names one file only: the child in the program folder is not found
  // through a path into another folder.
  ChildRun run = RunAndCapture(u"\"" + JoinPath(dir.path(), u"sdchild.exe") + u"\" whoami");
  EXPECT_FALSE(run.started);
  EXPECT_EQ(run.startError, ERROR_FILE_NOT_FOUND);
}

// Starts a program by its full path (the application name) with this
// command line, and captures what it prints.
ChildRun RunByPath(const std::u16string& program, const std::u16string& commandLine) {
  ChildRun run;
  Pipe pipe;
  if (!pipe.ok) return run;
  SetHandleInformation(pipe.read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = pipe.write;
  startup.hStdError = pipe.write;
  PROCESS_INFORMATION child{};
  // CreateProcessW takes the command line as a writable buffer, so it gets a copy and not the
  // caller's constant text.
  std::u16string line = commandLine;
  run.started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                               &child) != 0;
  if (!run.started) {
    // Taken before any other call, the closing of the pipe included, can replace the last error.
    run.startError = GetLastError();
    return run;
  }
  CloseIfOpen(pipe.write);
  // Read first, then wait: a child that prints more than the pipe holds blocks until someone
  // reads, and waiting for its end first would run to the time-out.
  run.output = ReadToEnd(pipe.read);
  WaitForSingleObject(child.hProcess, kPromptMilliseconds);
  GetExitCodeProcess(child.hProcess, &run.exitCode);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  return run;
}

TEST_F(Processes, AProgramBesideThisCodeIsLookedForThereOnly) {
  testing_support::ScopedWorkDir dir;
  const std::u16string probe = u"sdbeside" + ToUtf16(std::to_string(GetCurrentProcessId())) + u".exe";
  const std::u16string pathFolder = JoinPath(dir.path(), u"pathdir");
  CreateDirectories(pathFolder);
  ProgramCopy inPath(JoinPath(pathFolder, probe));
  ProgramCopy inCurrent(JoinPath(dir.path(), probe));
  ScopedVariable path(u"PATH", pathFolder);

  // Copies in the current directory and on the search path are not taken:
  // the path is the one beside this program, where there is none yet.
  EXPECT_EQ(Normalized(ProgramBesideModule(probe)), Normalized(JoinPath(ProgramDir(), probe)));
  EXPECT_EQ(RunByPath(ProgramBesideModule(probe), probe + u" whoami").startError, ERROR_FILE_NOT_FOUND);
  {
    ProgramCopy beside(JoinPath(ProgramDir(), probe));
    EXPECT_EQ(Normalized(ProgramBesideModule(probe)), Normalized(beside.path()));
    ChildRun run = RunByPath(ProgramBesideModule(probe), probe + u" whoami");
    ASSERT_TRUE(run.started) << run.startError;
    // Compared without Normalized: the child must report the very spelling that the start used.
    EXPECT_EQ(SplitLines(run.output).at(0), ToUtf8(beside.path()));
  }

  // Started by its path, the program gets the command line's words as they
  // are, the first one included, which is not looked up.
  ChildRun run = RunByPath(ProgramBesideModule(u"sdchild.exe"), u"Orvath.exe args -d:SATA:0 -f:1");
  ASSERT_TRUE(run.started) << run.startError;
  EXPECT_EQ(SplitLines(run.output), (std::vector<std::string>{"[Orvath.exe]", "[args]", "[-d:SATA:0]", "[-f:1]"}));
}

TEST_F(Processes, ProgramsThatCannotBeStartedFailCleanly) {
  testing_support::ScopedWorkDir dir;
  ChildRun missing = RunAndCapture(u"sd_no_such_program.exe -x");
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.startError, ERROR_FILE_NOT_FOUND);

  WriteWholeFile(u"sdbogus.exe", "this is not a program\n");
  MakeExecutable(u"sdbogus.exe");  // refused for what it holds, not for its mode
  ChildRun bogus = RunAndCapture(u"\"" + JoinPath(dir.path(), u"sdbogus.exe") + u"\"");
  EXPECT_FALSE(bogus.started);
  EXPECT_NE(bogus.startError, ERROR_SUCCESS);
  // The exact code is left open, but it must differ from that of a missing file: the file was
  // found and could not be run.
  EXPECT_NE(bogus.startError, ERROR_FILE_NOT_FOUND);
  // The fixture's census checks that a failed start leaves no child or pipe.
}

TEST_F(Processes, ManyChildrenAtOnceAreAllReaped) {
  std::vector<std::thread> starters;
  std::vector<ChildRun> runs(8);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    starters.emplace_back(
        [&runs, i] { runs[i] = RunAndCapture(ChildCommand(u"sleep 50 exit " + ToUtf16(std::to_string(i)))); });
  }
  for (std::thread& starter : starters) starter.join();
  // Each child's own failure, so that one that did not start or ended
  // otherwise says how.
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_TRUE(runs[i].started) << "child " << i << ": start error " << runs[i].startError;
    if (runs[i].started) {
      EXPECT_EQ(runs[i].exitCode, i) << "child " << i << " printed [" << runs[i].output << "]";
    }
  }
}

}  // namespace
}  // namespace platform_tests
