// For tests that need what the simulated machine answers (WMI, drives,
// device nodes, the machine's PCIe wrapper): on the Windows build the real
// services answer instead, and such a test skips itself.
#pragma once

#include <gtest/gtest.h>

#include "platform/services.h"

#define SKIP_UNLESS_SIMULATED()                                                           \
  do {                                                                                    \
    if (!platform::ServicesAreSimulated()) GTEST_SKIP() << "reads the simulated machine"; \
  } while (0)
