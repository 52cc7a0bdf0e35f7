#pragma once
// Makes an empty controller-protocol message from its full name, as the
// controller's RPC and publish tables spell it ("MessageType.Bool").
#include <memory>
#include <span>
#include <string_view>

#include <google/protobuf/message.h>

namespace controller_proto_pb {

// A new message of exactly the named type, or nullptr when the name is not one
// of the protocol's message types. Matching is exact: nothing is trimmed or
// cut, case counts. The runtime's registry is not consulted, so types from
// outside the protocol (well-known types and the like) give nullptr too.
std::unique_ptr<google::protobuf::Message> NewMessage(std::string_view fullName);

// Every full name NewMessage answers for, sorted bytewise.
std::span<const std::string_view> MessageNames();

}  // namespace controller_proto_pb
