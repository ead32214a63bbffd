// Processes and pipes.
//
// The calls mirror their Windows namesakes: same arguments, same results
// (non-zero BOOL for success, 0 for failure with the reason in
// GetLastError()), same last-error codes. Strings are UTF-16.
//
// Behaviour shared by every backend:
// - CreateProcessW runs the application name, a full path, when one is
//   given: nothing is searched, and the command line is only the child's
//   arguments. Without one it takes the program from the command line: the
//   first word, with ".exe" added when it has no extension, looked up in
//   the host executable's folder, then the current directory, then each
//   folder of PATH. A word holding a path separator is not searched. The
//   command line is split into arguments by the Windows rules (see
//   cmdline.h); consecutive spaces make no empty argument.
// - A child's whole process tree ends with it: when the child ends, or is
//   ended by TerminateProcess, every process it started (directly or not,
//   in a session of its own or daemonised) is ended too, so none is left
//   running or holding a pipe. On Windows the child runs in a job object of
//   its own: TerminateProcess ends the job, and closing the process handle
//   of a child that has ended ends the rest of it (closing the handle of a
//   child that still runs lets both go, as before). On Linux a keeper
//   process between the host and the child adopts every orphan of the tree
//   and ends what is left as soon as the child has ended
//   (docs/architecture.md tells what this rests on).
// - The child inherits the current directory, the environment and, when
//   bInheritHandles is TRUE, exactly the handles that are marked inheritable.
//   With STARTF_USESTDHANDLES its standard handles are the three given ones;
//   a null one leaves the child without that stream.
// - TerminateProcess ends the process at once; from then on its exit code
//   reads as the code given and it is gone (no zombie, no running child).
// - A pipe read end may be closed, or its reads abandoned, by another thread
//   while a thread is blocked in ReadFile on it: that read fails at once with
//   ERROR_OPERATION_ABORTED and the descriptor or handle behind it is released
//   only after the read has left. A closed handle value is never handed out
//   again for another object during the life of the process, so a late call
//   with it fails with ERROR_INVALID_HANDLE instead of reaching a stranger.
#pragma once

#include <string>

#include "platform/types.h"

namespace platform {

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};

inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
inline constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;
inline constexpr WORD SW_HIDE = 0;
inline constexpr WORD SW_SHOWNORMAL = 1;

struct STARTUPINFOW {
  DWORD cb;
  char16_t* lpReserved;
  char16_t* lpDesktop;
  char16_t* lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};

// Priority classes (CreateProcessW's dwCreationFlags).
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
inline constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x00004000;

inline constexpr DWORD HANDLE_FLAG_INHERIT = 0x00000001;

// Standard handles (GetStdHandle).
inline constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
inline constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

// An anonymous pipe. nSize 0 asks for the platform's default buffer size.
BOOL CreatePipe(HANDLE* hReadPipe, HANDLE* hWritePipe, const SECURITY_ATTRIBUTES* lpPipeAttributes,
                DWORD nSize);

// Only HANDLE_FLAG_INHERIT is supported in dwMask.
BOOL SetHandleInformation(HANDLE hObject, DWORD dwMask, DWORD dwFlags);
BOOL GetHandleInformation(HANDLE hObject, DWORD* lpdwFlags);

// lpApplicationName is null or the program's full path; lpEnvironment null
// (inherit) and lpCurrentDirectory null (inherit) are the supported forms.
// The command line buffer may be modified, as on Windows.
BOOL CreateProcessW(const char16_t* lpApplicationName, char16_t* lpCommandLine,
                    SECURITY_ATTRIBUTES* lpProcessAttributes, SECURITY_ATTRIBUTES* lpThreadAttributes,
                    BOOL bInheritHandles, DWORD dwCreationFlags, void* lpEnvironment,
                    const char16_t* lpCurrentDirectory, STARTUPINFOW* lpStartupInfo,
                    PROCESS_INFORMATION* lpProcessInformation);

// STILL_ACTIVE while the process runs.
BOOL GetExitCodeProcess(HANDLE hProcess, DWORD* lpExitCode);

// Works on process and event handles: WAIT_OBJECT_0 once the process has ended,
// WAIT_TIMEOUT when dwMilliseconds passed first, WAIT_FAILED on a bad handle.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);

// Events: a waitable flag. A manual-reset event stays signaled until
// ResetEvent; an auto-reset one is cleared by the wait it releases. Names
// and security attributes are not supported (pass null).
HANDLE CreateEventW(SECURITY_ATTRIBUTES* lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    const char16_t* lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

// Waits until one of the objects (processes and events) is signaled, or
// the time-out passes: WAIT_OBJECT_0 + index of the first signaled object,
// WAIT_TIMEOUT, or WAIT_FAILED. Only bWaitAll FALSE is supported; at most
// 64 objects. WaitForSingleObject works on events too.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

// Synchronous read and write on pipe ends, standard handles and files.
// A read on a pipe whose write ends are all closed fails with
// ERROR_BROKEN_PIPE; lpOverlapped must be null.
BOOL ReadFile(HANDLE hFile, void* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead,
              void* lpOverlapped);
BOOL WriteFile(HANDLE hFile, const void* lpBuffer, DWORD nNumberOfBytesToWrite,
               DWORD* lpNumberOfBytesWritten, void* lpOverlapped);

// Makes every ReadFile on this pipe read end, the one in progress on another
// thread and every later one, fail at once with ERROR_OPERATION_ABORTED.
// The handle stays open until CloseHandle. This is how a reader blocked on a
// pipe is ended without waiting for its read to complete.
BOOL AbandonPipeReads(HANDLE hReadPipe);

BOOL CloseHandle(HANDLE hObject);

// The process's own standard handles; null when the process has none.
HANDLE GetStdHandle(DWORD nStdHandle);

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

DWORD GetCurrentProcessId();
// The calling thread's system id. Unlike std::this_thread::get_id(), it
// asks no threads runtime, so a thread that another module's runtime
// started can be told apart without that runtime taking it in (and
// keeping a handle of it).
DWORD GetCurrentThreadId();

// Full path of the running executable (the host's folder is searched first
// by CreateProcessW).
std::u16string GetModuleFileNameW();

// The full path of a program that ships beside this system: `name` in the
// folder of the module that holds this code (the library, or the program
// it is linked into), else (Linux, installed) in the system's program
// folder below libexec, found relative to that module, else in the folder
// of the host executable. Neither
// the current directory nor the search path is looked at. When the program
// is in neither folder, the path beside the host executable, which
// CreateProcessW then fails to find.
std::u16string ProgramBesideModule(const std::u16string& name);

// Environment variables of this process; GetEnvironmentVariableW fails with
// ERROR_ENVVAR_NOT_FOUND for an unset name. A null value unsets the name.
BOOL GetEnvironmentVariableW(const std::u16string& name, std::u16string* value);
BOOL SetEnvironmentVariableW(const std::u16string& name, const char16_t* value);

// The census of the process's resources, for tests: census.h.

}  // namespace platform
