/*
 * Hands C callers the library's version string under an unmangled name.
 */
#include "platform/version.h"

extern "C" const char* storagediag_version() { return STORAGEDIAG_VERSION; }
