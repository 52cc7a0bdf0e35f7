/*
 * Runs a program as a child with its stdout on a pipe, and draws random loopback hosts for tests.
 * The constructor forks and execs; ReadLine gathers pipe output in buf_ and cuts lines from it,
 * and WaitFor repeats it until a line matches. A positive pid_ means a child not yet reaped: Wait
 * resets it to -1 once it has the status, after which Stop and Wait return -1 and the destructor
 * signals nobody.
 */
#include "tools/fake_controller/testutil/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

namespace fake_controller {

std::string UniqueLoopbackHost() {
  static std::atomic<unsigned> counter{0};
  std::seed_seq seq{static_cast<unsigned>(getpid()), counter.fetch_add(1),
                    static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
  std::mt19937 gen(seq);
  std::uniform_int_distribution<int> byte(1, 254);
  return "127." + std::to_string(byte(gen)) + "." + std::to_string(byte(gen)) + "." + std::to_string(byte(gen));
}

ChildProcess::ChildProcess(std::vector<std::string> argv) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the new program; the copy dup2 puts on descriptor 1
  // lacks the flag and survives.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // The peer dies with the test, even when the test itself crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come, so the child checks
    // and leaves.
    if (getppid() != parent) _exit(127);
    dup2(fds[1], 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (pid > 0) pid_ = pid;
  // While the parent held a write end, read would never report the end of output.
  close(fds[1]);
  out_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // Timeouts and interrupted polls go back to the top, where the deadline is checked again.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(out_, chunk, sizeof chunk);
    // Text after the last line feed stays in buf_ and is not returned.
    if (n <= 0) return std::nullopt;
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

std::optional<std::string> ChildProcess::WaitFor(const std::string& needle, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = ReadLine(left);
    if (!line) return std::nullopt;
    if (line->find(needle) != std::string::npos) return line;
  }
}

int ChildProcess::Stop(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  return Wait(timeout);
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      // Death by SIGTERM, signal 15, gives 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

}  // namespace fake_controller
