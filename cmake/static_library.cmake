# The static libraries built from Debian's source packages, and the message
# of a missing library.  Included by the top level and by cmake/ffmpeg.cmake
# (which the fuzz project includes on its own).
include_guard(GLOBAL)

# fpw_static_from_source(SCRIPT NAME [TARGET]): runs cmake/SCRIPT (one of the
# build-*.sh scripts over cmake/debian-source.sh) for TARGET (default win32)
# and sets FPW_<NAME>_PREFIX in the caller to the prefix it prints.  The
# script decides from the versions and configuration whether to build; a
# failure stops the configure.
function(fpw_static_from_source script name)
  set(target win32)
  if(ARGC GREATER 2)
    set(target ${ARGV2})
  endif()
  get_filename_component(root ${CMAKE_CURRENT_FUNCTION_LIST_DIR} ABSOLUTE)
  set(path ${root}/${script})
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${path} ${root}/debian-source.sh)
  execute_process(
    COMMAND ${path} ${target}
    OUTPUT_VARIABLE out
    RESULT_VARIABLE rc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Building the static ${name} failed (${path} ${target})")
  endif()
  string(REGEX REPLACE ".*\n" "" prefix "${out}")
  if(NOT EXISTS ${prefix}/.complete)
    message(FATAL_ERROR "The static ${name} build gave no prefix: '${out}'")
  endif()
  set(FPW_${name}_PREFIX ${prefix} PARENT_SCOPE)
endfunction()

# fpw_missing_library(WHAT PACKAGES [OPTION]): stops the configure, naming
# the Debian packages that bring what is missing and, where the feature may
# be left out, the option that leaves it out.
function(fpw_missing_library what packages)
  set(text "${what} not found: install Debian's ${packages} (tools/packages-build.txt lists every package the build needs; quickstart.sh installs them)")
  if(ARGC GREATER 2)
    string(APPEND text ", or configure with -D${ARGV2}=OFF to build without it")
  endif()
  message(FATAL_ERROR "${text}")
endfunction()
