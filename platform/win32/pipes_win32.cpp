// Pipes and the calls that read, write and close their ends.
//
// An anonymous pipe cannot do overlapped I/O, so a thread blocked in its
// ReadFile can only be freed by closing the handle under it, and a closed
// handle value may at once be given to another object. Our pipe is therefore
// a uniquely named pipe with one instance: the read end is the overlapped
// server end, the write end an ordinary synchronous client handle (what a
// child sees is a plain pipe handle). A read waits for its own I/O or the
// read end's abandon event. The values handed out are stand-ins that are
// never reused (pipe_ends_win32.h).

#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "platform/process.h"
#include "platform/win32/pipe_ends_win32.h"

#include <windows.h>

namespace platform {
namespace {

using win32::HandleUse;
using win32::PipeEnd;
using win32::PipeEndLookup;

// 64 KiB, as a Linux pipe holds, so that a child's output does not stall
// while the reader is busy.
constexpr ::DWORD kDefaultPipeBuffer = 64 * 1024;

BOOL Fail(::DWORD error) {
  ::SetLastError(error);
  return 0;
}

// A read on the overlapped server end that gives up as soon as the read end
// is abandoned.
BOOL ReadPipe(HANDLE pipe, const PipeEnd& end, void* buffer, DWORD size, DWORD* bytesRead) {
  if (end.abandoned) return Fail(ERROR_OPERATION_ABORTED);
  HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (done == nullptr) return 0;
  ::OVERLAPPED overlapped{};
  overlapped.hEvent = done;
  ::DWORD transferred = 0;
  ::DWORD error = ERROR_SUCCESS;
  if (::ReadFile(pipe, buffer, size, nullptr, &overlapped)) {
    ::GetOverlappedResult(pipe, &overlapped, &transferred, FALSE);
  } else if ((error = ::GetLastError()) == ERROR_IO_PENDING) {
    // The abandon event comes first, so that an abandoned read fails even
    // when its data arrived at the same moment.
    HANDLE events[2] = {end.standIn, done};
    if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
      error = ::GetOverlappedResult(pipe, &overlapped, &transferred, FALSE) ? ERROR_SUCCESS : ::GetLastError();
    } else {
      // Our own OVERLAPPED must not be left to a read that is still going.
      ::CancelIoEx(pipe, &overlapped);
      ::GetOverlappedResult(pipe, &overlapped, &transferred, TRUE);
      transferred = 0;
      error = ERROR_OPERATION_ABORTED;
    }
  }
  ::CloseHandle(done);
  if (error != ERROR_SUCCESS) return Fail(error);
  if (bytesRead != nullptr) *bytesRead = transferred;
  return 1;
}

// One end with its stand-in (pipe_ends_win32.h); null, with the last error
// set, when there is no room for it.
std::shared_ptr<PipeEnd> MakeEnd(bool isReadEnd, HANDLE system) {
  HANDLE standIn = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (standIn == nullptr) return nullptr;
  try {
    auto end = std::make_shared<PipeEnd>();
    end->isReadEnd = isReadEnd;
    end->system = system;
    end->standIn = standIn;
    return end;
  } catch (const std::bad_alloc&) {
    ::CloseHandle(standIn);
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

std::atomic<unsigned long> pipeCounter{0};

std::wstring UniquePipeName() {
  return L"\\\\.\\pipe\\storagediag-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::to_wstring(++pipeCounter);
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
  // A name left by another process whose id ours took over is skipped.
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
    ::DWORD error = ::GetLastError();
    ::CloseHandle(readEnd);
    return Fail(error);
  }
  std::shared_ptr<PipeEnd> readSide = MakeEnd(true, readEnd);
  std::shared_ptr<PipeEnd> writeSide = readSide != nullptr ? MakeEnd(false, writeEnd) : nullptr;
  ::DWORD error = ::GetLastError();
  if (writeSide != nullptr) {
    try {
      win32::AddPipeEnds(readSide, writeSide);
      *hReadPipe = readSide->standIn;
      *hWritePipe = writeSide->standIn;
      return 1;
    } catch (const std::bad_alloc&) {
      error = ERROR_NOT_ENOUGH_MEMORY;
    }
  }
  for (const auto& side : {readSide, writeSide})
    if (side != nullptr) ::CloseHandle(side->standIn);
  ::CloseHandle(writeEnd);
  ::CloseHandle(readEnd);
  return Fail(error);
}

BOOL ReadFile(HANDLE hFile, void* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead,
              void* lpOverlapped) {
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
  if (lpOverlapped != nullptr) return Fail(ERROR_INVALID_PARAMETER);
  HandleUse use(hFile);
  if (use.IsRetired()) return Fail(ERROR_INVALID_HANDLE);
  if (use.pipeEnd() != nullptr && use.pipeEnd()->isReadEnd)
    return ReadPipe(use.system(), *use.pipeEnd(), lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead);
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
  if (use.IsRetired()) return Fail(ERROR_INVALID_HANDLE);
  if (use.pipeEnd() != nullptr && use.pipeEnd()->isReadEnd) return Fail(ERROR_ACCESS_DENIED);
  ::DWORD written = 0;
  if (!::WriteFile(use.system(), lpBuffer, nNumberOfBytesToWrite, &written, nullptr)) return 0;
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = written;
  return 1;
}

BOOL AbandonPipeReads(HANDLE hReadPipe) {
  if (win32::AbandonReads(hReadPipe) == PipeEndLookup::Open) return 1;
  return Fail(ERROR_INVALID_HANDLE);
}

BOOL CloseHandle(HANDLE hObject) {
  switch (win32::ClosePipeEnd(hObject)) {
    case PipeEndLookup::Open:
      return 1;
    case PipeEndLookup::Retired:
      return Fail(ERROR_INVALID_HANDLE);
    case PipeEndLookup::NotAPipeEnd:
      break;
  }
  // To the system, -1 is the process's own pseudo handle, which "closes"
  // with success; here it can only be a handle that failed to open.
  if (hObject == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
  return ::CloseHandle(hObject) ? 1 : 0;
}

BOOL SetHandleInformation(HANDLE hObject, DWORD dwMask, DWORD dwFlags) {
  HandleUse use(hObject);
  if (use.IsRetired()) return Fail(ERROR_INVALID_HANDLE);
  return ::SetHandleInformation(use.system(), dwMask, dwFlags) ? 1 : 0;
}

BOOL GetHandleInformation(HANDLE hObject, DWORD* lpdwFlags) {
  if (lpdwFlags == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  HandleUse use(hObject);
  if (use.IsRetired()) return Fail(ERROR_INVALID_HANDLE);
  ::DWORD flags = 0;
  if (!::GetHandleInformation(use.system(), &flags)) return 0;
  *lpdwFlags = flags;
  return 1;
}

}  // namespace platform
