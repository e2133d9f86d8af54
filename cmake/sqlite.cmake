# SQLite, the fingerprint store's database, as the target SQLite::SQLite3 in
# every build.  Included once, from the top level.
#
# Native builds link Debian's libsqlite3 (libsqlite3-dev).  The 32-bit
# Windows build links a static SQLite of the same Debian source version,
# built by cmake/sqlite/build-sqlite.sh from Debian's source package with
# Debian's compile-time options and cached outside the build tree
# (~/.cache/fpworker/sqlite); the first configure of a new version or
# configuration builds it (a minute or so), later ones reuse it.  Both
# builds read and write the same store files.
#
# Sets FPW_SQLITE_PREFIX (include/, lib/, LICENSE.md, configuration.txt) for
# the static build.
if(NOT WIN32)
  find_package(SQLite3 REQUIRED)
  message(STATUS "SQLite: ${SQLite3_VERSION}, ${SQLite3_LIBRARIES}")
  return()
endif()

get_filename_component(fpw_sqlite_script ${CMAKE_CURRENT_LIST_DIR}/sqlite/build-sqlite.sh ABSOLUTE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${fpw_sqlite_script})
# The script decides from the version and configuration whether to build.
execute_process(
  COMMAND ${fpw_sqlite_script} win32
  OUTPUT_VARIABLE fpw_sqlite_out
  RESULT_VARIABLE fpw_sqlite_rc
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT fpw_sqlite_rc EQUAL 0)
  message(FATAL_ERROR "Building the static SQLite failed (${fpw_sqlite_script} win32)")
endif()
string(REGEX REPLACE ".*\n" "" fpw_sqlite_prefix "${fpw_sqlite_out}")
if(NOT EXISTS ${fpw_sqlite_prefix}/.complete)
  message(FATAL_ERROR "The static SQLite build gave no prefix: '${fpw_sqlite_out}'")
endif()
set(FPW_SQLITE_PREFIX ${fpw_sqlite_prefix})

add_library(SQLite::SQLite3 STATIC IMPORTED GLOBAL)
set_target_properties(SQLite::SQLite3 PROPERTIES
  IMPORTED_LOCATION ${fpw_sqlite_prefix}/lib/libsqlite3.a
  INTERFACE_INCLUDE_DIRECTORIES ${fpw_sqlite_prefix}/include)
message(STATUS "SQLite: static, ${fpw_sqlite_prefix}")
