# Packaging: a ZIP of the install tree, one folder holding fpworker,
# Plugin/in_ffaudio.so (.dll on Windows) and fpbatch, ready to unpack into
# a writable place.
#
#   cmake --install BUILD --prefix DIR         lays the files out in DIR
#   cmake --build BUILD --target package       BUILD/fpworker-<version>-<system>.zip
#
# Included once from the top-level CMakeLists.txt, after project().
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME fpworker)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Acoustic-fingerprint worker with its decoder plugin and the fpbatch tool")
if(WIN32)
  set(fpw_package_system win32)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" fpw_package_system)
endif()
set(CPACK_PACKAGE_FILE_NAME "fpworker-${PROJECT_VERSION}-${fpw_package_system}")
# Everything under one folder named like the archive.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
# Only what the install rules of the default component lay out.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)

# The Windows zip explains itself: what is in it, and FFmpeg's licence
# (installed by plugin/ffmpeg) beside the plugin that contains FFmpeg.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README-windows.txt DESTINATION . RENAME README.txt)
endif()
