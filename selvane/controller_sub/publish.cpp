/*
 * Turns a received frame into the JSON text pushed to a subscriber. The frame is first split into
 * its topic hash and protobuf message; a builder then walks the elements, decodes each payload and
 * writes it out. The plain builder emits a push per element, while the register, I/O and tracking
 * builders gather one list and share the same closing step. Elements that cannot be decoded are
 * skipped, but a value that JSON cannot carry turns the push into an error.
 */
#include "selvane/controller_sub/publish.h"

#include "selvane/controller_sub/params.h"
#include "message_type/base.pb.h"
#include "selvane/controller_proto_pb/new_message.h"
#include "selvane/pbcodec/base64.h"
#include "selvane/pbcodec/codec.h"
#include "selvane/pbcodec/frame.h"
#include "selvane/pbcodec/record_json.h"
#include "toolbelt/response/json_text.h"
#include "toolbelt/logger/logger.h"
#include "selvane/utility_function/message_map.h"

namespace controller_sub {

namespace logger = toolbelt::logger;
using toolbelt::Error;

namespace {

// The kinds IoPush treats specially: the first two are sent as base64 text and the last two are
// decoded as Float; other known kinds are decoded as Uint32.
constexpr int kRCI = 14, kRCO = 15, kAI = 16, kAO = 17;

// values = null when nothing was appended, else the list closed.
Push Finish(int32_t topicHash, std::string_view path, const std::string& list, bool any) {
  PublishAckMessage m{topicHash, std::string(path), "null"};
  if (any) {
    m.Values = "[";
    m.Values += list;
    m.Values += ']';
  }
  return Push{m.JSON(), {}};
}

}  // namespace

// Values is inserted as it stands because it is already JSON; only Path is quoted here. Hash 5,
// path "a" and Values "null" give {"topicHash":5,"path":"a","values":null}.
std::string PublishAckMessage::JSON() const {
  std::string s = "{\"topicHash\":";
  s += std::to_string(TopicHash);
  s += ",\"path\":";
  toolbelt::response::AppendJSONString(s, Path);
  s += ",\"values\":";
  s += Values;
  s += '}';
  return s;
}

toolbelt::Error AppendRecord(std::string* out, const google::protobuf::Message& m) {
  return pbcodec::AppendRecordJSON(out, m);
}

// The hash is stored before the payload is decoded, so it is set even when the protobuf part
// fails. It is unsigned in the frame and signed for the caller: FF FF FF FF becomes -1.
toolbelt::Error ParseFrame(std::string_view frame, int32_t* topicHash, Comm::Publish* publish) {
  uint32_t h = 0;
  std::string_view payload;
  if (!pbcodec::DecodeFrame(frame, &h, &payload)) return Error::New("响应数据太短");
  *topicHash = static_cast<int32_t>(h);
  if (auto err = pbcodec::Decode(payload, publish)) return Error::Wrap(err, "proto解析失败");
  return {};
}

std::string RegRecordType(const std::string& regType) {
  if (regType == "R") return "MessageType.RValue";
  if (regType == "PL") return "MessageType.PlData";
  if (regType == "PR") return "MessageType.PrValue";
  if (regType == "SR") return "MessageType.SrValue";
  if (regType == "HR") return "MessageType.HrValue";
  if (regType == "MR") return "MessageType.MrValue";
  return "";
}

void TopicPushes(int32_t topicHash, const Comm::Publish& publish, const PublishLookup& lookup,
                 const std::function<void(Push)>& emit) {
  for (const auto& e : publish.element()) {
    std::string path, type;
    if (!lookup(e.hash(), &path, &type)) continue;
    auto msg = controller_proto_pb::NewMessage(type);
    if (!msg) continue;
    // Decode returns an error, so a true result means failure and the element is dropped without a
    // push.
    if (pbcodec::Decode(e.data(), msg.get())) continue;
    PublishAckMessage m{topicHash, path, {}};
    if (auto err = AppendRecord(&m.Values, *msg)) {
      emit(Push{{}, err});
      continue;
    }
    emit(Push{m.JSON(), {}});
  }
}

// The kind name is read from each element's hash, but the record type follows from regType and is
// the same for the whole frame. A regType without a record therefore skips every element and gives
// null values.
Push RegPush(int32_t topicHash, std::string_view path, const std::string& regType, const Comm::Publish& publish) {
  std::string list;
  bool any = false;
  std::string type = RegRecordType(regType);
  for (const auto& e : publish.element()) {
    // Bits 16 to 23 hold the kind and the low 16 bits the index: 262145 is 4 * 65536 + 1, so kind
    // 4 and index 1.
    std::string name = RegKindName(static_cast<int>((e.hash() >> 16) & 0xFF));
    if (name.empty() || type.empty()) continue;
    auto rec = controller_proto_pb::NewMessage(type);
    if (!rec) continue;
    if (auto err = pbcodec::Decode(e.data(), rec.get())) {
      logger::Errorf("proto解析失败: %v", err);
      continue;
    }
    // The comma depends on whether an item was kept before, not on the loop position, so skipped
    // elements leave no stray comma.
    std::string item = any ? ",[" : "[";
    toolbelt::response::AppendJSONString(item, name);
    item += ',';
    item += std::to_string(e.hash() & 0xFFFF);
    item += ',';
    // One record JSON cannot carry makes the whole push fail, as one value.
    if (auto err = AppendRecord(&item, *rec)) return Push{{}, err};
    item += ']';
    list += item;
    any = true;
  }
  return Finish(topicHash, path, list, any);
}

Push IoPush(int32_t topicHash, std::string_view path, const Comm::Publish& publish) {
  std::string list;
  bool any = false;
  for (const auto& e : publish.element()) {
    if (e.data().empty()) continue;
    int kind = static_cast<int>((e.hash() >> 16) & 0xFF);
    std::string name = IoKindName(kind);
    if (name.empty()) continue;
    std::string value;
    if (kind == kRCI || kind == kRCO) {
      // Base64 text has no quotes or backslashes, so plain quotes around it are enough.
      value = '"';
      value += pbcodec::Base64Encode(e.data());
      value += '"';
    } else {
      std::unique_ptr<google::protobuf::Message> msg;
      if (kind == kAI || kind == kAO) msg = std::make_unique<MessageType::Float>();
      else msg = std::make_unique<MessageType::Uint32>();
      if (pbcodec::Decode(e.data(), msg.get())) continue;
      utility_function::Map m;
      if (auto err = utility_function::MessageToMap(*msg, &m)) {
        logger::Errorf("消息转换失败: %v", err);
        continue;
      }
      std::string jerr;
      // Only the value of the "data" field is sent, not the map around it. On failure the items
      // gathered so far are given up with the push.
      if (!toolbelt::response::AppendJSON(value, m["data"], &jerr)) return Push{{}, Error::New(jerr)};
    }
    std::string item = any ? ",[" : "[";
    toolbelt::response::AppendJSONString(item, name);
    item += ',';
    item += std::to_string(e.hash() & 0xFFFF);
    item += ',';
    item += value;
    item += ']';
    list += item;
    any = true;
  }
  return Finish(topicHash, path, list, any);
}

Push TrackingPush(int32_t topicHash, std::string_view path, const Comm::Publish& publish) {
  std::string list;
  bool any = false;
  for (const auto& e : publish.element()) {
    if (e.data().empty()) continue;
    MessageType::Uint64List l;
    if (pbcodec::Decode(e.data(), &l)) continue;
    std::string item = any ? ",[" : "[";
    item += std::to_string(e.hash() & 0xFFFF);
    item += ',';
    // Data that is not empty can still decode to no numbers, for example a packed field of length
    // zero; that gives null, not [].
    if (l.data_size() == 0) {
      item += "null";
    } else {
      item += '[';
      for (int i = 0; i < l.data_size(); ++i) {
        if (i) item += ',';
        // The digits are written directly from the 64-bit integer, so values above 2^53 lose
        // nothing on the way into the text.
        item += std::to_string(l.data(i));
      }
      item += ']';
    }
    item += ']';
    list += item;
    any = true;
  }
  return Finish(topicHash, path, list, any);
}

}  // namespace controller_sub
