# Installation rules and the Debian package (CPack). Included at the end of the
# top-level CMakeLists.txt, once every target exists.
#
#   cmake --install build --prefix /usr/local
#   cd build && cpack -G DEB
#
# The window finds its data files at <bindir>/../share/kestrane, so the layout
# below keeps bin/ and share/ side by side under any prefix.

set(KESTRANE_APP_ID com.example.kestrane)
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH KESTRANE_SOURCE_ROOT)
set(KESTRANE_PACKAGING_DIR ${KESTRANE_SOURCE_ROOT}/packaging)
set(KESTRANE_RESOURCES_DIR ${KESTRANE_SOURCE_ROOT}/resources)
set(KESTRANE_DATA_DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrane)
set(KESTRANE_DOC_DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrane)

if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin" OR NOT CMAKE_INSTALL_DATADIR STREQUAL "share")
  message(WARNING "The window looks for its data in <bindir>/../share/kestrane; with "
                  "CMAKE_INSTALL_BINDIR=${CMAKE_INSTALL_BINDIR} and "
                  "CMAKE_INSTALL_DATADIR=${CMAKE_INSTALL_DATADIR} it will not find it.")
endif()

# Manual pages and the changelog, compressed the way Debian installs them
# (-n: no time stamp, so that the package is reproducible).
find_program(KESTRANE_GZIP gzip)
mark_as_advanced(KESTRANE_GZIP)

# kestrane_install_gzipped(<file> <destination>): installs packaging/<file>
# as <file>.gz, or uncompressed when gzip is missing.
function(kestrane_install_gzipped file destination)
  set(source ${KESTRANE_PACKAGING_DIR}/${file})
  if(NOT KESTRANE_GZIP)
    install(FILES ${source} DESTINATION ${destination})
    return()
  endif()
  set(copy ${CMAKE_BINARY_DIR}/packaging/${file})
  add_custom_command(
    OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${KESTRANE_GZIP} -9nf ${copy}
    DEPENDS ${source}
    COMMENT "Compressing ${file}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "kestrane_gzip_${file}" target)
  add_custom_target(${target} ALL DEPENDS ${copy}.gz)
  install(FILES ${copy}.gz DESTINATION ${destination})
endfunction()

# kestrane_png_size(<file> <out>): sets <out> to the width of a square PNG,
# or to "" when the file is no PNG or is not square.
function(kestrane_png_size file out)
  set(${out} "" PARENT_SCOPE)
  file(READ ${file} header LIMIT 24 HEX)
  string(LENGTH "${header}" length)
  if(length LESS 48)
    return()
  endif()
  string(SUBSTRING "${header}" 0 16 signature)
  string(SUBSTRING "${header}" 24 8 chunk)
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT chunk STREQUAL "49484452")  # IHDR
    return()
  endif()
  string(SUBSTRING "${header}" 32 8 width)
  string(SUBSTRING "${header}" 40 8 height)
  if(width STREQUAL height)
    math(EXPR width "0x${width}")
    set(${out} ${width} PARENT_SCOPE)
  endif()
endfunction()

# The program icon in the hicolor theme, as kestrane.png at every size found in
# resources/: square PNGs at the theme's sizes. Pictures of other kinds
# (splash, about box) are passed over; among several files of one size a name
# with "icon" or "kestrane" in it wins.
function(kestrane_install_icons)
  file(GLOB_RECURSE pngs CONFIGURE_DEPENDS ${KESTRANE_RESOURCES_DIR}/*.png)
  list(SORT pngs)
  set(themeSizes 16 22 24 32 48 64 96 128 192 256 512)
  set(sizes "")
  foreach(png IN LISTS pngs)
    cmake_path(GET png FILENAME name)
    string(TOLOWER "${name}" lower)
    if(lower MATCHES "splash|about|logo|banner|screenshot")
      continue()
    endif()
    kestrane_png_size(${png} size)
    if(NOT size IN_LIST themeSizes)
      continue()
    endif()
    set(preferred 0)
    if(lower MATCHES "icon|kestrane")
      set(preferred 1)
    endif()
    if(DEFINED icon_${size} AND NOT preferred GREATER preferred_${size})
      continue()
    endif()
    set(icon_${size} ${png})
    set(preferred_${size} ${preferred})
    list(APPEND sizes ${size})
  endforeach()
  list(REMOVE_DUPLICATES sizes)
  list(SORT sizes COMPARE NATURAL)
  foreach(size IN LISTS sizes)
    install(FILES ${icon_${size}}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME kestrane.png)
  endforeach()
  file(GLOB svgs CONFIGURE_DEPENDS ${KESTRANE_RESOURCES_DIR}/*icon*.svg
       ${KESTRANE_RESOURCES_DIR}/kestrane*.svg)
  if(svgs)
    list(GET svgs 0 svg)
    install(FILES ${svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
            RENAME kestrane.svg)
    list(APPEND sizes scalable)
  endif()
  if(NOT sizes)
    message(WARNING "No program icon in resources/: the menu entry will have no icon.")
  else()
    message(STATUS "Program icon sizes: ${sizes}")
  endif()
endfunction()

# The command-line tool.
install(TARGETS kestrane-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
kestrane_install_gzipped(kestrane-cli.1 ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KESTRANE_PACKAGING_DIR}/copyright DESTINATION ${KESTRANE_DOC_DESTINATION})
kestrane_install_gzipped(changelog ${KESTRANE_DOC_DESTINATION})

# The window and what belongs to it: the menu entry, the software-centre
# metadata, the icon and the data files it loads at run time.
if(TARGET kestrane)
  install(TARGETS kestrane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  kestrane_install_gzipped(kestrane.1 ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${KESTRANE_PACKAGING_DIR}/${KESTRANE_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${KESTRANE_PACKAGING_DIR}/${KESTRANE_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  kestrane_install_icons()
  foreach(data Kestrane.hlp kestrane-fonts.conf)
    if(EXISTS ${KESTRANE_RESOURCES_DIR}/${data})
      install(FILES ${KESTRANE_RESOURCES_DIR}/${data} DESTINATION ${KESTRANE_DATA_DESTINATION})
    else()
      message(WARNING "resources/${data} is missing: the installed window will lack it.")
    endif()
  endforeach()
endif()

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrane)
set(CPACK_PACKAGE_VERSION ${KESTRANE_VERSION})
set(CPACK_PACKAGE_VENDOR "${KESTRANE_COMPANY}")
set(CPACK_PACKAGE_CONTACT "${KESTRANE_COMPANY} <kestrane@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "split a file into numbered pieces and join them back")
# The extended description as Debian shows it: lines of at most 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "Kestrane cuts one file into numbered pieces (NAME.D00, NAME.D01 and so on,
at most 99), so that a file too large for one medium can be carried on
several, and puts the pieces back together. A file is split into a chosen
number of pieces of nearly equal size, or into pieces no larger than a
diskette. Beside the pieces it writes a small info file and, if wanted, a DOS
batch file that rebuilds the file where Kestrane is not installed.
.
This package holds the command-line tool kestrane-cli and, when built with
it, the Qt window kestrane with its Japanese user interface.")
set(CPACK_PACKAGE_HOMEPAGE_URL https://example.com/kestrane)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(TARGET kestrane)
  # kestrane-fonts.conf, read through fontconfig, maps the window's font names
  # to IPA P Gothic and IPA P Mincho. Without Qt's translations only the
  # standard dialog buttons stay in English.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fontconfig, fonts-ipafont-gothic, fonts-ipafont-mincho")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/")

include(CPack)
