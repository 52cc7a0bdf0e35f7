#pragma once
// Starts the built armgate program for end-to-end tests: its own HOME and
// TMPDIR, standard error into a file, a signal, the exit status.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Binds the port on every interface and lets it go: true when it was free.
inline bool PortIsFree(int port) {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  a.sin6_port = htons(static_cast<uint16_t>(port));
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A free TCP port on this machine for a program to listen on. Chosen at
// random below the kernel's range of ephemeral ports: a port from that range
// may be taken by any outgoing connection between this check and the
// program's bind, which tests running side by side make by the hundred.
inline int FreePort() {
  int lo = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> lo;
  static std::mt19937 gen(std::random_device{}());
  if (lo > 12000) {
    std::uniform_int_distribution<int> pick(10000, lo - 1);
    for (int i = 0; i < 500; ++i) {
      int port = pick(gen);
      if (PortIsFree(port)) return port;
    }
  }
  // Any port the kernel gives.
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  int port = ntohs(a.sin6_port);
  ::close(fd);
  return port;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "armgate_e2e_XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class Proc {
 public:
  // Runs program with args; env entries replace or add to the environment.
  // nofile > 0 lowers the program's descriptor limit to it.
  Proc(const std::string& program, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
       const std::string& stderrPath, rlim_t nofile = 0)
      : errPath_(stderrPath) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (nofile > 0) {
        rlimit rl{nofile, nofile};
        ::setrlimit(RLIMIT_NOFILE, &rl);
      }
      int fd = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 2);
      int nul = ::open("/dev/null", O_RDWR);
      ::dup2(nul, 0);
      ::dup2(nul, 1);
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~Proc() {
    if (pid_ > 0 && status_ == kRunning) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }

  void Signal(int sig) { ::kill(pid_, sig); }
  pid_t Pid() const { return pid_; }

  // A field of /proc/<pid>/status in kB or as a count (VmRSS, VmHWM, Threads); -1 when absent.
  long Status(const std::string& field) const {
    std::istringstream in(Slurp("/proc/" + std::to_string(pid_) + "/status"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
  }

  // The exit status, -1 for a death by signal, kRunning on a time-out.
  int Wait(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (status_ == kRunning) {
      int st;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }

  std::string Stderr() const { return Slurp(errPath_); }

  static constexpr int kRunning = -1000;

 private:
  pid_t pid_ = -1;
  int status_ = kRunning;
  std::string errPath_;
};

}  // namespace e2e
