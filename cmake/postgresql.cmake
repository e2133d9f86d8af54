# libpq, PostgreSQL's client library, for fpbatch's stores on a PostgreSQL
# server, as the target fpw_libpq in every build.  Included once, from the
# top level.
#
# Native builds link Debian's libpq (libpq-dev, through pkg-config).  The
# 32-bit Windows build links a static libpq of the same Debian source
# version, with a static OpenSSL of Debian's source for TLS, built by
# cmake/libpq/build-libpq.sh and cached outside the build tree
# (~/.cache/fpworker/libpq).
#
# -DFPW_WITH_POSTGRESQL=OFF builds an fpbatch with SQLite stores only;
# otherwise a missing libpq stops the configure.  Sets FPW_LIBPQ_PREFIX
# (include/, lib/, libs.txt, LICENSE-*.txt, configuration.txt) for the
# static build.
option(FPW_WITH_POSTGRESQL "fpbatch keeps stores on PostgreSQL servers (libpq)" ON)
if(NOT FPW_WITH_POSTGRESQL)
  message(STATUS "PostgreSQL: left out (FPW_WITH_POSTGRESQL=OFF): fpbatch keeps SQLite stores only")
  return()
endif()

add_library(fpw_libpq INTERFACE)
if(NOT WIN32)
  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(LIBPQ IMPORTED_TARGET GLOBAL libpq)
  endif()
  if(NOT LIBPQ_FOUND)
    fpw_missing_library("libpq, for fpbatch's stores on a PostgreSQL server," "libpq-dev and pkg-config"
                        FPW_WITH_POSTGRESQL)
  endif()
  target_link_libraries(fpw_libpq INTERFACE PkgConfig::LIBPQ)
  return()
endif()

fpw_static_from_source(libpq/build-libpq.sh LIBPQ)
target_include_directories(fpw_libpq SYSTEM INTERFACE ${FPW_LIBPQ_PREFIX}/include)
# In dependency order, then what they call in Windows.
foreach(lib pq pgcommon_shlib pgport_shlib ssl crypto)
  target_link_libraries(fpw_libpq INTERFACE ${FPW_LIBPQ_PREFIX}/lib/lib${lib}.a)
endforeach()
file(READ ${FPW_LIBPQ_PREFIX}/libs.txt fpw_libpq_system)
string(STRIP "${fpw_libpq_system}" fpw_libpq_system)
separate_arguments(fpw_libpq_system)
target_link_libraries(fpw_libpq INTERFACE ${fpw_libpq_system})
message(STATUS "PostgreSQL client: static, ${FPW_LIBPQ_PREFIX}")
