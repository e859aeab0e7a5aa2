# Helpers shared by every test folder.
#
# zuv_add_gtest(NAME <target> SOURCES <files...> LIBS <libs...> [LABELS <labels...>]
#               [ENV <VAR=value...>] [TIMEOUT <seconds>] [DEPENDS <targets...>])
#   Builds a GoogleTest program and registers each of its tests with CTest.
#   Labels: "unit" is added to every test; "threads" marks tests that the
#   ThreadSanitizer build runs (its programs are gathered in the target
#   zuv_thread_tests, so that build compiles only what it runs); DEPENDS names the
#   programs an end-to-end test starts, so they are built first.
find_package(GTest REQUIRED)
include(GoogleTest)

function(zuv_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV;DEPENDS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock pthread)
  target_include_directories(${T_NAME} PRIVATE ${ZUV_SOURCE_DIR} ${ZUV_SOURCE_DIR}/tests)
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  zuv_gtest_register(${T_NAME} TIMEOUT ${T_TIMEOUT} LABELS ${T_LABELS} ENV ${T_ENV})
endfunction()

# zuv_gtest_register(<target> [TIMEOUT s] [LABELS ...] [ENV VAR=value...])
#   Registers the cases of an already defined GoogleTest program (one with its own
#   main, say). The environment goes through /usr/bin/env as the program's launcher,
#   so any number of variables reach both the test listing and every test run.
function(zuv_gtest_register target)
  cmake_parse_arguments(T "" "TIMEOUT;LOCK" "LABELS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(T_ENV)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${T_ENV}")
  endif()
  if("threads" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZUV_THREAD_TEST_TARGETS ${target})
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  # gtest_discover_tests flattens list-valued properties, so labels and the timeout
  # are set by a script that CTest runs after the discovered cases are defined.
  # LOCK names a resource that the target's cases use one at a time (CTest runs no two
  # cases holding the same lock at once).
  set(lock "")
  if(T_LOCK)
    set(lock " RESOURCE_LOCK ${T_LOCK}")
  endif()
  set(props "${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake")
  file(WRITE "${props}"
    "if(DEFINED ${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"unit;${T_LABELS}\" TIMEOUT ${T_TIMEOUT}${lock})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props}")
endfunction()
