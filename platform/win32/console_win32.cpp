// The console on Windows: console modes, the console control handler, and
// the C runtime's descriptor 1 (with the process's standard output handle)
// pointed at the standard error.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/cmdline.h"
#include "platform/console.h"
#include "platform/lock.h"
#include "platform/utf.h"
#include "platform/win32/working_file_win32.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace platform {
namespace {

bool IsConsole(::HANDLE handle) {
  ::DWORD mode = 0;
  // GetConsoleMode fails for a file or a pipe, which is what tells a console from a redirected
  // stream.
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

// The handler of the InterruptHandler that lives, or null; a control event
// runs on a thread the system makes, under this lock.
SlimLock& SlotLock() {
  static SlimLock lock;
  return lock;
}
// Guarded by SlotLock. It points into the State of the living InterruptHandler and there is one
// slot, so one such object is expected at a time.
std::function<void()>* slot = nullptr;

::BOOL WINAPI OnConsoleControl(::DWORD type) {
  // FALSE hands the event to the next handler in the process; the closing events are left to
  // OnConsoleEnd.
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  // Held while the callback runs, so that the destructor cannot free the function under it. The
  // callback must therefore not destroy its own InterruptHandler.
  std::lock_guard lock(SlotLock());
  if (slot == nullptr) return FALSE;
  (*slot)();
  return TRUE;
}

// The same for the TerminationHandler that lives.
SlimLock& TerminationSlotLock() {
  static SlimLock lock;
  return lock;
}
std::function<void(Termination)>* terminationSlot = nullptr;

::BOOL WINAPI OnConsoleEnd(::DWORD type) {
  Termination kind = Termination::Terminate;
  // Closing the console counts as a hang-up; logoff and shutdown keep the default, Terminate.
  if (type == CTRL_CLOSE_EVENT)
    kind = Termination::HangUp;
  else if (type != CTRL_LOGOFF_EVENT && type != CTRL_SHUTDOWN_EVENT)
    return FALSE;
  std::lock_guard lock(TerminationSlotLock());
  if (terminationSlot == nullptr) return FALSE;
  (*terminationSlot)(kind);
  // Windows ends the process once a handler returns TRUE for these events, so the callback must
  // have finished its clean-up by then.
  return TRUE;
}

}  // namespace

std::vector<std::u16string> ProgramArguments(int, char**) {
  // The arguments passed in are ignored: the system's own command line is UTF-16 and loses no
  // characters to a code page.
  const wchar_t* line = ::GetCommandLineW();
  std::vector<std::u16string> words = SplitCommandLine(FromWide(line != nullptr ? line : L""));
  if (!words.empty()) words.erase(words.begin());  // the program's name
  return words;
}

bool IsTerminal(StandardStream stream) {
  return IsConsole(::GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE));
}

struct InterruptHandler::State {
  // Kept on the heap behind state_, so the address stored in slot stays the same.
  std::function<void()> onInterrupt;
};

InterruptHandler::InterruptHandler(std::function<void()> onInterrupt) : state_(std::make_unique<State>()) {
  state_->onInterrupt = std::move(onInterrupt);
  {
    // The slot is filled before the handler is registered, so an event that comes at once finds
    // its callback.
    std::lock_guard lock(SlotLock());
    slot = &state_->onInterrupt;
  }
  if (!::SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
    // Read before anything else can change it. The destructor does not run when a constructor
    // throws, so the slot has to be emptied here, before state_ is freed.
    const ::DWORD error = ::GetLastError();
    std::lock_guard lock(SlotLock());
    slot = nullptr;
    throw std::system_error(static_cast<int>(error), std::system_category(), "cannot watch for interrupts");
  }
}

// Unregistering first stops new events; one that is already on its way then finds the slot empty
// and returns FALSE. The State is freed only after this body.
InterruptHandler::~InterruptHandler() {
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  std::lock_guard lock(SlotLock());  // waits for a call in progress
  slot = nullptr;
}

struct TerminationHandler::State {
  std::function<void(Termination)> onTermination;
};

TerminationHandler::TerminationHandler(std::function<void(Termination)> onTermination)
    : state_(std::make_unique<State>()) {
  state_->onTermination = std::move(onTermination);
  {
    // The same order as in InterruptHandler, with a lock and slot of its own, so both kinds can
    // live side by side.
    std::lock_guard lock(TerminationSlotLock());
    terminationSlot = &state_->onTermination;
  }
  if (!::SetConsoleCtrlHandler(OnConsoleEnd, TRUE)) {
    const ::DWORD error = ::GetLastError();
    std::lock_guard lock(TerminationSlotLock());
    terminationSlot = nullptr;
    throw std::system_error(static_cast<int>(error), std::system_category(), "cannot watch for termination");
  }
}

TerminationHandler::~TerminationHandler() {
  ::SetConsoleCtrlHandler(OnConsoleEnd, FALSE);
  std::lock_guard lock(TerminationSlotLock());
  terminationSlot = nullptr;
}

// As the POSIX shells report the signals, so that scripts see one code on
// either system.
int TerminationExitCode(Termination kind) {
  // The codes are 128 plus the signal number: SIGTERM 15 gives 143, SIGHUP 1 gives 129 and SIGPIPE
  // 13 gives 141.
  switch (kind) {
    case Termination::Terminate: return 143;
    case Termination::HangUp: return 129;
    case Termination::BrokenPipe: return 141;
  }
  return 143;
}

bool TerminationIgnored(Termination) { return false; }

