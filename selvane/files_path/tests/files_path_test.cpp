/*
 * Checks the choice of the project folder, the folders derived from it, the home fallback and the
 * abort when nothing is found. The table test builds real folders, while the derived-folder test
 * only works on strings and environment variables. The death tests run their start functions in
 * child processes, because the paths and the scanned arguments are fixed once per process.
 */
#include "selvane/files_path/files_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "selvane/global_values/global_values.h"
#include "toolbelt/logger/logger.h"

namespace fs = std::filesystem;
using namespace selvane::files_path;

namespace {

bool yes() { return true; }
bool no() { return false; }

TEST(ProjectRoot, Table) {
  // The process id keeps test runs that share the temp folder apart.
  fs::path t = fs::temp_directory_path() / ("fpath-" + std::to_string(getpid()));
  fs::create_directories(t / "robot" / "app_server");
  fs::create_directories(t / "empty");
  fs::create_directories(t / "tree" / "app_server");
  fs::create_directories(t / "filehome");
  { std::ofstream(t / "filehome" / "app_server") << ""; }
  struct Case {
    std::string home, buildTree;
    bool (*sdk)();
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {(t / "robot").string(), "", no, (t / "robot" / "app_server").string()},
      {(t / "robot/").string(), (t / "tree" / "app_server").string(), no, (t / "robot" / "app_server").string()},
      {(t / "empty").string(), (t / "tree" / "app_server").string(), no, (t / "tree" / "app_server").string()},
      {(t / "empty").string(), (t / "nothing").string(), yes, (t / "empty" / "app_server").string()},
      {(t / "empty").string(), (t / "nothing").string(), no, std::nullopt},
      {(t / "filehome").string(), "", no, std::nullopt},  // a file is not the folder
  };
  // The "robot/" case expects no doubled slash, since the home path is normalised when it is
  // joined.
  for (const auto& c : cases) EXPECT_EQ(FindProjectRoot(c.home, c.buildTree, c.sdk), c.want) << c.home;
  fs::remove_all(t);
}

TEST(ProjectRoot, DerivedFolders) {
  // An empty value must count as unset, which gives "/root" below.
  setenv("ROBOT_DATA_PREFIX", "", 1);
  setenv("TMPDIR", "/var/tmp", 1);
  Paths p = MakePaths("/home/robot/app_server");
  EXPECT_EQ(p.ProjectParentPath, "/home/robot");
  EXPECT_EQ(p.TpConfigPath, "/home/robot/app_server/tp_config");
  EXPECT_EQ(p.AppLogPath, "/home/robot/app_log");
  EXPECT_EQ(p.TeachLogPath, "/home/robot/app_log/teach_log");
  EXPECT_EQ(p.ExtensionsPath, "/home/robot/app_extensions");
  EXPECT_EQ(p.ContainersPath, "/home/robot/app_containers");
  EXPECT_EQ(p.RobotDataPrefix, "/root");
  EXPECT_EQ(p.PrefixKvzTmpPath, "/root/kvz_tmp");
  EXPECT_EQ(p.PrefixKillAllScript, "/root/kill_all_process.sh");
  EXPECT_EQ(p.TmpPath, "/var/tmp");
  // The trailing slash must not show in the result: "/data/" and "u-disk" give "/data/u-disk".
  setenv("ROBOT_DATA_PREFIX", "/data/", 1);
  EXPECT_EQ(MakePaths("/r/app_server").PrefixUDiskPath, "/data/u-disk");
  unsetenv("ROBOT_DATA_PREFIX");
  unsetenv("TMPDIR");
}

TEST(ProjectRoot, HomeUnsetMeansRoot) {
  unsetenv("HOME");
  EXPECT_EQ(HomeDir(), "/root");
  setenv("HOME", "", 1);
  EXPECT_EQ(HomeDir(), "/root");
}

class ProjectRootDeath : public ::testing::Test {
 protected:
  void SetUp() override {
    // The threadsafe style starts the test binary afresh for the child, so the once flag and the
    // argument record are unused there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::error_code ec;
    // With HOME unset the search looks in "/root", so a folder there would be found and no abort
    // would follow. The error code keeps an unreadable "/root" from throwing.
    if (fs::exists("/root/app_server", ec)) GTEST_SKIP() << "/root/app_server exists on this machine";
    if (fs::exists(fs::path(SELVANE_MODULE_ROOT).parent_path() / "app_server", ec))
      GTEST_SKIP() << "an app_server beside the source tree exists";
  }
};

void startWithoutFolder() {
  unsetenv("HOME");
  // Without the word "-sdk" the last fallback is refused and Init throws.
  const char* argv[] = {"armgate", "-l", "pc"};
  selvane::global_values::SetArgs(3, argv);
  toolbelt::logger::RunMain([] {
    Init();
    return 0;
  });
}

void startWithSdk() {
  unsetenv("HOME");
  const char* argv[] = {"armgate", "boot", "-sdk"};
  selvane::global_values::SetArgs(3, argv);
  Init();
  // Death tests match their pattern against standard error, so the path is printed there.
  std::fprintf(stderr, "%s\n", Get().TpConfigPath.c_str());
  std::exit(0);
}

TEST_F(ProjectRootDeath, MissingFolderAbortsUnlessSdk) {
  EXPECT_EXIT(startWithoutFolder(), ::testing::ExitedWithCode(2), "^panic: cannot find projectRootPath\n\n");
  EXPECT_EXIT(startWithSdk(), ::testing::ExitedWithCode(0), "^/root/app_server/tp_config\n$");
}

}  // namespace
