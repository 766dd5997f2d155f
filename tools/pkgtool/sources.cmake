# pkgtool's sources, for the Linux build (tools/pkgtool/CMakeLists.txt) and
# the Windows one (tools/pkgtool/windows/): all of them but main.cpp and the
# platform's layer (PKGTOOL_POSIX_SOURCES or PKGTOOL_WIN_SOURCES), which
# each build adds.
# pkgtool asks the front ends' own rules (identity record, flash commands,
# switches, ME and restart decisions) rather than restating them.  The two
# front ends have headers of the same names: the Windows decisions are seen
# only by simulate_win.cpp, with win/ first on its path.
set(PKGTOOL_DIR ${CMAKE_CURRENT_LIST_DIR})
include(${PKGTOOL_DIR}/../../dos/sources.cmake)
include(${PKGTOOL_DIR}/../../win/sources.cmake)
set(PKGTOOL_SOURCES
  ${PKGTOOL_DIR}/read/pe.cpp ${PKGTOOL_DIR}/read/signature.cpp ${PKGTOOL_DIR}/read/verinfo.cpp
  ${PKGTOOL_DIR}/read/config.cpp ${PKGTOOL_DIR}/read/settings.cpp ${PKGTOOL_DIR}/read/rules.cpp ${PKGTOOL_DIR}/read/package.cpp
  ${PKGTOOL_DIR}/read/frontends.cpp ${PKGTOOL_DIR}/read/template.cpp
  ${PKGTOOL_DIR}/write/build.cpp ${PKGTOOL_DIR}/write/pelayout.cpp
  ${PKGTOOL_DIR}/commands/report.cpp ${PKGTOOL_DIR}/commands/shipped.cpp ${PKGTOOL_DIR}/commands/load.cpp
  ${PKGTOOL_DIR}/commands/inspect.cpp ${PKGTOOL_DIR}/commands/verify.cpp ${PKGTOOL_DIR}/commands/extract.cpp
  ${PKGTOOL_DIR}/commands/diff.cpp
  ${PKGTOOL_DIR}/commands/simulate.cpp ${PKGTOOL_DIR}/commands/machine.cpp ${PKGTOOL_DIR}/commands/simulate_dos.cpp ${PKGTOOL_DIR}/commands/simulate_win.cpp
  ${PKGTOOL_DIR}/host/filetime.cpp
  ${DOS_DIR}/identity.cpp ${DOS_DIR}/flashcmd.cpp ${DOS_DIR}/mever.cpp ${DOS_DIR}/switches.cpp
  ${WIN_DECISION_SOURCES})
# The file layer and the signature checks for each platform.
set(PKGTOOL_POSIX_SOURCES ${PKGTOOL_DIR}/host/hostfs_posix.cpp ${PKGTOOL_DIR}/host/crypto_openssl.cpp)
set(PKGTOOL_WIN_SOURCES ${PKGTOOL_DIR}/host/hostfs_win.cpp ${PKGTOOL_DIR}/host/crypto_win.cpp)
# pkgtool's rooms, lowest first: host/ (files, time, signatures' crypto),
# read/ (the readers of outside bytes and the format's rules), write/
# (build and its PE layout), commands/ (inspect, verify, extract, diff,
# simulate and what they share), and main.cpp, the command line.
set(PKGTOOL_ROOMS ${PKGTOOL_DIR}/host ${PKGTOOL_DIR}/read ${PKGTOOL_DIR}/write ${PKGTOOL_DIR}/commands)
set(PKGTOOL_INCLUDE_DIRS ${PKGTOOL_ROOMS} ${DOS_DIR})
set_source_files_properties(${PKGTOOL_DIR}/commands/simulate_win.cpp ${WIN_DECISION_SOURCES}
  PROPERTIES INCLUDE_DIRECTORIES ${WIN_DIR})
