# The front ends, each a sub-build with its own toolchain: the 16-bit DOS
# program (dos/, cmake/dos16.cmake), the Windows program for x64 with
# pkgtool.exe and for x86 (win/, mingw-w64).  They share this build's
# FLASHPACK_BIN and build type; each is built again whenever this build is,
# so an edit under dos/, win/ or package/ reaches them.
include(ExternalProject)

# frontend(NAME SOURCE-DIR TOOLCHAIN BUILD-TYPE): its tree is frontends/NAME here.
function(frontend name source toolchain type)
  ExternalProject_Add(${name}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/${source}
    BINARY_DIR ${CMAKE_BINARY_DIR}/frontends/${name}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/${toolchain}
               -DCMAKE_BUILD_TYPE=${type} -DFLASHPACK_BIN=${FLASHPACK_BIN}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
endfunction()

# The Windows programs are built for size: they travel inside every package.
frontend(win win mingw-w64.cmake MinSizeRel)
frontend(win32 win mingw-w64-i686.cmake MinSizeRel)
# The DOS build's flags are all in its toolchain file: no build type.
frontend(dos dos dos16.cmake "")
