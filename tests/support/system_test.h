// The base of the test fixtures: the pieces every kind of test puts around
// itself, each one left out by a fixture that does not want it. It goes
// through the platform layer only, so every test program can build on it;
// the pieces that need the simulated machine are in machine_test.h.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "tests/support/captured_output.h"
#include "tests/support/test_support.h"

namespace testing_support {

// What a SystemTest puts around each test.
struct SystemPieces {
  // A fresh folder as the current directory, removed after the test.
  bool workFolder = true;
  // The census taken before the test and checked after it: no handle,
  // descriptor, thread or child process left. A skipped test is not held
  // to it (under wine the skip message itself makes the runtime open a
  // thread and a few handles of its own).
  bool census = true;
  // Whether a failed test is held to the census too (of its children and
  // threads: its failure message opens handles under wine as a skip
  // message does, so its handles are left out).
  bool censusAfterFailure = true;
  // Whether the census counts the process's handles (else its children and
  // threads only).
  bool countHandles = true;
  // Called before the census is taken: whatever makes the runtime open
  // handles for the rest of the process the first time (it runs its own
  // work once), so that the census does not count them against a test.
  void (*warmUp)() = nullptr;
};

class SystemTest : public ::testing::Test {
 protected:
  // The census and the work folder are made here, before the members of a
  // derived fixture, so that what those hold for the test's life is counted.
  explicit SystemTest(SystemPieces pieces = {});

  // Both call ResetProcessState(); TearDown then checks the census.
  void SetUp() override;
  void TearDown() override;

  // Process-wide state a test may leave behind (an installed machine, the
  // runner's flags, a registered wrapper), put back as a fresh process has
  // it: before each test and after it, before the census is checked. An
  // override calls its base's.
  virtual void ResetProcessState() {}

  // The work folder, the current directory during the test.
  const std::u16string& WorkFolder() const;

  // Runs body with the standard output captured; returns what it printed.
  // When body throws, what it printed up to then is in printedBeforeError_.
  template <class Body>
  std::string Printed(Body&& body) {
    return Captured(std::forward<Body>(body), &printedBeforeError_);
  }

  std::string printedBeforeError_;

 private:
  SystemPieces pieces_;
  std::optional<ResourceCensus> census_;
  std::optional<ScopedWorkDir> work_;
};

}  // namespace testing_support
