#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/errors.h"
#include "platform/file_backend.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/posix/posix_common.h"
#include "platform/posix/working_file_posix.h"
#include "platform/process.h"
#include "platform/test_hooks.h"
#include "platform/utf.h"

namespace platform {

using namespace posix;

namespace {

[[noreturn]] void ThrowFileError(const std::string& what, const std::string& path, int error) {
  throw PlatformError(PlatformError::Kind::FileAccess, what + " \"" + path + "\": " + ErrnoText(error));
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the close (the last chance for a
  // delayed write error) succeeded.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

[[noreturn]] void ThrowRefusal(const std::string& what, const std::string& path, const std::string& reason) {
  throw PlatformError(PlatformError::Kind::FileAccess, what + " \"" + path + "\": " + reason);
}

// Reads the open file to its end, or to one byte past the limit.
std::string ReadAll(int fd, const std::string& native, std::size_t limit) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    std::size_t room = limit - std::min(limit, bytes.size()) + 1;
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, room));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowFileError("Cannot read file", native, errno);
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > limit)
      ThrowRefusal("Cannot read file", native, "it is larger than " + std::to_string(limit) + " bytes");
  }
  return bytes;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void RemoveTree(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return;
    ThrowFileError("Cannot remove", path, errno);
  }
  if (S_ISDIR(info.st_mode)) {
    DIR* folder = ::opendir(path.c_str());
    if (!folder) ThrowFileError("Cannot list folder", path, errno);
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(folder)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    }
    ::closedir(folder);
    for (const std::string& name : names) RemoveTree(path + "/" + name);
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) ThrowFileError("Cannot remove folder", path, errno);
  } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    ThrowFileError("Cannot remove", path, errno);
  }
}

}  // namespace

bool CanOpenForReading(const std::u16string& path) {
  Descriptor file(OpenRegular(NativePath(path), O_RDONLY).fd);
  return file.get() >= 0;
}

std::optional<std::string> file_backend::ReadRegular(const std::u16string& path, std::size_t limit,
                                                     bool absentIsNone, bool* wasOpened) {
  test_hooks::Reach(test_hooks::Point::FileRead, path);
  std::string native = NativePath(path);
  OpenedFile opened = OpenRegular(native, O_RDONLY);
  Descriptor file(opened.fd);
  if (file.get() < 0) {
    // A folder is no file either, as FileExists has it.
    if (absentIsNone && (opened.error == ENOENT || opened.error == EISDIR)) return std::nullopt;
    ThrowRefusal("Cannot open file", native, opened.reason);
  }
  if (wasOpened != nullptr) *wasOpened = true;
  return ReadAll(file.get(), native, limit);
}

// Written whole under a name of its own beside the path, then renamed into
// place: a reader sees the old file or the new one, never a part, and the
// new file shares nothing with what was at the path (a rename never
// follows a link).
void WriteWholeFile(const std::u16string& path, const std::string& bytes) {
  std::string native = NativePath(path);
  std::string temporary;
  OpenedFile opened = CreateBeside(native, temporary);
  Descriptor file(opened.fd);
  if (file.get() < 0) ThrowRefusal("Cannot create file", native, opened.reason);
  auto fail = [&](const char* what, int error) {
    file.Close();
    ::unlink(temporary.c_str());
    ThrowFileError(what, native, error);
  };
  if (!WriteAll(file.get(), native, bytes.data(), bytes.size())) fail("Cannot write file", errno);
  if (!file.Close()) fail("Cannot write file", errno);
  if (::rename(temporary.c_str(), native.c_str()) != 0) fail("Cannot create file", errno);
}

void MakeExecutable(const std::u16string& path) {
  std::string native = NativePath(path);
  Descriptor file(OpenRegular(native, O_RDONLY).fd);
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0) ThrowFileError("Cannot make executable", native, errno);
  // Whoever may read it may run it: the read bits already went through the
  // umask when the file was made.
  mode_t run = (info.st_mode & 0444) >> 2;
  if (::fchmod(file.get(), (info.st_mode & 07777) | run) != 0) ThrowFileError("Cannot make executable", native, errno);
}

