# The Windows build's resources, installation and download. Included at the
# end of the top-level CMakeLists.txt, once every target exists, in place of
# Packaging.cmake (tools/windows.sh package runs the commands below).
#
#   cmake --install build-windows            # into build-windows/Kestrane
#   cmake --install build-windows --prefix DIR
#   cd build-windows && cpack -G ZIP         # kestrane-<version>-win64.zip
#   cd build-windows && cpack -G NSIS        # kestrane-<version>-win64-setup.exe
#
# Windows programs keep their files in one folder: the programs, the help
# file (which the window looks for in the current directory, the folder its
# Start menu shortcut starts in) and the licence side by side, nothing else.
# The programs are linked statically (cmake/toolchain-mingw64.cmake), so no
# DLL goes with them.

cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH KESTRANE_SOURCE_ROOT)
set(KESTRANE_RESOURCES_DIR ${KESTRANE_SOURCE_ROOT}/resources)
set(KESTRANE_WINDOWS_PACKAGING_DIR ${KESTRANE_SOURCE_ROOT}/packaging/windows)

# The program icon: every size of resources/kestrane-*.png in one .ico,
# smallest first, made with icotool (icoutils).
find_program(KESTRANE_ICOTOOL icotool)
if(NOT KESTRANE_ICOTOOL)
  message(FATAL_ERROR "icotool is missing (Debian's icoutils; tools/deps.sh installs it): "
                      "it makes the program icon from resources/kestrane-*.png")
endif()
set(KESTRANE_ICO ${CMAKE_BINARY_DIR}/resources/kestrane.ico)
set(kestraneIconPngs)
foreach(size 32 48 64 128 256)
  list(APPEND kestraneIconPngs ${KESTRANE_RESOURCES_DIR}/kestrane-${size}.png)
endforeach()
add_custom_command(
  OUTPUT ${KESTRANE_ICO}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/resources
  COMMAND ${KESTRANE_ICOTOOL} --create --output=${KESTRANE_ICO} ${kestraneIconPngs}
  DEPENDS ${kestraneIconPngs}
  COMMENT "Making the program icon kestrane.ico"
  VERBATIM)
add_custom_target(kestrane_icon DEPENDS ${KESTRANE_ICO})

# kestrane_windows_program(<target> <file name> <description>): the icon
# MAINICON and a version resource (Japanese, Unicode strings, the versions
# of resources/VersionInfo.cmake) in <target>'s executable, which is linked
# reproducibly: no time stamp in its header, and in a Release build no
# symbols (stripped by the linker, so that an installed copy is the built
# file byte for byte). <file name> is the executable's name as the version
# resource gives it. A target that has an .rc of its own (a manifest,
# dialogs) keeps it: this one holds only the icon and the version.
function(kestrane_windows_program target filename description)
  string(REPLACE "." "," KESTRANE_RC_FILE_VERSION "${KESTRANE_FILE_VERSION}")
  string(REPLACE "." "," KESTRANE_RC_PRODUCT_VERSION "${KESTRANE_PRODUCT_VERSION}")
  set(KESTRANE_RC_FILENAME "${filename}")
  set(KESTRANE_RC_DESCRIPTION "${description}")
  cmake_path(GET filename STEM KESTRANE_RC_INTERNAL_NAME)
  set(rc ${CMAKE_BINARY_DIR}/resources/${target}.rc)
  configure_file(${KESTRANE_RESOURCES_DIR}/kestrane.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS ${KESTRANE_ICO})
  add_dependencies(${target} kestrane_icon)
  target_link_options(${target} PRIVATE LINKER:--no-insert-timestamp $<$<CONFIG:Release,MinSizeRel>:-s>)
endfunction()

kestrane_windows_program(kestrane-cli kestrane-cli.exe "${KESTRANE_FILE_DESCRIPTION} (コマンドライン)")
if(TARGET kestrane)
  kestrane_windows_program(kestrane Kestrane.exe "${KESTRANE_FILE_DESCRIPTION}")
endif()

# What is installed, all in one folder. `cmake --install` without --prefix
# puts it into the build folder: this machine is no Windows to install on.
# CMake's default here, /usr/local, is taken for unset too (a build folder
# configured before this rule has it in its cache); `--prefix` still
# installs anywhere.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
  set(CMAKE_INSTALL_PREFIX ${CMAKE_BINARY_DIR}/Kestrane CACHE PATH "Where cmake --install puts the Windows programs" FORCE)
endif()
install(TARGETS kestrane-cli RUNTIME DESTINATION .)
if(TARGET kestrane)
  install(TARGETS kestrane RUNTIME DESTINATION .)
endif()
# The help file, and its English for a user whose language is not Japanese.
install(FILES ${KESTRANE_RESOURCES_DIR}/Kestrane.hlp ${KESTRANE_RESOURCES_DIR}/Kestrane.en.hlp
        DESTINATION .)
install(FILES ${KESTRANE_SOURCE_ROOT}/packaging/copyright DESTINATION . RENAME LICENSE.txt)

# The download: a zip of that folder, and a per-user installer made by NSIS
# from packaging/windows/NSIS.template.in (found through CMAKE_MODULE_PATH).
find_program(KESTRANE_MAKENSIS makensis)
mark_as_advanced(KESTRANE_ICOTOOL KESTRANE_MAKENSIS)
list(PREPEND CMAKE_MODULE_PATH ${KESTRANE_WINDOWS_PACKAGING_DIR})
set(CPACK_GENERATOR ZIP)
if(KESTRANE_MAKENSIS)
  list(APPEND CPACK_GENERATOR NSIS)
  set(CPACK_NSIS_EXECUTABLE ${KESTRANE_MAKENSIS})
endif()
set(CPACK_PACKAGE_NAME Kestrane)
set(CPACK_PACKAGE_VERSION ${KESTRANE_VERSION})
set(CPACK_PACKAGE_VENDOR "${KESTRANE_COMPANY}")
set(CPACK_PACKAGE_FILE_NAME kestrane-${KESTRANE_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Kestrane)
# The programs come stripped from the linker; strip would stamp them anew.
set(CPACK_STRIP_FILES OFF)
# kestrane-<version>-win64.zip holds the folder kestrane-<version>-win64/;
# the installer's name ends in -setup (packaging/windows/CPackOptions.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${KESTRANE_WINDOWS_PACKAGING_DIR}/CPackOptions.cmake)
# Read by the installer's template.
set(CPACK_KESTRANE_ICON ${KESTRANE_ICO})
set(CPACK_KESTRANE_FILE_VERSION ${KESTRANE_FILE_VERSION})
set(CPACK_KESTRANE_COPYRIGHT "${KESTRANE_LEGAL_COPYRIGHT}")
if(TARGET kestrane)
  set(CPACK_KESTRANE_WINDOW 1)
else()
  set(CPACK_KESTRANE_WINDOW 0)
endif()
include(CPack)
