// Shared pieces of the wrapper tests: a work folder per test with a check
// that nothing is left open, a captured standard output, WMI instances in
// code, and simulated devices.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/test_event.h"
#include "tests/support/simulated_only.h"
#include "platform/sim/machine.h"
#include "platform/utf.h"
#include "platform/wmi.h"
#include "tests/support/test_support.h"

namespace wrapper_testing {

// Splits captured console output into its lines (CR LF as LF: the Windows
// runtime writes line ends so).
inline std::vector<std::string> LinesOf(const std::string& output) {
  std::string text;
  for (std::size_t i = 0; i < output.size(); ++i)
    if (!(output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n')) text += output[i];
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Runs body with the standard output captured; returns what was written.
template <class Body>
std::string Captured(Body&& body) {
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  try {
    body();
  } catch (...) {
    std::fflush(stdout);
    ::testing::internal::GetCapturedStdout();
    throw;
  }
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

using Property = std::pair<std::string, platform::WmiValue>;
inline platform::WmiInstance Instance(std::initializer_list<Property> properties) {
  platform::WmiInstance instance;
  instance.properties.assign(properties.begin(), properties.end());
  return instance;
}

inline std::string Utf8(const std::u16string& text) { return platform::ToUtf8(text); }

// A disk of the simulated machine with every view derived.
inline sim::Device SimDisk(const std::string& name, const std::string& mnemonic, int diskNumber) {
  sim::Device device;
  device.name = name;
  device.role = sim::Role::Disk;
  device.bus = sim::Bus::Sata;
  device.model = "Model " + name;
  device.serial = "SN-" + name;
  device.pnpDeviceId = "SCSI\\DISK&VEN_TEST&PROD_" + name + "\\4&1&0&00000" + std::to_string(diskNumber);
  device.mnemonic = mnemonic;
  device.diskNumber = diskNumber;
  device.selfTest.paceMs = 0;
  return device;
}

// A work folder of its own, the cancel flag clear, and no simulated
// machine or open handle left behind.
class WrapperTest : public ::testing::Test {
 protected:
  void SetUp() override { Diagnostic::_cancel.store(false); }
  void TearDown() override {
    sim::ResetMachine();
    Diagnostic::_cancel.store(false);
    // A skipped test did nothing; under wine the first skip message itself
    // makes the runtime open a thread and a few handles of its own.
    if (IsSkipped()) return;
    EXPECT_EQ(census_.Leftovers(), "");
  }

  void Install(const sim::Machine& machine) { sim::InstallMachine(machine, work_.path()); }
  // engineGate: the folder of a sim::EngineGate that hands the engine its
  // steps, or none for an engine at its own pace.
  void Install(std::vector<sim::Device> devices, std::optional<std::string> engineGate = std::nullopt) {
    sim::Machine machine;
    machine.name = "wrapper test";
    machine.devices = std::move(devices);
    machine.engineGate = std::move(engineGate);
    Install(machine);
  }

  testing_support::ResourceCensus census_;
  testing_support::ScopedWorkDir work_;
};

}  // namespace wrapper_testing
