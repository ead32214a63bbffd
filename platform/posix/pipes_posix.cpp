// Pipes, the standard handles, and the calls that work on any handle
// (ReadFile, WriteFile, CloseHandle, handle information).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/posix/fd_object_posix.h"
#include "platform/posix/posix_common.h"
#include "platform/process.h"
#include "platform/test_hooks.h"

namespace platform {

using namespace posix;

BOOL CreatePipe(HANDLE* hReadPipe, HANDLE* hWritePipe, const SECURITY_ATTRIBUTES* lpPipeAttributes, DWORD nSize) {
  if (!hReadPipe || !hWritePipe) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  // A size hint only, as on Windows: the kernel may round it or refuse it.
  if (nSize > 0) ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(nSize));

  auto readEnd = FdObject::Create(FdObject::Kind::PipeRead, fds[0], true);
  if (!readEnd) {
    ::close(fds[1]);
    return FALSE;
  }
  auto writeEnd = FdObject::Create(FdObject::Kind::PipeWrite, fds[1], true);
  if (!writeEnd) return FALSE;
  bool inheritable = lpPipeAttributes && lpPipeAttributes->bInheritHandle;
  readEnd->inheritable = inheritable;
  writeEnd->inheritable = inheritable;

  HANDLE read = InsertHandle(std::move(readEnd));
  if (!read) return FALSE;
  HANDLE write = InsertHandle(std::move(writeEnd));
  if (!write) {
    DWORD error = GetLastError();
    CloseHandle(read);
    SetLastError(error);
    return FALSE;
  }
  *hReadPipe = read;
  *hWritePipe = write;
  return TRUE;
}

BOOL SetHandleInformation(HANDLE hObject, DWORD dwMask, DWORD dwFlags) {
  auto object = LookupHandle(hObject);
  if (!object) return FALSE;
  if (dwMask & ~HANDLE_FLAG_INHERIT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (dwMask & HANDLE_FLAG_INHERIT) object->inheritable = (dwFlags & HANDLE_FLAG_INHERIT) != 0;
  return TRUE;
}

BOOL GetHandleInformation(HANDLE hObject, DWORD* lpdwFlags) {
  auto object = LookupHandle(hObject);
  if (!object) return FALSE;
  if (!lpdwFlags) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpdwFlags = object->inheritable ? HANDLE_FLAG_INHERIT : 0;
  return TRUE;
}

BOOL ReadFile(HANDLE hFile, void* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead,
              void* lpOverlapped) {
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  auto object = LookupHandleAs<FdObject>(hFile);
  if (!object) return FALSE;
  if (lpOverlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (object->kind() == FdObject::Kind::PipeRead) test_hooks::Reach(test_hooks::Point::PipeRead);
  return object->Read(lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead);
}

BOOL WriteFile(HANDLE hFile, const void* lpBuffer, DWORD nNumberOfBytesToWrite, DWORD* lpNumberOfBytesWritten,
               void* lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  auto object = LookupHandleAs<FdObject>(hFile);
  if (!object) return FALSE;
  if (lpOverlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return object->Write(lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten);
}

BOOL AbandonPipeReads(HANDLE hReadPipe) {
  auto object = LookupHandleAs<FdObject>(hReadPipe);
  if (!object) return FALSE;
  if (object->kind() != FdObject::Kind::PipeRead) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->AbandonReads();
  return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
  auto open = LookupHandle(hObject);
  if (!open) return FALSE;
  if (!open->ClosedByCloseHandle()) {
    SetInvalidHandleError();
    return FALSE;
  }
  auto object = RemoveHandle(hObject);
  if (!object) return FALSE;
  object->OnClose();
  return TRUE;  // the object, and its descriptor, go when the last call using it leaves
}

HANDLE GetStdHandle(DWORD nStdHandle) {
  int fd;
  switch (nStdHandle) {
    case STD_INPUT_HANDLE: fd = 0; break;
    case STD_OUTPUT_HANDLE: fd = 1; break;
    case STD_ERROR_HANDLE: fd = 2; break;
    default: SetLastError(ERROR_INVALID_HANDLE); return INVALID_HANDLE_VALUE;
  }
  // A stream that is closed, or open only the other way round (as a child
  // started without it has it), is no standard handle.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return nullptr;
  int access = flags & O_ACCMODE;
  if (access != O_RDWR && access != (fd == 0 ? O_RDONLY : O_WRONLY)) return nullptr;

  // One handle per stream, as on Windows; a closed one is replaced.
  // CloseHandle on it does not close the descriptor: fds 0 to 2 stay, so
  // that no later open() of this process lands on a standard stream.
  static std::mutex mutex;
  static HANDLE cached[3] = {nullptr, nullptr, nullptr};
  std::lock_guard lock(mutex);
  if (cached[fd]) {
    DWORD saved = GetLastError();  // a failed look-up must not leak into the caller's last error
    bool alive = LookupHandle(cached[fd]) != nullptr;
    SetLastError(saved);
    if (alive) return cached[fd];
  }
  auto object = FdObject::Create(FdObject::Kind::Standard, fd, false);
  if (!object) return nullptr;
  object->inheritable = true;
  cached[fd] = InsertHandle(std::move(object));
  return cached[fd];
}

}  // namespace platform
