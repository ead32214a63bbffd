// Pipes, and reading and writing through our handles.
//
// An anonymous pipe cannot do overlapped I/O, so a thread blocked in its
// ReadFile could only be freed by closing the handle under it. Our pipe is
// therefore a uniquely named pipe with one instance: the read end is the
// overlapped server end, the write end an ordinary synchronous client
// handle (what a child sees is a plain pipe handle). A read waits for its
// own I/O or the read end's abandon event, so that AbandonPipeReads and
// CloseHandle end it at once; the handle table keeps the pipe open until
// the read has left.

#include <atomic>
#include <string>

#include "platform/process.h"
#include "platform/test_hooks.h"
#include "platform/win32/handle_table_win32.h"

#include <windows.h>

namespace platform {
namespace {

using win32::HandleEntry;
using win32::HandleKind;
using win32::HandleUse;

// 64 KiB, as a Linux pipe holds, so that a child's output does not stall
// while the reader is busy.
constexpr ::DWORD kDefaultPipeBuffer = 64 * 1024;

BOOL Fail(::DWORD error) {
  ::SetLastError(error);
  return 0;
}

// A read on the overlapped server end that gives up as soon as the read end
// is abandoned.
BOOL ReadPipe(const HandleEntry& end, void* buffer, DWORD size, DWORD* bytesRead) {
  if (end.abandoned) return Fail(ERROR_OPERATION_ABORTED);
  HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (done == nullptr) return 0;
  ::OVERLAPPED overlapped{};
  overlapped.hEvent = done;
  ::DWORD transferred = 0;
  ::DWORD error = ERROR_SUCCESS;
  if (::ReadFile(end.system, buffer, size, nullptr, &overlapped)) {
    ::GetOverlappedResult(end.system, &overlapped, &transferred, FALSE);
  } else if ((error = ::GetLastError()) == ERROR_IO_PENDING) {
    // The abandon event comes first, so that an abandoned read fails even
    // when its data arrived at the same moment.
    HANDLE events[2] = {end.abandonEvent, done};
    if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
      error = ::GetOverlappedResult(end.system, &overlapped, &transferred, FALSE) ? ERROR_SUCCESS : ::GetLastError();
    } else {
      // Our own OVERLAPPED must not be left to a read that is still going.
      ::CancelIoEx(end.system, &overlapped);
      ::GetOverlappedResult(end.system, &overlapped, &transferred, TRUE);
      error = ERROR_OPERATION_ABORTED;
    }
  }
  ::CloseHandle(done);
  if (error != ERROR_SUCCESS) return Fail(error);
  if (bytesRead != nullptr) *bytesRead = transferred;
  return 1;
}

std::atomic<unsigned long> pipeCounter{0};

std::wstring UniquePipeName() {
  return L"\\\\.\\pipe\\storagediag-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::to_wstring(++pipeCounter);
}

// Closes the system handles given, keeping the last error.
void CloseAll(std::initializer_list<HANDLE> handles) {
  ::DWORD error = ::GetLastError();
  for (HANDLE handle : handles)
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  ::SetLastError(error);
}

}  // namespace

BOOL CreatePipe(HANDLE* hReadPipe, HANDLE* hWritePipe, const SECURITY_ATTRIBUTES* lpPipeAttributes, DWORD nSize) {
  if (hReadPipe == nullptr || hWritePipe == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  ::SECURITY_ATTRIBUTES attributes{};
  ::SECURITY_ATTRIBUTES* attributesPointer = nullptr;
  if (lpPipeAttributes != nullptr) {
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = lpPipeAttributes->lpSecurityDescriptor;
    attributes.bInheritHandle = lpPipeAttributes->bInheritHandle;
    attributesPointer = &attributes;
  }
  ::DWORD bufferSize = nSize == 0 ? kDefaultPipeBuffer : nSize;

  HANDLE readEnd = INVALID_HANDLE_VALUE;
  std::wstring name;
  // A name still held by an earlier process with our id is skipped.
  for (int attempt = 0; attempt < 16 && readEnd == INVALID_HANDLE_VALUE; ++attempt) {
    name = UniquePipeName();
    readEnd = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 bufferSize, bufferSize, 0, attributesPointer);
    if (readEnd == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_ACCESS_DENIED &&
        ::GetLastError() != ERROR_PIPE_BUSY)
      break;
  }
  if (readEnd == INVALID_HANDLE_VALUE) return 0;
  HANDLE writeEnd = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, attributesPointer, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (writeEnd == INVALID_HANDLE_VALUE) {
    CloseAll({readEnd});
    return 0;
  }
  HANDLE abandonEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (abandonEvent == nullptr) {
    CloseAll({readEnd, writeEnd});
    return 0;
  }
  HANDLE ourRead = win32::AddHandle(HandleKind::PipeReadEnd, readEnd, abandonEvent);
  if (ourRead == nullptr) {
    CloseAll({readEnd, writeEnd, abandonEvent});
    return 0;
  }
  HANDLE ourWrite = win32::AddHandle(HandleKind::PipeWriteEnd, writeEnd);
  if (ourWrite == nullptr) {
    ::DWORD error = ::GetLastError();
    win32::CloseValue(ourRead);
    CloseAll({writeEnd});
    return Fail(error);
  }
  *hReadPipe = ourRead;
  *hWritePipe = ourWrite;
  return 1;
}

BOOL ReadFile(HANDLE hFile, void* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead,
              void* lpOverlapped) {
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
  if (lpOverlapped != nullptr) return Fail(ERROR_INVALID_PARAMETER);
  HandleUse use(hFile);
  if (!use.IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  if (use.Is(HandleKind::PipeReadEnd)) {
    test_hooks::Reach(test_hooks::Point::PipeRead);
    return ReadPipe(use.entry(), lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead);
  }
  ::DWORD got = 0;
  if (!::ReadFile(use.system(), lpBuffer, nNumberOfBytesToRead, &got, nullptr)) return 0;
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = got;
  return 1;
}

BOOL WriteFile(HANDLE hFile, const void* lpBuffer, DWORD nNumberOfBytesToWrite, DWORD* lpNumberOfBytesWritten,
               void* lpOverlapped) {
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
  if (lpOverlapped != nullptr) return Fail(ERROR_INVALID_PARAMETER);
  HandleUse use(hFile);
  if (!use.IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  if (use.Is(HandleKind::PipeReadEnd)) return Fail(ERROR_ACCESS_DENIED);
  ::DWORD written = 0;
  if (!::WriteFile(use.system(), lpBuffer, nNumberOfBytesToWrite, &written, nullptr)) return 0;
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = written;
  return 1;
}

BOOL AbandonPipeReads(HANDLE hReadPipe) { return win32::AbandonReads(hReadPipe) ? 1 : Fail(ERROR_INVALID_HANDLE); }

}  // namespace platform
