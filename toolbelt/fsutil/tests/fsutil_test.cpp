/*
 * Runs the three path tests over one table: a file, a folder, a link to a folder, a link to
 * nothing and a missing name.
 */
#include "toolbelt/fsutil/fsutil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace toolbelt::fsutil;

TEST(Fsutil, KindsOfPaths) {
  // The process id keeps simultaneous runs out of each other's folder.
  fs::path d = fs::temp_directory_path() / ("fsutil-" + std::to_string(getpid()));
  fs::create_directories(d / "sub");
  std::ofstream(d / "file") << "x";
  fs::create_symlink(d / "sub", d / "link_dir");
  // The link itself exists but its target does not, so all three answers must be false.
  fs::create_symlink(d / "missing", d / "dangling");
  struct Case {
    fs::path p;
    bool path, file, dir;
  };
  const Case cases[] = {
      {d / "file", true, true, false},      {d / "sub", true, false, true},
      {d / "link_dir", true, false, true},  {d / "dangling", false, false, false},
      {d / "nothing", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPathExists(c.p), c.path) << c.p;
    EXPECT_EQ(IsFileExists(c.p), c.file) << c.p;
    EXPECT_EQ(IsDirectoryExists(c.p), c.dir) << c.p;
  }
  fs::remove_all(d);
}
