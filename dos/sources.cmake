# The DOS program's sources, for the 16-bit build and the host build:
# its routines, and the main module apart so that tests can link the rest.
set(DOS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(DOS_ROUTINE_SOURCES
  ${DOS_DIR}/switches.cpp ${DOS_DIR}/identity.cpp ${DOS_DIR}/mever.cpp
  ${DOS_DIR}/flashcmd.cpp ${DOS_DIR}/tables.cpp ${DOS_DIR}/extract.cpp
  ${DOS_DIR}/bios.cpp ${DOS_DIR}/mecheck.cpp ${DOS_DIR}/flash.cpp)
set(DOS_MAIN_SOURCE ${DOS_DIR}/main.cpp)
