#include "safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace kro_parameter {
namespace fileio {

namespace {

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// New files get what fopen would give them: 0666 less the umask. The umask
// is read from /proc rather than set and restored, which would race with
// other threads of the host.
mode_t newFileMode() {
  mode_t mask = 022;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "Umask:") == 0) {
      mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
      break;
    }
  }
  return 0666 & ~mask;
}

// The path a write lands on: symbolic links followed to their target.
bool finalTarget(const std::string& path, std::string& target) {
  target = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat ls;
    if (lstat(target.c_str(), &ls) != 0 || !S_ISLNK(ls.st_mode)) return true;
    std::string link(static_cast<size_t>(ls.st_size > 0 ? ls.st_size : 4096) + 1, '\0');
    ssize_t n = readlink(target.c_str(), &link[0], link.size());
    if (n < 0 || static_cast<size_t>(n) >= link.size()) return false;
    link.resize(static_cast<size_t>(n));
    target = (!link.empty() && link[0] == '/') ? link : folderOf(target) + "/" + link;
  }
  return false;
}

bool writeAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// mkostemp fills the six X with letters and digits.
constexpr char kTempInfix[] = ".tmp-";
constexpr size_t kTempSuffixLength = 6;

bool isTempOf(const std::string& base, const char* entry) {
  const size_t prefixLength = 1 + base.size() + sizeof kTempInfix - 1;
  const size_t length = std::strlen(entry);
  if (length != prefixLength + kTempSuffixLength) return false;
  if (entry[0] != '.' || base.compare(0, base.size(), entry + 1, base.size()) != 0) return false;
  if (std::strncmp(entry + 1 + base.size(), kTempInfix, sizeof kTempInfix - 1) != 0) return false;
  for (size_t i = prefixLength; i < length; ++i) {
    const char c = entry[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes one temporary file when no writer holds its lock. The name is
// checked to still be the locked file before it goes.
void removeIfUnlocked(int dirFd, const char* name) {
  int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat held, named;
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named)) {
    ::unlinkat(dirFd, name, 0);
  }
  ::close(fd);
}

void removeStaleTempsOf(const std::string& folder, const std::string& base) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const struct dirent* entry = ::readdir(dir)) {
    if (isTempOf(base, entry->d_name)) removeIfUnlocked(::dirfd(dir), entry->d_name);
  }
  ::closedir(dir);
}

std::string baseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new temporary file, locked. A cleaner in another process may remove the
// name between its creation and the lock; then the file is made anew.
int createLockedTemp(std::string& tmp, const std::string& pattern) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    tmp = pattern;
    int fd = ::mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat held, named;
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && ::lstat(tmp.c_str(), &named) == 0 &&
        sameFile(held, named)) {
      return fd;
    }
    ::close(fd);
  }
  return -1;
}

bool syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  return (::close(fd) == 0) && ok;
}

}  // namespace

bool readLimited(const std::string& path, std::string& text) {
  text.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string buf(kReadLimit, '\0');
  size_t got = 0;
  bool ok = true;
  while (got < kReadLimit) {
    ssize_t n = ::read(fd, &buf[got], kReadLimit - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (!ok) return false;
  const void* zero = std::memchr(buf.data(), '\0', got);
  buf.resize(zero ? static_cast<size_t>(static_cast<const char*>(zero) - buf.data()) : got);
  text.swap(buf);
  return true;
}

bool writeReplacing(const std::string& path, const std::string& text) {
  if (path.empty()) return false;
  std::string target;
  if (!finalTarget(path, target)) return false;

  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return false;
  const mode_t mode = exists ? (st.st_mode & 07777) : newFileMode();

  const std::string folder = folderOf(target);
  const std::string base = baseOf(target);
  removeStaleTempsOf(folder, base);
  std::string tmp;
  int fd = createLockedTemp(tmp, folder + "/." + base + kTempInfix + std::string(kTempSuffixLength, 'X'));
  if (fd < 0) return false;

  bool ok = ::fchmod(fd, mode) == 0;
  if (ok && exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    // Keep the owner where we may; a plain user cannot give files away.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM) ok = false;
  }
  ok = ok && writeAll(fd, text);
  ok = ok && ::fsync(fd) == 0;
  // The lock is held through the rename, so no cleaner takes the file for
  // a dead writer's.
  ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  ok = (::close(fd) == 0) && ok;
  return ok && syncFolder(folder);
}

void removeStaleTemps(const std::string& path) {
  std::string target;
  if (path.empty() || !finalTarget(path, target)) return;
  removeStaleTempsOf(folderOf(target), baseOf(target));
}

}  // namespace fileio
}  // namespace kro_parameter
