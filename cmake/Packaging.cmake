# Installation rules and the Debian packages (CPack). Included at the end of the
# top-level CMakeLists.txt, once every target exists.
#
#   cmake --install build --prefix /usr/local
#   cd build && cpack -G DEB      # kestrane-cli_<version>_<arch>.deb, kestrane_<version>_<arch>.deb
#
# Two install components, one package each: "cli" (kestrane-cli and its
# manual pages; nothing of Qt) and "window" (the window and what belongs to
# it: menu entry, icons, metainfo, file type, help files, font alias). The
# English catalogue (po/) goes with kestrane-cli, which the window depends on.
#
# The window finds its data files at <bindir>/../share/kestrane, so the layout
# below keeps bin/ and share/ side by side under any prefix.

set(KESTRANE_APP_ID com.example.kestrane)
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH KESTRANE_SOURCE_ROOT)
set(KESTRANE_PACKAGING_DIR ${KESTRANE_SOURCE_ROOT}/packaging)
set(KESTRANE_RESOURCES_DIR ${KESTRANE_SOURCE_ROOT}/resources)
set(KESTRANE_DATA_DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrane)
set(KESTRANE_MAN_JA_DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1)

if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin" OR NOT CMAKE_INSTALL_DATADIR STREQUAL "share")
  message(WARNING "The window looks for its data in <bindir>/../share/kestrane; with "
                  "CMAKE_INSTALL_BINDIR=${CMAKE_INSTALL_BINDIR} and "
                  "CMAKE_INSTALL_DATADIR=${CMAKE_INSTALL_DATADIR} it will not find it.")
endif()

# Manual pages and the changelog, compressed the way Debian installs them
# (-n: no time stamp, so that the packages are reproducible).
find_program(KESTRANE_GZIP gzip)
mark_as_advanced(KESTRANE_GZIP)

# kestrane_install_gzipped(<file> <destination> <component>): installs
# packaging/<file> (a path below packaging/) into <destination> as
# <name>.gz, or uncompressed when gzip is missing. One file may be installed
# to several destinations.
function(kestrane_install_gzipped file destination component)
  set(source ${KESTRANE_PACKAGING_DIR}/${file})
  if(NOT KESTRANE_GZIP)
    install(FILES ${source} DESTINATION ${destination} COMPONENT ${component})
    return()
  endif()
  set(copy ${CMAKE_BINARY_DIR}/packaging/${file})
  string(MAKE_C_IDENTIFIER "kestrane_gzip_${file}" target)
  if(NOT TARGET ${target})
    cmake_path(GET copy PARENT_PATH copyDir)
    add_custom_command(
      OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${copyDir}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
      COMMAND ${KESTRANE_GZIP} -9nf ${copy}
      DEPENDS ${source}
      COMMENT "Compressing ${file}"
      VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${copy}.gz)
  endif()
  install(FILES ${copy}.gz DESTINATION ${destination} COMPONENT ${component})
endfunction()

# kestrane_install_docs(<package> <component>): the copyright file and the
# changelog in the package's own folder under share/doc, as Debian wants them.
function(kestrane_install_docs package component)
  set(destination ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES ${KESTRANE_PACKAGING_DIR}/copyright DESTINATION ${destination}
          COMPONENT ${component})
  kestrane_install_gzipped(changelog ${destination} ${component})
endfunction()

