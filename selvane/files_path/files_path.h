#pragma once
// The project folders, fixed once at start-up (Init) before the service runs.
// R is the project folder "app_server", normally in the home folder.
#include <optional>
#include <string>

namespace selvane::files_path {

struct Paths {
  std::string ProjectRootPath;    // R
  std::string ProjectParentPath;  // the folder holding R
  std::string TpConfigPath;       // R/tp_config (common.json lives here)
  std::string AppLogPath;         // R/../app_log
  std::string TeachLogPath;       // R/../app_log/teach_log
  std::string ExtensionsPath;     // R/../app_extensions
  std::string ContainersPath;     // R/../app_containers
  std::string RobotDataPrefix;    // ROBOT_DATA_PREFIX, "/root" when empty or unset
  std::string PrefixAppLogPath, PrefixAppServerPath, PrefixRobotDataPath, PrefixRobotTmpPath, PrefixKvzTmpPath,
      PrefixUDiskPath, PrefixInstallPath, PrefixStartScript, PrefixKillAllScript;  // under RobotDataPrefix
  std::string TmpPath;  // TMPDIR, "/tmp" when empty or unset
};

// The home folder (HOME), "/root" when it cannot be determined.
std::string HomeDir();

// The project folder by the rules: home/app_server when it is a folder; the
// build tree's sibling app_server when it is one; home/app_server anyway when
// sdk; otherwise nothing.
std::optional<std::string> FindProjectRoot(const std::string& home, const std::string& buildTreeAppServer,
                                           bool (*sdk)());

// The project folder, or an abort "cannot find projectRootPath" (exit status
// 2, no log line) when it is missing and the raw word -sdk is not given.
std::string getProjectRootPath();

// Derives every folder from the project folder.
Paths MakePaths(const std::string& projectRoot);

// Start-up step: fixes the folders (may abort as getProjectRootPath does).
void Init();
// The folders fixed by Init (Init runs on first use when not run yet).
const Paths& Get();

}  // namespace selvane::files_path
