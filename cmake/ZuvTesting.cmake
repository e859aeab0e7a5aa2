# Helpers shared by every test folder.
#
# zuv_add_gtest(NAME <target> SOURCES <files...> LIBS <libs...> [LABELS <labels...>]
#               [ENV <VAR=value...>] [TIMEOUT <seconds>])
#   Builds a GoogleTest program and registers each of its tests with CTest.
#   Labels: "unit" is added to every test; "threads" marks tests that the
#   ThreadSanitizer build runs; "root" marks tests that need private namespaces.
find_package(GTest REQUIRED)
include(GoogleTest)

function(zuv_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock pthread)
  target_include_directories(${T_NAME} PRIVATE ${ZUV_SOURCE_DIR} ${ZUV_SOURCE_DIR}/tests)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "unit;${T_LABELS}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}")
endfunction()
