// Files and folders.
//
// Paths are UTF-16; a relative path is taken from the process's current
// directory. The working files of the library (configuration, result files,
// the SMART data log) all live there. Failures of the whole-file helpers are
// reported as PlatformError of kind FileAccess, whose message names the path
// and the reason; the Bool-returning calls set GetLastError().
#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

// True when the file exists and can be opened for reading (and closes it
// again at once).
bool CanOpenForReading(const std::u16string& path);

// The file's bytes, unchanged. Throws PlatformError (FileAccess).
std::string ReadWholeFile(const std::u16string& path);

// Creates or replaces the file with these bytes, unchanged. Throws
// PlatformError (FileAccess). On POSIX a new file is executable (0777 less
// the umask), so that a program copied with these helpers can be started.
void WriteWholeFile(const std::u16string& path, const std::string& bytes);

bool FileExists(const std::u16string& path);
bool DirectoryExists(const std::u16string& path);
BOOL DeleteFileW(const std::u16string& path);
// Creates the folder and any missing parents. Throws PlatformError.
void CreateDirectories(const std::u16string& path);
// Removes the folder with everything in it; a missing folder is no error.
void RemoveDirectoryTree(const std::u16string& path);
// Names (not paths) of the entries of a folder, sorted. Throws PlatformError.
std::vector<std::u16string> ListDirectory(const std::u16string& path);

std::u16string GetCurrentDirectoryW();
BOOL SetCurrentDirectoryW(const std::u16string& path);

// A new, empty folder of its own under the system's folder for temporary
// files. Throws PlatformError.
std::u16string CreateTemporaryDirectory(const std::u16string& prefix);

// Joins two path pieces with the platform's separator.
std::u16string JoinPath(const std::u16string& folder, const std::u16string& name);

// An output file in text mode: every "\n" written is stored as "\r\n", on
// every platform. The file is created anew (replacing an earlier one) and is
// shared, so that other readers and writers may open it while it is written.
// Its stream buffer can stand in for another stream's buffer (for example to
// point std::cout at the file for a while). Bytes are written through when
// the buffer is flushed and when the file is closed or destroyed.
class TextFileWriter {
 public:
  // A writer whose file could not be created is not open: IsOpen() is false,
  // and what is written to its buffer is dropped.
  explicit TextFileWriter(const std::u16string& path);
  ~TextFileWriter();
  TextFileWriter(const TextFileWriter&) = delete;
  TextFileWriter& operator=(const TextFileWriter&) = delete;

  bool IsOpen() const;
  std::streambuf* rdbuf();
  // Flushes and closes; further output is dropped. Called by the destructor.
  void Close();

 private:
  class Buffer;
  std::unique_ptr<Buffer> buffer_;
};

}  // namespace platform
