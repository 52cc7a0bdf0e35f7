/*
 * Picks the project folder once per process and derives the other folders from it as plain
 * strings. Init takes the root from getProjectRootPath, passes it to MakePaths and stores the
 * result behind a once flag. Get goes through Init, so either may come first. The program
 * arguments must be set before that first call, because the sdk choice may be read from them.
 */
#include "selvane/files_path/files_path.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "selvane/global_values/global_values.h"
#include "toolbelt/fsutil/fsutil.h"
#include "toolbelt/logger/logger.h"

namespace selvane::files_path {

namespace fs = std::filesystem;

namespace {

std::string join(const std::string& a, const std::string& b) {
  // Normalising works on the text alone, so ".." is resolved without following links:
  // "/r/app_server" with "../app_log" gives "/r/app_log".
  std::string s = (fs::path(a) / b).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string envOr(const char* name, const char* dflt) {
  const char* v = std::getenv(name);
  return (v == nullptr || *v == '\0') ? dflt : v;
}

bool argSdk() { return global_values::Instance().GetSdk(); }

Paths* paths = nullptr;
std::once_flag pathsOnce;

}  // namespace

std::string HomeDir() { return envOr("HOME", "/root"); }

std::optional<std::string> FindProjectRoot(const std::string& home, const std::string& buildTreeAppServer,
                                           bool (*sdk)()) {
  std::string r = join(home, "app_server");
  if (toolbelt::fsutil::IsDirectoryExists(r)) return r;
  if (!buildTreeAppServer.empty() && toolbelt::fsutil::IsDirectoryExists(buildTreeAppServer))
    return buildTreeAppServer;
  // The callback runs only after both folder checks fail, so the arguments are not scanned when a
  // folder is found.
  if (sdk()) return r;
  return std::nullopt;
}

std::string getProjectRootPath() {
  // A program started inside its build tree finds the app_server beside the source tree.
  std::string buildTree = join(fs::path(SELVANE_MODULE_ROOT).parent_path().string(), "app_server");
  auto r = FindProjectRoot(HomeDir(), buildTree, &argSdk);
  if (!r) {
    toolbelt::logger::Entry e;
    e.level = toolbelt::logger::Level::Panic;
    e.message = "cannot find projectRootPath";
    e.time = std::chrono::system_clock::now();
    throw toolbelt::logger::PanicError(std::move(e));
  }
  return *r;
}

Paths MakePaths(const std::string& root) {
  Paths p;
  // "/r/app_server/" becomes "/r/app_server"; with the slash left on, parent_path would return the
  // folder itself instead of "/r".
  p.ProjectRootPath = join(root, ".");
  p.ProjectParentPath = fs::path(p.ProjectRootPath).parent_path().string();
  // A root of one relative part, such as "app_server", has an empty parent.
  if (p.ProjectParentPath.empty()) p.ProjectParentPath.assign(1, '.');
  p.TpConfigPath = join(root, "tp_config");
  p.AppLogPath = join(root, "../app_log");
  p.TeachLogPath = join(root, "../app_log/teach_log");
  p.ExtensionsPath = join(root, "../app_extensions");
  p.ContainersPath = join(root, "../app_containers");
  p.RobotDataPrefix = envOr("ROBOT_DATA_PREFIX", "/root");
  const std::string& b = p.RobotDataPrefix;
  p.PrefixAppLogPath = join(b, "app_log");
  p.PrefixAppServerPath = join(b, "app_server");
  p.PrefixRobotDataPath = join(b, "robot_data");
  p.PrefixRobotTmpPath = join(b, "robot_tmp");
  p.PrefixKvzTmpPath = join(b, "kvz_tmp");
  p.PrefixUDiskPath = join(b, "u-disk");
  p.PrefixInstallPath = join(b, "install");
  p.PrefixStartScript = join(b, "start.sh");
  p.PrefixKillAllScript = join(b, "kill_all_process.sh");
  p.TmpPath = envOr("TMPDIR", "/tmp");
  return p;
}

void Init() {
  // If the lambda throws, the once flag stays open and a later call tries again.
  std::call_once(pathsOnce, [] { paths = new Paths(MakePaths(getProjectRootPath())); });
}

const Paths& Get() {
  Init();
  return *paths;
}

}  // namespace selvane::files_path
