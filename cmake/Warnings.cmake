# Warnings as errors for our own code. Generated code (protoc output) does not
# call this.
function(robotline_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-error=deprecated-declarations)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 reports false -Wrestrict and -Wmaybe-uninitialized at -O3 and under
    # sanitizers inside the standard library; keep them visible, not fatal.
    # Clang knows neither flag.
    target_compile_options(${target} PRIVATE -Wno-error=restrict -Wno-error=maybe-uninitialized)
    if(ENABLE_SANITIZERS)
      # Under the sanitizers it also takes a replaced operator new that calls
      # malloc, and the matching delete that calls free, for a mismatch.
      target_compile_options(${target} PRIVATE -Wno-error=mismatched-new-delete)
    endif()
  endif()
endfunction()

# The message factory's name table is one std::array of a few hundred entries;
# clang's default limit of 256 nested expressions refuses it. Set on that one
# file once its folder has set its own options.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  function(robotline_message_table_depth)
    set(_dir ${CMAKE_SOURCE_DIR}/selvane/controller_proto_pb)
    if(TARGET controller_proto_pb_gen)
      set_property(SOURCE ${_dir}/new_message.cpp DIRECTORY ${_dir} APPEND PROPERTY COMPILE_OPTIONS -fbracket-depth=1024)
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL robotline_message_table_depth)
endif()
