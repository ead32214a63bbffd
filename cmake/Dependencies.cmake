# Third-party libraries, all from Debian's packages (scripts/install-deps.sh).
#
# The native build uses the installed packages. The Windows cross-build
# compiles what it needs from source: pugixml from Debian's source package
# (unpacked into .deps/), GoogleTest from /usr/src/googletest, and the
# header-only nlohmann-json through an include folder of its own, so that the
# cross compiler never sees the host's /usr/include.

#
# The fuzz build compiles pugixml from the same source, so that the parser
# carries the fuzzer's instrumentation (tests/fuzz/CMakeLists.txt): without
# it libFuzzer cannot see which inputs reach deeper into the parser.

if(WIN32 OR STORAGEDIAG_FUZZ)
  set(STORAGEDIAG_PUGIXML_SOURCE "${PROJECT_SOURCE_DIR}/.deps/pugixml/src" CACHE PATH "pugixml sources")
  if(NOT EXISTS "${STORAGEDIAG_PUGIXML_SOURCE}/pugixml.cpp")
    message(FATAL_ERROR "pugixml source missing: run scripts/install-deps.sh")
  endif()
  add_library(pugixml_static STATIC "${STORAGEDIAG_PUGIXML_SOURCE}/pugixml.cpp")
  target_include_directories(pugixml_static SYSTEM PUBLIC "${STORAGEDIAG_PUGIXML_SOURCE}")
  add_library(pugixml::pugixml ALIAS pugixml_static)
endif()

if(WIN32)

  set(_nlohmann_root "${CMAKE_BINARY_DIR}/third_party/include")
  file(MAKE_DIRECTORY "${_nlohmann_root}")
  file(CREATE_LINK /usr/include/nlohmann "${_nlohmann_root}/nlohmann" SYMBOLIC)
  add_library(nlohmann_json_headers INTERFACE)
  target_include_directories(nlohmann_json_headers SYSTEM INTERFACE "${_nlohmann_root}")
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json_headers)

  if(STORAGEDIAG_TESTS)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL SYSTEM)
    # googletest's own build defines the GTest:: aliases.
  endif()
else()
  if(NOT STORAGEDIAG_FUZZ)
    find_package(pugixml REQUIRED)
  endif()
  find_package(nlohmann_json 3 REQUIRED)
  if(STORAGEDIAG_TESTS)
    find_package(GTest REQUIRED)
  endif()
  find_package(Threads REQUIRED)
  # The command-line host's history store (the Windows build has none).
  find_package(SQLite3 REQUIRED)
endif()