std::optional<FileStamp> StampOf(const std::u16string& path) {
  Descriptor file(OpenRegular(NativePath(path), O_RDONLY).fd);
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0) return std::nullopt;
  FileStamp stamp;
  stamp.volume = static_cast<std::uint64_t>(info.st_dev);
  stamp.index = static_cast<std::uint64_t>(info.st_ino);
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  stamp.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  stamp.modifiedPart = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  return stamp;
}

bool FileExists(const std::u16string& path) {
  struct stat info {};
  return ::stat(NativePath(path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(const std::u16string& path) { return IsFolder(NativePath(path)); }

BOOL MoveFileReplacingW(const std::u16string& existing, const std::u16string& replaced) {
  if (::rename(NativePath(existing).c_str(), NativePath(replaced).c_str()) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileW(const std::u16string& path) {
  if (::unlink(NativePath(path).c_str()) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

void CreateDirectories(const std::u16string& path) {
  std::string native = NativePath(path);
  if (native.empty()) ThrowFileError("Cannot create folder", native, ENOENT);
  // Each prefix that ends before a separator, then the whole path.
  for (std::size_t end = native.find('/', 1);; end = native.find('/', end + 1)) {
    std::string prefix = native.substr(0, end);
    if (!prefix.empty() && prefix.back() != '/' && ::mkdir(prefix.c_str(), 0755) != 0) {
      int error = errno;
      if (error != EEXIST) ThrowFileError("Cannot create folder", prefix, error);
      if (!IsFolder(prefix)) ThrowFileError("Cannot create folder", prefix, ENOTDIR);
    }
    if (end == std::string::npos) break;
  }
}

void RemoveDirectoryTree(const std::u16string& path) { RemoveTree(NativePath(path)); }

std::vector<std::u16string> ListDirectory(const std::u16string& path) {
  std::string native = NativePath(path);
  DIR* folder = ::opendir(native.c_str());
  if (!folder) ThrowFileError("Cannot list folder", native, errno);
  std::vector<std::u16string> names;
  try {
    while (dirent* entry = ::readdir(folder)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        names.push_back(FromNativePath(entry->d_name));
    }
  } catch (...) {
    ::closedir(folder);
    throw;
  }
  ::closedir(folder);
  std::sort(names.begin(), names.end());
  return names;
}

std::u16string GetCurrentDirectoryW() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size())) return FromNativePath(buffer.data());
    if (errno != ERANGE) {
      SetLastErrorFromErrno(errno);
      return {};
    }
    buffer.resize(buffer.size() * 2);
  }
}

BOOL SetCurrentDirectoryW(const std::u16string& path) {
  if (::chdir(NativePath(path).c_str()) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

std::u16string CreateTemporaryDirectory(const std::u16string& prefix) {
  std::string base;
  {
    std::lock_guard lock(EnvironmentMutex());
    const char* tmp = std::getenv("TMPDIR");
    base = tmp && *tmp ? tmp : "/tmp";
  }
  std::string pattern = base + "/" + NativePath(prefix) + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) ThrowFileError("Cannot create temporary folder", pattern, errno);
  return FromNativePath(buffer.data());
}

// POSIX forbids only the separator and NUL in a name (NUL is a control
// character); a backslash is a plain character here.
std::string FileNamePieceProblem(std::u16string_view piece) {
  for (char16_t c : piece) {
    if (c < 0x20 || c == 0x7F) return "a control character";
    if (c == u'/') return "a path separator";
  }
  if (piece.find(u"..") != std::u16string_view::npos) return "\"..\"";
  return "";
}

std::u16string JoinPath(const std::u16string& folder, const std::u16string& name) {
  if (folder.empty()) return name;
  if (folder.back() == u'/') return folder + name;
  return folder + u'/' + name;
}

// The text-mode output file: "\n" becomes "\r\n" on the way in; bytes
// collect in a buffer and go to the file on flush, when the buffer fills,
// and on close. A mutex keeps concurrent writers (std::cout from two
// threads while it points here) from tearing the buffer. The first failed
// write (a full disk, a read-only file system, an I/O error) is kept as the
// writer's refusal, and what is written after it is dropped.
class TextFileWriter::Buffer : public std::streambuf {
 public:
  Buffer(const std::u16string& path, std::string& refusal) : native_(NativePath(path)), refusal_(refusal) {
    OpenedFile opened = CreateFresh(native_);
    fd_ = opened.fd;
    if (fd_ < 0) refusal = "Cannot create file \"" + native_ + "\": " + opened.reason;
  }
  ~Buffer() override { Close(); }

  bool IsOpen() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
  }

  void Close() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    FlushLocked();
    if (::close(fd_) != 0) FailLocked(errno);
    fd_ = -1;
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char byte = traits_type::to_char_type(c);
    std::lock_guard lock(mutex_);
    AppendLocked(&byte, 1);
    return c;
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mutex_);
    AppendLocked(s, static_cast<std::size_t>(n));
    return n;
  }

  int sync() override {
    std::lock_guard lock(mutex_);
    return FlushLocked() ? 0 : -1;
  }

 private:
  static constexpr std::size_t kFlushThreshold = 8192;

  // Output to a file that could not be created, or after Close, is dropped.
  void AppendLocked(const char* s, std::size_t n) {
    if (fd_ < 0) return;
    for (std::size_t i = 0; i < n; ++i) {
      if (s[i] == '\n') pending_.push_back('\r');
      pending_.push_back(s[i]);
    }
    if (pending_.size() >= kFlushThreshold) FlushLocked();
  }

  bool FlushLocked() {
    if (fd_ < 0 || pending_.empty()) return !failed_;
    if (!failed_ && !WriteAll(fd_, native_, pending_.data(), pending_.size())) FailLocked(errno);
    pending_.clear();
    return !failed_;
  }

  void FailLocked(int error) {
    if (failed_) return;
    failed_ = true;
    refusal_ = "Cannot write file \"" + native_ + "\": " + ErrnoText(error);
  }

  mutable std::mutex mutex_;
  const std::string native_;
  std::string& refusal_;
  int fd_ = -1;
  bool failed_ = false;
  std::string pending_;
};

TextFileWriter::TextFileWriter(const std::u16string& path) : buffer_(std::make_unique<Buffer>(path, refusal_)) {}

const std::string& TextFileWriter::Refusal() const { return refusal_; }

TextFileWriter::~TextFileWriter() { Close(); }

bool TextFileWriter::IsOpen() const { return buffer_->IsOpen(); }

std::streambuf* TextFileWriter::rdbuf() { return buffer_.get(); }

void TextFileWriter::Close() { buffer_->Close(); }

}  // namespace platform

