# make install's rules below a DESTDIR of a fresh folder of the temporary
# folder, as a package build runs them: the program, the library, the engine
# in the system's program folder, the .NET assembly and its map, the man
# page, the description it points at and the bash completion land in place. Then, with nothing of the
# build tree on any search path, the installed program runs the built-in
# machine engine included, and (where mono is here) a small .NET host built
# against the installed assembly lists the devices and passes a short test,
# which only works when the installed library finds the installed engine. A
# folder of its own for each run, so that runs of one tree side by side do
# not share it.
set(temporary /tmp)
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(temporary "$ENV{TMPDIR}")
endif()
execute_process(COMMAND mktemp -d ${temporary}/storagediag-install.XXXXXX
                OUTPUT_VARIABLE STAGE OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "mktemp failed: ${made}")
endif()
# A failure removes the folder too.
macro(fail text)
  file(REMOVE_RECURSE ${STAGE})
  message(FATAL_ERROR "${text}")
endmacro()
set(prefix /usr/local)
set(root ${STAGE}/root${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}/root
                        ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  fail("cmake --install failed: ${installed}")
endif()
set(expected bin/storagediag libexec/storagediag/Orvath.exe share/man/man1/storagediag.1
             share/bash-completion/completions/storagediag share/doc/storagediag/cli.md share/storagediag/storagediag-alerts.yml
             lib/systemd/system/storagediag-snapshot.service lib/systemd/system/storagediag-snapshot.timer
             lib/systemd/system/storagediag-selftest@.service lib/systemd/system/storagediag-selftest@.timer)
if(MONO)
  list(APPEND expected lib/storagediag/StorageDiag.Net.dll lib/storagediag/StorageDiag.Net.dll.config)
endif()
foreach(file ${expected})
  if(NOT EXISTS ${root}/${file})
    fail("not installed: ${file}")
  endif()
endforeach()
foreach(library libstoragediag.so libtarnix.so)
  file(GLOB found ${root}/lib*/${library} ${root}/lib*/*/${library})
  if(NOT found)
    fail("not installed: ${library}")
  endif()
endforeach()
# Nothing installed names the build tree in its run path.
file(GLOB_RECURSE binaries ${root}/bin/* ${root}/lib*/*.so ${root}/libexec/*)
foreach(binary ${binaries})
  execute_process(COMMAND readelf -d ${binary} OUTPUT_VARIABLE dynamic ERROR_QUIET)
  string(FIND "${dynamic}" "${BUILD_DIR}" inside)
  if(NOT inside EQUAL -1)
    fail("${binary} keeps the build tree in its run path:\n${dynamic}")
  endif()
endforeach()

set(clean_environment ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=STORAGEDIAG_MACHINE --unset=MONO_PATH)
file(MAKE_DIRECTORY ${STAGE}/work)
execute_process(COMMAND ${clean_environment} ${root}/bin/storagediag --machine builtin --json list
                WORKING_DIRECTORY ${STAGE}/work RESULT_VARIABLE listed OUTPUT_VARIABLE document ERROR_VARIABLE errors)
if(NOT listed EQUAL 0 OR NOT document MATCHES "\"engineDeviceId\": \"SATA:0\"")
  fail("the installed program did not list the built-in machine (${listed}): ${errors}${document}")
endif()
execute_process(COMMAND ${clean_environment} ${root}/bin/storagediag --machine builtin --history ${STAGE}/work/history.db test 1
                WORKING_DIRECTORY ${STAGE}/work RESULT_VARIABLE tested OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT tested EQUAL 0 OR NOT output MATCHES "Storage Test Passed")
  fail("the installed program did not pass a short test (${tested}): ${errors}${output}")
endif()

if(MONO)
  # The host's own folder holds the host and its contract library; it
  # reaches the installed assembly through MONO_PATH, as docs/host-face.md
  # tells a host to.
  file(MAKE_DIRECTORY ${STAGE}/host)
  file(COPY ${KESSOM} DESTINATION ${STAGE}/host)
  execute_process(COMMAND ${MCS} -nologo -out:${STAGE}/host/InstalledHost.exe
                          -r:${root}/lib/storagediag/StorageDiag.Net.dll -r:${STAGE}/host/Kessom.dll ${HOST_SOURCE}
                  RESULT_VARIABLE compiled OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT compiled EQUAL 0)
    fail("the .NET host did not compile (${compiled}): ${output}${errors}")
  endif()
  execute_process(COMMAND ${clean_environment} STORAGEDIAG_MACHINE=builtin MONO_PATH=${root}/lib/storagediag
                          ${MONO} ${STAGE}/host/InstalledHost.exe
                          "SCSI\\DISK&VEN_KALDRA&PROD_KS870_SATA_SSD\\4&2F1A3C5D&0&000000"
                  WORKING_DIRECTORY ${STAGE}/work RESULT_VARIABLE hosted OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT hosted EQUAL 0 OR NOT output MATCHES "verdict: Storage Test Passed" OR NOT output MATCHES "last progress: 100")
    fail("the .NET host did not pass a short test on the installed files (${hosted}): ${errors}${output}")
  endif()
endif()
# The installed systemd units as systemd reads them, where systemd-analyze
# is there: their program is the staged one (the units name it below the
# prefix), and the man page they name is left out of the check.
find_program(SYSTEMD_ANALYZE systemd-analyze)
if(SYSTEMD_ANALYZE)
  file(MAKE_DIRECTORY ${STAGE}/units)
  set(units storagediag-snapshot.service storagediag-snapshot.timer storagediag-selftest@.service storagediag-selftest@.timer)
  foreach(unit ${units})
    file(READ ${root}/lib/systemd/system/${unit} text)
    string(REPLACE "${prefix}/bin/" "${root}/bin/" text "${text}")
    file(WRITE ${STAGE}/units/${unit} "${text}")
  endforeach()
  execute_process(COMMAND ${SYSTEMD_ANALYZE} verify --man=no storagediag-snapshot.service storagediag-snapshot.timer
                          storagediag-selftest@0.service storagediag-selftest@0.timer
                  WORKING_DIRECTORY ${STAGE}/units RESULT_VARIABLE verified OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT verified EQUAL 0)
    fail("systemd-analyze verify refused the installed units (${verified}): ${errors}${output}")
  endif()
else()
  message(STATUS "systemd-analyze is not installed: the units are not verified")
endif()
file(REMOVE_RECURSE ${STAGE})
