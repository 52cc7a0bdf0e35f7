/*
 * Builds the default settings: the receive timeout is an integer config entry read as
 * milliseconds, and the URL comes from a callback that looks it up again on each call.
 */
#include "selvane/controller_sub/controller_sub.h"

#include "selvane/common/common.h"
#include "selvane/common_json_mgr/common_json_mgr.h"

namespace controller_sub {

SubSettings DefaultSubSettings() {
  SubSettings s;
  s.recvTimeout = std::chrono::milliseconds(selvane::common::MustInt(selvane::common::NetConfig, "SUB_GRPC_RECV_TIMEOUT"));
  s.controllerSubUrl = [] { return selvane::common_json_mgr::Instance().GetControllerSubUrl(); };
  return s;
}

}  // namespace controller_sub
