# The .NET assemblies: C# compiled with mono's mcs for the .NET Framework 4
# profile (runtime v4.0.30319). They are the same on every platform, so the
# Windows cross-build makes them too; their tests run with mono beside the
# Linux build.

find_program(STORAGEDIAG_MCS mcs)
find_program(STORAGEDIAG_MONO mono)
if(STORAGEDIAG_MCS)
  set(STORAGEDIAG_DOTNET ON)
  add_custom_target(dotnet)  # every assembly: `cmake --build <dir> --target dotnet`
else()
  set(STORAGEDIAG_DOTNET OFF)
  message(STATUS "storagediag: mcs not found, the .NET assemblies are not built (scripts/install-deps.sh installs it)")
endif()

# storagediag_assembly(TARGET OUTPUT <file> KIND library|exe SOURCES <files>
#                      [REFERENCES <assembly targets>] [SYSTEM <framework assemblies>])
# The assembly lands in bin/ beside the native library and the programs.
function(storagediag_assembly target)
  cmake_parse_arguments(arg "" "OUTPUT;KIND" "SOURCES;REFERENCES;SYSTEM" ${ARGN})
  set(out ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${arg_OUTPUT})
  set(flags -nologo -target:${arg_KIND} -debug -warn:4 -langversion:6)
  if(STORAGEDIAG_WERROR)
    list(APPEND flags -warnaserror+)
  endif()
  set(references)
  set(depends)
  foreach(ref IN LISTS arg_REFERENCES)
    get_target_property(file ${ref} STORAGEDIAG_ASSEMBLY)
    list(APPEND references -r:${file})
    list(APPEND depends ${file})
  endforeach()
  foreach(ref IN LISTS arg_SYSTEM)
    list(APPEND references -r:${ref})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${STORAGEDIAG_MCS} ${flags} -out:${out} ${references} ${arg_SOURCES}
    DEPENDS ${arg_SOURCES} ${depends}
    COMMENT "Compiling C# assembly ${arg_OUTPUT}" VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out})
  if(arg_REFERENCES)
    add_dependencies(${target} ${arg_REFERENCES})
  endif()
  set_property(TARGET ${target} PROPERTY STORAGEDIAG_ASSEMBLY ${out})
  add_dependencies(dotnet ${target})
endfunction()
