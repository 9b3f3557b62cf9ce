# kestrane_add_test(NAME name SOURCES ... LIBS ... [PROPERTIES ...])
# Builds one GoogleTest executable and registers its cases with CTest, with
# the test properties given besides the usual ones.
find_package(GTest REQUIRED)
include(GoogleTest)

function(kestrane_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main kestrane_warnings)
  # In the C locale, where the program's texts are Japanese (tests/CMakeLists.txt).
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600
                       ENVIRONMENT LC_ALL=C.UTF-8 ${T_PROPERTIES})
endfunction()
