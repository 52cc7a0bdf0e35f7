// A writer killed at random moments never leaves a file pair that fails to
// load: every load after a kill gives the old or a newer whole tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include "cfgtree/cfgtree_param_group.h"
#include "file_helpers.h"
#include "tree_compare.h"

using namespace kro_parameter;

namespace {

// A tree of about 20 KiB whose every value follows from its version.
ParamValue versionTree(int version) {
  ParamValue v;
  v["version"] = version;
  for (int g = 0; g < 20; ++g) {
    ParamValue& group = v["group_" + std::to_string(g)];
    group["count"] = version + g;
    group["real"] = version * 0.5 + g;
    group["text"] = "payload " + std::to_string(version) + " #END of " + std::to_string(g);
    for (int i = 0; i < 20; ++i) group["list"][i] = version * 100 + i;
  }
  return v;
}

// Temporary files of killed writers still lying in the folder.
int leftoverTemps(const std::string& folder) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) ++n;
  }
  return n;
}

[[noreturn]] void writerLoop(const std::string& path, int first) {
  if (!std::freopen("/dev/null", "w", stdout)) _exit(3);
  ParamGroup g;
  for (int version = first;; ++version) {
    g.setParam("/", versionTree(version));
    if (!g.dumpParamFile(path)) _exit(2);
  }
}

}  // namespace

TEST(CrashSafety, KilledWriterLeavesLoadableFiles) {
  cfgtest::TempDir dir;
  const std::string path = dir / "crash.yaml";
  // Kill within a few dump times, so the kills land inside writes on a
  // fast disk and a slow one alike.
  long long dumpMicros = 0;
  {
    ParamGroup g;
    g.setParam("/", versionTree(0));
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(g.dumpParamFile(path));
    dumpMicros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  }
  const int basePause = static_cast<int>(std::clamp(3 * dumpMicros, 2000LL, 15000LL));
  int maxPause = basePause;
  std::mt19937 rng(31337);
  int last = 0;
  int advanced = 0;
  const int kKills = 300;
  for (int k = 0; k < kKills; ++k) {
    std::fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) writerLoop(path, last + 1);
    usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(0, maxPause)(rng)));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

    ParamGroup g;
    bool ok = false;
    testing::internal::CaptureStdout();
    ok = g.loadParamFile(path);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << "kill " << k << ", code " << std::hex << g.getLastError();
    int version = -1;
    ASSERT_TRUE(g.getParam("version", version)) << "kill " << k << ": empty or partial tree";
    ASSERT_GE(version, last) << "kill " << k << ": went back to an older tree";
    ParamValue tree;
    g.getParam("/", tree);
    ASSERT_EQ(cfgtest::strictDiff(tree, versionTree(version)), "") << "kill " << k;
    ASSERT_EQ(leftoverTemps(dir.path()), 0) << "kill " << k << ": the load leaves no temporary file behind";
    // On a loaded machine the writer may not reach its first rename in
    // time: the pause follows, so the kills still land inside writes.
    if (version > last) {
      ++advanced;
      maxPause = std::max(maxPause - maxPause / 10, basePause);
    } else {
      maxPause = std::min(maxPause + maxPause / 5, 200000);
    }
    last = version;
  }
  // The kills must have landed while writing, not only before the first write.
  EXPECT_GT(advanced, kKills / 10);
  RecordProperty("versions_written", last);
  RecordProperty("max_pause_us", maxPause);
}
