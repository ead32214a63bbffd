// Symbol visibility of the storagediag shared library.
//
// Everything is hidden by default; what the library offers its callers is
// marked STORAGEDIAG_API. Inside the library's own build
// STORAGEDIAG_BUILDING_LIBRARY is defined.
#pragma once

#if defined(_WIN32)
#  if defined(STORAGEDIAG_BUILDING_LIBRARY)
#    define STORAGEDIAG_API __declspec(dllexport)
#  else
#    define STORAGEDIAG_API __declspec(dllimport)
#  endif
#else
#  define STORAGEDIAG_API __attribute__((visibility("default")))
#endif
