// Symbol visibility of the storagediag shared library.
//
// Everything is hidden by default; what the library offers its callers is
// marked STORAGEDIAG_API. The library's own sources are compiled with
// STORAGEDIAG_BUILDING_LIBRARY; programs that link a subsystem's static
// library directly (tests, tools) get STORAGEDIAG_STATIC; everyone else
// imports from the DLL.
#pragma once

#if defined(_WIN32)
#  if defined(STORAGEDIAG_BUILDING_LIBRARY)
#    define STORAGEDIAG_API __declspec(dllexport)
#  elif defined(STORAGEDIAG_STATIC)
#    define STORAGEDIAG_API
#  else
#    define STORAGEDIAG_API __declspec(dllimport)
#  endif
#else
#  define STORAGEDIAG_API __attribute__((visibility("default")))
#endif
