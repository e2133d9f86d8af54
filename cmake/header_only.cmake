# fpw_find_header_only(<package> <folder> <what> <debian package>):
# find_package(<package> CONFIG) for a header-only library from Debian,
# whose headers are in /usr/include/<folder> and whose package file is in
# /usr/share/cmake; when it is missing, the configure stops naming <what>
# and the Debian package.
#
# A native build finds it as usual.  A cross build searches only its own
# root (cmake/mingw-w64-i686.cmake), and /usr itself must not be added to
# it: the package file would put -isystem /usr/include, the host's C library
# headers, before the cross compiler's own.  So the cross build gets a root
# in the build tree, ${CMAKE_BINARY_DIR}/header-only/<package>, that holds
# only links to the package file and to /usr/include/<folder>; the package
# file computes its prefix from where it is found, so its target's include
# folder is that root's usr/include, and no host library is on any path.
function(fpw_find_header_only package folder what debian_package)
  if(CMAKE_CROSSCOMPILING)
    set(root ${CMAKE_BINARY_DIR}/header-only/${package})
    file(MAKE_DIRECTORY ${root}/usr/include ${root}/usr/share/cmake)
    if(NOT EXISTS ${root}/usr/include/${folder})
      file(CREATE_LINK /usr/include/${folder} ${root}/usr/include/${folder} SYMBOLIC)
    endif()
    if(NOT EXISTS ${root}/usr/share/cmake/${package})
      file(CREATE_LINK /usr/share/cmake/${package} ${root}/usr/share/cmake/${package} SYMBOLIC)
    endif()
    list(APPEND CMAKE_FIND_ROOT_PATH ${root})
  endif()
  find_package(${package} CONFIG)
  if(NOT ${package}_FOUND)
    fpw_missing_library("${what}" "${debian_package}")
  endif()
endfunction()
