// WebSocket command records: the JSON text a client sends on /ws, its "cmd"
// and "param", decoded into the command's parameter record and validated,
// then turned into element hashes as the subscription side does. Decoding
// and validation fail by value only; a record that passes validation gives
// hashes within the kind's 16 index bits.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "selvane/controller_sub/params.h"
#include "fuzz/fuzz_check.h"

using namespace controller_sub;

namespace {

template <class P>
bool Accepted(const nlohmann::json& param, P* p) {
  if (DecodeParam(param, p)) return false;
  return !ValidateParam(*p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  nlohmann::json msg = nlohmann::json::parse(text, nullptr, false);
  if (msg.is_discarded()) return 0;
  nlohmann::json param;
  std::string cmd;
  if (msg.is_object()) {
    for (auto it = msg.begin(); it != msg.end(); ++it) {
      if (Upper(it.key()) == "CMD" && it->is_string()) cmd = it->get<std::string>();
      if (Upper(it.key()) == "PARAM") param = *it;
    }
  } else {
    param = msg;  // the records must refuse a param of any kind cleanly
  }

  // Every record sees every param: a client may send any command's param.
  AddTopicParam topic;
  if (Accepted(param, &topic)) FUZZ_CHECK(topic.TopicHash > 0 && !topic.SubPaths.empty(), text);

  AddRegTopicParam reg;
  if (Accepted(param, &reg)) {
    const int kind = RegKindOf(Upper(reg.RegType));
    if (kind >= 0) {
      FUZZ_CHECK(RegKindName(kind) == Upper(reg.RegType), text);
      for (int32_t id : reg.RegIds) FUZZ_CHECK(id >= 0 && id <= kMaxElementIndex, text);
    }
  }

  AddIoTopicParam io;
  if (Accepted(param, &io)) {
    for (const auto& item : io.SubList) {
      FUZZ_CHECK(item.IoId >= 0 && item.IoId <= kMaxElementIndex, text);
      const int kind = IoKindOf(Upper(item.IoType));
      if (kind >= 0) FUZZ_CHECK(IoKindName(kind) == Upper(item.IoType), text);
    }
  }

  AddTrackingTopicParam tracking;
  if (Accepted(param, &tracking)) FUZZ_CHECK(tracking.TopicHash > 0, text);
  (void)cmd;
  return 0;
}
