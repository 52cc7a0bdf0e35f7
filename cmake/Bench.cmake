# robotline_bench(NAME <target> SOURCES ... [LIBS ...])
# Every benchmark program lands in <build>/bench/, where scripts/bench runs it.
# Each program measures our code and its anchor in the same run and prints
# one line per pair: name  ours  anchor  ratio (see bench/common/pair.h).
function(robotline_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT BUILD_BENCH)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} bench_pair)
  robotline_warnings(${B_NAME})
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
