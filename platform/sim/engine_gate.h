// The stand-in engine's gate: how a test hands Orvath.exe its steps one by
// one, across the process boundary.
//
// A machine that names a gate folder (Machine::engineGate) makes the
// engine wait, in place of each of its pauses, until a step has been
// released in that folder, and take it (docs/simulated-machine.md lists the
// steps of each run). A step is released as a file "step-<n>" (any n not
// used before in the folder); the engine takes one by deleting it, so each
// release lets exactly one step go, whenever it comes. A file "open" lets
// every step go from then on. The files are the whole handshake, so a host
// in another language (the .NET tests) releases steps by making files.
// An engine names itself there before it waits for its first step (a file
// "engine-<process id>"), so a test knows which process waits.
//
// So a test orders the engine's output after its own events: the next tag
// is written only once the test has seen the last one, and the engine ends
// only once the test lets it. Nothing is left to the engine's pace.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace sim {

// The test's side: a new, empty gate folder of its own under the system's
// folder for temporary files, removed again with the object. Release and
// Open may be called from any thread.
class EngineGate {
 public:
  EngineGate();
  ~EngineGate();
  EngineGate(const EngineGate&) = delete;
  EngineGate& operator=(const EngineGate&) = delete;

  // The folder, as Machine::engineGate names it.
  const std::string& folder() const { return folder_; }

  // Lets the engine take that many more steps.
  void Release(int steps = 1);
  // Lets it take every step from now on.
  void Open();
  // The process ids of the engines that have waited at the gate so far.
  std::vector<unsigned long> Engines() const;

 private:
  std::u16string path_;
  std::string folder_;
  std::atomic<int> released_{0};
};

// The engine's side: waits until a step is released in the folder and
// takes it. False when none came within the limit, which only a test that
// forgot its engine meets. Throws PlatformError when the folder cannot be
// read (it is gone).
bool TakeEngineStep(const std::string& folder, std::chrono::milliseconds limit);

}  // namespace sim
