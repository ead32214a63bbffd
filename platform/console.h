// The process's console: whether a standard stream is a terminal, the
// interrupt (Ctrl-C), the requests to end the program (termination, hang-up,
// a closed output, a closed console), and the standard output pointed
// elsewhere for a while.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace platform {

// The program's arguments after its name, as UTF-16: argv read as UTF-8 on
// POSIX; on Windows the process's own wide command line split by the C
// runtime's rules (argv there holds only the characters of a code page).
std::vector<std::u16string> ProgramArguments(int argc, char** argv);

enum class StandardStream { Output, Error };

// True when the stream is a terminal (a console on Windows), where a
// program may redraw a line; false for a file, a pipe or no stream.
bool IsTerminal(StandardStream stream);

// While the object lives, an interrupt (Ctrl-C: SIGINT on POSIX, a
// console's Ctrl-C or Ctrl-Break on Windows) calls the function instead of
// ending the process. The function runs on a thread of its own, never in a
// signal context, so it may take locks, end processes and print; each
// interrupt calls it once, one call at a time. No call starts once the
// destructor has returned, and the default handling is back. One object per
// process at a time. A failure to set it up is a std::system_error.
class InterruptHandler {
 public:
  explicit InterruptHandler(std::function<void()> onInterrupt);
  ~InterruptHandler();
  InterruptHandler(const InterruptHandler&) = delete;
  InterruptHandler& operator=(const InterruptHandler&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// What asks a program to end, other than Ctrl-C.
enum class Termination {
  Terminate,     // SIGTERM; Windows: the system shutting down or the user logging off
  HangUp,        // SIGHUP; Windows: the console window closed
  BrokenPipe,    // SIGPIPE: a write to a pipe nobody reads any more
};

// While the object lives, a request to end (SIGTERM, SIGHUP and SIGPIPE on
// POSIX; a console's close, logoff and shutdown events on Windows) calls the
// function with its kind instead of ending the process, so that the program
// can stop what it started first; the function is expected to end the
// process (Windows ends it anyway once the function returns for these
// events). It runs on a thread of its own, never in a signal context, one
// call at a time. A closed pipe then also makes the failing write report
// its error rather than end the process. A signal the process was started
// with ignored (nohup) stays ignored. No call starts once the
// destructor has returned, and the default handling is back. One object per
// process at a time. A failure to set it up is a std::system_error.
class TerminationHandler {
 public:
  explicit TerminationHandler(std::function<void(Termination)> onTermination);
  ~TerminationHandler();
  TerminationHandler(const TerminationHandler&) = delete;
  TerminationHandler& operator=(const TerminationHandler&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Whether this process ignores the request (started so, as nohup starts a
// program with SIGHUP ignored); its children inherit that. Windows: false.
bool TerminationIgnored(Termination kind);

// The exit code a shell reports for a program ended by this request
// (128 plus the signal's number on POSIX).
int TerminationExitCode(Termination kind);

// Sends the process the request (SIGTERM, SIGHUP or SIGPIPE). Windows has
// no such request for one process: there it fails with ERROR_NOT_SUPPORTED.
BOOL SendTermination(DWORD processId, Termination kind);

// Sends the process the interrupt that Ctrl-C sends (SIGINT). Windows aims
// Ctrl-C only at a console's whole process group: there it fails with
// ERROR_NOT_SUPPORTED.
BOOL SendInterrupt(DWORD processId);

// While the object lives, the process's standard output (its descriptor or
// handle, and with it printf, std::cout and every other writer of the C
// runtime's stdout) goes to the process's standard error, or nowhere;
// WriteOriginal writes to the standard output as it was. The C runtime's
// stdout is flushed when the diversion starts and when it ends. One object
// at a time. Without a standard output, WriteOriginal fails; when the
// target cannot be opened, the standard output stays as it is (Diverted
// says whether it went).
class StdoutDiversion {
 public:
  // MaskedStandardError: through a pipe and a thread of the object's own,
  // with every control character masked (ControlCharacterMask), so that an
  // escape sequence a writer passes on (a drive's model name) never
  // reaches a terminal; all that was written has been passed on once the
  // destructor returns.
  enum class Target { StandardError, Nothing, MaskedStandardError };
  explicit StdoutDiversion(Target target = Target::StandardError);
  // To the end of a file, made when it is missing.
  explicit StdoutDiversion(const std::u16string& file);
  ~StdoutDiversion();
  StdoutDiversion(const StdoutDiversion&) = delete;
  StdoutDiversion& operator=(const StdoutDiversion&) = delete;

  // Writes every byte to the original standard output; false when that
  // fails (a closed pipe, no standard output).
  bool WriteOriginal(std::string_view bytes);
  // Passes on what the process has written to its standard output so far:
  // once it returns, all of it has reached the target (through the relay
  // too), so whatever the caller writes next, to any stream, comes after
  // it. Any thread may call it; it waits no longer than the target takes.
  void Flush();
  // Writes every byte where the standard output goes now (the target), in
  // its place among the process's other writes there; false when that
  // fails.
  bool WriteDiverted(std::string_view bytes);
  // Whether the original standard output is a terminal.
  bool OriginalIsTerminal() const;
  // Whether the standard output now goes to the target.
  bool Diverted() const { return diverted_; }

  struct Relay;

 private:
  int original_ = -1;               // a duplicate of the original standard output's descriptor, or -1
  bool diverted_ = false;           // the standard output goes to the standard error
  [[maybe_unused]] void* originalHandle_ = nullptr;  // Windows: the original standard output handle
  std::unique_ptr<Relay> relay_;    // MaskedStandardError: the pipe and its thread
};

// Bytes for a terminal: every control character but line feeds, carriage
// returns and tabs (C0, DEL, and C1 in UTF-8) becomes "?". One object per
// stream: a C1 character split between two pieces is still found.
class ControlCharacterMask {
 public:
  std::string Apply(std::string_view bytes);

 private:
  bool afterC2_ = false;  // the last piece ended with the first byte of U+0080 to U+00FF
};

}  // namespace platform
