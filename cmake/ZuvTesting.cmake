# Helpers shared by every test folder.
#
# Labels: every test has exactly one kind,
#   unit     tests a part of a subsystem inside the test program itself
#   e2e      starts built programs (daemons, the wizard, the demo, cmake --install) and
#            tests them from outside
# and, besides, what it needs or where it runs:
#   root     needs root: it enters private namespaces (mounts, interfaces, host names,
#            accounts, the system log)
#   threads  the ThreadSanitizer build runs it; its program is gathered in the target
#            zuv_thread_tests, so that build compiles only what it runs
#   noasan   the ASan+UBSan build leaves it out
# A label outside these, or a test without a kind or with both, stops the configuration.
# The programs of the unit tests that need no root are gathered in zuv_unit_tests, which
# `make check-unit` builds before it runs `ctest -L unit -LE root`.
find_package(GTest REQUIRED)
include(GoogleTest)

set(ZUV_TEST_KINDS unit e2e)
set(ZUV_TEST_MARKS root threads noasan)

# zuv_check_labels(<what> <labels...>): stops the configuration unless the labels hold
# exactly one kind and nothing but kinds and marks.
function(zuv_check_labels what)
  list(JOIN ZUV_TEST_KINDS ", " known_kinds)
  list(JOIN ZUV_TEST_MARKS ", " known_marks)
  list(JOIN ARGN ", " given)
  set(kinds "")
  foreach(label ${ARGN})
    if(label IN_LIST ZUV_TEST_KINDS)
      list(APPEND kinds ${label})
    elseif(NOT label IN_LIST ZUV_TEST_MARKS)
      message(FATAL_ERROR "${what}: unknown test label \"${label}\" "
                          "(kinds: ${known_kinds}; marks: ${known_marks})")
    endif()
  endforeach()
  list(LENGTH kinds count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${what}: the labels (${given}) must hold exactly one kind of test "
                        "(${known_kinds})")
  endif()
endfunction()

# zuv_add_gtest(NAME <target> SOURCES <files...> LIBS <libs...> LABELS <labels...>
#               [ENV <VAR=value...>] [TIMEOUT <seconds>] [DEPENDS <targets...>])
#   Builds a GoogleTest program and registers each of its tests with CTest. DEPENDS
#   names the programs an end-to-end test starts, so they are built first.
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

# zuv_gtest_register(<target> LABELS <labels...> [TIMEOUT s] [LOCK <name>] [ENV VAR=value...])
#   Registers the cases of an already defined GoogleTest program (one with its own
#   main, say). The environment goes through /usr/bin/env as the program's launcher,
#   so any number of variables reach both the test listing and every test run.
function(zuv_gtest_register target)
  cmake_parse_arguments(T "" "TIMEOUT;LOCK" "LABELS;ENV" ${ARGN})
  zuv_check_labels(${target} ${T_LABELS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(T_ENV)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${T_ENV}")
  endif()
  if("threads" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZUV_THREAD_TEST_TARGETS ${target})
  endif()
  if("unit" IN_LIST T_LABELS AND NOT "root" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZUV_UNIT_TEST_TARGETS ${target})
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
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${T_LABELS}\" TIMEOUT ${T_TIMEOUT}${lock})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props}")
endfunction()

# zuv_add_test(NAME <name> COMMAND <command...> LABELS <labels...> [TIMEOUT s])
#   Registers a test that is a command of its own (a script, say) rather than a
#   GoogleTest case.
function(zuv_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "COMMAND;LABELS" ${ARGN})
  zuv_check_labels(${T_NAME} ${T_LABELS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()
