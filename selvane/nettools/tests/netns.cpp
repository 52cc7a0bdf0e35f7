/*
 * Builds a throw-away network namespace with the ip command and runs functions inside it. Make
 * creates the namespace and returns its owner, whose destructor deletes it. Run forks a child that
 * enters the namespace and sends its answer back over a pipe, so the test process stays in its own
 * network.
 */
#include "selvane/nettools/tests/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {
int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }
}  // namespace

std::unique_ptr<TestNetNs> TestNetNs::Make(bool withEth0) {
  static std::atomic<int> counter{0};
  if (::geteuid() != 0) return nullptr;
  std::string name = "sbt" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  if (sh("ip netns add " + name) != 0) return nullptr;
  // Ownership starts before the interface is made, so the early return below also deletes the
  // namespace.
  std::unique_ptr<TestNetNs> ns(new TestNetNs(name));
  if (withEth0) {
    std::string n = "ip -n " + name + " ";
    // A veth pair stands in where a dummy interface cannot be made.
    bool made = sh(n + "link add eth0 type dummy") == 0 || sh(n + "link add eth0 type veth peer name p0") == 0;
    if (!made || sh(n + "addr add 192.168.1.10/24 dev eth0") != 0 || sh(n + "link set eth0 up") != 0) return nullptr;
  }
  return ns;
}

TestNetNs::~TestNetNs() { sh("ip netns del " + name_); }

std::optional<std::string> TestNetNs::Run(const std::function<std::string()>& fn) {
  int p[2];
  if (::pipe(p) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(p[0]);
    int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY);
    // _exit skips the exit handlers and stream buffers inherited from the parent; the nonzero
    // status becomes nullopt there.
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(3);
    std::string out = fn();
    const char* d = out.data();
    size_t n = out.size();
    while (n > 0) {
      ssize_t w = ::write(p[1], d, n);
      if (w <= 0) break;
      d += w;
      n -= static_cast<size_t>(w);
    }
    ::_exit(0);
  }
  ::close(p[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(p[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}
