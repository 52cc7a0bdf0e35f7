# robotline_gtest(NAME <target> SOURCES ... [LIBS ...] [LABELS unit|peer|slow ...]
#                 [TIMEOUT seconds] [WORKING_DIRECTORY dir] [DEFINITIONS NAME=value ...]
#                 [PROGRAMS <target> ...])
# Builds one GoogleTest program and registers each of its tests with CTest.
# PROGRAMS are programs of this build the tests start: each is built first and
# its path given to the test as <TARGET>_BIN (armgate -> ARMGATE_BIN).
function(robotline_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;WORKING_DIRECTORY" "SOURCES;LIBS;LABELS;DEFINITIONS;PROGRAMS" ${ARGN})
  if(NOT BUILD_TESTS)
    return()
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT T_WORKING_DIRECTORY)
    set(T_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  robotline_warnings(${T_NAME})
  # Tests include their helpers from the source root, as the libraries do.
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  if(T_DEFINITIONS)
    target_compile_definitions(${T_NAME} PRIVATE ${T_DEFINITIONS})
  endif()
  foreach(_p IN LISTS T_PROGRAMS)
    string(TOUPPER "${_p}_BIN" _var)
    target_compile_definitions(${T_NAME} PRIVATE ${_var}="$<TARGET_FILE:${_p}>")
    add_dependencies(${T_NAME} ${_p})
  endforeach()
  include(GoogleTest)
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${T_WORKING_DIRECTORY}
    DISCOVERY_TIMEOUT 120
    TEST_LIST ${T_NAME}_TESTS
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # gtest_discover_tests flattens PROPERTIES, so a list of labels cannot pass
  # through it; set them from a file that ctest reads after the test list.
  set(_labels_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
  file(WRITE ${_labels_file}
    "if(${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_labels_file})
endfunction()

find_package(Threads REQUIRED)
