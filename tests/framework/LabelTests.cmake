# zuv_framework_label_tests(<target> <label>...): gives every test discovered from
# <target> all the labels listed. (The PROPERTIES of gtest_discover_tests cannot carry
# a list of labels: the discovery script splits it.) Call it after gtest_discover_tests.
function(zuv_framework_label_tests target)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  set(labels "${ARGN}")
  file(WRITE "${script}"
    "if(DEFINED ${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
