# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE): the installer
# is kestrane-<version>-win64-setup.exe beside kestrane-<version>-win64.zip.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
endif()
