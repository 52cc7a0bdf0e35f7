/*
 * Builds the request settings from NetConfig, the environment and a callback that looks up the
 * controller address when called, not when the settings are made.
 */
#include "selvane/rpc_reqs/controller_req.h"

#include <cstdlib>

#include "selvane/common/common.h"
#include "selvane/common_json_mgr/common_json_mgr.h"

namespace rpc_reqs {

ReqSettings DefaultReqSettings() {
  ReqSettings s;
  using namespace selvane::common;
  s.recvTimeout = std::chrono::milliseconds(MustInt(NetConfig, "REQ_GRPC_RECV_TIMEOUT"));
  s.sendTimeout = std::chrono::milliseconds(MustInt(NetConfig, "REQ_GRPC_SEND_TIMEOUT"));
  s.controllerReqUrl = [] { return selvane::common_json_mgr::Instance().GetControllerReqUrl(); };
  if (const char* v = std::getenv("RPC_MAX_WAITING_CALLS"); v != nullptr && *v != '\0') {
    char* end = nullptr;
    unsigned long long n = std::strtoull(v, &end, 10);
    // "16" is taken; "16x" stops at the x and "0" is not positive, so both leave 64.
    if (*end == '\0' && n > 0) s.maxWaitingCalls = static_cast<size_t>(n);  // else the default
  }
  return s;
}

}  // namespace rpc_reqs
