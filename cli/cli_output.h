// Where storagediag writes. The program's own output goes to the standard
// output as it was at the start; the system's console lines, which the
// library writes to the process's standard output, are diagnostics and go
// to the standard error (or nowhere) for the whole run, so that a table or
// a JSON document on the standard output holds nothing else.
#pragma once

#include <cstdio>
#include <string_view>

#include "platform/console.h"

namespace storagediag_cli {

class CliOutput {
 public:
  // quiet: the library's console lines are dropped.
  explicit CliOutput(bool quiet)
      : diversion_(quiet ? platform::StdoutDiversion::Target::Nothing : platform::StdoutDiversion::Target::StandardError),
        outIsTerminal_(diversion_.OriginalIsTerminal()) {}

  // The program's own output.
  void Out(std::string_view text) { diversion_.WriteOriginal(text); }
  // Messages and diagnostics, after what the library has written so far.
  void Err(std::string_view text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  bool OutIsTerminal() const { return outIsTerminal_; }
  bool ErrIsTerminal() const { return platform::IsTerminal(platform::StandardStream::Error); }

 private:
  platform::StdoutDiversion diversion_;
  bool outIsTerminal_;
};

}  // namespace storagediag_cli
