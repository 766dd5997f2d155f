# What `make install` and `make deb` put where: pkgtool in bin/, the front
# ends in share/flashpack/ (where an installed pkgtool looks for them), its
# man page, the READMEs and the licence notices of what is built in.
include(GNUInstallDirs)

# The front ends are built by the Windows and DOS sub-builds into
# FLASHPACK_BIN: both Windows templates (x86, the default, and x64) and the
# DOS program.
set(FRONT_END_FILES ${FLASHPACK_BIN}/flashpack-win32.exe ${FLASHPACK_BIN}/flashpack-win.exe
    ${FLASHPACK_BIN}/FLASHDOS.EXE)

# pkgtool(1) from its own --help, beside the program.
set(PKGTOOL_MAN ${FLASHPACK_BIN}/pkgtool.1)
add_custom_command(OUTPUT ${PKGTOOL_MAN} ${PKGTOOL_MAN}.gz
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/make-man.sh $<TARGET_FILE:pkgtool> ${PKGTOOL_MAN}
  COMMAND gzip -9nkf ${PKGTOOL_MAN}
  DEPENDS pkgtool ${CMAKE_SOURCE_DIR}/scripts/make-man.sh
  COMMENT "man page pkgtool(1)")
add_custom_target(pkgtool_man ALL DEPENDS ${PKGTOOL_MAN})

install(TARGETS pkgtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(FLASHPACK_FRONT_ENDS)
  install(FILES ${FRONT_END_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/flashpack)
endif()
install(FILES ${PKGTOOL_MAN}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The JSON Schema of each command's --json output.
file(GLOB PKGTOOL_SCHEMAS ${CMAKE_SOURCE_DIR}/tools/pkgtool/schema/*.schema.json)
install(FILES ${PKGTOOL_SCHEMAS} DESTINATION ${CMAKE_INSTALL_DATADIR}/flashpack/schema)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES tools/pkgtool/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README.pkgtool.md)
# Licence notices, as Debian ships them: zlib (inside every front end),
# the mingw-w64 runtime and GCC's runtime libraries (inside the Windows
# ones), CLI11 and nlohmann-json (inside pkgtool).
foreach(notice zlib:zlib1g-dev zlib-mingw-w64:libz-mingw-w64 mingw-w64:mingw-w64-common
        gcc-mingw-w64:gcc-mingw-w64-base cli11:libcli11-dev nlohmann-json:nlohmann-json3-dev)
  string(REPLACE ":" ";" pair ${notice})
  list(GET pair 0 name)
  list(GET pair 1 pkg)
  install(FILES /usr/share/doc/${pkg}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}/licences
          RENAME ${name})
endforeach()

# The Debian package's own copyright file (what is built in, under which
# licence) and changelog, dated from SOURCE_DATE_EPOCH when it is set.
set(FLASHPACK_MAINTAINER "flashpack developers <flashpack@example.org>" CACHE STRING
    "the .deb's maintainer, \"Name <address>\" (make deb MAINTAINER=...)")
string(TIMESTAMP FLASHPACK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(cmake/deb/changelog.in ${CMAKE_BINARY_DIR}/deb/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/deb/changelog.gz
  COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/deb/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/deb/changelog)
add_custom_target(deb_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/deb/changelog.gz)
install(FILES cmake/deb/copyright ${CMAKE_BINARY_DIR}/deb/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES cmake/deb/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME flashpack)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME flashpack)
set(CPACK_PACKAGE_VENDOR flashpack)
set(CPACK_PACKAGE_CONTACT "${FLASHPACK_MAINTAINER}")
# The .deb's pkgtool without its debugging sections (the build's keeps them).
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "builds and inspects self-extracting BIOS update packages")
set(CPACK_PACKAGE_DESCRIPTION "pkgtool builds, inspects, verifies and extracts BIOS update packages that are\n both a DOS program and a Windows program; the front ends come with it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
