// Where libnng's own threads run. A program of its own: the library starts
// its threads once per process, at the first socket, so no other test may
// open one before this.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "selvane/spsock/spsock.h"

namespace {

struct LibraryThreads {
  int count = 0;
  int confinedToOne = 0;
  std::set<int> cpus;
};

LibraryThreads ScanLibraryThreads() {
  LibraryThreads r;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(e.path() / "comm"), comm);
    if (comm.rfind("nng:", 0) != 0) continue;
    cpu_set_t set;
    if (::sched_getaffinity(static_cast<pid_t>(std::stoi(e.path().filename().string())), sizeof set, &set) != 0) {
      continue;
    }
    ++r.count;
    if (CPU_COUNT(&set) != 1) continue;
    ++r.confinedToOne;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &set)) r.cpus.insert(c);
    }
  }
  return r;
}

}  // namespace

TEST(SpSockThreads, LibraryThreadsShareOneCpuOfTheProcessAndTheCallerKeepsItsOwn) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  if (CPU_COUNT(&before) < 2) GTEST_SKIP() << "the process may run on one CPU only";

  std::unique_ptr<spsock::ReqSocket> req;
  ASSERT_FALSE(spsock::ReqSocket::Open(&req));
  std::unique_ptr<spsock::SubSocket> sub;
  ASSERT_FALSE(spsock::SubSocket::Open(&sub));

  cpu_set_t after;
  ASSERT_EQ(::sched_getaffinity(0, sizeof after, &after), 0);
  EXPECT_TRUE(CPU_EQUAL(&before, &after)) << "the opening thread lost its own CPU set";

  LibraryThreads t = ScanLibraryThreads();
  if (t.count == 0) GTEST_SKIP() << "the library's threads carry no names here";
  EXPECT_EQ(t.confinedToOne, t.count);
  ASSERT_EQ(t.cpus.size(), 1u);
  EXPECT_TRUE(CPU_ISSET(*t.cpus.begin(), &before)) << "outside the process's own set";

  // A thread started after the opens runs where the process may run.
  cpu_set_t child{};
  std::thread([&] { ::sched_getaffinity(0, sizeof child, &child); }).join();
  EXPECT_TRUE(CPU_EQUAL(&before, &child));
}
