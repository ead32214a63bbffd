// The console on POSIX: isatty, SIGINT and the termination signals through
// self-pipes to watcher threads, and descriptor 1 pointed at descriptor 2,
// /dev/null or a file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/console.h"
#include "platform/posix/posix_common.h"
#include "platform/posix/working_file_posix.h"
#include "platform/utf.h"

namespace platform {
namespace {

// The write end of the running handler's self-pipe, for the signal handler.
std::atomic<int> wakeFd{-1};

constexpr char kInterrupt = 'i';
constexpr char kQuit = 'q';

// Async-signal-safe: one write, errno kept.
void OnInterruptSignal(int) {
  const int savedErrno = errno;
  const int fd = wakeFd.load();
  if (fd >= 0) {
    const char byte = kInterrupt;
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

// The write end of the running termination handler's self-pipe.
std::atomic<int> terminationWakeFd{-1};

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGPIPE};

char TerminationByte(int signal) {
  switch (signal) {
    case SIGTERM: return 'T';
    case SIGHUP: return 'H';
    default: return 'P';
  }
}

void OnTerminationSignal(int signal) {
  const int savedErrno = errno;
  const int fd = terminationWakeFd.load();
  if (fd >= 0) {
    const char byte = TerminationByte(signal);
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::vector<std::u16string> ProgramArguments(int argc, char** argv) {
  std::vector<std::u16string> arguments;
  // Bytes that are not UTF-8 are kept, so a path given reaches the system
  // unchanged.
  for (int i = 1; i < argc; ++i) arguments.push_back(posix::FromNativePath(argv[i]));
  return arguments;
}

bool IsTerminal(StandardStream stream) {
  return ::isatty(stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

namespace {

// A signal handler's way out of its context: it writes one byte into a
// pipe, and a thread of this object reads the bytes and hands each to the
// function, in order, outside the signal context. Stop lets the bytes
// already written be handled, then ends the thread.
class SignalWatcher {
 public:
  SignalWatcher(const char* what, std::function<void(char)> onByte) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) ThrowErrno(what);
    readFd_ = fds[0];
    writeFd_ = fds[1];
    // The signal handler must never block on a full pipe.
    ::fcntl(writeFd_, F_SETFL, ::fcntl(writeFd_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([readFd = readFd_, onByte = std::move(onByte)] {
      for (;;) {
        char bytes[16];
        const ssize_t got = ::read(readFd, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        for (ssize_t i = 0; i < got; ++i) {
          if (bytes[i] == kQuit) return;
          onByte(bytes[i]);
        }
      }
    });
  }
  ~SignalWatcher() { Stop(); }
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  int WriteEnd() const { return writeFd_; }

  void Stop() {
    if (!thread_.joinable()) return;
    const char quit = kQuit;
    while (::write(writeFd_, &quit, 1) < 0 && (errno == EINTR || errno == EAGAIN)) std::this_thread::yield();
    thread_.join();
    ::close(readFd_);
    ::close(writeFd_);
  }

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
  std::thread thread_;
};

}  // namespace

struct InterruptHandler::State {
  explicit State(std::function<void()> onInterrupt)
      : watcher("cannot watch for interrupts", [onInterrupt = std::move(onInterrupt)](char) { onInterrupt(); }) {}
  SignalWatcher watcher;
  struct sigaction previous {};
};

InterruptHandler::InterruptHandler(std::function<void()> onInterrupt)
    : state_(std::make_unique<State>(std::move(onInterrupt))) {
  wakeFd.store(state_->watcher.WriteEnd());
  struct sigaction action {};
  action.sa_handler = OnInterruptSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, &state_->previous) != 0) {
    const int error = errno;
    wakeFd.store(-1);
    throw std::system_error(error, std::generic_category(), "cannot watch for interrupts");
  }
}

InterruptHandler::~InterruptHandler() {
  ::sigaction(SIGINT, &state_->previous, nullptr);
  wakeFd.store(-1);
  // Interrupts already in the pipe are still handled; the quit comes after them.
  state_->watcher.Stop();
}

struct TerminationHandler::State {
  explicit State(std::function<void(Termination)> onTermination)
      : watcher("cannot watch for termination", [onTermination = std::move(onTermination)](char byte) {
          switch (byte) {
            case 'T': onTermination(Termination::Terminate); break;
            case 'H': onTermination(Termination::HangUp); break;
            default: onTermination(Termination::BrokenPipe); break;
          }
        }) {}
  SignalWatcher watcher;
  struct sigaction previous[std::size(kTerminationSignals)] {};
};

TerminationHandler::TerminationHandler(std::function<void(Termination)> onTermination)
    : state_(std::make_unique<State>(std::move(onTermination))) {
  terminationWakeFd.store(state_->watcher.WriteEnd());
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  std::size_t set = 0;
  for (; set < std::size(kTerminationSignals); ++set) {
    if (::sigaction(kTerminationSignals[set], nullptr, &state_->previous[set]) != 0) break;
    // A signal ignored by whoever started the program (nohup) stays ignored.
    if (state_->previous[set].sa_handler == SIG_IGN) continue;
    if (::sigaction(kTerminationSignals[set], &action, nullptr) != 0) break;
  }
  if (set < std::size(kTerminationSignals)) {
    const int error = errno;
    for (std::size_t i = 0; i < set; ++i) ::sigaction(kTerminationSignals[i], &state_->previous[i], nullptr);
    terminationWakeFd.store(-1);
    throw std::system_error(error, std::generic_category(), "cannot watch for termination");
  }
}

TerminationHandler::~TerminationHandler() {
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i)
    ::sigaction(kTerminationSignals[i], &state_->previous[i], nullptr);
  terminationWakeFd.store(-1);
  state_->watcher.Stop();
}

namespace {

int SignalOf(Termination kind) {
  switch (kind) {
    case Termination::Terminate: return SIGTERM;
    case Termination::HangUp: return SIGHUP;
    case Termination::BrokenPipe: return SIGPIPE;
  }
  return SIGTERM;
}

}  // namespace

int TerminationExitCode(Termination kind) { return 128 + SignalOf(kind); }

bool TerminationIgnored(Termination kind) {
  struct sigaction current {};
  return ::sigaction(SignalOf(kind), nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

BOOL SendTermination(DWORD processId, Termination kind) {
  if (::kill(static_cast<pid_t>(processId), SignalOf(kind)) != 0) {
    posix::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL SendInterrupt(DWORD processId) {
  if (::kill(static_cast<pid_t>(processId), SIGINT) != 0) {
    posix::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

struct StdoutDiversion::Relay {
  int readFd = -1;
  int stopRead = -1;
  int stopWrite = -1;
  std::thread thread;
};

namespace {

// Passes what arrives on readFd to the standard error, masked, until the
// pipe ends or a byte on stopFd says so; then passes what is still in the
// pipe (readFd does not block).
void RelayMasked(int readFd, int stopFd) {
  ControlCharacterMask mask;
  char buffer[4096];
  pollfd waits[2] = {{readFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  bool stopping = false;
  for (;;) {
    if (!stopping && ::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (!stopping && (waits[1].revents & POLLIN)) stopping = true;
    const ssize_t got = ::read(readFd, buffer, sizeof buffer);
    if (got > 0) {
      WriteAll(STDERR_FILENO, mask.Apply(std::string_view(buffer, static_cast<std::size_t>(got))));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 || stopping || errno != EAGAIN) return;  // ended, drained, or broken
  }
}

}  // namespace

StdoutDiversion::StdoutDiversion(Target target) {
  std::fflush(stdout);
  original_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);  // -1: there is no standard output
  if (target == Target::StandardError) {
    diverted_ = ::dup2(STDERR_FILENO, STDOUT_FILENO) >= 0;
    return;
  }
  if (target == Target::MaskedStandardError) {
    int data[2];
    int stop[2];
    if (::pipe2(data, O_CLOEXEC) != 0) return;
    if (::pipe2(stop, O_CLOEXEC) != 0) {
      ::close(data[0]);
      ::close(data[1]);
      return;
    }
    ::fcntl(data[0], F_SETFL, ::fcntl(data[0], F_GETFL) | O_NONBLOCK);
    diverted_ = ::dup2(data[1], STDOUT_FILENO) >= 0;
    ::close(data[1]);  // the standard output is the pipe's one write end now
    relay_ = std::make_unique<Relay>();
    relay_->readFd = data[0];
    relay_->stopRead = stop[0];
    relay_->stopWrite = stop[1];
    relay_->thread = std::thread(RelayMasked, data[0], stop[0]);
    return;
  }
  const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nothing < 0) return;
  diverted_ = ::dup2(nothing, STDOUT_FILENO) >= 0;
  ::close(nothing);
}

StdoutDiversion::StdoutDiversion(const std::u16string& file) {
  std::fflush(stdout);
  original_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  // Opened as the working files are: a link, FIFO or another user's file
  // is refused at once, never followed or waited on.
  const int target = posix::OpenForAppend(posix::NativePath(file)).fd;
  if (target < 0) return;
  diverted_ = ::dup2(target, STDOUT_FILENO) >= 0;
  ::close(target);
}

StdoutDiversion::~StdoutDiversion() {
  std::fflush(stdout);
  if (relay_) {
    // The standard output back first: then nothing more enters the pipe,
    // and the relay passes on what is in it before it stops.
    if (original_ >= 0) {
      ::dup2(original_, STDOUT_FILENO);
      ::close(original_);
    } else {
      ::close(STDOUT_FILENO);
    }
    const char stop = kQuit;
    while (::write(relay_->stopWrite, &stop, 1) < 0 && errno == EINTR) {
    }
    relay_->thread.join();
    ::close(relay_->readFd);
    ::close(relay_->stopRead);
    ::close(relay_->stopWrite);
    return;
  }
  if (!diverted_) {
    if (original_ >= 0) ::close(original_);
    return;
  }
  if (original_ >= 0) {
    ::dup2(original_, STDOUT_FILENO);
    ::close(original_);
  } else {
    ::close(STDOUT_FILENO);  // there was none before
  }
}

bool StdoutDiversion::WriteOriginal(std::string_view bytes) { return original_ >= 0 && WriteAll(original_, bytes); }

bool StdoutDiversion::OriginalIsTerminal() const { return original_ >= 0 && ::isatty(original_) == 1; }

}  // namespace platform
