// The process's standard output captured around a call, to read the
// library's console lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace testing_support {

// Runs body with the standard output captured; returns what it printed.
// When body throws, the capture ends, what was printed up to then goes to
// *printedBeforeError (if given) and the exception travels on.
template <class Body>
std::string Captured(Body&& body, std::string* printedBeforeError = nullptr) {
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  try {
    body();
  } catch (...) {
    std::fflush(stdout);
    std::string printed = ::testing::internal::GetCapturedStdout();
    if (printedBeforeError) *printedBeforeError = std::move(printed);
    throw;
  }
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace testing_support
