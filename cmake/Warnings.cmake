# Warnings as errors for our own code. Generated code (protoc output) does not
# call this.
function(robotline_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-error=deprecated-declarations)
endfunction()
