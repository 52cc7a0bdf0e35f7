/*
 * Finds this machine's IPv4 address, first from a named interface and then from the output of a
 * command. FindLocalIp drives the search: it tries getIPFromInterface and getDefaultIP in turn,
 * waits after each failure and starts over until one succeeds, so it has no error result.
 * GetLocalIp does this for eth0 and memoises the answer.
 */
#include "selvane/nettools/nettools.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

#include "toolbelt/cache/cache.h"
#include "toolbelt/logger/logger.h"

extern char** environ;

namespace selvane::nettools {

using toolbelt::Error;
namespace logger = toolbelt::logger;

namespace {

std::string errnoText(int e) {
  std::string m = std::strerror(e);
  // Lowers the first letter so the text reads on after a prefix, as in "pipe: too many open
  // files".
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z') m[0] = static_cast<char>(m[0] - 'A' + 'a');
  return m;
}

// Runs `hostname -I` and collects its standard output.
Error runHostname(std::string& out) {
  int pipefd[2];
  // Close-on-exec keeps the pipe ends out of the child; the copy made on descriptor 1 does not
  // carry the flag and stays open.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return Error::New("pipe: " + errnoText(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  char arg0[] = "hostname";
  char arg1[] = "-I";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "hostname", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  // posix_spawnp returns the error number itself, so errno is not consulted here.
  if (rc != 0) {
    ::close(pipefd[0]);
    if (rc == ENOENT) return Error::New("exec: \"hostname\": executable file not found in $PATH");
    return Error::New("fork/exec hostname: " + errnoText(rc));
  }
  char buf[4096];
  // Reads to end of file, which can only come because the parent has closed its own write end.
  for (;;) {
    ssize_t n = ::read(pipefd[0], buf, sizeof(buf));
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(pipefd[0]);
  int status = 0;
  // Waiting comes after the reading, so a child with much output cannot block on a full pipe.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return Error::New(toolbelt::Sprintf("exit status %d", WEXITSTATUS(status)));
  if (WIFSIGNALED(status)) return Error::New(toolbelt::Sprintf("signal: %s", std::string(strsignal(WTERMSIG(status)))));
  return Error();
}

std::string findEth0() { return FindLocalIp("eth0"); }

}  // namespace

Error getIPFromInterface(const std::string& name, std::string& ip) {
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return Error::New("route ip+net: " + errnoText(errno));
  // This error stands unless an entry below passes every test.
  Error result = Error::New(toolbelt::Sprintf("没有发现对应名称的网络接口： %s", name));
  for (struct ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr || name != a->ifa_name || a->ifa_addr == nullptr || a->ifa_netmask == nullptr) continue;
    if (a->ifa_flags & IFF_LOOPBACK) continue;
    char text[INET_ADDRSTRLEN] = {0};
    if (a->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      // The top byte in host order is the first number of the address, so 127.x.x.x is skipped
      // even without the loopback flag.
      if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      if (!IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) continue;
      const uint8_t* b = in6->sin6_addr.s6_addr + 12;
      if (b[0] == 127) continue;
      ::inet_ntop(AF_INET, b, text, sizeof(text));
    } else {
      continue;
    }
    ip = text;
    result = Error();
    break;
  }
  ::freeifaddrs(list);
  return result;
}

Error getDefaultIP(std::string& ip) {
  std::string out;
  if (Error e = runHostname(out)) return e;
  std::istringstream in(out);
  std::string field;
  while (in >> field) {
    // "192." has four characters and is too short, while "192.1" passes.
    if (field.size() > 4 && field.compare(0, 3, "192") == 0) {
      ip = field;
      return Error();
    }
  }
  return Error::New("未获取到本地有用的ip地址");
}

std::string FindLocalIp(const std::string& iface) {
  using namespace std::chrono_literals;
  for (;;) {
    std::string ip;
    // A pass in which all six tries fail sleeps for at least 600 ms.
    for (int i = 1; i <= 3; ++i) {
      Error e = getIPFromInterface(iface, ip);
      if (!e) {
        logger::Infof("获取本地IP地址成功: %s", ip);
        return ip;
      }
      logger::Errorf("获取 %s 网络接口的 IP 地址失败，可能是因为网络未就绪: %v", iface, e);
      std::this_thread::sleep_for(100ms);
      logger::Infof("第%d次重试...", i);
    }
    for (int i = 1; i <= 3; ++i) {
      Error e = getDefaultIP(ip);
      if (!e) {
        logger::Infof("获取本地IP地址成功: %s", ip);
        return ip;
      }
      logger::Infof("获取默认网络接口的 IP 地址失败，可能是因为网络未就绪: %v", e);
      std::this_thread::sleep_for(100ms);
      logger::Infof("第%d次重试...", i);
    }
    logger::Errorf("未获取到有用的本地ip");
  }
}

std::string GetLocalIp() { return toolbelt::cache::Memoize(&findEth0); }

}  // namespace selvane::nettools
