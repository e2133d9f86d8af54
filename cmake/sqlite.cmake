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
  find_package(SQLite3)
  if(NOT SQLite3_FOUND)
    fpw_missing_library("SQLite, for fpbatch's stores," libsqlite3-dev)
  endif()
  message(STATUS "SQLite: ${SQLite3_VERSION}, ${SQLite3_LIBRARIES}")
  return()
endif()

fpw_static_from_source(sqlite/build-sqlite.sh SQLITE)
set(fpw_sqlite_prefix ${FPW_SQLITE_PREFIX})

add_library(SQLite::SQLite3 STATIC IMPORTED GLOBAL)
set_target_properties(SQLite::SQLite3 PROPERTIES
  IMPORTED_LOCATION ${fpw_sqlite_prefix}/lib/libsqlite3.a
  INTERFACE_INCLUDE_DIRECTORIES ${fpw_sqlite_prefix}/include)
message(STATUS "SQLite: static, ${fpw_sqlite_prefix}")
