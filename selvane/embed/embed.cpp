/*
 * Unpacks the files built into the program to kvz_tmp/selvane_embed/<folder> under the temporary
 * directory, and formats the version text that doubles as the marker for skipping that work.
 * UnpackTo walks down one folder at a time, opening each relative to the descriptor of its parent
 * and checking owner and mode before going deeper. It then either returns early because the marker
 * is present, or clears the folder and writes the table's files anew. InitEmbed supplies the base
 * and the marker, and Init hands a failure to logger::Fatal.
 */
#include "selvane/embed/embed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "toolbelt/cache/cache.h"
#include "toolbelt/logger/logger.h"

namespace selvane::embed {

namespace generated {
// The size is carried separately, so data may contain zero bytes and needs no terminator.
struct RawFile {
  const char* name;
  const char* data;
  std::size_t size;
};
// Const objects at namespace scope have internal linkage by default; extern makes these names
// refer to the table linked into the program.
extern const RawFile kPyFiles[];
extern const std::size_t kPyFiles_count;
}  // namespace generated

using toolbelt::Error;
namespace logger = toolbelt::logger;

namespace {

// Go-style system error text: "mkdir /x: permission denied".
Error sysError(const char* op, const std::string& path, int err) {
  // Only an ASCII capital at the start is lowered: "Permission denied" becomes "permission
  // denied".
  std::string msg = std::strerror(err);
  if (!msg.empty() && msg[0] >= 'A' && msg[0] <= 'Z') msg[0] = static_cast<char>(msg[0] - 'A' + 'a');
  return Error::New(toolbelt::Sprintf("%s %s: %s", op, path, msg));
}

// Holds for a real directory of the effective user without group or other write permission: 0755
// passes, 0775 does not. A link fails too, provided st was taken without following it.
bool trusted(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Lets path-based std::filesystem calls work relative to an open folder. Needs a mounted /proc,
// and the path is good only while dirfd stays open.
std::string fdPath(int dirfd, std::string_view name) {
  return "/proc/self/fd/" + std::to_string(dirfd) + "/" + std::string(name);
}

// Removes whatever lies at name under dirfd, links themselves rather than their targets.
void removeEntry(int dirfd, const std::string& name) {
  // Without AT_REMOVEDIR this removes files and links but fails on a folder, which then falls to
  // remove_all. Errors are dropped, so callers must check the result themselves.
  if (::unlinkat(dirfd, name.c_str(), 0) == 0) return;
  std::error_code ec;
  std::filesystem::remove_all(fdPath(dirfd, name), ec);
}

// Opens the folder name under dirfd, making it (0755) when missing and
// replacing it when it is not trusted. Returns the open folder or -1.
int openTrustedDir(int dirfd, const std::string& name, const std::string& shownPath, Error& err) {
  struct stat st;
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !trusted(st)) removeEntry(dirfd, name);
  // EEXIST is fine here: it is the folder that passed the check above, or something the checks on
  // the opened descriptor will judge.
  if (::mkdirat(dirfd, name.c_str(), 0755) != 0 && errno != EEXIST) {
    err = sysError("mkdir", shownPath, errno);
    return -1;
  }
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    err = sysError("open", shownPath, errno);
    return -1;
  }
  // Checked again on the descriptor, because the name may have come to mean something else since
  // the first look, while an open descriptor stays with one folder.
  if (::fstat(fd, &st) != 0 || !trusted(st)) {
    ::close(fd);
    err = Error::New(toolbelt::Sprintf("mkdir %s: folder is not owned by this user or is writable by others", shownPath));
    return -1;
  }
  return fd;
}

Error writeFile(int dirfd, const File& f, const std::string& shownPath) {
  std::string name(f.name);
  int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return sysError("open", shownPath, errno);
  const char* p = f.data.data();
  size_t n = f.data.size();
  // write may take only part of the data, so the loop advances by what was accepted and retries
  // when a signal interrupts it.
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      int e = errno;
      ::close(fd);
      return sysError("write", shownPath, e);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return sysError("close", shownPath, errno);
  return Error();
}

// Closes its descriptor at scope exit, which covers every early return. Do not copy one: both
// copies would close the same number.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Makes the missing folders of base and their parents (TMPDIR may name a
// folder that does not exist yet), 0755 each. A folder made here must be a
// real folder of this user, as the unpack folders must.
Error makeBase(const std::string& base) {
  std::filesystem::path cur;
  for (const auto& part : std::filesystem::path(base).lexically_normal()) {
    cur /= part;
    // "/a/b/" splits into "/", "a", "b" and an empty part; the root and the empty part have
    // nothing to create.
    if (part.empty() || part == cur.root_path()) continue;
    if (::mkdir(cur.c_str(), 0755) != 0) {
      // Existing parents are not put to the ownership check, which the usual /tmp, owned by root
      // and writable by all, would fail. A plain file in the way surfaces when the base is opened.
      if (errno == EEXIST) continue;
      return sysError("mkdir", cur.string(), errno);
    }
    struct stat st;
    if (::lstat(cur.c_str(), &st) != 0 || !trusted(st)) {
      return Error::New(
          toolbelt::Sprintf("mkdir %s: folder is not owned by this user or is writable by others", cur.string()));
    }
  }
  return Error();
}

std::string computeFullVersion() { return FormatFullVersion(CompiledVersion()); }

}  // namespace

