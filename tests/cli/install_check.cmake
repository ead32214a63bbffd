# make install's rules, run into STAGE: the program, its engine, the
# libraries, the man page and the bash completion land in place, and the
# installed program runs the built-in machine from there, engine included.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE}/usr
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()
foreach(file bin/storagediag bin/Orvath.exe share/man/man1/storagediag.1
             share/bash-completion/completions/storagediag)
  if(NOT EXISTS ${STAGE}/usr/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB libraries ${STAGE}/usr/lib*/libtarnix.so ${STAGE}/usr/lib*/*/libtarnix.so)
if(NOT libraries)
  message(FATAL_ERROR "not installed: libtarnix.so")
endif()
file(MAKE_DIRECTORY ${STAGE}/work)
execute_process(COMMAND ${STAGE}/usr/bin/storagediag --machine builtin --json list
                WORKING_DIRECTORY ${STAGE}/work RESULT_VARIABLE listed OUTPUT_VARIABLE document ERROR_VARIABLE errors)
if(NOT listed EQUAL 0 OR NOT document MATCHES "\"engineDeviceId\": \"SATA:0\"")
  message(FATAL_ERROR "the installed program did not list the built-in machine (${listed}): ${errors}${document}")
endif()
file(REMOVE_RECURSE ${STAGE})
