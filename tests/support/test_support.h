// Helpers shared by the test programs; they go through the platform layer
// only, so that every test runs unchanged on each backend.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/types.h"

namespace testing_support {

// A fresh temporary folder that is also the current directory while the
// object lives; the previous current directory comes back and the folder is
// removed afterwards.
class ScopedWorkDir {
 public:
  ScopedWorkDir();
  ~ScopedWorkDir();
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;
  const std::u16string& path() const { return path_; }

 private:
  std::u16string previous_;
  std::u16string path_;
};

// The folder of the running test program, where the build puts every
// program (the stand-in engine Orvath.exe, the test child sdchild.exe).
std::u16string ProgramDir();

// Full command line of a program of ProgramDir(), for example
// ProgramCommand(u"sdchild.exe", u"exit 3").
std::u16string ProgramCommand(const std::u16string& exe, const std::u16string& arguments);

struct ChildRun {
  bool started = false;
  platform::DWORD startError = 0;
  platform::DWORD exitCode = 0;
  std::string output;       // standard output (and standard error, unless kept apart), as read
  std::string errorOutput;  // standard error, when kept apart
};

// Starts a command line with its standard output and error on one pipe,
// reads everything until the pipe ends, waits for the child and releases
// every handle. The command is searched as CreateProcessW searches.
ChildRun RunAndCapture(const std::u16string& commandLine);

// The same with the standard error on a pipe of its own (errorOutput), for
// a program whose standard output is a document.
ChildRun RunAndCaptureApart(const std::u16string& commandLine);

// Counts the process's open handles, child processes and threads so that
// a test can check that a piece of code leaves nothing behind. The census
// is taken again, after short pauses, until it is back to the starting
// counts or a minute has passed, since a child's or a thread's end is seen
// by the kernel a moment after it is done; a minute is no moment on any
// machine, so what is left then is left for good.
class ResourceCensus {
 public:
  // countHandles false leaves the process's handles out and counts its
  // children and threads only.
  explicit ResourceCensus(bool countHandles = true);
  // Empty when nothing is left over; else a description of what is.
  // withHandles false leaves the handles out of this one check.
  std::string Leftovers(bool withHandles = true) const;

 private:
  bool countHandles_;
  std::size_t handles_;
  std::string handleKinds_;  // what the handles at the start were, to name what is left
  std::size_t children_;
  std::size_t threads_;
};

}  // namespace testing_support
