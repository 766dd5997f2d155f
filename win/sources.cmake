# The Windows program's sources; its pure decisions apart (the framework's
# reading of the command line among them), since the host tests build them
# too (they hold no windows.h), and its test hooks apart:
# the shipped program (WIN_SOURCES) links the no-op ones, the Wine tests'
# build its own (win/CMakeLists.txt).
set(WIN_DIR ${CMAKE_CURRENT_LIST_DIR})
set(WIN_DECISION_SOURCES ${WIN_DIR}/switches.cpp ${WIN_DIR}/decisions.cpp ${WIN_DIR}/framework/cmdline.cpp)
set(WIN_PROGRAM_SOURCES ${WIN_DECISION_SOURCES}
  ${WIN_DIR}/framework/app.cpp ${WIN_DIR}/extractdlg.cpp ${WIN_DIR}/runstate.cpp ${WIN_DIR}/worker.cpp
  ${WIN_DIR}/launch.cpp ${WIN_DIR}/fsutil.cpp ${WIN_DIR}/faults.cpp ${WIN_DIR}/flashpack.rc)
set(WIN_SOURCES ${WIN_PROGRAM_SOURCES} ${WIN_DIR}/testhooks_none.cpp)
