# Runs one libFuzzer target over its seed corpus for a bounded number of
# inputs, from a fixed seed (a ctest test of the fuzz build):
#   cmake -D FUZZER=<program> -D RUNS=<n> -D SCRATCH=<folder>
#         [-D CORPUS=<folder>] [-D DICTIONARY=<file>] -P FuzzReplay.cmake
# libFuzzer writes the inputs it finds into the first corpus folder it is
# given: that is SCRATCH, emptied first, so the seeds in the checkout stay
# as they are and every run starts from the same inputs.
foreach(required FUZZER RUNS SCRATCH)
  if(NOT DEFINED ${required} OR "${${required}}" STREQUAL "")
    message(FATAL_ERROR "FuzzReplay.cmake: ${required} not given")
  endif()
endforeach()

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
set(arguments -runs=${RUNS} -seed=1 -max_len=4096 -print_final_stats=1 "-artifact_prefix=${SCRATCH}-")
if(DICTIONARY)
  list(APPEND arguments "-dict=${DICTIONARY}")
endif()
set(folders "${SCRATCH}")
if(CORPUS)
  list(APPEND folders "${CORPUS}")
endif()

execute_process(COMMAND "${FUZZER}" ${arguments} ${folders} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${status}); the input that failed is ${SCRATCH}-crash-* (or leak-*, timeout-*)")
endif()
