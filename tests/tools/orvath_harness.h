// What the stand-in engine's tests share: a work folder with a machine
// installed in it, and Orvath.exe started as a real child whose output is
// read piece by piece (as the progress monitor reads it) or not at all.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sim/engine_gate.h"
#include "platform/sim/machine.h"
#include "platform/utf.h"
#include "tests/support/machine_test.h"
#include "tests/support/sim_devices.h"
#include "tests/support/test_support.h"

namespace orvath_test {

using namespace platform;

// A started Orvath.exe. With a pipe its standard output and error go to one
// pipe that the test reads; without, it has no standard handles at all (the
// unmonitored run). Whatever is still running at the end is ended.
class Engine {
 public:
  enum class Stdout { Pipe, None };

  Engine(const std::u16string& arguments, Stdout mode) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.wShowWindow = SW_HIDE;
    if (mode == Stdout::Pipe) {
      SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
      if (!CreatePipe(&read_, &write_, &sa, 0)) throw std::runtime_error("CreatePipe failed");
      SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
      si.hStdOutput = write_;
      si.hStdError = write_;
    }
    std::u16string line = testing_support::ProgramCommand(u"Orvath.exe", arguments);
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, BELOW_NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                        &si, &pi_))
      throw std::runtime_error("cannot start Orvath.exe: error " + std::to_string(GetLastError()));
    // Only the child keeps a write end, so the pipe ends when it does.
    Close(write_);
  }

  ~Engine() {
    if (pi_.hProcess && WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(pi_.hProcess, 1);
      WaitForSingleObject(pi_.hProcess, 10000);
    }
    Close(pi_.hProcess);
    Close(pi_.hThread);
    Close(read_);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // One read of up to 4096 bytes, as the monitor reads; none once the pipe
  // has ended.
  std::optional<std::string> ReadPiece() {
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(read_, buffer, sizeof buffer, &got, nullptr) || got == 0) return std::nullopt;
    return std::string(buffer, got);
  }

  std::vector<std::string> ReadAllPieces() {
    std::vector<std::string> pieces;
    while (auto piece = ReadPiece()) pieces.push_back(*piece);
    return pieces;
  }

  // True when the engine ended within the time.
  bool WaitFor(DWORD ms) { return WaitForSingleObject(pi_.hProcess, ms) == WAIT_OBJECT_0; }

  DWORD ExitCode() {
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return code;
  }

  void Terminate(UINT code) { TerminateProcess(pi_.hProcess, code); }

 private:
  static void Close(HANDLE& h) {
    if (h) CloseHandle(h);
    h = nullptr;
  }

  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
  PROCESS_INFORMATION pi_{};
};

inline std::string Joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const auto& p : pieces) all += p;
  return all;
}

inline std::string Stamp(const SYSTEMTIME& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{t.wYear}, unsigned{t.wMonth},
                unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute}, unsigned{t.wSecond});
  return text;
}

inline std::string StampOf(std::chrono::system_clock::time_point when) { return Stamp(ToLocalTime(when)); }

// A disk whose self-test is quick, for tests that do not care about pace.
// Its PNP id ends in 0 whatever its disk number.
inline sim::Device QuickDisk(const std::string& name, const std::string& mnemonic, int diskNumber) {
  sim::Device d = testing_support::SimDisk(name, mnemonic, diskNumber);
  d.serial = "SER-" + name;
  d.pnpDeviceId = "SCSI\\DISK&VEN_TEST&PROD_" + name + "\\4&1&0&000000";
  d.selfTest.progress = {"0", "50", "100"};
  d.selfTest.paceMs = 2;
  return d;
}

// Each test runs in a fresh current directory with its machine installed
// there, so the engine child reads the same machine. Its machines have no
// name; no census is taken.
class OrvathTest : public testing_support::MachineTest {
 protected:
  OrvathTest() : MachineTest("", {.census = false}) {}

  // As the base installs it, keeping the file's path for the tests that
  // spoil it.
  void Install(const sim::Machine& machine) { machinePath_ = sim::InstallMachine(machine, WorkFolder()); }
  void InstallDevice(const sim::Device& device) {
    sim::Machine m;
    m.devices = {device};
    Install(m);
  }
  // The device on a machine whose engine takes each step from the gate.
  void InstallGated(const sim::Device& device, const sim::EngineGate& gate) {
    sim::Machine m;
    m.devices = {device};
    m.engineGate = gate.folder();
    Install(m);
  }

  testing_support::ChildRun Orvath(const std::u16string& arguments) {
    return testing_support::RunAndCapture(testing_support::ProgramCommand(u"Orvath.exe", arguments));
  }

  // What the engine left in the folder, the machine file aside.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& name : ListDirectory(WorkFolder()))
      if (name != u"sim_machine.json") names.push_back(ToUtf8(name));
    return names;
  }

  std::string Read(const char16_t* name) const { return ReadWholeFile(JoinPath(WorkFolder(), name)); }

  std::u16string machinePath_;
};

}  // namespace orvath_test
