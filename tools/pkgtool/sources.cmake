# pkgtool's sources, for the Linux build (tools/pkgtool/CMakeLists.txt) and
# the Windows one (tools/pkgtool/windows/): all of them but main.cpp and the
# file layer (hostfs_posix.cpp or hostfs_win.cpp), which each build adds.
# pkgtool asks the front ends' own rules (identity record, flash commands,
# switches, ME and restart decisions) rather than restating them.  The two
# front ends have headers of the same names: the Windows decisions are seen
# only by simulate_win.cpp, with win/ first on its path.
set(PKGTOOL_DIR ${CMAKE_CURRENT_LIST_DIR})
include(${PKGTOOL_DIR}/../../dos/sources.cmake)
include(${PKGTOOL_DIR}/../../win/sources.cmake)
set(PKGTOOL_SOURCES
  ${PKGTOOL_DIR}/rules.cpp ${PKGTOOL_DIR}/pe.cpp ${PKGTOOL_DIR}/signature.cpp ${PKGTOOL_DIR}/build.cpp ${PKGTOOL_DIR}/inspect.cpp
  ${PKGTOOL_DIR}/config.cpp ${PKGTOOL_DIR}/report.cpp ${PKGTOOL_DIR}/verinfo.cpp ${PKGTOOL_DIR}/diff.cpp
  ${PKGTOOL_DIR}/frontends.cpp ${PKGTOOL_DIR}/simulate.cpp ${PKGTOOL_DIR}/simulate_dos.cpp ${PKGTOOL_DIR}/simulate_win.cpp
  ${DOS_DIR}/identity.cpp ${DOS_DIR}/flashcmd.cpp ${DOS_DIR}/mever.cpp ${DOS_DIR}/switches.cpp
  ${WIN_DECISION_SOURCES})
set(PKGTOOL_INCLUDE_DIRS ${PKGTOOL_DIR} ${DOS_DIR})
set_source_files_properties(${PKGTOOL_DIR}/simulate_win.cpp ${WIN_DECISION_SOURCES}
  PROPERTIES INCLUDE_DIRECTORIES ${WIN_DIR})
