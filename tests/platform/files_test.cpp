#include <gtest/gtest.h>

#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf.h"
#include "tests/platform/platform_test_helpers.h"

namespace platform_tests {
namespace {

// Each test runs in a fresh current directory of its own.
class Files : public PlatformTest {
 protected:
  Files() : PlatformTest({}) {}
};

TEST_F(Files, WholeFileBytesRoundTripUnchanged) {
  const std::string bytes = std::string("line\r\nlone\n\0binary\xFF", 19);
  WriteWholeFile(u"data.bin", bytes);
  EXPECT_EQ(ReadWholeFile(u"data.bin"), bytes);
  WriteWholeFile(u"data.bin", "short");  // replaces, no old tail left
  EXPECT_EQ(ReadWholeFile(u"data.bin"), "short");
  WriteWholeFile(u"empty.txt", "");
  EXPECT_EQ(ReadWholeFile(u"empty.txt"), "");
}

TEST_F(Files, NonAsciiNamesWork) {
  const std::u16string name = u"Gr\u00FC\u00DFe_\u0444\u0430\u0439\u043B.txt";
  WriteWholeFile(name, "x");
  EXPECT_TRUE(FileExists(name));
  EXPECT_EQ(ListDirectory(WorkFolder()), std::vector<std::u16string>{name});
  EXPECT_EQ(ReadWholeFile(JoinPath(WorkFolder(), name)), "x");
}

TEST_F(Files, ErrorsNameThePathAndTheReason) {
  const std::u16string missing = JoinPath(WorkFolder(), u"no_such_file.xml");
  try {
    ReadWholeFile(missing);
    FAIL() << "no error";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.kind(), PlatformError::Kind::FileAccess);
    EXPECT_NE(e.message().find(ToUtf8(missing)), std::string::npos) << e.message();
    EXPECT_GT(e.message().size(), ToUtf8(missing).size() + 4) << "no reason given: " << e.message();
  }
  const std::u16string inMissingFolder = JoinPath(JoinPath(WorkFolder(), u"no_folder"), u"x.txt");
  try {
    WriteWholeFile(inMissingFolder, "x");
    FAIL() << "no error";
  } catch (const PlatformError& e) {
    EXPECT_NE(e.message().find("no_folder"), std::string::npos) << e.message();
  }
  EXPECT_THROW(ListDirectory(u"no_folder"), PlatformError);
}

TEST_F(Files, ProbesTellFilesFromFolders) {
  WriteWholeFile(u"file.txt", "x");
  CreateDirectories(u"folder");
  EXPECT_TRUE(CanOpenForReading(u"file.txt"));
  EXPECT_FALSE(CanOpenForReading(u"folder"));
  EXPECT_FALSE(CanOpenForReading(u"missing.txt"));
  EXPECT_TRUE(FileExists(u"file.txt"));
  EXPECT_FALSE(FileExists(u"folder"));
  EXPECT_FALSE(FileExists(u"missing.txt"));
  EXPECT_TRUE(DirectoryExists(u"folder"));
  EXPECT_FALSE(DirectoryExists(u"file.txt"));
  EXPECT_FALSE(DirectoryExists(u"missing"));

  EXPECT_TRUE(DeleteFileW(u"file.txt"));
  EXPECT_FALSE(FileExists(u"file.txt"));
  SetLastError(0);
  EXPECT_FALSE(DeleteFileW(u"file.txt"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Files, FolderTreesAreMadeListedAndRemoved) {
  const std::u16string deep = JoinPath(JoinPath(JoinPath(WorkFolder(), u"a"), u"b"), u"c");
  CreateDirectories(deep);
  CreateDirectories(deep);  // already there: no error
  EXPECT_TRUE(DirectoryExists(deep));
  WriteWholeFile(JoinPath(deep, u"z.txt"), "z");
  WriteWholeFile(JoinPath(WorkFolder(), u"m.txt"), "m");
  EXPECT_EQ(ListDirectory(WorkFolder()), (std::vector<std::u16string>{u"a", u"m.txt"}));

  RemoveDirectoryTree(JoinPath(WorkFolder(), u"a"));
  EXPECT_FALSE(DirectoryExists(JoinPath(WorkFolder(), u"a")));
  EXPECT_NO_THROW(RemoveDirectoryTree(JoinPath(WorkFolder(), u"a")));  // missing: no error

  // A file in the way of a folder is an error, not a crash or a silent pass.
  EXPECT_THROW(CreateDirectories(JoinPath(JoinPath(WorkFolder(), u"m.txt"), u"sub")), PlatformError);
}

TEST_F(Files, CurrentDirectoryCanBeChanged) {
  CreateDirectories(u"inner");
  const std::u16string before = GetCurrentDirectoryW();
  ASSERT_TRUE(SetCurrentDirectoryW(u"inner"));
  WriteWholeFile(u"here.txt", "x");
  ASSERT_TRUE(SetCurrentDirectoryW(before));
  EXPECT_TRUE(FileExists(JoinPath(u"inner", u"here.txt")));

  SetLastError(0);
  EXPECT_FALSE(SetCurrentDirectoryW(u"no_such_folder"));
  DWORD error = GetLastError();
  EXPECT_TRUE(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) << error;
  EXPECT_EQ(GetCurrentDirectoryW(), before);
}

TEST_F(Files, TemporaryFoldersAreNewAndEmpty) {
  const std::u16string first = CreateTemporaryDirectory(u"sdfiles");
  const std::u16string second = CreateTemporaryDirectory(u"sdfiles");
  EXPECT_NE(first, second);
  EXPECT_TRUE(DirectoryExists(first));
  EXPECT_TRUE(ListDirectory(first).empty());
  RemoveDirectoryTree(first);
  RemoveDirectoryTree(second);
  EXPECT_FALSE(DirectoryExists(first));
}

TEST_F(Files, TextFileWriterStoresCrLfAndCanBeReadWhileOpen) {
  TextFileWriter writer(u"log.txt");
  ASSERT_TRUE(writer.IsOpen());
  std::ostream out(writer.rdbuf());
  out << "first\nsecond\n" << 42 << '\n';
  out.flush();
  EXPECT_EQ(ReadWholeFile(u"log.txt"), "first\r\nsecond\r\n42\r\n");
  out << "more";
  writer.Close();
  EXPECT_EQ(ReadWholeFile(u"log.txt"), "first\r\nsecond\r\n42\r\nmore");
  out << "dropped\n";
  out.flush();
  EXPECT_EQ(ReadWholeFile(u"log.txt"), "first\r\nsecond\r\n42\r\nmore");
}

TEST_F(Files, TextFileWriterReplacesAnOldFileAndWritesOnDestruction) {
  WriteWholeFile(u"log.txt", "old content that is longer");
  {
    TextFileWriter writer(u"log.txt");
    std::ostream(writer.rdbuf()) << "new\n";
  }
  EXPECT_EQ(ReadWholeFile(u"log.txt"), "new\r\n");
}

TEST_F(Files, TextFileWriterCanStandInForStdCout) {
  {
    TextFileWriter writer(u"smart.txt");
    std::streambuf* previous = std::cout.rdbuf(writer.rdbuf());
    std::cout << "Bus type: SATA" << std::endl << "line two\n";
    std::cout.rdbuf(previous);
  }
  EXPECT_EQ(ReadWholeFile(u"smart.txt"), "Bus type: SATA\r\nline two\r\n");
}

TEST_F(Files, TextFileWriterThatCannotCreateItsFileDropsOutput) {
  TextFileWriter writer(JoinPath(u"no_folder", u"log.txt"));
  EXPECT_FALSE(writer.IsOpen());
  ASSERT_NE(writer.rdbuf(), nullptr);
  std::ostream out(writer.rdbuf());
  out << "lost\n";
  out.flush();
  writer.Close();
  EXPECT_FALSE(FileExists(JoinPath(u"no_folder", u"log.txt")));
}

// What a test puts where a working file should be. Each maker returns false
// where the system cannot make it (a FIFO, or a link without the right, on
// Windows): that row is then passed over.
struct HostileEntry {
  const char* name;
  bool (*make)(const std::u16string& path);
  const char* says;  // a piece of the refusal's message
  bool noFile = false;  // ReadFileIfPresent finds no file there (a folder, as FileExists has it)
};

const HostileEntry kHostileEntries[] = {
    {.name = "symbolic link to a file",
     .make = [](const std::u16string& path) {
       WriteWholeFile(u"target.txt", "the target");
       return MakeSymbolicLink(path, JoinPath(GetCurrentDirectoryW(), u"target.txt"));
     },
     .says = "link"},
    {.name = "dangling symbolic link",
     .make = [](const std::u16string& path) {
       return MakeSymbolicLink(path, JoinPath(GetCurrentDirectoryW(), u"target.txt"));
     },
     .says = "link"},
    {.name = "folder",
     .make = [](const std::u16string& path) {
       CreateDirectories(path);
       return true;
     },
     .says = "folder", .noFile = true},
    {.name = "FIFO", .make = MakeFifo, .says = "FIFO"},
    // A write through a second name would land in the file elsewhere.
    {.name = "hard link to a file elsewhere",
     .make = [](const std::u16string& path) {
       WriteWholeFile(u"target.txt", "the target");
       return MakeHardLink(path, u"target.txt");
     },
     .says = "2 links"},
    // Another user who may write the folder put it there: it could say
    // anything, and be changed after it was read.
    {.name = "file of another user",
     .make = [](const std::u16string& path) {
       WriteWholeFile(path, "another user's");
       return GiveToAnotherUser(path);
     },
     .says = "belongs to user"},
};

// Every read and write of a working file refuses what is not a regular file,
// at once (a FIFO with no one at its other end never blocks), says why, and
// leaves what a link points to as it was: not read, not written, not made.
TEST_F(Files, WhatIsNotARegularFileIsRefusedAtOnce) {
  const std::u16string kPath = u"disk_results_SATA_0.xml";
  for (const HostileEntry& entry : kHostileEntries) {
    SCOPED_TRACE(entry.name);
    testing_support::ScopedWorkDir folder;
    if (!entry.make(kPath)) continue;
    const bool hadTarget = FileExists(u"target.txt");

    EXPECT_FALSE(CanOpenForReading(kPath));
    EXPECT_FALSE(StampOf(kPath).has_value());
    if (entry.noFile) {
      EXPECT_EQ(ReadFileIfPresent(kPath), std::nullopt);
    } else {
      EXPECT_THROW(ReadFileIfPresent(kPath), PlatformError);
    }
    for (auto use : {+[](const std::u16string& p) { ReadWholeFile(p); },
                      +[](const std::u16string& p) { WriteWholeFile(p, "hostile"); }}) {
      try {
        use(kPath);
        ADD_FAILURE() << "not refused";
      } catch (const PlatformError& e) {
        EXPECT_EQ(e.kind(), PlatformError::Kind::FileAccess);
        EXPECT_NE(e.message().find(ToUtf8(kPath)), std::string::npos) << e.message();
        EXPECT_NE(e.message().find(entry.says), std::string::npos) << e.message();
      }
    }
    {
      TextFileWriter writer(kPath);
      EXPECT_FALSE(writer.IsOpen());
      EXPECT_NE(writer.Refusal().find(entry.says), std::string::npos) << writer.Refusal();
      std::ostream(writer.rdbuf()) << "hostile\n" << std::flush;
    }
    EXPECT_EQ(FileExists(u"target.txt"), hadTarget);
    DeleteFileW(kPath);  // a target with a second name is read once it has one again
    if (hadTarget) {
      EXPECT_EQ(ReadWholeFile(u"target.txt"), "the target");
    }
  }
}

// A write that fails (a full disk, a read-only volume, an I/O error) fails
// its call and names the file, and the SMART log's writer says why once it
// is closed. (On POSIX the file that was there stays as it was: the
// posix tests show it.)
TEST_F(Files, WriteFailuresFailTheWriteAndNameTheFile) {
  const struct {
    const char* name;
    WriteFault fault;
  } kFaults[] = {{"disk full", WriteFault::DiskFull}, {"read-only", WriteFault::ReadOnly}, {"I/O error", WriteFault::IoError}};
  for (const auto& row : kFaults) {
    SCOPED_TRACE(row.name);
    testing_support::ScopedWorkDir folder;
    WriteWholeFile(u"result.xml", "before");
    {
      ScopedWriteFault fault(u"result.xml", row.fault);
      try {
        WriteWholeFile(u"result.xml", "after");
        ADD_FAILURE() << "not refused";
      } catch (const PlatformError& e) {
        EXPECT_EQ(e.kind(), PlatformError::Kind::FileAccess);
        EXPECT_NE(e.message().find("result.xml"), std::string::npos) << e.message();
      }
      WriteWholeFile(u"other.xml", "other");  // other files are written
    }
    EXPECT_EQ(ListDirectory(GetCurrentDirectoryW()), (std::vector<std::u16string>{u"other.xml", u"result.xml"}))
        << "a part-written file was left";

    ScopedWriteFault fault(u"log.txt", row.fault);
    TextFileWriter writer(u"log.txt");
    ASSERT_TRUE(writer.IsOpen()) << writer.Refusal();
    std::ostream(writer.rdbuf()) << "lost\n" << std::flush;
    writer.Close();
    EXPECT_NE(writer.Refusal().find("log.txt"), std::string::npos) << writer.Refusal();
  }
}

// A read takes the file up to the limit and refuses a longer one after at
// most one byte more; nothing at the path is no error for ReadFileIfPresent.
TEST_F(Files, ReadsStopAtTheirLimit) {
  WriteWholeFile(u"ten.txt", "0123456789");
  EXPECT_EQ(ReadWholeFile(u"ten.txt", 10), "0123456789");
  try {
    ReadWholeFile(u"ten.txt", 9);
    FAIL() << "not refused";
  } catch (const PlatformError& e) {
    EXPECT_NE(e.message().find("larger than 9 bytes"), std::string::npos) << e.message();
  }
  EXPECT_THROW(ReadFileIfPresent(u"ten.txt", 0), PlatformError);
  EXPECT_EQ(ReadFileIfPresent(u"missing.txt"), std::nullopt);
  EXPECT_EQ(ReadFileIfPresent(u"ten.txt"), std::optional<std::string>("0123456789"));

  // A file past the default limit, as a flood of engine output would be.
  WriteWholeFile(u"big.xml", std::string(kMaxFileReadBytes + 1, 'x'));
  EXPECT_THROW(ReadWholeFile(u"big.xml"), PlatformError);
  EXPECT_EQ(ReadWholeFile(u"big.xml", kMaxFileReadBytes + 1).size(), kMaxFileReadBytes + 1);
}

// A file's stamp stays while the file does, and changes with its size, or
// when another file takes its name.
TEST_F(Files, StampsTellOneStateOfAFileFromAnother) {
  EXPECT_FALSE(StampOf(u"result.xml").has_value());
  WriteWholeFile(u"result.xml", "first");
  const std::optional<FileStamp> first = StampOf(u"result.xml");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(StampOf(u"result.xml"), first);
  EXPECT_EQ(ReadWholeFile(u"result.xml"), "first");
  EXPECT_EQ(StampOf(u"result.xml"), first);  // reading changes nothing

  WriteWholeFile(u"result.xml", "second, longer");
  const std::optional<FileStamp> second = StampOf(u"result.xml");
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second, first);
  EXPECT_EQ(second->size, 14u);

  WriteWholeFile(u"other.xml", "other");
  EXPECT_NE(StampOf(u"other.xml"), StampOf(u"result.xml"));
}

}  // namespace
}  // namespace platform_tests
