// Relative names resolve against the folder two levels above the running
// program. The test copies its own program into a temporary tree and runs
// the copy, which then acts as a host and reports what it saw.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "cfgtree/cfgtree_param_group.h"
#include "file_helpers.h"

using namespace kro_parameter;
namespace fs = std::filesystem;

namespace {

const char kModeVar[] = "CFGTREE_RELATIVE_CHILD";

// Host side, run in the copied program before any test: loads, reads,
// changes and dumps by relative names, then prints one result line.
int childMain(const std::string& mode) {
  ParamGroup g;
  bool loaded = g.loadParamFile("config/x.yaml");
  unsigned long long loadCode = g.getLastError();
  int a = 0;
  g.getParam("a", a);
  g.setParam("a", a + 1);
  bool dumpedNew = g.dumpParamFile("config/y.yaml");
  bool dumpedBack = g.dumpParamFile("");
  std::printf("RESULT mode=%s load=%d code=%llx a=%d new=%d back=%d last=%llx\n", mode.c_str(), loaded ? 1 : 0,
              loadCode, a, dumpedNew ? 1 : 0, dumpedBack ? 1 : 0, g.getLastError());
  std::fflush(stdout);
  return 0;
}

const int kChildHook = [] {
  const char* mode = std::getenv(kModeVar);
  if (mode) _exit(childMain(mode));
  return 0;
}();

std::string runCopy(const std::string& exe, const std::string& mode) {
  std::string cmd = std::string(kModeVar) + "=" + mode + " ";
#ifdef CFGTREE_TEST_EMULATOR
  // A cross-built test runs under an emulator, and so must its copy.
  cmd += CFGTREE_TEST_EMULATOR " ";
#endif
  cmd += "'" + exe + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string copyProgram(const std::string& folder) {
  fs::create_directories(folder);
  std::string exe = folder + "/host";
  fs::copy_file(fs::read_symlink("/proc/self/exe"), exe, fs::copy_options::overwrite_existing);
  return exe;
}

}  // namespace

TEST(RelativeNames, ResolveAgainstProgramTree) {
  (void)kChildHook;
  cfgtest::TempDir dir;
  const std::string base = dir.path();
  std::string exe = copyProgram(base + "/robot/bin");
  fs::create_directories(base + "/config");
  cfgtest::writeBytes(base + "/config/x.yaml", "a: 41\n\n#END");
  cfgtest::writeBytes(base + "/config/x.yaml.backup", "a: 41\n\n#END");

  std::vector<std::string> lines = cfgtest::normalizedLines(runCopy(exe, "tree"));
  std::vector<std::string> expected = {"======== config_file: " + base + "/config/y.yaml",
                                       "RESULT mode=tree load=1 code=0 a=41 new=1 back=1 last=0"};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(cfgtest::readBytes(base + "/config/y.yaml"), "a: 42\n\n#END");
  EXPECT_EQ(cfgtest::readBytes(base + "/config/y.yaml.backup"), "a: 42\n\n#END");
  EXPECT_EQ(cfgtest::readBytes(base + "/config/x.yaml"), "a: 42\n\n#END") << "an empty name writes back";
  EXPECT_EQ(cfgtest::readBytes(base + "/config/x.yaml.backup"), "a: 42\n\n#END");
}

TEST(RelativeNames, ProgramPathTooLongForBuffer) {
  cfgtest::TempDir dir;
  std::string folder = dir.path();
  while (folder.size() < 1100) folder += "/" + std::string(100, 'd');
  std::string exe = copyProgram(folder + "/robot/bin");
  std::vector<std::string> lines = cfgtest::normalizedLines(runCopy(exe, "long"));
  // Both relative operations fail on the base folder; the empty-name dump
  // then has no stored path and an empty tree, which it refuses.
  std::vector<std::string> expected = {
      "\033[31m[ERROR][T]Error: bad path\033[0m",
      "\033[31m[ERROR][T]Dump error, type of param is invalid. Type = 0\033[0m",
      "RESULT mode=long load=0 code=2007907d1 a=0 new=0 back=0 last=10002007903f4"};
  EXPECT_EQ(lines, expected);
}
