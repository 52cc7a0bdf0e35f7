// MapToMessage over every message type of the protocol. Input: a full message
// name on the first line (an unknown name picks a type by its hash, so every
// mutation lands on some type), then the JSON body of an HTTP call. A map
// that converts gives a complete message, and the message's own map converts
// back to the same message.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "selvane/utility_function/message_map.h"
#include "selvane/controller_proto_pb/new_message.h"

namespace {

std::unique_ptr<google::protobuf::Message> MessageFor(std::string_view name) {
  if (auto m = controller_proto_pb::NewMessage(name)) return m;
  const auto names = controller_proto_pb::MessageNames();
  return controller_proto_pb::NewMessage(names[std::hash<std::string_view>{}(name) % names.size()]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t lf = input.find('\n');
  const std::string_view name = input.substr(0, lf);
  const std::string_view body = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);

  // The HTTP road reads the body as JSON; anything but an object is an empty map.
  utility_function::Map map = nlohmann::json::parse(body, nullptr, false);
  if (!map.is_object()) map = utility_function::Map::object();

  auto msg = MessageFor(name);
  if (utility_function::MapToMessage(map, msg.get())) return 0;
  FUZZ_CHECK(msg->IsInitialized(), msg->GetTypeName() + " left incomplete by " + std::string(body));
  std::string wire;
  FUZZ_CHECK(msg->SerializeToString(&wire), msg->GetTypeName());

  utility_function::Map back;
  auto err = utility_function::MessageToMap(*msg, &back);
  FUZZ_CHECK(!err, err.Text());
  auto again = controller_proto_pb::NewMessage(msg->GetTypeName());
  err = utility_function::MapToMessage(back, again.get());
  FUZZ_CHECK(!err, msg->GetTypeName() + ": its own map does not convert back: " + err.Text() + "\n" + back.dump());
  std::string wireAgain;
  FUZZ_CHECK(again->SerializeToString(&wireAgain) && wireAgain == wire,
             msg->GetTypeName() + ": " + back.dump() + "\n" + msg->ShortDebugString() + "\n" + again->ShortDebugString());
  return 0;
}
