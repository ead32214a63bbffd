// Where storagediag writes. The program's own output goes to the standard
// output as it was at the start; the system's console lines, which the
// library writes to the process's standard output, are diagnostics: for
// the whole run they go nowhere, to the standard error with their control
// characters masked (--verbose: a model's escape sequence in them never
// reaches a terminal) or to the end of a log file (--log), so that a
// table, a progress bar or a JSON document on the standard output holds
// nothing else.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/console.h"

namespace storagediag_cli {

class CliOutput {
 public:
  CliOutput(bool verbose, const std::optional<std::u16string>& logFile)
      : logging_(logFile.has_value()),
        diversion_(logFile ? std::make_unique<platform::StdoutDiversion>(*logFile)
                           : std::make_unique<platform::StdoutDiversion>(
                                 verbose ? platform::StdoutDiversion::Target::MaskedStandardError
                                         : platform::StdoutDiversion::Target::Nothing)),
        outIsTerminal_(diversion_->OriginalIsTerminal()) {}

  // Whether the console lines go where they were asked to (a log file that
  // cannot be opened leaves them on the standard output).
  bool ConsoleDiverted() const { return diversion_->Diverted(); }

  // The program's own output. A write that fails (its reader went away)
  // calls the function set for it, once.
  void Out(std::string_view text) {
    std::function<void()> onClosed;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      diversion_->Flush();  // after the system's lines written so far
      if (diversion_->WriteOriginal(text) || !onClosed_) return;
      onClosed = std::exchange(onClosed_, nullptr);
    }
    onClosed();
  }
  void SetOnClosed(std::function<void()> onClosed) {
    std::lock_guard lock(mutex_);
    onClosed_ = std::move(onClosed);
  }
  // Ends the program's own output, for a program that is about to end on
  // a request: what its commands would still write (the verdict of the test
  // the request cancelled) is dropped, and a write in progress is whole.
  void End() {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  // Messages and diagnostics, after what the library has written so far.
  void Err(std::string_view text) {
    diversion_->Flush();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  // With --log, a line of the program's own (a progress value) in the log,
  // in its place among the system's lines; nothing otherwise.
  void Log(std::string_view text) {
    if (logging_ && diversion_->Diverted()) diversion_->WriteDiverted(text);
  }
  bool OutIsTerminal() const { return outIsTerminal_; }
  bool ErrIsTerminal() const { return platform::IsTerminal(platform::StandardStream::Error); }

 private:
  bool logging_;
  std::unique_ptr<platform::StdoutDiversion> diversion_;
  bool outIsTerminal_;
  std::mutex mutex_;  // the program's own output, its end and its closed-pipe function
  bool ended_ = false;
  std::function<void()> onClosed_;
};

}  // namespace storagediag_cli
