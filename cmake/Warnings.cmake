# Warnings as errors for our own code. Generated code (protoc output) does not
# call this.
function(robotline_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-error=deprecated-declarations
    # g++ 12 reports false -Wrestrict and -Wmaybe-uninitialized at -O3 and under
    # sanitizers inside the standard library; keep them visible, not fatal.
    -Wno-error=restrict -Wno-error=maybe-uninitialized)
endfunction()
