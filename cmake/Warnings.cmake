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
