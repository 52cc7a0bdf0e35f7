#pragma once
// The node's view of a subscription client that the caller made itself (tests
// and benchmarks that need their own settings, such as a short heartbeat).
#include <memory>

#include "selvane/controller_sub/controller_sub.h"
#include "armgate/nodes/armgate/links.h"

namespace armgate {

std::shared_ptr<SubLink> NewSubLink(std::shared_ptr<controller_sub::ControllerSub> sub);

}  // namespace armgate
