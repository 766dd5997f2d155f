# i686 (32-bit) Windows programs with mingw-w64 (posix threads), linked
# statically so that they import nothing beyond the system's DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The linker writes SOURCE_DATE_EPOCH into TimeDateStamp when it is set
# (the Makefile sets it from the commit); without it the field is 0 rather
# than the link time, so that two builds of one source give one file.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -s -Wl,--no-insert-timestamp")
else()
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -s")
endif()
