# make install's rules, run into a fresh folder of the temporary folder:
# the program, its engine, the libraries, the man page, the description it
# points at and the bash completion land in place, and the installed program runs the built-in
# machine from there, engine included. A folder of its own for each run, so
# that runs of one tree side by side do not share it.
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
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE}/usr
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  fail("cmake --install failed: ${installed}")
endif()
foreach(file bin/storagediag bin/Orvath.exe share/man/man1/storagediag.1
             share/bash-completion/completions/storagediag share/doc/storagediag/cli.md)
  if(NOT EXISTS ${STAGE}/usr/${file})
    fail("not installed: ${file}")
  endif()
endforeach()
file(GLOB libraries ${STAGE}/usr/lib*/libtarnix.so ${STAGE}/usr/lib*/*/libtarnix.so)
if(NOT libraries)
  fail("not installed: libtarnix.so")
endif()
file(MAKE_DIRECTORY ${STAGE}/work)
execute_process(COMMAND ${STAGE}/usr/bin/storagediag --machine builtin --json list
                WORKING_DIRECTORY ${STAGE}/work RESULT_VARIABLE listed OUTPUT_VARIABLE document ERROR_VARIABLE errors)
if(NOT listed EQUAL 0 OR NOT document MATCHES "\"engineDeviceId\": \"SATA:0\"")
  fail("the installed program did not list the built-in machine (${listed}): ${errors}${document}")
endif()
file(REMOVE_RECURSE ${STAGE})
