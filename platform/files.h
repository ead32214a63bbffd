// Files and folders.
//
// Paths are UTF-16; a relative path is taken from the process's current
// directory. The working files of the library (configuration, result files,
// the SMART data log) all live there. Failures of the whole-file helpers are
// reported as PlatformError of kind FileAccess, whose message names the path
// and the reason; the Bool-returning calls set GetLastError().
//
// Files are read and written only when they are regular files: a symbolic
// link or other reparse point in the last place of the path is not
// followed, and a folder, FIFO, socket or device is refused, by the open
// itself (the check and the use are one open, and the open never waits).
// A file with a second name (hard link) is refused too, and on POSIX a file
// that belongs neither to the effective user nor to root, and any write in
// a folder that other users may write without the sticky bit. A refused
// file counts as one that cannot be opened, and the error's message says
// what is there instead. A write that fails (a full disk, a read-only file
// system) fails its call, and the message names the cause ("No space left
// on device (ENOSPC)").
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/types.h"

namespace platform {

// The most a whole-file read takes by default: far more than any working
// file the engine or the system writes (a result file of 40,000 packets is
// about 2.5 MiB). A larger file is refused after reading at most one byte
// past the limit.
inline constexpr std::size_t kMaxFileReadBytes = std::size_t{16} << 20;

// True when the file is a regular file that can be opened for reading (and
// closes it again at once).
bool CanOpenForReading(const std::u16string& path);

// The file's bytes, unchanged. Throws PlatformError (FileAccess), also for a
// file longer than limit bytes (message: the path, "is larger than" and the
// limit).
std::string ReadWholeFile(const std::u16string& path, std::size_t limit = kMaxFileReadBytes);
// The same, or none when no file is at the path: nothing, or a folder (as
// FileExists has it). A dangling symbolic link is something, and refused.
std::optional<std::string> ReadFileIfPresent(const std::u16string& path, std::size_t limit = kMaxFileReadBytes);

// One open of the file, and its whole reading: the bytes; or none when it
// cannot be opened (nothing there, a folder, a refused file), with that
// error in *refusal. Throws PlatformError (FileAccess) as ReadWholeFile
// does only once the file has opened (larger than limit, a failed read).
std::optional<std::string> ReadWholeFileIfItOpens(const std::u16string& path, std::optional<PlatformError>& refusal,
                                                  std::size_t limit = kMaxFileReadBytes);

// Creates or replaces the file with these bytes, unchanged. Throws
// PlatformError (FileAccess). On POSIX the bytes go to a new file beside it,
// renamed into place once whole, made 0644 whatever the umask (so never
// executable; see MakeExecutable).
void WriteWholeFile(const std::u16string& path, const std::string& bytes);
// Lets a file be started as a program (a copy of one, for a test): on POSIX
// a run bit for each read bit; nothing to do on Windows.
// Throws PlatformError (FileAccess).
void MakeExecutable(const std::u16string& path);

// What tells one state of a file from another: the file's identity (device
// and inode, or volume serial and file index), its size and the time of its
// last change at the file system's full resolution.
struct FileStamp {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;      // seconds (POSIX) or 100 ns intervals (Windows)
  std::int64_t modifiedPart = 0;  // nanoseconds within the second (POSIX), else 0
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// The stamp of the regular file at the path, or none when there is no
// regular file there that can be opened.
std::optional<FileStamp> StampOf(const std::u16string& path);

bool FileExists(const std::u16string& path);
bool DirectoryExists(const std::u16string& path);
BOOL DeleteFileW(const std::u16string& path);
// Renames the entry at existing (a link as itself, never what it points to)
// to replaced, in place of a file there; a folder at replaced stays and the
// call fails. MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows.
BOOL MoveFileReplacingW(const std::u16string& existing, const std::u16string& replaced);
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

// What keeps piece from standing inside a file name of a folder (between a
// fixed start and end, such as "disk_results_" and ".xml"): a path
// separator, "..", a control character, or a character the system forbids
// in file names (on Windows <>:"|?*). "" when nothing does.
std::string FileNamePieceProblem(std::u16string_view piece);

// Joins two path pieces with the platform's separator.
std::u16string JoinPath(const std::u16string& folder, const std::u16string& name);

// An output file in text mode: every "\n" written is stored as "\r\n", on
// every platform. The file is created anew (replacing an earlier regular
// file; anything else at the path is refused, as above; on POSIX a new
// file, 0644, in place of the old one) and is shared, so that other readers
// and writers may open it while it is written.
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
  // Why the file could not be created, or why a write to it failed (the
  // first failure; what is written after it is dropped): the path and the
  // reason, as a line of text. "" while all went well; read it after
  // Close to know that every byte reached the file.
  const std::string& Refusal() const;
  std::streambuf* rdbuf();
  // Flushes and closes; further output is dropped. Called by the destructor.
  void Close();

 private:
  class Buffer;
  std::string refusal_;  // before buffer_: the buffer's open fills it
  std::unique_ptr<Buffer> buffer_;
};

}  // namespace platform
