// A program started as a host or a timer starts it, its standard output
// (and standard error, when asked) on a pipe that this process drains and
// counts: for the benchmarks that time whole programs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/process.h"

namespace bench_support {

struct PipedRun {
  bool started = false;
  int exitCode = -1;
  std::uint64_t bytes = 0;  // what came through the pipe
  std::uint64_t lines = 0;  // its line feeds
};

// Runs the command line to its end; its standard error goes to the pipe too
// with `errorsToo`, else to this process's.
inline PipedRun RunOnPipe(std::u16string commandLine, bool errorsToo) {
  PipedRun run;
  platform::SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, platform::TRUE};
  platform::HANDLE readEnd = nullptr;
  platform::HANDLE writeEnd = nullptr;
  if (!platform::CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return run;
  platform::SetHandleInformation(readEnd, platform::HANDLE_FLAG_INHERIT, 0);
  platform::STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = platform::STARTF_USESTDHANDLES;
  startup.hStdInput = platform::GetStdHandle(platform::STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = errorsToo ? writeEnd : platform::GetStdHandle(platform::STD_ERROR_HANDLE);
  platform::PROCESS_INFORMATION child{};
  run.started = platform::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, platform::TRUE, 0, nullptr,
                                         nullptr, &startup, &child);
  platform::CloseHandle(writeEnd);
  if (!run.started) {
    platform::CloseHandle(readEnd);
    return run;
  }
  static char buffer[1 << 16];
  platform::DWORD got = 0;
  while (platform::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    run.bytes += got;
    run.lines += static_cast<std::uint64_t>(std::count(buffer, buffer + got, '\n'));
  }
  platform::WaitForSingleObject(child.hProcess, platform::INFINITE);
  platform::DWORD code = 1;
  platform::GetExitCodeProcess(child.hProcess, &code);
  platform::CloseHandle(child.hProcess);
  platform::CloseHandle(child.hThread);
  platform::CloseHandle(readEnd);
  run.exitCode = static_cast<int>(code);
  return run;
}

}  // namespace bench_support
