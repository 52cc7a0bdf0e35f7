/*
 * Each test is a single stat call, which follows links; a failure for whatever reason, such as a
 * dangling link, gives false.
 */
#include "toolbelt/fsutil/fsutil.h"

#include <sys/stat.h>

namespace toolbelt::fsutil {

bool IsPathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsFileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsDirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace toolbelt::fsutil