// Sends nothing; the caller sees FALSE with ERROR_NOT_SUPPORTED, as with SendInterrupt.
BOOL SendTermination(DWORD, Termination) {
  ::SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOL SendInterrupt(DWORD) {
  ::SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

struct StdoutDiversion::Relay {
  ::HANDLE read = nullptr;
  // Reads from the handle above, which is therefore closed only after the join.
  std::thread thread;
};

namespace {

// Passes what arrives on the pipe to the standard error, masked, until
// every write end of the pipe is closed.
void RelayMasked(::HANDLE read, ::HANDLE error) {
  // One mask serves the whole stream, so whatever it remembers carries over from one read to the
  // next.
  ControlCharacterMask mask;
  char buffer[4096];
  ::DWORD got = 0;
  while (::ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    const std::string shown = mask.Apply(std::string_view(buffer, got));
    std::string_view rest = shown;
    while (!rest.empty()) {
      ::DWORD written = 0;
      // A failed write drops the rest of this piece only. Reading goes on, because a pipe nobody
      // empties would block whoever writes to the standard output.
      if (!::WriteFile(error, rest.data(), static_cast<::DWORD>(rest.size()), &written, nullptr) || written == 0)
        break;
      rest.remove_prefix(written);
    }
  }
}

}  // namespace

StdoutDiversion::StdoutDiversion(Target target) {
  // Text still in the buffer belongs to the old target and must leave before the descriptor
  // changes.
  std::fflush(stdout);
  originalHandle_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
  original_ = ::_dup(::_fileno(stdout));  // -1: there is no standard output
  if (target == Target::MaskedStandardError) {
    ::HANDLE read = nullptr;
    ::HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, nullptr, 0)) return;
    // On success the descriptor owns the write handle and closing it closes both, so CloseHandle
    // is called on that handle only when this fails.
    const int writeFd = ::_open_osfhandle(reinterpret_cast<intptr_t>(write), _O_WRONLY | _O_BINARY);
    if (writeFd < 0) {
      ::CloseHandle(read);
      ::CloseHandle(write);
      return;
    }
    // The Windows _dup2 returns 0 for success, not the new descriptor.
    diverted_ = ::_dup2(writeFd, ::_fileno(stdout)) == 0;
    ::_close(writeFd);  // the standard output is the pipe's one write end now
    // Code that asks for GetStdHandle instead of using the C runtime must find the new target too.
    if (diverted_) ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<::HANDLE>(::_get_osfhandle(::_fileno(stdout))));
    relay_ = std::make_unique<Relay>();
    relay_->read = read;
    // If _dup2 failed, no write end is left and the thread ends at its first read.
    relay_->thread = std::thread(RelayMasked, read, ::GetStdHandle(STD_ERROR_HANDLE));
    return;
  }
  if (target == Target::StandardError) {
    diverted_ = ::_dup2(::_fileno(stderr), ::_fileno(stdout)) == 0;
  } else {
    const int nothing = ::_open("NUL", _O_WRONLY);
    if (nothing < 0) return;
    diverted_ = ::_dup2(nothing, ::_fileno(stdout)) == 0;
    ::_close(nothing);
  }
  if (diverted_) ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<::HANDLE>(::_get_osfhandle(::_fileno(stdout))));
}

StdoutDiversion::StdoutDiversion(const std::u16string& file) {
  std::fflush(stdout);
  originalHandle_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
  original_ = ::_dup(::_fileno(stdout));
  // Opened as the working files are: a link, a device or pipe, or a file
  // with a second name is refused at once, never followed or waited on.
  win32::OpenedFile opened = win32::OpenRegular(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  if (opened.handle == INVALID_HANDLE_VALUE) return;
  const int target = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(opened.handle), _O_WRONLY | _O_APPEND | _O_BINARY);
  if (target < 0) {
    ::CloseHandle(opened.handle);
    return;
  }
  diverted_ = ::_dup2(target, ::_fileno(stdout)) == 0;
  ::_close(target);
  if (diverted_) ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<::HANDLE>(::_get_osfhandle(::_fileno(stdout))));
}

StdoutDiversion::~StdoutDiversion() {
  // What is still buffered belongs to the diverted target, so it goes out before the old
  // descriptor returns.
  std::fflush(stdout);
  if (diverted_) {
    // Replacing descriptor 1 also closes the pipe's write end, without which the join below would
    // not return.
    if (original_ >= 0)
      ::_dup2(original_, ::_fileno(stdout));
    else if (relay_)
      ::_close(::_fileno(stdout));  // there was none before; the pipe's write end goes
    ::SetStdHandle(STD_OUTPUT_HANDLE, originalHandle_);
  }
  if (original_ >= 0) ::_close(original_);
  if (relay_) {
    // With the write end closed the relay reads to the pipe's end.
    relay_->thread.join();
    ::CloseHandle(relay_->read);
  }
}

// Writes past the diversion and the stdio buffer. After a false result some of the bytes may
// already be out.
bool StdoutDiversion::WriteOriginal(std::string_view bytes) {
  if (original_ < 0) return false;
  while (!bytes.empty()) {
    // _write reports its count as an int, so a piece may not exceed INT_MAX.
    const unsigned chunk = bytes.size() > INT_MAX ? INT_MAX : static_cast<unsigned>(bytes.size());
    const int written = ::_write(original_, bytes.data(), chunk);
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool StdoutDiversion::OriginalIsTerminal() const {
  // Asks about the saved copy, since descriptor 1 may lead elsewhere by now.
  return original_ >= 0 && IsConsole(reinterpret_cast<::HANDLE>(::_get_osfhandle(original_)));
}

}  // namespace platform
