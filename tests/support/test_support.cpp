#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/census.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf.h"

namespace testing_support {

using namespace platform;

namespace {

// How long the census waits for ended threads and children to be gone.
constexpr std::chrono::seconds kSettleLimit{60};

}  // namespace

ScopedWorkDir::ScopedWorkDir() : previous_(GetCurrentDirectoryW()), path_(CreateTemporaryDirectory(u"sdtest")) {
  if (!SetCurrentDirectoryW(path_)) throw std::runtime_error("cannot enter " + ToUtf8(path_));
}

ScopedWorkDir::~ScopedWorkDir() {
  SetCurrentDirectoryW(previous_);
  try {
    RemoveDirectoryTree(path_);
  } catch (const PlatformError&) {
    // A folder a test could not remove is left for the system's clean-up.
  }
}

std::u16string ProgramDir() {
  std::u16string self = GetModuleFileNameW();
  auto cut = self.find_last_of(u"/\\");
  return cut == std::u16string::npos ? u"." : self.substr(0, cut);
}

std::u16string ProgramCommand(const std::u16string& exe, const std::u16string& arguments) {
  std::u16string line = u"\"" + JoinPath(ProgramDir(), exe) + u"\"";
  if (!arguments.empty()) line += u" " + arguments;
  return line;
}

namespace {

void ReadUntilEnd(HANDLE pipe, std::string& text) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
}

ChildRun Run(const std::u16string& commandLine, bool errorApart) {
  ChildRun run;
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr, errorRead = nullptr, errorWrite = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) throw std::runtime_error("CreatePipe failed");
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  if (errorApart) {
    if (!CreatePipe(&errorRead, &errorWrite, &sa, 0)) {
      CloseHandle(readEnd);
      CloseHandle(writeEnd);
      throw std::runtime_error("CreatePipe failed");
    }
    SetHandleInformation(errorRead, HANDLE_FLAG_INHERIT, 0);
  }

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.wShowWindow = SW_HIDE;
  si.hStdOutput = writeEnd;
  si.hStdError = errorApart ? errorWrite : writeEnd;
  PROCESS_INFORMATION pi{};
  std::u16string line = commandLine;
  run.started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, BELOW_NORMAL_PRIORITY_CLASS,
                               nullptr, nullptr, &si, &pi) != 0;
  if (!run.started) run.startError = GetLastError();
  CloseHandle(writeEnd);
  if (errorWrite != nullptr) CloseHandle(errorWrite);
  if (run.started) {
    std::thread errorReader;
    if (errorRead != nullptr) errorReader = std::thread([&] { ReadUntilEnd(errorRead, run.errorOutput); });
    ReadUntilEnd(readEnd, run.output);
    if (errorReader.joinable()) errorReader.join();
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &run.exitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  CloseHandle(readEnd);
  if (errorRead != nullptr) CloseHandle(errorRead);
  return run;
}

}  // namespace

ChildRun RunAndCapture(const std::u16string& commandLine) { return Run(commandLine, false); }

ChildRun RunAndCaptureApart(const std::u16string& commandLine) { return Run(commandLine, true); }

namespace {

// Some runtimes start helpers of their own, kept for good, the first time
// the process does something: ThreadSanitizer's a thread when the first
// thread starts, GoogleTest's on Windows a thread (and a handle) that
// watches the thread that first holds a SCOPED_TRACE. Both are brought
// about before the first count, so that they are not taken for what a
// test left behind.
void WarmUp() {
  static const bool warmed = [] {
    std::thread([] {}).join();
    { SCOPED_TRACE("census warm-up"); }
    return true;
  }();
  (void)warmed;
}

}  // namespace

ResourceCensus::ResourceCensus(bool countHandles)
    : countHandles_(countHandles),
      handles_((WarmUp(), CountOpenHandles())),
      handleKinds_(countHandles ? platform::OpenHandleKinds() : std::string()),
      children_(CountChildProcesses()),
      threads_(CountThreads()) {}

std::string ResourceCensus::Leftovers(bool withHandles) const {
  std::size_t handles = 0;
  std::size_t children = 0;
  std::size_t threads = 0;
  // Only what stays past the limit is left over: the limit is far beyond
  // the moment a busy machine takes to show an end, so it never decides
  // for a test that left nothing.
  const auto limit = std::chrono::steady_clock::now() + kSettleLimit;
  for (;;) {
    handles = countHandles_ && withHandles ? CountOpenHandles() : handles_;
    children = CountChildProcesses();
    threads = CountThreads();
    if (handles <= handles_ && children <= children_ && threads <= threads_) return {};
    if (std::chrono::steady_clock::now() > limit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  std::string what;
  if (handles > handles_)
    what += std::to_string(handles - handles_) + " handle(s) left open (" + std::to_string(handles_) + " before, " +
            std::to_string(handles) + " after; kinds before: " + handleKinds_ + "; after: " +
            platform::OpenHandleKinds() + ")";
  if (children > children_) {
    if (!what.empty()) what += "; ";
    what += std::to_string(children - children_) + " child process(es) left over";
  }
  if (threads > threads_) {
    if (!what.empty()) what += "; ";
    what += std::to_string(threads - threads_) + " thread(s) left running";
  }
  return what;
}

}  // namespace testing_support
