# The FFmpeg the in_ffaudio plugin is built on, as the interface target
# fpw_ffmpeg.  Included once per project (plugin/ffmpeg, fuzz/).
#
# By default a minimal static FFmpeg (audio demuxers, decoders and parsers
# only, LGPL) built from Debian's source package by cmake/ffmpeg/build-ffmpeg.sh
# and cached outside the build tree (~/.cache/fpworker/ffmpeg), so that the
# plugin needs no FFmpeg libraries at run time: in_ffaudio.so on Linux and
# in_ffaudio.dll on 32-bit Windows.  The first configure of a new FFmpeg
# version or configuration builds it (a minute or two); later ones reuse it.
#
# -DFPW_FFMPEG_SHARED=ON links the system's shared FFmpeg (pkg-config)
# instead, for distribution packages; native builds only.
#
# Sets FPW_FFMPEG_DEMUXERS and FPW_FFMPEG_DECODERS (the comma-separated lists
# of cmake/ffmpeg/components.txt, which the plugin accepts) and, for the
# static build, FPW_FFMPEG_PREFIX (its include/, lib/, COPYING.LGPLv2.1 and
# configuration.txt).  fpw_system_ffmpeg() adds the target fpw_ffmpeg_system
# on the system's shared FFmpeg where pkg-config finds it.
option(FPW_FFMPEG_SHARED "Link the FFmpeg plugin against the system's shared FFmpeg" OFF)

include(${CMAKE_CURRENT_LIST_DIR}/static_library.cmake)
get_filename_component(fpw_ffmpeg_components ${CMAKE_CURRENT_LIST_DIR}/ffmpeg/components.txt ABSOLUTE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${fpw_ffmpeg_components})
file(STRINGS ${fpw_ffmpeg_components} fpw_ffmpeg_lines REGEX "^[a-z]+:")
foreach(line IN LISTS fpw_ffmpeg_lines)
  string(REGEX MATCH "^([a-z]+):[ \t]*(.*)$" fpw_ffmpeg_match "${line}")
  string(TOUPPER "${CMAKE_MATCH_1}" fpw_ffmpeg_group)
  string(STRIP "${CMAKE_MATCH_2}" fpw_ffmpeg_names)
  string(REGEX REPLACE "[ \t]+" "," fpw_ffmpeg_names "${fpw_ffmpeg_names}")
  set(FPW_FFMPEG_${fpw_ffmpeg_group} "${fpw_ffmpeg_names}")
endforeach()

# fpw_system_ffmpeg(TARGET): TARGET, an interface target on the system's
# shared FFmpeg, if pkg-config finds it.
function(fpw_system_ffmpeg target)
  find_package(PkgConfig)
  if(NOT PkgConfig_FOUND)
    return()
  endif()
  pkg_check_modules(FPW_SYSTEM_FFMPEG IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
  if(FPW_SYSTEM_FFMPEG_FOUND)
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE PkgConfig::FPW_SYSTEM_FFMPEG)
  endif()
endfunction()

if(FPW_FFMPEG_SHARED)
  if(WIN32)
    message(FATAL_ERROR "FPW_FFMPEG_SHARED is for native builds: the Windows plugin links FFmpeg statically")
  endif()
  fpw_system_ffmpeg(fpw_ffmpeg)
  if(NOT TARGET fpw_ffmpeg)
    message(FATAL_ERROR "FPW_FFMPEG_SHARED: pkg-config finds no libavformat, libavcodec, libavutil, libswresample")
  endif()
  set_property(GLOBAL PROPERTY FPW_FFMPEG_PLUGIN
    "the system's shared FFmpeg (libavcodec ${FPW_SYSTEM_FFMPEG_libavcodec_VERSION})")
  return()
endif()

if(WIN32)
  set(fpw_ffmpeg_target win32)
else()
  set(fpw_ffmpeg_target native)
endif()
fpw_static_from_source(ffmpeg/build-ffmpeg.sh FFMPEG ${fpw_ffmpeg_target})
set(fpw_ffmpeg_prefix ${FPW_FFMPEG_PREFIX})
# "ffmpeg <Debian version> (<target>)", the first line of its description.
file(STRINGS ${fpw_ffmpeg_prefix}/configuration.txt fpw_ffmpeg_built LIMIT_COUNT 1)
string(REGEX REPLACE "^ffmpeg ([^ ]+) .*" "\\1" fpw_ffmpeg_version "${fpw_ffmpeg_built}")
string(REGEX REPLACE "^[0-9]+:" "" fpw_ffmpeg_upstream "${fpw_ffmpeg_version}")
string(REGEX REPLACE "-[^-]*$" "" fpw_ffmpeg_upstream "${fpw_ffmpeg_upstream}")
set_property(GLOBAL PROPERTY FPW_FFMPEG_PLUGIN
  "FFmpeg ${fpw_ffmpeg_upstream}, static (Debian's source ${fpw_ffmpeg_version})")

add_library(fpw_ffmpeg INTERFACE)
target_include_directories(fpw_ffmpeg SYSTEM INTERFACE ${fpw_ffmpeg_prefix}/include)
# In dependency order.
foreach(lib avformat avcodec swresample avutil)
  target_link_libraries(fpw_ffmpeg INTERFACE ${fpw_ffmpeg_prefix}/lib/lib${lib}.a)
endforeach()
if(WIN32)
  # av_get_random_seed
  target_link_libraries(fpw_ffmpeg INTERFACE bcrypt)
else()
  target_link_libraries(fpw_ffmpeg INTERFACE m atomic)
endif()
message(STATUS "FFmpeg: static, ${fpw_ffmpeg_prefix}")
