#pragma once
// For the tests of controller_sub only: ControllerSub's inner steps, one by one.
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "selvane/controller_sub/controller_sub.h"

namespace controller_sub::testing {

struct ControllerSubSteps {
  static toolbelt::Error addTopic(ControllerSub& s, int32_t topicHash, const std::vector<int32_t>& elementHashes,
                                  int32_t frequency) {
    return s.addTopic(topicHash, elementHashes, frequency);
  }
  static toolbelt::Error deleteTopic(ControllerSub& s, int32_t topicHash) { return s.deleteTopic(topicHash); }
  static void deleteAllTopic(ControllerSub& s, const ClientPtr& client) { s.deleteAllTopic(client); }
  static void deleteAllTopic(ControllerSub& s, const ClientPtr& client, const std::atomic<bool>& stop) {
    s.deleteAllTopic(client, stop);
  }
  static void deleteAllClient(ControllerSub& s, const ClientPtr& client) { s.deleteAllClient(client); }
  static toolbelt::Error parseRecvMessage(ControllerSub& s, std::string_view frame) {
    return s.parseRecvMessage(frame);
  }
};

}  // namespace controller_sub::testing
