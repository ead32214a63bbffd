# The include walls between the folders, checked over every source file:
#   cmake -DSOURCE_DIR=<checkout> -P cmake/CheckLayering.cmake
# (a ctest test of every build). Fails, naming each offending include, when
# a file includes a header its folder may not:
#
# - folders in order: platform < nvme, raid, smart < engine < wrapper < cli
#   < tools, tests, bench. A file includes headers of its own rank or lower;
# - a platform backend's headers (platform/posix/, platform/win32/) only
#   from that backend;
# - the simulated machine (platform/sim/) only from platform/, the stand-ins
#   in tools/, tests/ and bench/, but not from the fronts;
# - the fronts and their provider interfaces (platform/devices/) only from
#   platform/ (the services, the backends, the simulated machine);
# - tools/ only from tools/ and tests/; tests/ only from tests/; bench/ only
#   from bench/;
# - the census of the process's resources (platform/census.h) only from
#   platform/ (its implementations), tests/ and bench/;
# - the hostile working files (platform/file_faults.h) only from platform/
#   and tests/.
#
# An include is looked up from the checkout's root (as the build's include
# path does), then beside the file; one found in neither is outside the
# project and not checked.

# Includes that break a wall today and are on their way out, as
# "<including file> -> <included header>". An entry that matches nothing
# fails the check too, so the list only shrinks.
set(allowed_exceptions
)

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckLayering.cmake: give -DSOURCE_DIR=<checkout>")
endif()

set(folders platform nvme raid smart engine wrapper cli tools tests bench)

# The zone a project path belongs to: its folder, with the platform's
# backends, simulated machine and fronts apart.
function(zone_of path out)
  if(path MATCHES "^platform/(posix|win32|sim|devices)/")
    set(${out} "platform/${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    string(REGEX REPLACE "/.*" "" folder "${path}")
    set(${out} "${folder}" PARENT_SCOPE)
  endif()
endfunction()

function(rank_of zone out)
  if(zone MATCHES "^platform")
    set(${out} 0 PARENT_SCOPE)
  elseif(zone MATCHES "^(nvme|raid|smart)$")
    set(${out} 1 PARENT_SCOPE)
  elseif(zone STREQUAL "engine")
    set(${out} 2 PARENT_SCOPE)
  elseif(zone STREQUAL "wrapper")
    set(${out} 3 PARENT_SCOPE)
  elseif(zone STREQUAL "cli")
    set(${out} 4 PARENT_SCOPE)
  else()
    set(${out} 5 PARENT_SCOPE)  # tools, tests, bench
  endif()
endfunction()

# Sets out to the reason the include breaks a wall, or to "" when it may.
function(wall_broken from to out)
  zone_of("${from}" from_zone)
  zone_of("${to}" to_zone)
  set(reason "")
  if(from_zone STREQUAL to_zone)
    # A folder's own headers.
  elseif(to STREQUAL "platform/census.h" AND NOT from_zone MATCHES "^(platform.*|tests|bench)$")
    set(reason "the census is for tests and benchmarks only")
  elseif(to STREQUAL "platform/file_faults.h" AND NOT from_zone MATCHES "^(platform.*|tests)$")
    set(reason "the hostile files are for tests only")
  elseif(to_zone MATCHES "^platform/(posix|win32)$")
    set(reason "a backend's headers are for that backend only")
  elseif(to_zone STREQUAL "platform/sim" AND NOT from_zone MATCHES "^(platform.*|tools|tests|bench)$")
    set(reason "the simulated machine is for platform/, tools/, tests/ and bench/ only")
  elseif(to_zone STREQUAL "platform/sim" AND from_zone STREQUAL "platform/devices")
    set(reason "a front knows its worlds by their provider interfaces only")
  elseif(to_zone STREQUAL "platform/devices" AND NOT from_zone MATCHES "^platform")
    set(reason "the fronts are for platform/ only")
  elseif(to_zone STREQUAL "tools" AND NOT from_zone STREQUAL "tests")
    set(reason "tools/ headers are for tools/ and tests/ only")
  elseif(to_zone MATCHES "^(tests|bench)$")
    set(reason "${to_zone}/ headers are for ${to_zone}/ only")
  else()
    rank_of("${from_zone}" from_rank)
    rank_of("${to_zone}" to_rank)
    if(to_rank GREATER from_rank)
      set(reason "${from_zone}/ sits below ${to_zone}/")
    endif()
  endif()
  set(${out} "${reason}" PARENT_SCOPE)
endfunction()

set(patterns "")
foreach(folder ${folders})
  list(APPEND patterns ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.hpp
       ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.c)
endforeach()
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${patterns})
list(SORT sources)

set(violations "")
set(used_exceptions "")
set(checked 0)
foreach(source ${sources})
  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
  get_filename_component(source_dir ${source} DIRECTORY)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*" "\\1" included "${line}")
    set(target "")
    string(REGEX REPLACE "/.*" "" first "${included}")
    if(first IN_LIST folders AND EXISTS ${SOURCE_DIR}/${included})
      set(target "${included}")
    elseif(EXISTS ${SOURCE_DIR}/${source_dir}/${included})
      get_filename_component(absolute ${SOURCE_DIR}/${source_dir}/${included} ABSOLUTE)
      file(RELATIVE_PATH target ${SOURCE_DIR} ${absolute})
    endif()
    if(target STREQUAL "" OR target MATCHES "^\\.\\./")
      continue()
    endif()
    math(EXPR checked "${checked} + 1")
    wall_broken("${source}" "${target}" reason)
    if(reason STREQUAL "")
      continue()
    endif()
    set(entry "${source} -> ${target}")
    if(entry IN_LIST allowed_exceptions)
      list(APPEND used_exceptions "${entry}")
    else()
      list(APPEND violations "  ${entry}: ${reason}")
    endif()
  endforeach()
endforeach()

set(stale "")
foreach(entry ${allowed_exceptions})
  if(NOT entry IN_LIST used_exceptions)
    list(APPEND stale "  ${entry}")
  endif()
endforeach()

if(violations OR stale)
  set(text "")
  if(violations)
    list(JOIN violations "\n" listed)
    string(APPEND text "Includes that break the folders' walls:\n${listed}\n")
  endif()
  if(stale)
    list(JOIN stale "\n" listed)
    string(APPEND text "Exceptions no longer needed (remove them from cmake/CheckLayering.cmake):\n${listed}\n")
  endif()
  message(FATAL_ERROR "${text}")
endif()
list(LENGTH sources files)
list(LENGTH allowed_exceptions exceptions)
message(STATUS "layering: ${checked} includes of ${files} files keep to the walls (${exceptions} known exceptions)")
