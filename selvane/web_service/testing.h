#pragma once
// For tests, benchmarks and the fuzz target only: a WebService served without
// the signal wait.
#include <chrono>

#include "selvane/web_service/web_service.h"

namespace selvane::web_service::testing {

struct WebServiceHooks {
  // Binds now (port 0 picks one) and serves on a thread of the service's own.
  static toolbelt::Error ListenInBackground(WebService& s) { return s.ListenInBackground(); }
  // The port bound, 0 before ListenInBackground.
  static int BoundPort(const WebService& s) { return s.BoundPort(); }
  // Request body bytes the server holds now.
  static uint64_t BodyBytesInUse(const WebService& s) { return s.BodyBytesInUse(); }
  static void SetShutdownDeadline(WebService& s, std::chrono::milliseconds d) { s.SetShutdownDeadline(d); }
};

}  // namespace selvane::web_service::testing
