// fake_controller: the controller stand-in as a program, for the demo and for
// trying the gateway by hand. Runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/fake_controller/fake_controller.h"

namespace {

// The caller picks the stream: requested help goes to stdout, a mistake in the arguments to
// stderr.
void Usage(FILE* to) {
  std::fprintf(to,
               "usage: fake_controller [--host ADDR] [--req-port N] [--pub-port N] [--no-auto-publish]\n"
               "  --host ADDR         address to listen on (default 127.0.0.1)\n"
               "  --req-port N        RPC (REP) port (default 5600)\n"
               "  --pub-port N        publish (PUB) port (default 5601)\n"
               "  --no-auto-publish   do not publish subscribed topics by itself\n");
}

// Accepts 1 to 65535 and leaves *out unchanged on failure.
bool ParsePort(const char* s, int* out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  // An empty string is caught by its first character and "80x" by the leftover "x". A number too
  // large for long comes back as LONG_MAX and fails the range check.
  if (!s[0] || *end || v < 1 || v > 65535) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  fake_controller::FakeController::Options opt;
  opt.autoPublish = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option that lacks its value matches no branch below and ends in the usage message.
    bool hasValue = i + 1 < argc;
    if (a == "--host" && hasValue) {
      opt.host = argv[++i];
    } else if (a == "--req-port" && hasValue) {
      if (!ParsePort(argv[++i], &opt.reqPort)) return Usage(stderr), 2;
    } else if (a == "--pub-port" && hasValue) {
      if (!ParsePort(argv[++i], &opt.pubPort)) return Usage(stderr), 2;
    } else if (a == "--no-auto-publish") {
      opt.autoPublish = false;
    } else if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else {
      Usage(stderr);
      return 2;
    }
  }

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // New threads inherit this mask. With the signals left open, their default action would end the
  // process before Stop could run.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  fake_controller::FakeController fc(opt);
  if (auto err = fc.Start()) {
    std::fprintf(stderr, "fake_controller: %s\n", err.Text().c_str());
    return 1;
  }
  std::printf("fake_controller: RPC on %s, publish on %s\n", fc.ReqAddr().c_str(), fc.SubAddr().c_str());
  // Output to a pipe or file is buffered, so a script waiting for this line would not see it
  // without the flush.
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  fc.Stop();
  std::printf("fake_controller: stopped (%s)\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
  return 0;
}
