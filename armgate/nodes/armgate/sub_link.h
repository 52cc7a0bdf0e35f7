#pragma once
// The node's view of a subscription client that the caller made itself (tests
// and benchmarks that need their own settings, such as a short heartbeat).
#include <memory>

#include "controller_sub/controller_sub.h"
#include "links.h"

namespace armgate {

std::shared_ptr<SubLink> NewSubLink(std::shared_ptr<controller_sub::ControllerSub> sub);

}  // namespace armgate