namespace platform {

bool MakeSymbolicLink(const std::u16string& link, const std::u16string& target) {
  return ::symlink(NativePath(target).c_str(), NativePath(link).c_str()) == 0;
}

bool MakeFifo(const std::u16string& path) { return ::mkfifo(NativePath(path).c_str(), 0666) == 0; }

bool MakeHardLink(const std::u16string& link, const std::u16string& target) {
  return ::link(NativePath(target).c_str(), NativePath(link).c_str()) == 0;
}

ScopedFileSystem::ScopedFileSystem(const std::u16string& folder, State state) : folder_(folder) {
  const std::string native = NativePath(folder);
  ::mkdir(native.c_str(), 0755);
  const unsigned long flags = state == State::ReadOnly ? MS_RDONLY : 0;
  mounted_ = ::mount("tmpfs", native.c_str(), "tmpfs", flags, "size=64k,mode=0755") == 0;
  if (!mounted_ || state != State::Full) return;
  // Filled up to its last byte.
  const int filler = ::open((native + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (filler < 0) return;
  const std::string block(4096, 'f');
  while (::write(filler, block.data(), block.size()) > 0) {
  }
  ::close(filler);
}

ScopedFileSystem::~ScopedFileSystem() {
  if (mounted_) ::umount2(NativePath(folder_).c_str(), MNT_DETACH);
}

bool GiveToAnotherUser(const std::u16string& path) {
  constexpr uid_t kNobody = 65534;
  return ::geteuid() == 0 && ::lchown(NativePath(path).c_str(), kNobody, kNobody) == 0;
}

}  // namespace platform
