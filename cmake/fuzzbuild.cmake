# The fuzz targets need clang, this tree may be built by another compiler:
# they come from a sub-build of this same source with clang and
# FLASHPACK_FUZZ=ON (fuzz/ here), and its tests join this tree's ctest.
# Without clang there are no fuzz tests.
find_program(FLASHPACK_CLANG clang)
find_program(FLASHPACK_CLANGXX clang++)
if(NOT FLASHPACK_CLANG OR NOT FLASHPACK_CLANGXX)
  message(STATUS "clang not found: no fuzz targets")
  return()
endif()
include(ExternalProject)
set(FUZZ_TREE ${CMAKE_BINARY_DIR}/fuzz)
ExternalProject_Add(fuzz
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${FUZZ_TREE}
  CMAKE_ARGS -DCMAKE_C_COMPILER=${FLASHPACK_CLANG} -DCMAKE_CXX_COMPILER=${FLASHPACK_CLANGXX}
             -DFLASHPACK_FUZZ=ON -DFLASHPACK_BIN=${FUZZ_TREE}/bin
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")
# ctest reads the sub-build's tests once it has been built.
set(include_file ${CMAKE_BINARY_DIR}/fuzz_tests.cmake)
file(WRITE ${include_file}
  "if(EXISTS \"${FUZZ_TREE}/tests/fuzz/CTestTestfile.cmake\")\n"
  "  include(\"${FUZZ_TREE}/tests/fuzz/CTestTestfile.cmake\")\n"
  "endif()\n")
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
