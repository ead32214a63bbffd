// Runs the storagediag program as a child process, with its standard output
// and standard error on pipes of their own, in a work folder of the test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/utf.h"
#include "platform/sim/machine.h"
#include "platform/utf.h"
#include "tests/support/lines.h"
#include "tests/support/machine_test.h"
#include "tests/support/sim_devices.h"
#include "tests/support/test_support.h"

namespace cli_testing {

struct CliRun {
  bool started = false;
  platform::DWORD exitCode = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Called after each piece of output that arrives, with all of that stream
// so far and the child's process id.
using OutputWatch = std::function<void(const std::string& outSoFar, platform::DWORD processId)>;

inline void ReadAll(platform::HANDLE pipe, std::string& text, const std::function<void()>& onPiece = {}) {
  char buffer[4096];
  platform::DWORD got = 0;
  while (platform::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    text.append(buffer, got);
    if (onPiece) onPiece();
  }
}

// Ends the reading of the standard output once it returns true, as a
// reader like `head` does: the read end is closed, then afterClose runs.
struct OutputClose {
  std::function<bool(const std::string& outSoFar)> when;
  std::function<void()> afterClose;
};

// Starts storagediag with these standard output and error handles.
inline bool StartCli(const std::u16string& arguments, platform::HANDLE out, platform::HANDLE err,
                     platform::PROCESS_INFORMATION& process) {
  using namespace platform;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.wShowWindow = SW_HIDE;
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::u16string line = testing_support::ProgramCommand(u"storagediag.exe", arguments);
  return CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                        &startup, &process) != 0;
}

inline CliRun RunCli(const std::u16string& arguments, const OutputWatch& watch = {},
                     const OutputWatch& errWatch = {}, const OutputClose& close = {}) {
  using namespace platform;
  CliRun run;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inheritable, 0) || !CreatePipe(&errRead, &errWrite, &inheritable, 0)) {
    ADD_FAILURE() << "CreatePipe failed";
    return run;
  }
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION process{};
  run.started = StartCli(arguments, outWrite, errWrite, process);
  const DWORD startError = run.started ? 0 : GetLastError();
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (run.started) {
    std::thread errReader([&] {
      ReadAll(errRead, run.err, [&] {
        if (errWatch) errWatch(run.err, process.dwProcessId);
      });
    });
    if (close.when) {
      char buffer[4096];
      DWORD got = 0;
      while (!close.when(run.out) && ReadFile(outRead, buffer, sizeof buffer, &got, nullptr) && got > 0)
        run.out.append(buffer, got);
      CloseHandle(outRead);
      outRead = nullptr;
      if (close.afterClose) close.afterClose();
    } else {
      ReadAll(outRead, run.out, [&] {
        if (watch) watch(run.out, process.dwProcessId);
      });
    }
    errReader.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  if (outRead != nullptr) CloseHandle(outRead);
  CloseHandle(errRead);
  EXPECT_TRUE(run.started) << "storagediag did not start: error " << startError;
  return run;
}

// The program with its standard output and error on one pipe, as on a
// terminal: the output holds both in the order they were written (in
// `out`; `err` stays empty).
inline CliRun RunCliOneStream(const std::u16string& arguments, const OutputWatch& watch = {}) {
  using namespace platform;
  CliRun run;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inheritable, 0)) {
    ADD_FAILURE() << "CreatePipe failed";
    return run;
  }
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION process{};
  run.started = StartCli(arguments, write, write, process);
  const DWORD startError = run.started ? 0 : GetLastError();
  CloseHandle(write);
  if (run.started) {
    ReadAll(read, run.out, [&] {
      if (watch) watch(run.out, process.dwProcessId);
    });
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(read);
  EXPECT_TRUE(run.started) << "storagediag did not start: error " << startError;
  return run;
}

using testing_support::SplitLines;

// The whole standard output as one JSON document; a failure when it is not
// one (nothing else may stand beside it).
inline nlohmann::json Document(const CliRun& run) {
  try {
    return nlohmann::json::parse(run.out);
  } catch (const nlohmann::json::exception& error) {
    ADD_FAILURE() << "not one JSON document: " << error.what() << "\n" << run.out;
    return nlohmann::json::object();
  }
}

// The line that says a simulated machine named by the environment answers
// (every run of an installed machine has it first on its standard error).
inline constexpr char kAnnouncementStart[] = "storagediag: STORAGEDIAG_MACHINE names a simulated machine (";

// The standard error without that line.
inline std::string AfterAnnouncement(const std::string& err) {
  if (err.rfind(kAnnouncementStart, 0) != 0) return err;
  const std::size_t end = err.find('\n');
  return end == std::string::npos ? std::string() : err.substr(end + 1);
}

// A disk of the test machine.
inline sim::Device Disk(const std::string& name, int number) {
  sim::Device disk = testing_support::SimDisk(name, "SATA:" + std::to_string(number), number, "CLI");
  disk.drive.attributes = testing_support::HealthyWearAttributes();
  return disk;
}

// The program's history store is a file of the test's work folder (the
// program's default place is the machine's or the user's data folder).
class CliTest : public testing_support::MachineTest {
 protected:
  CliTest() : MachineTest("cli test") {}
  void SetUp() override {
    MachineTest::SetUp();
    platform::SetEnvironmentVariableW(u"STORAGEDIAG_HISTORY", u"history.db");
  }
  void TearDown() override {
    platform::SetEnvironmentVariableW(u"STORAGEDIAG_HISTORY", nullptr);
    MachineTest::TearDown();
  }
};

}  // namespace cli_testing
