// Files and folders over the Windows file API. TextFileWriter:
// text_file_writer_win32.cpp.

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/file_backend.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/test_hooks.h"
#include "platform/utf.h"
#include "platform/win32/system_error_win32.h"
#include "platform/win32/working_file_win32.h"

#include <windows.h>

namespace platform {
namespace {

using win32::FileAccessError;

// wchar_t is a 16-bit unit on Windows, as char16_t is, so the text can be passed on without a
// copy. The pointer lasts only as long as the string: a temporary is good for the one call it is
// written in.
const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Closes a file handle on every way out.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (IsValid()) ::CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool IsValid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // Closes now, to see whether the last bytes reached the file.
  bool Close() {
    // The handle is forgotten before it is closed, so the destructor does not close it a second
    // time, even when this close fails.
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

win32::OpenedFile OpenForReading(const std::u16string& path) {
  // Sharing everything lets others go on writing, renaming or deleting the file while it is read
  // here.
  return win32::OpenRegular(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
}

[[noreturn]] void ThrowRefusal(const char* what, const std::u16string& path, const std::string& reason) {
  throw PlatformError(PlatformError::Kind::FileAccess, std::string(what) + " \"" + ToUtf8(path) + "\": " + reason);
}

// The first error means that the last name is missing, the second that a folder on the way to it
// is.
bool NothingThere(::DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

::DWORD Attributes(const std::u16string& path) { return ::GetFileAttributesW(Wide(path)); }

bool IsFolder(::DWORD attributes) {
  // The failure value has every bit set, the folder bit included, so it must be ruled out before
  // the bit is tested.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Calls visit(name, data) for each entry other than "." and "..".
template <typename Visit>
void ForEachEntry(const std::u16string& folder, Visit visit) {
  ::WIN32_FIND_DATAW data{};
  HANDLE search = ::FindFirstFileW(Wide(JoinPath(folder, u"*")), &data);
  if (search == INVALID_HANDLE_VALUE) throw FileAccessError("cannot list folder", folder, ::GetLastError());
  // Ends the search also when visit throws.
  struct Closer {
    HANDLE search;
    ~Closer() { ::FindClose(search); }
  } closer{search};
  do {
    std::u16string name(reinterpret_cast<const char16_t*>(data.cFileName));
    if (name != u"." && name != u"..") visit(name, data);
  } while (::FindNextFileW(search, &data));
  ::DWORD error = ::GetLastError();
  // The loop ends both at the last entry and on a failure; only this error code tells a complete
  // listing from one that broke off.
  if (error != ERROR_NO_MORE_FILES) throw FileAccessError("cannot list folder", folder, error);
}

// Empties the folder, then removes it, since the system removes only empty folders. The names are
// gathered first, so that the search is closed before anything is deleted. The first entry that
// cannot be removed ends the work with an exception; what was removed by then stays removed.
void RemoveTree(const std::u16string& folder) {
  std::vector<std::u16string> files, folders;
  ForEachEntry(folder, [&](const std::u16string& name, const ::WIN32_FIND_DATAW& data) {
    // A link to a folder is removed as a link; what it points to stays.
    bool isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !isLink)
      folders.push_back(name);
    else
      files.push_back(name);
  });
  for (const auto& name : folders) RemoveTree(JoinPath(folder, name));
  for (const auto& name : files) {
    std::u16string path = JoinPath(folder, name);
    ::DWORD attributes = Attributes(path);
    // The system refuses to delete a file marked read-only, so the mark is taken off first.
    // Whether that worked shows in the removal below.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
      ::SetFileAttributesW(Wide(path), attributes & ~static_cast<::DWORD>(FILE_ATTRIBUTE_READONLY));
    bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(Wide(path))
                                                                : ::DeleteFileW(Wide(path));
    // An entry that somebody else removed in the meantime counts as removed.
    if (!removed && ::GetLastError() != ERROR_FILE_NOT_FOUND)
      throw FileAccessError("cannot remove", path, ::GetLastError());
  }
  if (!::RemoveDirectoryW(Wide(folder)) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
    throw FileAccessError("cannot remove folder", folder, ::GetLastError());
}

// Length of the part of a path that is not a folder to be made: "C:\",
// "\\server\share\", a leading "\".
std::size_t RootLength(const std::u16string& path) {
  // "C:\data" gives 3 and the drive-relative "C:data" gives 2.
  if (path.size() >= 2 && path[1] == u':') return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // For "\\server\share\logs" the separators are found at 8 and 14, so the result is 15 and
    // "logs" is the first folder that may be made. A path that ends within the server or share
    // name is root as a whole.
    std::size_t server = path.find_first_of(u"\\/", 2);
    if (server == std::u16string::npos) return path.size();
    std::size_t share = path.find_first_of(u"\\/", server + 1);
    return share == std::u16string::npos ? path.size() : share + 1;
  }
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

// Shared by all threads; the atomic increment gives each attempt to make a temporary folder a
// number of its own within the process.
std::atomic<unsigned long> temporaryCounter{0};

}  // namespace

// Only a probe: the file is closed again at once, and the thread's last error is put back so that
// a failed attempt does not hide an earlier error from the caller.
bool CanOpenForReading(const std::u16string& path) {
  ::DWORD error = ::GetLastError();
  FileHandle file(OpenForReading(path).handle);
  ::SetLastError(error);
  return file.IsValid();
}

std::optional<std::string> file_backend::ReadRegular(const std::u16string& path, std::size_t limit,
                                                     bool absentIsNone, bool* wasOpened) {
  test_hooks::Reach(test_hooks::Point::FileRead, path);
  win32::OpenedFile opened = OpenForReading(path);
  FileHandle file(opened.handle);
  if (!file.IsValid()) {
    // A folder is no file either, as FileExists has it.
    if (absentIsNone && (NothingThere(opened.error) || opened.folder)) return std::nullopt;
    ThrowRefusal("cannot open", path, opened.reason);
  }
  // Set only on success and not cleared otherwise, so the caller must start it as false. It stays
  // true when a later read fails, which tells that case from a file that could not be opened.
  if (wasOpened != nullptr) *wasOpened = true;
  std::string bytes;
  ::LARGE_INTEGER size{};
  if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0)
    bytes.reserve(static_cast<std::size_t>(std::min<long long>(size.QuadPart, static_cast<long long>(limit) + 1)));
  // Read to the end rather than trust the size: the file may be growing.
  char chunk[64 * 1024];
  for (;;) {
    // Asks for at most one byte more than the limit allows, which is enough to detect a file that
    // is too large. With a limit of 10 and 4 bytes read, room is 7; with 10 read it is 1, and if
    // that byte arrives the file is refused.
    const std::size_t room = limit - std::min(limit, bytes.size()) + 1;
    ::DWORD got = 0;
    if (!::ReadFile(file.get(), chunk, static_cast<::DWORD>(std::min(sizeof chunk, room)), &got, nullptr))
      throw FileAccessError("cannot read", path, ::GetLastError());
    if (got == 0) return bytes;
    bytes.append(chunk, got);
    if (bytes.size() > limit)
      ThrowRefusal("cannot read", path, "it is larger than " + std::to_string(limit) + " bytes");
  }
}

void MakeExecutable(const std::u16string&) {}  // a file's name makes it a program here

// Volume and index together identify the file itself, whatever its name; size and write time show
// a change of content. The 64-bit values are put together from two halves: a high part of 1 and a
// low part of 2 give 4294967298. The time stays in FILETIME steps of 100 ns. Every failure, a
// missing file included, gives no stamp.
std::optional<FileStamp> StampOf(const std::u16string& path) {
  win32::OpenedFile opened =
      win32::OpenRegular(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         OPEN_EXISTING);
  FileHandle file(opened.handle);
  ::BY_HANDLE_FILE_INFORMATION info{};
  if (!file.IsValid() || !::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  FileStamp stamp;
  stamp.volume = info.dwVolumeSerialNumber;
  stamp.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.modified = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                             info.ftLastWriteTime.dwLowDateTime);
  return stamp;
}

// Writes in place, so a failure midway leaves the file with only the bytes written so far;
// ReplaceFileAtomically is the way to keep the old content until the new is complete.
void WriteWholeFile(const std::u16string& path, const std::string& bytes) {
  win32::OpenedFile opened = win32::OpenRegular(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  FileHandle file(opened.handle);
  if (!file.IsValid()) ThrowRefusal("cannot create", path, opened.reason);
  // Opened without replacing, so that what was there could be looked at
  // first: emptied now.
  if (!::SetEndOfFile(file.get())) throw FileAccessError("cannot write", path, ::GetLastError());
  std::size_t done = 0;
  // WriteFile takes a 32-bit count, so large content goes out in pieces of at most 1 GiB; done
  // advances by what was really written.
  while (done < bytes.size()) {
    ::DWORD piece = static_cast<::DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    ::DWORD written = 0;
    if (win32::InjectedWriteFault(path) || !::WriteFile(file.get(), bytes.data() + done, piece, &written, nullptr))
      throw FileAccessError("cannot write", path, ::GetLastError());
    done += written;
  }
  // Closed by hand because the destructor could not report a failure.
  if (!file.Close()) throw FileAccessError("cannot write", path, ::GetLastError());
}

bool FileExists(const std::u16string& path) {
  ::DWORD attributes = Attributes(path);
  // Anything that has attributes and is no folder counts, so this does not promise that the file
  // can be opened.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::u16string& path) { return IsFolder(Attributes(path)); }

BOOL DeleteFileW(const std::u16string& path) { return ::DeleteFileW(Wide(path)) ? 1 : 0; }

BOOL MoveFileReplacingW(const std::u16string& existing, const std::u16string& replaced) {
  // Without the flag that allows copying, a move to another volume fails instead of turning into a
  // copy that could stop halfway.
  return ::MoveFileExW(Wide(existing), Wide(replaced), MOVEFILE_REPLACE_EXISTING) ? 1 : 0;
}

// Makes each missing folder from the root down. For "C:\a\b" the root length is 3, and the
// prefixes tried are "C:\a" and "C:\a\b". Folders made before a failure are left in place.
void CreateDirectories(const std::u16string& path) {
  if (path.empty()) throw FileAccessError("cannot create folder", path, ERROR_PATH_NOT_FOUND);
  std::size_t position = RootLength(path);
  while (position <= path.size()) {
    std::size_t end = path.find_first_of(u"\\/", position);
    if (end == std::u16string::npos) end = path.size();
    // Doubled or trailing separators give an empty piece, which names no folder and is passed
    // over.
    if (end > position) {
      std::u16string prefix = path.substr(0, end);
      if (!::CreateDirectoryW(Wide(prefix), nullptr)) {
        ::DWORD error = ::GetLastError();
        // A folder that is there already is fine; anything else in the way
        // (a file, a drive that is not there) is an error.
        if (!IsFolder(Attributes(prefix))) throw FileAccessError("cannot create folder", prefix, error);
      }
    }
    position = end + 1;
  }
}

void RemoveDirectoryTree(const std::u16string& path) {
  // A path that is missing or names a file is left alone without an error, so removing the same
  // tree twice is no failure.
  if (!IsFolder(Attributes(path))) return;
  RemoveTree(path);
}

std::vector<std::u16string> ListDirectory(const std::u16string& path) {
  if (!IsFolder(Attributes(path))) throw FileAccessError("cannot list folder", path, ERROR_PATH_NOT_FOUND);
  std::vector<std::u16string> names;
  ForEachEntry(path, [&](const std::u16string& name, const ::WIN32_FIND_DATAW&) { names.push_back(name); });
  // The system's order depends on the file system, so the names are sorted to give callers a fixed
  // one. It goes by code unit: "B" comes before "a".
  std::sort(names.begin(), names.end());
  return names;
}

std::u16string GetCurrentDirectoryW() {
  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    ::DWORD length =
        ::GetCurrentDirectoryW(static_cast<::DWORD>(path.size()), reinterpret_cast<wchar_t*>(path.data()));
    if (length == 0) return {};
    // On success the length leaves out the terminator and is less than the buffer's size.
    // Otherwise it is the size needed, and the call is repeated, since another thread may change
    // the folder to a longer one in between.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);  // the size needed, terminator included
  }
}

BOOL SetCurrentDirectoryW(const std::u16string& path) { return ::SetCurrentDirectoryW(Wide(path)) ? 1 : 0; }

std::u16string CreateTemporaryDirectory(const std::u16string& prefix) {
  std::u16string base(MAX_PATH + 1, u'\0');
  ::DWORD length = ::GetTempPathW(static_cast<::DWORD>(base.size()), reinterpret_cast<wchar_t*>(base.data()));
  // A length that does not fit is the size needed, not the length of a path, so the buffer must
  // not be used then.
  if (length == 0 || length >= base.size())
    throw FileAccessError("cannot find the folder for temporary files", u"%TEMP%", ::GetLastError());
  base.resize(length);
  // The system call only names the folder and does not check that it is there.
  CreateDirectories(base);
  // Process id, time and a counter make the name unique; a name that is
  // taken all the same is skipped.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string unique = std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64()) + "-" +
                         std::to_string(++temporaryCounter);
    // The unique part is made of digits and hyphens, so widening it byte by byte is a correct
    // conversion. Prefix "run" gives a name such as "run-1234-56789-1".
    std::u16string path = JoinPath(base, prefix + u"-" + std::u16string(unique.begin(), unique.end()));
    // Creating the folder is also the test whether the name is free; asking first would let
    // another process take it in between.
    if (::CreateDirectoryW(Wide(path), nullptr)) return path;
    ::DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS) throw FileAccessError("cannot create folder", path, error);
  }
  throw FileAccessError("cannot create a temporary folder in", base, ERROR_ALREADY_EXISTS);
}


namespace {

constexpr char16_t kForbiddenInNames[] = u"<>:\"|?*";

}  // namespace

// Returns the reason for refusing the piece, or an empty string when none is found; an empty piece
// has no problem here. The first check that matches decides the text: "a/..b" is reported for its
// separator, not for the dots.
std::string FileNamePieceProblem(std::u16string_view piece) {
  for (char16_t c : piece) {
    if (c < 0x20 || c == 0x7F) return "a control character";
    if (IsSeparator(c)) return "a path separator";
  }
  // Refused anywhere in the piece, so "a..b" is turned down as well as a step to the parent
  // folder.
  if (piece.find(u"..") != std::u16string_view::npos) return "\"..\"";
  for (char16_t c : piece)
    if (std::u16string_view(kForbiddenInNames).find(c) != std::u16string_view::npos)
      return "a character not allowed in file names";
  return "";
}

// Adds a separator only where one is missing: "C:\" and "x" give "C:\x", and "a/" and "x" give
// "a/x". The name is not examined, so one that is itself a full path is simply appended.
std::u16string JoinPath(const std::u16string& folder, const std::u16string& name) {
  if (folder.empty()) return name;
  if (IsSeparator(folder.back())) return folder + name;
  return folder + u'\\' + name;
}

}  // namespace platform

namespace platform {

bool MakeSymbolicLink(const std::u16string& link, const std::u16string& target) {
  // Without developer mode or the privilege the system refuses. Wine says
  // it made one, makes nothing and keeps a handle open for the attempt, so
  // it is not asked (its ntdll names itself).
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr) return false;
  if (!::CreateSymbolicLinkW(Wide(link), Wide(target), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) return false;
  ::DWORD attributes = Attributes(link);
  // The link is looked up again, so success is reported only when a reparse point is really there.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool MakeFifo(const std::u16string&) { return false; }  // no FIFO lives in a folder here

bool MakeHardLink(const std::u16string& link, const std::u16string& target) {
  // The system call takes the new name first and the existing file second; both must be on the
  // same volume.
  return ::CreateHardLinkW(Wide(link), Wide(target), nullptr) != 0;
}

bool GiveToAnotherUser(const std::u16string&) { return false; }  // no owner is checked here

// No file system is mounted by a test here.
ScopedFileSystem::ScopedFileSystem(const std::u16string& folder, State) : folder_(folder) {}
ScopedFileSystem::~ScopedFileSystem() = default;

}  // namespace platform
