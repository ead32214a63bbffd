// A child that leaves a descendant behind, and the checks that the
// descendant ends with the child's tree: the child names its descendant's
// process id in a file of the work folder, prints "ready" and waits for its
// standard input to end; the test then lets it end by itself (it closes
// that input) or ends it with TerminateProcess.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/census.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/platform/platform_test_helpers.h"

namespace platform_tests {

enum class TreeEnd { ByItself, Terminated };

inline const char* TreeEndName(TreeEnd end) { return end == TreeEnd::ByItself ? "by itself" : "terminated"; }

// A process the system still shows a moment after its tree was ended (a
// job's end is asynchronous on Windows); the limit only fails one that stays.
inline bool ProcessGone(unsigned long processId) {
  const auto limit = std::chrono::steady_clock::now() + kPrompt;
  while (ProcessIsRunning(processId)) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Starts the child (application name, or null to search the command line's
// first word) with its output on a pipe, waits for its "ready", ends it as
// asked and checks: the exit code, the descendant named in `pidFile` gone,
// and nobody left holding the pipe (its read ends at once with the pipe
// broken).
inline void ExpectTreeEnds(const char16_t* application, const std::u16string& commandLine,
                           const std::u16string& pidFile, TreeEnd end) {
  SCOPED_TRACE(TreeEndName(end));
  Pipe pipe, input;
  ASSERT_TRUE(pipe.ok && input.ok);
  SetHandleInformation(pipe.read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(input.write, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.read;
  startup.hStdOutput = pipe.write;
  startup.hStdError = pipe.write;
  PROCESS_INFORMATION child{};
  std::u16string line = commandLine;
  ASSERT_TRUE(CreateProcessW(application, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                             &child))
      << GetLastError();
  CloseIfOpen(pipe.write);
  CloseIfOpen(input.read);

  std::string heard;
  while (heard.find("ready") == std::string::npos) {
    ReadResult piece = ReadOnce(pipe.read);
    if (!piece.ok || piece.got == 0) break;
    heard += piece.bytes;
  }
  EXPECT_NE(heard.find("ready"), std::string::npos) << heard;
  const unsigned long descendant = FileExists(pidFile) ? std::stoul(ReadWholeFile(pidFile)) : 0;
  EXPECT_NE(descendant, 0ul);
  EXPECT_TRUE(ProcessIsRunning(descendant)) << "the descendant ended before its tree";

  if (end == TreeEnd::Terminated) {
    EXPECT_TRUE(TerminateProcess(child.hProcess, 7));
  } else {
    CloseIfOpen(input.write);
  }
  EXPECT_EQ(WaitForSingleObject(child.hProcess, kPromptMilliseconds), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(child.hProcess, &code));
  EXPECT_EQ(code, end == TreeEnd::Terminated ? 7u : 0u);
  CloseIfOpen(child.hProcess);
  CloseIfOpen(child.hThread);

  {
    BackgroundRead rest(pipe.read, [&] { AbandonPipeReads(pipe.read); });
    EXPECT_TRUE(rest.DoneWithin(kPrompt)) << "a descendant still holds the pipe";
    ReadResult last = rest.Result();
    EXPECT_FALSE(last.ok);
    EXPECT_EQ(last.error, ERROR_BROKEN_PIPE);
  }
  EXPECT_TRUE(ProcessGone(descendant)) << "descendant " << descendant << " still runs";
}

}  // namespace platform_tests
