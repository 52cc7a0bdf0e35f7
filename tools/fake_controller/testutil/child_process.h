#pragma once
// Test helpers: running an outside peer program (nngcat, Debian's python3)
// with its standard output readable line by line, and picking loopback
// addresses so tests can run side by side.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace fake_controller {

// A loopback address of its own for this process and call (127.x.y.z), so
// tests running in parallel never share an address:port.
std::string UniqueLoopbackHost();

// A child program whose stdout is a pipe. The destructor kills it (SIGKILL)
// and reaps it.
class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // Next line of stdout (without the line feed), or nothing once the
  // deadline passes or the output ends.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Waits for the line that contains `needle`, dropping the others.
  std::optional<std::string> WaitFor(const std::string& needle, std::chrono::milliseconds timeout);
  // Sends SIGTERM and waits up to `timeout`; the exit status, or -1.
  int Stop(std::chrono::milliseconds timeout);
  // Waits up to `timeout` for the program to end by itself; the exit status
  // (128 + signal number when killed), or -1.
  int Wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buf_;
};

}  // namespace fake_controller
