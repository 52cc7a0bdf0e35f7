#include "selvane/rpc_reqs/controller_req.h"

#include "selvane/common/common.h"
#include "selvane/common_json_mgr/common_json_mgr.h"

namespace rpc_reqs {

ReqSettings DefaultReqSettings() {
  ReqSettings s;
  using namespace selvane::common;
  s.recvTimeout = std::chrono::milliseconds(MustInt(NetConfig, "REQ_GRPC_RECV_TIMEOUT"));
  s.sendTimeout = std::chrono::milliseconds(MustInt(NetConfig, "REQ_GRPC_SEND_TIMEOUT"));
  s.controllerReqUrl = [] { return selvane::common_json_mgr::Instance().GetControllerReqUrl(); };
  return s;
}

}  // namespace rpc_reqs
