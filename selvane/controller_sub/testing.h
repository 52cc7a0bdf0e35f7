/*
 * Lets a test run one step of ControllerSub at a time and look at its tables and counters without
 * sending a command or opening a socket. Both structs hold only static functions that pass
 * straight through to the object they are given, so they keep no state and add no locking.
 */
#pragma once
// For the tests of controller_sub (and the benchmarks that drive it) only:
// ControllerSub's inner steps, one by one, and its state.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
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
  // The stop flag is passed on by reference, so the test owns it and can set it from another
  // thread during the call.
  static void deleteAllTopic(ControllerSub& s, const ClientPtr& client, const std::atomic<bool>& stop) {
    s.deleteAllTopic(client, stop);
  }
  static void deleteAllClient(ControllerSub& s, const ClientPtr& client) { s.deleteAllClient(client); }
  static toolbelt::Error parseRecvMessage(ControllerSub& s, std::string_view frame) {
    return s.parseRecvMessage(frame);
  }
};

// Each function reads one value by itself; while the tasks run, two calls are not a common
// snapshot, so tests poll the task counters.
struct ControllerSubState {
  static std::optional<SubInfo> Sub(const ControllerSub& s, int32_t topicHash) { return s.subInfos_.Get(topicHash); }
  static size_t SubCount(const ControllerSub& s) { return s.subInfos_.Size(); }
  static size_t ClientCount(const ControllerSub& s) { return s.clients_.Size(); }
  static uint64_t HeartBeatNum(const ControllerSub& s) { return s.heartBeatNum_.load(); }
  static int RunningRecvTasks(const ControllerSub& s) { return s.recvTasks_.load(); }
  static int RunningHeartbeatTasks(const ControllerSub& s) { return s.heartbeatTasks_.load(); }
};

}  // namespace controller_sub::testing
