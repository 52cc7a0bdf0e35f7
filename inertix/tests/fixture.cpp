/*
 * Gives each test its own disposable copy of the data tree, plain text access to the files in it,
 * and a forked child for checks that depend on file permissions. The TempRoot constructor builds
 * the tree and its destructor deletes it, so edits made through the path helpers never reach the
 * committed data. The child sees the same folder as its parent but can report back only through
 * its exit code.
 */
#include "fixture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace inertix_test {

TempRoot::TempRoot() {
    // Memory-backed when the machine has it: the library syncs every write,
    // which on a disk costs more than the tests themselves.
    std::string pattern = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/inertix-test-XXXXXX" : "/tmp/inertix-test-XXXXXX";
    // mkdtemp writes the final name over the X's in place, so root_ can only be built after the
    // call.
    char* dir = pattern.data();
    if (::mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
    ::chmod(dir, 0755);  // readable by the unprivileged child as well
    fs::copy(INERTIX_TEST_DATA "/root", dir, fs::copy_options::recursive);
    root_ = std::string(dir) + "/";
}

TempRoot::~TempRoot() {
    std::error_code ec;
    // Folders made read-only by a test must be writable again to go.
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
        if (it->is_directory()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // The error_code overload keeps a failed clean-up from throwing out of the destructor.
    fs::remove_all(root_, ec);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void edit(const std::string& path, const std::string& from, const std::string& to) {
    std::string text = readText(path);
    size_t at = text.find(from);
    // A failed ASSERT returns from edit only, leaving the file unchanged while the calling test
    // runs on.
    ASSERT_NE(at, std::string::npos) << from << " not in " << path;
    text.replace(at, from.size(), to);
    writeText(path, text);
}

void removePath(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

bool runningAsRoot() { return ::geteuid() == 0; }

int inChildUnprivileged(const std::function<int()>& fn) {
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first, because after setuid the process may no longer change it.
        if (runningAsRoot() && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        ::_exit(fn());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

mathcore::PayloadInfo payloadOf(int id, double m, const char* comment) {
    mathcore::PayloadInfo p;
    // Zeroing first also ends the comment text: strncpy below leaves the last byte alone.
    std::memset(&p, 0, sizeof p);
    p.id = id;
    p.is_valid = true;
    p.m = m;
    p.lcx = 0.01 * id;
    p.lcy = -0.02;
    p.lcz = 0.05;
    p.Ixx = 0.004;
    p.Iyy = 0.005;
    p.Izz = 0.006;
    p.Ixy = 0.0001;
    p.Ixz = -0.0002;
    p.Iyz = 0.0003;
    std::strncpy(p.comment, comment, sizeof p.comment - 1);
    return p;
}

}  // namespace inertix_test
