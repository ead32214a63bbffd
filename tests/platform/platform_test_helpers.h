// Small helpers of the platform tests: pipes and children whose handles are
// closed on every way out of a test, and a read on a thread of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/process.h"
#include "tests/support/system_test.h"
#include "tests/support/test_support.h"

namespace platform_tests {

using namespace platform;

// A limit for something that must happen "at once": only a run gone wrong
// meets it, never a busy machine.
inline constexpr std::chrono::seconds kPrompt{60};
inline constexpr DWORD kPromptMilliseconds = 60000;
// How long a test watches a read that must stay blocked.
inline constexpr std::chrono::milliseconds kStaysBlocked{300};

inline void CloseIfOpen(HANDLE& handle) {
  if (handle) CloseHandle(handle);
  handle = nullptr;
}

// An anonymous pipe; both ends are inheritable unless asked otherwise.
struct Pipe {
  explicit Pipe(bool inheritable = true) {
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, inheritable ? TRUE : FALSE};
    ok = CreatePipe(&read, &write, &sa, 0) != 0;
  }
  ~Pipe() {
    CloseIfOpen(read);
    CloseIfOpen(write);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool ok = false;
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

struct StartOptions {
  bool useStdHandles = true;
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
  BOOL inheritHandles = TRUE;
  DWORD creationFlags = BELOW_NORMAL_PRIORITY_CLASS;
};

// A started child. The destructor ends a child that still runs (so that a
// failing test leaves none behind) and closes both handles.
struct Child {
  Child(const std::u16string& commandLine, const StartOptions& options = {}) {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW | (options.useStdHandles ? STARTF_USESTDHANDLES : 0);
    si.wShowWindow = SW_HIDE;
    si.hStdInput = options.input;
    si.hStdOutput = options.output;
    si.hStdError = options.error;
    std::u16string line = commandLine;
    started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, options.inheritHandles,
                             options.creationFlags, nullptr, nullptr, &si, &info) != 0;
    if (!started) startError = GetLastError();
  }
  ~Child() {
    if (info.hProcess && WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 1);
    CloseIfOpen(info.hProcess);
    CloseIfOpen(info.hThread);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits (at most kPromptMilliseconds, so that a hung child fails the
  // test) and returns the exit code, or STILL_ACTIVE.
  DWORD Finish() {
    WaitForSingleObject(info.hProcess, kPromptMilliseconds);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    return code;
  }

  bool started = false;
  DWORD startError = 0;
  PROCESS_INFORMATION info{};
};

// The command line that starts the test child with these commands.
inline std::u16string ChildCommand(const std::u16string& commands) {
  return testing_support::ProgramCommand(u"sdchild.exe", commands);
}

struct ReadResult {
  BOOL ok = FALSE;
  DWORD got = 0;
  DWORD error = 0;
  std::string bytes;
};

inline ReadResult ReadOnce(HANDLE handle, DWORD size = 4096) {
  ReadResult result;
  result.bytes.resize(size);
  result.ok = ReadFile(handle, result.bytes.data(), size, &result.got, nullptr);
  result.error = result.ok ? 0 : GetLastError();
  result.bytes.resize(result.got);
  return result;
}

// Everything until the pipe ends; the last error of the read that ended it
// goes to *endError.
inline std::string ReadToEnd(HANDLE handle, DWORD* endError = nullptr) {
  std::string all;
  for (;;) {
    ReadResult piece = ReadOnce(handle);
    if (!piece.ok || piece.got == 0) {
      if (endError) *endError = piece.error;
      return all;
    }
    all += piece.bytes;
  }
}

// One ReadFile on a thread of its own, so a test can see whether it is
// blocked and end it. The destructor joins the thread; if the read is still
// blocked then (the test failed), it first calls `unblock`, which should end
// the read by other means (closing the pipe's write end, say), so that a
// failing test does not hang.
class BackgroundRead {
 public:
  explicit BackgroundRead(HANDLE handle, std::function<void()> unblock = {})
      : unblock_(std::move(unblock)),
        future_(promise_.get_future()),
        thread_([this, handle] { promise_.set_value(ReadOnce(handle)); }) {}
  ~BackgroundRead() {
    if (!DoneWithin(std::chrono::milliseconds(0)) && unblock_) unblock_();
    thread_.join();
  }
  BackgroundRead(const BackgroundRead&) = delete;
  BackgroundRead& operator=(const BackgroundRead&) = delete;

  bool DoneWithin(std::chrono::milliseconds limit) {
    return !future_.valid() || future_.wait_for(limit) == std::future_status::ready;
  }
  // Waits for the read to end.
  ReadResult Result() { return future_.get(); }

 private:
  std::function<void()> unblock_;
  std::promise<ReadResult> promise_;
  std::future<ReadResult> future_;
  std::thread thread_;
};

// Checks at the end of each test that it left no handle and no child; a
// fixture that wants a work folder as well asks for it.
class PlatformTest : public testing_support::SystemTest {
 protected:
  explicit PlatformTest(testing_support::SystemPieces pieces = {.workFolder = false}) : SystemTest(pieces) {}
};

}  // namespace platform_tests
