# The program's version data, in one place: the CMake project, --version,
# the about box and the package metadata all read it from here.
set(KESTRANE_VERSION "2.0.0")
set(KESTRANE_FILE_VERSION "2.0.0.0")
set(KESTRANE_PRODUCT_VERSION "2.0.0.0")
set(KESTRANE_PRODUCT_NAME "Kestrane for Windows95")
set(KESTRANE_FILE_DESCRIPTION "Kestrane for Windows95")
set(KESTRANE_INTERNAL_NAME "Kestrane")
set(KESTRANE_ORIGINAL_FILENAME "kestrane")
set(KESTRANE_COMPANY "Brennic Corp")
set(KESTRANE_LEGAL_COPYRIGHT "Copyright (C) 1997 Brennic Corp")