Error ReadFolder(std::string_view folder, std::vector<File>& out) {
  out.clear();
  if (folder != "py") return Error::New(toolbelt::Sprintf("open %s: file does not exist", std::string(folder)));
  for (std::size_t i = 0; i < generated::kPyFiles_count; ++i)
    out.push_back({generated::kPyFiles[i].name, std::string_view(generated::kPyFiles[i].data, generated::kPyFiles[i].size)});
  return Error();
}

std::string TmpBase() {
  const char* t = std::getenv("TMPDIR");
  return (t == nullptr || *t == '\0') ? "/tmp" : t;
}

// The subfolders must match those in UnpackTo. An empty name leaves a trailing slash, which is
// stripped, though a lone "/" is kept.
std::string GetEmbedDir(std::string_view name) {
  std::filesystem::path p = std::filesystem::path(TmpBase()) / "kvz_tmp" / "selvane_embed" / std::string(name);
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// For example 1, 2, "rc", "0", 5 and "ab" give "1.2.rc.0(5.ab)". The text also serves as a file
// name, so no part may contain a slash.
std::string FormatFullVersion(const VersionRecord& v) {
  return toolbelt::Sprintf("%d.%d.%s.%s(%d.%s)", v.PrimaryVersion, v.SecondaryVersion, v.ReleaseCandidate,
                           v.HotfixNumber, v.ReleaseDate, v.GitHash);
}

std::string GetFullVersion() { return toolbelt::cache::Memoize(&computeFullVersion); }

Error UnpackTo(std::string_view folder, const std::string& base, std::string_view skipMarker) {
  namespace fs = std::filesystem;
  const std::string name(folder);
  Fd baseFd;
  baseFd.fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (baseFd.fd < 0 && errno == ENOENT) {
    if (Error e = makeBase(base)) return e;
    baseFd.fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (baseFd.fd < 0) return sysError("open", base, errno);

  Error err;
  std::string shown = base;
  Fd kvz, sel;
  shown = (fs::path(base) / "kvz_tmp").lexically_normal().string();
  kvz.fd = openTrustedDir(baseFd.fd, "kvz_tmp", shown, err);
  if (kvz.fd < 0) return err;
  shown = (fs::path(shown) / "selvane_embed").string();
  sel.fd = openTrustedDir(kvz.fd, "selvane_embed", shown, err);
  if (sel.fd < 0) return err;
  const std::string dirPath = (fs::path(shown) / name).string();

  struct stat st;
  bool exists = ::fstatat(sel.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  // An empty marker forces a rewrite. Otherwise the marker counts by name alone, as any entry that
  // is not a folder; its contents are not read.
  if (exists && trusted(st) && !skipMarker.empty()) {
    Fd d;
    d.fd = ::openat(sel.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat ms;
    if (d.fd >= 0 && ::fstat(d.fd, &st) == 0 && trusted(st) &&
        ::fstatat(d.fd, std::string(skipMarker).c_str(), &ms, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(ms.st_mode))
      return Error();
  }

  std::vector<File> files;
  // Read before anything is removed, so an unknown folder name leaves the existing files
  // untouched.
  if (Error e = ReadFolder(folder, files)) return e;
  // Starting from an empty folder keeps files of another version from lingering among the new
  // ones.
  if (exists) removeEntry(sel.fd, name);  // failures here are left to the checks below
  Fd dir;
  dir.fd = openTrustedDir(sel.fd, name, dirPath, err);
  if (dir.fd < 0) return err;
  for (const File& f : files)
    if (Error e = writeFile(dir.fd, f, (fs::path(dirPath) / std::string(f.name)).string())) return e;
  return Error();
}

Error InitEmbed(std::string_view folder) { return UnpackTo(folder, TmpBase(), GetFullVersion()); }

void Init() {
  if (Error e = InitEmbed("py")) logger::Fatal(e);
}

}  // namespace selvane::embed