# The command-line tool.
install(TARGETS kestrane-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
kestrane_install_gzipped(kestrane-cli.1 ${CMAKE_INSTALL_MANDIR}/man1 cli)
kestrane_install_gzipped(ja/kestrane-cli.1 ${KESTRANE_MAN_JA_DESTINATION} cli)
kestrane_install_docs(kestrane-cli cli)
# Shell completion, where bash-completion and zsh look for a command's own.
install(FILES ${KESTRANE_PACKAGING_DIR}/completion/kestrane-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME kestrane-cli
        COMPONENT cli)
install(FILES ${KESTRANE_PACKAGING_DIR}/completion/_kestrane-cli
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions COMPONENT cli)

# The window.
if(TARGET kestrane)
  install(TARGETS kestrane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
  kestrane_install_gzipped(kestrane.1 ${CMAKE_INSTALL_MANDIR}/man1 window)
  kestrane_install_gzipped(ja/kestrane.1 ${KESTRANE_MAN_JA_DESTINATION} window)
  kestrane_install_docs(kestrane window)
  # dpkg triggers of desktop-file-utils, shared-mime-info and the hicolor
  # theme rebuild the menu, file-type and icon caches for files in these
  # folders: the package needs no maintainer scripts of its own.
  install(FILES ${KESTRANE_PACKAGING_DIR}/${KESTRANE_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
  install(FILES ${KESTRANE_PACKAGING_DIR}/${KESTRANE_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT window)
  install(FILES ${KESTRANE_PACKAGING_DIR}/kestrane.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages COMPONENT window)
  foreach(size 32 48 64 128 256)
    install(FILES ${KESTRANE_RESOURCES_DIR}/kestrane-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME kestrane.png COMPONENT window)
  endforeach()
  install(FILES ${KESTRANE_RESOURCES_DIR}/Kestrane.hlp ${KESTRANE_RESOURCES_DIR}/Kestrane.en.hlp
                ${KESTRANE_RESOURCES_DIR}/kestrane-fonts.conf
          DESTINATION ${KESTRANE_DATA_DESTINATION} COMPONENT window)
endif()

# The Debian packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrane)
set(CPACK_PACKAGE_VERSION ${KESTRANE_VERSION})
set(CPACK_PACKAGE_VENDOR "${KESTRANE_COMPANY}")
set(CPACK_PACKAGE_CONTACT "${KESTRANE_COMPANY} <kestrane@example.com>")
set(CPACK_PACKAGE_HOMEPAGE_URL https://example.com/kestrane)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(TARGET kestrane)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The descriptions as Debian shows them: a summary line, then lines of at most
# 80 columns. CPACK_PACKAGE_DESCRIPTION_SUMMARY stays unset, so that CPack
# does not put one summary in front of both.
set(kestranePieces
    "Kestrane cuts one file into numbered pieces (NAME.D00, NAME.D01 and so on,
up to 99; or NAME.001, NAME.002 up to 999, as other splitters write them), so
that a file too large for one medium can be carried on several, and puts the
pieces back together. A file is split into a chosen number of pieces of
nearly equal size, or into pieces no larger than a diskette, a CD-R, a DVD,
the largest file FAT32 holds or a size of the user's. Beside the pieces it
writes a small info file, a SHA-256 manifest that every join checks (and
sha256sum -c reads) and, if wanted, a DOS batch file that rebuilds the file
where Kestrane is not installed. The pieces keep the original's time, and a
join starts from any piece of a set, its own or another tool's.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME kestrane-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION
    "split a file into numbered pieces and join them back (command line)
${kestranePieces}
.
This package holds the command-line tool kestrane-cli.")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME kestrane)
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
    "split a file into numbered pieces and join them back (window)
${kestranePieces}
.
This package holds the Qt window kestrane with its Japanese user interface,
its menu entry and the file type of a first piece.")
# kestrane-fonts.conf, read through fontconfig, maps the window's font names
# to IPA P Gothic and IPA P Mincho; any other Japanese Gothic and Mincho font
# serves as well. A real package comes before the virtual one, as Debian
# policy asks (apt then installs the IPA fonts when no other is there).
# Without Qt's translations only the standard dialog buttons stay in English.
# Qt itself comes in through shlibdeps.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS
    "kestrane-cli (= ${KESTRANE_VERSION}), fontconfig, fonts-ipafont-gothic | fonts-japanese-gothic, fonts-ipafont-mincho | fonts-japanese-mincho")
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "qt6-translations-l10n")

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/")

include(CPack)
