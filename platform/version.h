// The library's version, for hosts and tools that report what they loaded.
#pragma once

#include "platform/export.h"

extern "C" STORAGEDIAG_API const char* storagediag_version();
