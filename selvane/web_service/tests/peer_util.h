#pragma once
// Runs outside programs (curl, Debian's python3) for the peer tests.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace peer {

struct Result {
  int status;
  std::string out;
};

inline Result Run(const std::string& cmd) {
  Result r{-1, {}};
  FILE* f = ::popen(cmd.c_str(), "r");
  if (f == nullptr) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) r.out.append(buf.data(), n);
  int st = ::pclose(f);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace peer
