// The working files on POSIX, where modes, owners, sticky folders, file
// systems and path bytes are the system's own: new files are 0644 whatever
// the umask, no file is written in a folder other users may write without
// the sticky bit, a real full or read-only file system fails the write and
// names the cause, and a path that is not UTF-8 works.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf.h"
#include "tests/platform/platform_test_helpers.h"
#include "tests/support/lines.h"

namespace platform_tests {
namespace {

class WorkingFilesPosix : public PlatformTest {
 protected:
  WorkingFilesPosix() : PlatformTest({}) {}
};

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// What the refusal or failure of each way of writing says ("" when it wrote).
std::string WholeFileWrite(const std::u16string& path) {
  try {
    WriteWholeFile(path, std::string(16384, 'x'));
    return "";
  } catch (const PlatformError& e) {
    return e.message();
  }
}

std::string TextFileWrite(const std::u16string& path) {
  TextFileWriter writer(path);
  std::ostream(writer.rdbuf()) << std::string(16384, 'x') << '\n' << std::flush;
  writer.Close();
  return writer.Refusal();
}

// With umask 000 a new file would be world-writable: another user could
// rewrite a result file after the engine closed it. Each way a working file
// is made gives 0644, and so does a replaced one.
TEST_F(WorkingFilesPosix, NewFilesAre0644WhateverTheUmask) {
  ScopedUmask everything(0);
  WriteWholeFile(u"whole.xml", "first");
  EXPECT_EQ(ModeOf("whole.xml"), 0644u);
  WriteWholeFile(u"whole.xml", "second");
  EXPECT_EQ(ModeOf("whole.xml"), 0644u);
  {
    TextFileWriter writer(u"disk_smart_data.txt");
    ASSERT_TRUE(writer.IsOpen()) << writer.Refusal();
  }
  EXPECT_EQ(ModeOf("disk_smart_data.txt"), 0644u);
  {
    StdoutDiversion log(u"console.log");
    EXPECT_TRUE(log.Diverted());
  }
  EXPECT_EQ(ModeOf("console.log"), 0644u);
  CreateDirectories(u"made");
  EXPECT_EQ(ModeOf("made"), 0755u);
}

// Another user may remove and rename files in a folder that all may write
// and that has no sticky bit: no working file is written there. With the
// sticky bit (as /tmp has it) each user keeps their own files.
TEST_F(WorkingFilesPosix, AFolderAllMayWriteWithoutTheStickyBitTakesNoFile) {
  CreateDirectories(u"open");
  ASSERT_EQ(::chmod("open", 0777), 0);
  const std::u16string whole = JoinPath(u"open", u"disk_results_SATA_0.xml");
  const std::u16string text = JoinPath(u"open", u"disk_smart_data.txt");
  for (const std::string& refusal : {WholeFileWrite(whole), TextFileWrite(text)}) {
    EXPECT_NE(refusal.find("writable by other users and has no sticky bit"), std::string::npos) << refusal;
  }
  EXPECT_TRUE(ListDirectory(u"open").empty());
  {
    StdoutDiversion log(JoinPath(u"open", u"console.log"));
    EXPECT_FALSE(log.Diverted());
  }

  ASSERT_EQ(::chmod("open", 01777), 0);
  EXPECT_EQ(WholeFileWrite(whole), "");
  EXPECT_EQ(TextFileWrite(text), "");
}

// A write fault of each kind is named as the system names it, and the
// file that was there stays as it was.
TEST_F(WorkingFilesPosix, WriteFailuresNameTheirCause) {
  const struct {
    WriteFault fault;
    const char* says;
  } kFaults[] = {{WriteFault::DiskFull, "No space left on device (ENOSPC)"},
                 {WriteFault::ReadOnly, "Read-only file system (EROFS)"},
                 {WriteFault::IoError, "Input/output error (EIO)"}};
  for (const auto& row : kFaults) {
    SCOPED_TRACE(row.says);
    WriteWholeFile(u"disk_results_SATA_0.xml", "before");
    ScopedWriteFault fault(u".xml", row.fault);
    EXPECT_NE(WholeFileWrite(u"disk_results_SATA_0.xml").find(row.says), std::string::npos);
    EXPECT_EQ(ReadWholeFile(u"disk_results_SATA_0.xml"), "before");
    ScopedWriteFault logFault(u".txt", row.fault);
    EXPECT_NE(TextFileWrite(u"disk_smart_data.txt").find(row.says), std::string::npos);
  }
}

// A real full disk and a real read-only one: the write fails and says why.
TEST_F(WorkingFilesPosix, RealFullAndReadOnlyFileSystemsFailTheWrite) {
  {
    ScopedFileSystem full(u"full", ScopedFileSystem::State::Full);
    if (!full.Mounted()) GTEST_SKIP() << "this account cannot mount a file system";
    EXPECT_NE(WholeFileWrite(u"full/disk_results_SATA_0.xml").find("(ENOSPC)"), std::string::npos);
    EXPECT_NE(TextFileWrite(u"full/disk_smart_data.txt").find("(ENOSPC)"), std::string::npos);
  }
  ScopedFileSystem readOnly(u"read-only", ScopedFileSystem::State::ReadOnly);
  ASSERT_TRUE(readOnly.Mounted());
  EXPECT_NE(WholeFileWrite(u"read-only/disk_results_SATA_0.xml").find("(EROFS)"), std::string::npos);
  EXPECT_NE(TextFileWrite(u"read-only/disk_smart_data.txt").find("(EROFS)"), std::string::npos);
}

// Out of descriptors, a program cannot be started, and the last error's
// text says why (the command-line host names it for an engine that could
// not start, never "ended without a result file").
TEST_F(WorkingFilesPosix, AStartOutOfDescriptorsNamesEmfile) {
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  const int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  std::u16string line = testing_support::ProgramCommand(u"sdchild.exe", u"exit 0");
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child{};
  struct rlimit none = before;
  none.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child);
  const std::string text = LastErrorText(GetLastError());
  ::setrlimit(RLIMIT_NOFILE, &before);
  if (started) {
    WaitForSingleObject(child.hProcess, kPromptMilliseconds);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
  }
  EXPECT_FALSE(started);
  EXPECT_NE(text.find("(EMFILE)"), std::string::npos) << text;
}

// A folder whose name is not UTF-8 (Latin-1 "inst\xE9"), as a working
// folder and as an install folder: found by listing, written in, made the
// current folder, and a program copied there starts and knows its path.
TEST_F(WorkingFilesPosix, PathsThatAreNotUtf8Work) {
  const std::string bytes = PathBytes(WorkFolder()) + "/inst\xE9";
  ASSERT_EQ(::mkdir(bytes.c_str(), 0755), 0);
  std::u16string folder;
  for (const std::u16string& name : ListDirectory(WorkFolder()))
    if (name.rfind(u"inst", 0) == 0) folder = JoinPath(WorkFolder(), name);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(PathBytes(folder), bytes);

  const std::u16string machine = JoinPath(folder, u"machine.json");
  WriteWholeFile(machine, "{}");
  EXPECT_EQ(ReadWholeFile(machine), "{}");
  struct stat info {};
  EXPECT_EQ(::stat((bytes + "/machine.json").c_str(), &info), 0) << "written under another name";

  const std::u16string program = JoinPath(folder, u"sdchild.exe");
  WriteWholeFile(program, ReadWholeFile(JoinPath(testing_support::ProgramDir(), u"sdchild.exe"), std::size_t{256} << 20));
  MakeExecutable(program);
  const testing_support::ChildRun whoami = testing_support::RunAndCapture(u"\"" + program + u"\" whoami");
  ASSERT_TRUE(whoami.started) << whoami.startError;
  EXPECT_EQ(testing_support::SplitLines(whoami.output), std::vector<std::string>{bytes + "/sdchild.exe"});

  const std::u16string home = GetCurrentDirectoryW();
  ASSERT_TRUE(SetCurrentDirectoryW(folder));
  EXPECT_EQ(GetCurrentDirectoryW(), folder);
  const testing_support::ChildRun cwd = testing_support::RunAndCapture(u"\"" + program + u"\" cwd");
  ASSERT_TRUE(SetCurrentDirectoryW(home));
  EXPECT_EQ(testing_support::SplitLines(cwd.output), std::vector<std::string>{bytes});

  // A path handed on in the environment (a machine file's) keeps its bytes.
  ASSERT_TRUE(SetEnvironmentVariableW(u"STORAGEDIAG_PATH_CHECK", machine.c_str()));
  std::u16string value;
  EXPECT_TRUE(GetEnvironmentVariableW(u"STORAGEDIAG_PATH_CHECK", &value));
  EXPECT_EQ(value, machine);
  EXPECT_EQ(std::string(std::getenv("STORAGEDIAG_PATH_CHECK")), bytes + "/machine.json");
  SetEnvironmentVariableW(u"STORAGEDIAG_PATH_CHECK", nullptr);
}

}  // namespace
}  // namespace platform_tests
