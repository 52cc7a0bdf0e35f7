#pragma once
// A broken promise found while fuzzing: print what and stop, so libFuzzer
// keeps the input as a crash.
#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(cond, what)                                                                  \
  do {                                                                                          \
    if (!(cond)) {                                                                              \
      std::fprintf(stderr, "fuzz check failed: %s\n%s\n", #cond, std::string(what).c_str()); \
      std::abort();                                                                             \
    }                                                                                           \
  } while (0)
