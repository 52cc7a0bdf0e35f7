#include "rpc_reqs/controller_req.h"

#if RPC_REQS_HAVE_COMMON
#include "selvane/common/common.h"
#endif
#if RPC_REQS_HAVE_COMMON_JSON_MGR
#include "selvane/common_json_mgr/common_json_mgr.h"
#endif

namespace rpc_reqs {

ReqSettings DefaultReqSettings() {
  ReqSettings s;
#if RPC_REQS_HAVE_COMMON
  using namespace selvane::common;
  s.recvTimeout = std::chrono::milliseconds(MustInt(NetConfig, "REQ_GRPC_RECV_TIMEOUT"));
  s.sendTimeout = std::chrono::milliseconds(MustInt(NetConfig, "REQ_GRPC_SEND_TIMEOUT"));
#endif
#if RPC_REQS_HAVE_COMMON_JSON_MGR
  s.controllerReqUrl = [] { return selvane::common_json_mgr::Instance().GetControllerReqUrl(); };
#endif
  return s;
}

}  // namespace rpc_reqs
