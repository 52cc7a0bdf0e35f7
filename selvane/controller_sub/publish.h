#pragma once
// Published frames and the pushes made from them.
//
// A frame is the topic hash (4 bytes, little-endian) and a Comm.Publish. Each
// push is one WebSocket text message {"topicHash":..,"path":..,"values":..}
// in that key order:
//   plain topic:    one push per element that decodes; values = its record JSON
//   register topic: one push per frame; values = [["R",1,{record}], ...] or null
//   I/O topic:      one push per frame; values = [["AI",3,1.5], ...] or null
//   tracking topic: one push per frame; values = [[5,[1,2]], ...] or null
// These functions only decode and write text; nothing here takes a lock or
// touches a client.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "toolbelt/errors/errors.h"
#include "protocal/publish.pb.h"

namespace controller_sub {

// Splits a frame: "响应数据太短" under 4 bytes; "proto解析失败: ..." when the
// rest is no complete Comm.Publish.
toolbelt::Error ParseFrame(std::string_view frame, int32_t* topicHash, Comm::Publish* publish);

// One push to a WebSocket client: {"topicHash":..,"path":..,"values":..}.
struct PublishAckMessage {
  int32_t TopicHash = 0;
  std::string Path;
  std::string Values;  // already JSON text; "null" for none
  std::string JSON() const;
};

// One push: its text, or the error that kept it from being written (a value
// JSON cannot carry, such as NaN inside a record).
struct Push {
  std::string text;
  toolbelt::Error err;
};

// The publish table row of an element hash: false when the hash is unknown.
using PublishLookup = std::function<bool(uint32_t hash, std::string* path, std::string* messageType)>;

// Plain topic: calls emit once per element that is known and decodes, in order.
void TopicPushes(int32_t topicHash, const Comm::Publish& publish, const PublishLookup& lookup,
                 const std::function<void(Push)>& emit);
// Register topic of kind `regType` (upper case).
Push RegPush(int32_t topicHash, std::string_view path, const std::string& regType, const Comm::Publish& publish);
Push IoPush(int32_t topicHash, std::string_view path, const Comm::Publish& publish);
Push TrackingPush(int32_t topicHash, std::string_view path, const Comm::Publish& publish);

// The message record of a register kind ("MessageType.RValue" for "R"), or
// "" for a kind without a record (SK, VR) or no kind.
std::string RegRecordType(const std::string& regType);

// The record JSON of a message appended to out (the one place it is made).
toolbelt::Error AppendRecord(std::string* out, const google::protobuf::Message& m);

}  // namespace controller_sub
