# Windows resources of a program: the manifest (UTF-8 as the ANSI code page, long paths, no
# elevation, Windows 10/11), the hamster icon and version information in Chinese.
#
#   hamlo_windows_resources(<target> DESCRIPTION <text>)
#
# Does nothing outside Windows builds. Included from the top-level CMakeLists.txt: the RC
# language must be enabled in the directory that holds every target using it.
if(NOT WIN32)
  function(hamlo_windows_resources)
  endfunction()
  return()
endif()

enable_language(RC)
set(HAMLO_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR}/../tools/windows)
cmake_path(NORMAL_PATH HAMLO_WINDOWS_DIR)

function(hamlo_windows_resources target)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
  if(NOT ARG_DESCRIPTION)
    message(FATAL_ERROR "hamlo_windows_resources(${target}): DESCRIPTION is required")
  endif()
  set(HAMLO_RC_TARGET ${target})
  set(HAMLO_RC_DESCRIPTION ${ARG_DESCRIPTION})
  set(HAMLO_RC_MANIFEST ${HAMLO_WINDOWS_DIR}/hamlo.manifest)
  set(HAMLO_RC_ICON ${HAMLO_WINDOWS_DIR}/hamlo.ico)
  # Version resources take four numbers.
  set(HAMLO_RC_VERSION_COMMAS "")
  foreach(part MAJOR MINOR PATCH TWEAK)
    set(n ${PROJECT_VERSION_${part}})
    if(NOT "${n}" MATCHES "^[0-9]+$")
      set(n 0)
    endif()
    list(APPEND HAMLO_RC_VERSION_COMMAS ${n})
  endforeach()
  string(REPLACE ";" "," HAMLO_RC_VERSION_COMMAS "${HAMLO_RC_VERSION_COMMAS}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${HAMLO_WINDOWS_DIR}/hamlo.rc.in ${rc} @ONLY)
  # windres reads the manifest and the icon itself; the build does not see them as inputs.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS
                              "${HAMLO_RC_MANIFEST};${HAMLO_RC_ICON}")
  target_sources(${target} PRIVATE ${rc})
endfunction()
