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
#include "selvane/pbcodec/enums.h"

namespace {

std::unique_ptr<google::protobuf::Message> MessageFor(std::string_view name) {
  if (auto m = controller_proto_pb::NewMessage(name)) return m;
  const auto names = controller_proto_pb::MessageNames();
  return controller_proto_pb::NewMessage(names[std::hash<std::string_view>{}(name) % names.size()]);
}

// Every required field is set, counting an undeclared enum number as set: the
// runtime keeps such a number among the unknown fields, where the wire carries
// it, and does not count it.
bool Complete(const google::protobuf::Message& m) {
  const auto* d = m.GetDescriptor();
  const auto* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const auto* f = d->field(i);
    if (f->is_required()) {
      bool set = f->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_ENUM ? pbcodec::HasEnum(m, f)
                                                                                  : r->HasField(m, f);
      if (!set) return false;
    }
    if (f->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (f->is_repeated()) {
      for (int k = 0; k < r->FieldSize(m, f); ++k)
        if (!Complete(r->GetRepeatedMessage(m, f, k))) return false;
    } else if (r->HasField(m, f) && !Complete(r->GetMessage(m, f))) {
      return false;
    }
  }
  return true;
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
  FUZZ_CHECK(Complete(*msg), msg->GetTypeName() + " left incomplete by " + std::string(body));
  std::string wire;
  FUZZ_CHECK(msg->SerializePartialToString(&wire), msg->GetTypeName());

  utility_function::Map back;
  auto err = utility_function::MessageToMap(*msg, &back);
  FUZZ_CHECK(!err, err.Text());
  auto again = controller_proto_pb::NewMessage(msg->GetTypeName());
  err = utility_function::MapToMessage(back, again.get());
  FUZZ_CHECK(!err, msg->GetTypeName() + ": its own map does not convert back: " + err.Text() + "\n" + back.dump());
  std::string wireAgain;
  FUZZ_CHECK(again->SerializePartialToString(&wireAgain) && wireAgain == wire,
             msg->GetTypeName() + ": " + back.dump() + "\n" + msg->ShortDebugString() + "\n" + again->ShortDebugString());
  return 0;
}
