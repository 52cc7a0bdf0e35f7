// Published frames: the first input byte picks the subscription kind (and the
// register kind), the rest is the frame as it comes off the subscribe socket.
// Splitting and every kind of push fail by value only, and each push written
// is one JSON object with the three keys in order.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "selvane/controller_sub/publish.h"
#include "fuzz/fuzz_check.h"
#include "selvane/controller_proto_pb/new_message.h"

using namespace controller_sub;

namespace {

const char* const kRegKinds[] = {"R", "MR", "SR", "PR", "HR", "PL", "SK", "VR", "X"};

// The publish table: most hashes name some protocol type, a few none.
bool Lookup(uint32_t hash, std::string* path, std::string* type) {
  if (hash % 13 == 0) return false;
  const auto names = controller_proto_pb::MessageNames();
  *path = "/publish/" + std::to_string(hash);
  *type = std::string(names[hash % names.size()]);
  return true;
}

void CheckPush(const Push& p, int32_t topicHash, std::string_view input) {
  if (p.err) return;
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(p.text, nullptr, false);
  FUZZ_CHECK(j.is_object() && j.size() == 3, p.text);
  auto it = j.begin();
  FUZZ_CHECK(it.key() == "topicHash" && it->is_number_integer() && it->get<int64_t>() == topicHash, p.text);
  ++it;
  FUZZ_CHECK(it.key() == "path" && it->is_string(), p.text);
  ++it;
  FUZZ_CHECK(it.key() == "values", std::string(input));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const uint8_t pick = data[0];
  int32_t topicHash = 0;
  Comm::Publish publish;
  if (ParseFrame(input.substr(1), &topicHash, &publish)) return 0;
  switch (pick & 3) {
    case 0:
      TopicPushes(topicHash, publish, Lookup, [&](Push p) { CheckPush(p, topicHash, input); });
      break;
    case 1: {
      const char* kind = kRegKinds[(pick >> 2) % (sizeof kRegKinds / sizeof kRegKinds[0])];
      CheckPush(RegPush(topicHash, "/rpc/publish/addRegTopic", kind, publish), topicHash, input);
      break;
    }
    case 2:
      CheckPush(IoPush(topicHash, "/rpc/publish/addIoTopic", publish), topicHash, input);
      break;
    default:
      CheckPush(TrackingPush(topicHash, "/rpc/publish/addTrackingTopic", publish), topicHash, input);
      break;
  }
  return 0;
}
