// armgate: the controller gateway service.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "selvane/common/common.h"
#include "selvane/embed/embed.h"
#include "selvane/event_const/event_const.h"
#include "selvane/event_history/event_history.h"
#include "selvane/files_path/files_path.h"
#include "selvane/global_values/global_values.h"
#include "armgate/nodes/armgate/armgate.h"
#include "armgate/nodes/armgate/flags.h"
#include "toolbelt/logger/logger.h"
#include "selvane/web_service/web_service.h"

// Address-sanitizer builds check for leaks before _Exit, which skips the
// check that would run at a normal exit.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARMGATE_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ARMGATE_LEAK_CHECK 1
#endif
#ifdef ARMGATE_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace logger = toolbelt::logger;

namespace {

// Lives until the process ends: requests still running after the shutdown
// deadline use it until then. Held here so the leak check sees it in use.
armgate::Armgate* node = nullptr;

// Start-up before the flags, in order.
void startUp(int argc, char** argv) {
  selvane::global_values::SetArgs(argc, argv);
  logger::New();
  selvane::files_path::Init();
  selvane::embed::Init();
  selvane::common::Init();
  selvane::event_const::Init();
  selvane::event_history::Init();
}

int run(int argc, char** argv) {
  startUp(argc, argv);

  armgate::FlagSet flags(argc > 0 ? argv[0] : "armgate");
  std::string ip;
  int64_t port = 0;
  bool sdk = false;
  flags.String(&ip, "ip", "", "controller ip override (e.g., 192.168.1.10)");
  flags.Int(&port, "port", 0, "Proxy service port override (e.g., 8080)");
  flags.Bool(&sdk, "sdk", false, "SDK mode");  // takes effect through the raw argument scan
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string message;
  switch (flags.Parse(args, &message)) {
    case armgate::FlagSet::Result::Help:
      std::fputs(flags.Usage().c_str(), stderr);
      return 0;
    case armgate::FlagSet::Result::Error:
      std::fputs((message + "\n" + flags.Usage()).c_str(), stderr);
      return 2;
    case armgate::FlagSet::Result::Ok:
      break;
  }

  logger::Info("start armgate (standalone)");
  node = armgate::Armgate::New(ip, port).release();
  // Start answers success once the server has stopped; a failure to listen ends the program itself.
  if (auto err = node->Start()) logger::Errorf("%v", err);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that only the main thread's wait sees them.
  selvane::web_service::BlockStopSignals();
  int status = logger::RunMain([&] { return run(argc, argv); });
  // Connection threads may still be running; end without tearing down what
  // they use.
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef ARMGATE_LEAK_CHECK
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}
