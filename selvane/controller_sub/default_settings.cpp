#include "controller_sub/controller_sub.h"

#if CONTROLLER_SUB_HAVE_COMMON
#include "selvane/common/common.h"
#endif
#if CONTROLLER_SUB_HAVE_COMMON_JSON_MGR
#include "selvane/common_json_mgr/common_json_mgr.h"
#endif

namespace controller_sub {

SubSettings DefaultSubSettings() {
  SubSettings s;
#if CONTROLLER_SUB_HAVE_COMMON
  s.recvTimeout = std::chrono::milliseconds(selvane::common::MustInt(selvane::common::NetConfig, "SUB_GRPC_RECV_TIMEOUT"));
#endif
#if CONTROLLER_SUB_HAVE_COMMON_JSON_MGR
  s.controllerSubUrl = [] { return selvane::common_json_mgr::Instance().GetControllerSubUrl(); };
#endif
  return s;
}

}  // namespace controller_sub
