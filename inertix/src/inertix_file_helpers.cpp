// fileExists and copyFile: the seed of a work copy from its installed file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "inertix/inertix_payload.h"

namespace mathcore {

namespace {

bool writeAll(int fd, const char* p, size_t left) {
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

bool syncFolder(const std::string& folder) {
    int fd = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    return (::close(fd) == 0) && ok;
}

// Copies src into the open file fd in pieces of at most 511 bytes.
bool copyText(int src, int fd) {
    char buffer[512];
    for (;;) {
        ssize_t n = ::read(src, buffer, sizeof buffer - 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (!writeAll(fd, buffer, static_cast<size_t>(n))) return false;
    }
}

}  // namespace

bool fileExists(const std::string& name) try {
    std::ifstream in(name);
    return in.is_open();
} catch (...) {
    return false;
}

bool copyFile(const char* src, const char* dst) try {
    if (src == nullptr || dst == nullptr) return false;
    const std::string target(dst);
    if (fileExists(target)) return true;

    size_t slash = target.rfind('/');
    if (slash == std::string::npos) {
        std::printf("Invalid file: %s\n", dst);
        return false;
    }
    const std::string folder = target.substr(0, slash);
    struct stat st;
    if (!folder.empty() && ::stat(folder.c_str(), &st) != 0) {
        // Only the last level; a failure shows up when the copy is created.
        (void)::mkdir(folder.c_str(), 0777);
    }

    int in = ::open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;

    // The copy is built beside the target and renamed over it, so a crash
    // never leaves a half-written work copy that would be taken as seeded.
    const std::string tmp = folder + "/." + target.substr(slash + 1) + ".seed-" + std::to_string(::getpid());
    (void)::unlink(tmp.c_str());
    int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = copyText(in, out);
    ok = ok && ::fsync(out) == 0;
    ok = (::close(out) == 0) && ok;
    ::close(in);
    ok = ok && ::rename(tmp.c_str(), dst) == 0;
    if (!ok) {
        (void)::unlink(tmp.c_str());
        return false;
    }
    (void)syncFolder(folder);
    return true;
} catch (...) {
    return false;
}

}  // namespace mathcore
