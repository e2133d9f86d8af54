# libpng (with zlib), for fpbatch's PNG pictures, as the target PNG::PNG in
# every build.  Included once, from the top level.
#
# Native builds link Debian's libpng and zlib (libpng-dev, zlib1g-dev).  The
# 32-bit Windows build links static ones of the same Debian source versions,
# built by cmake/png/build-png.sh and cached outside the build tree
# (~/.cache/fpworker/png), so that both builds write the same bytes for the
# same picture.
#
# -DFPW_WITH_PNG=OFF builds an fpbatch that draws SVG only; otherwise a
# missing libpng stops the configure.  Sets FPW_PNG_PREFIX (include/, lib/,
# LICENSE-*.txt, configuration.txt) for the static build.
option(FPW_WITH_PNG "fpbatch writes PNG pictures (libpng and zlib)" ON)
if(NOT FPW_WITH_PNG)
  message(STATUS "PNG: left out (FPW_WITH_PNG=OFF): fpbatch draws SVG only")
  return()
endif()

if(NOT WIN32)
  find_package(PNG)
  if(NOT PNG_FOUND)
    fpw_missing_library("libpng, for fpbatch's PNG pictures," "libpng-dev and zlib1g-dev" FPW_WITH_PNG)
  endif()
  return()
endif()

fpw_static_from_source(png/build-png.sh PNG)
add_library(ZLIB::ZLIB STATIC IMPORTED GLOBAL)
set_target_properties(ZLIB::ZLIB PROPERTIES
  IMPORTED_LOCATION ${FPW_PNG_PREFIX}/lib/libz.a
  INTERFACE_INCLUDE_DIRECTORIES ${FPW_PNG_PREFIX}/include)
add_library(PNG::PNG STATIC IMPORTED GLOBAL)
set_target_properties(PNG::PNG PROPERTIES
  IMPORTED_LOCATION ${FPW_PNG_PREFIX}/lib/libpng16.a
  INTERFACE_INCLUDE_DIRECTORIES ${FPW_PNG_PREFIX}/include
  INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
set(PNG_FOUND TRUE)
message(STATUS "PNG: static, ${FPW_PNG_PREFIX}")
