#pragma once
// Small file-system tests.
#include <string>

namespace toolbelt::fsutil {

// True when the path's status can be read (links followed).
bool IsPathExists(const std::string& path);
// True when the path exists and is not a folder.
bool IsFileExists(const std::string& path);
// True when the path exists and is a folder.
bool IsDirectoryExists(const std::string& path);

}  // namespace toolbelt::fsutil
