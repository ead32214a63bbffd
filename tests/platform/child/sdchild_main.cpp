// sdchild: the child program of the process tests. Its arguments are a
// list of commands, carried out in order:
//   exit N        end now with exit code N
//   print TEXT    TEXT to standard output, in one write
//   stderr TEXT   TEXT to standard error, in one write
//   args          every argument (argv[0] included), one per line as
//                 [word], then ends: the words after it are data
//   sleep MS      wait MS milliseconds
//   hang          wait until killed
//   cwd           the current directory, on a line
//   env NAME      the variable's value on a line, or <unset>
//   whoami        the path of this executable, on a line
//   handles       the number of open handles, on a line
//   failed        end with the number of writes that failed so far
//   await         read standard input until it ends
//   grandchild F  start a grandchild (this program, "hang") that holds this
//                 child's standard output and error, and write its process
//                 id to the file F
//   lockfolder    try the working folder's lock without waiting: "held" or
//                 the refusal, on a line
// Without "exit" or "failed" the exit code is 0. An unknown command ends it
// with code 64.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/census.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/process.h"
#include "platform/utf.h"

namespace {

using namespace platform;

int failedWrites = 0;

void WriteTo(DWORD stream, const std::string& text) {
  HANDLE handle = GetStdHandle(stream);
  DWORD written = 0;
  bool ok = handle && handle != INVALID_HANDLE_VALUE &&
            WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size();
  if (!ok) ++failedWrites;
}

void Say(const std::string& line) { WriteTo(STD_OUTPUT_HANDLE, line + "\n"); }

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string command = argv[i];
    bool hasOperand = i + 1 < argc;
    if (command == "exit" && hasOperand) {
      return std::atoi(argv[++i]);
    } else if (command == "print" && hasOperand) {
      WriteTo(STD_OUTPUT_HANDLE, argv[++i]);
    } else if (command == "stderr" && hasOperand) {
      WriteTo(STD_ERROR_HANDLE, argv[++i]);
    } else if (command == "args") {
      std::string lines;
      for (int k = 0; k < argc; ++k) lines += std::string("[") + argv[k] + "]\n";
      WriteTo(STD_OUTPUT_HANDLE, lines);
      return failedWrites;
    } else if (command == "sleep" && hasOperand) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[++i])));
    } else if (command == "hang") {
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    } else if (command == "cwd") {
      Say(PathBytes(GetCurrentDirectoryW()));
    } else if (command == "env" && hasOperand) {
      std::u16string value;
      Say(GetEnvironmentVariableW(ToUtf16(argv[++i]), &value) ? ToUtf8(value) : "<unset>");
    } else if (command == "whoami") {
      Say(PathBytes(GetModuleFileNameW()));
    } else if (command == "handles") {
      Say(std::to_string(CountOpenHandles()));
    } else if (command == "await") {
      HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
      char byte = 0;
      DWORD got = 0;
      while (input && ReadFile(input, &byte, 1, &got, nullptr) && got == 1) {
      }
    } else if (command == "grandchild" && hasOperand) {
      std::u16string line = u"\"" + GetModuleFileNameW() + u"\" hang";
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
      startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
      // The handles stay open: the grandchild is to outlive this program's
      // own hold on it.
      PROCESS_INFORMATION grandchild{};
      if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &grandchild))
        return 65;
      WriteWholeFile(ToUtf16(argv[++i]), std::to_string(grandchild.dwProcessId));
    } else if (command == "lockfolder") {
      const WorkingFolderLock folder(0);
      Say(folder.Held() ? "held" : folder.Refusal());
    } else if (command == "failed") {
      return failedWrites;
    } else {
      return 64;
    }
  }
  return 0;
}
