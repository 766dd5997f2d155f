# The package code's sources, compiled by every build (host, Windows, DOS).
set(PACKAGE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PACKAGE_SOURCES
  ${PACKAGE_DIR}/setinfo.cpp ${PACKAGE_DIR}/payload.cpp
  ${PACKAGE_DIR}/checksum.cpp ${PACKAGE_DIR}/zlibengn.cpp ${PACKAGE_DIR}/dosname.cpp
  ${PACKAGE_DIR}/fields.cpp ${PACKAGE_DIR}/mzheader.cpp)
