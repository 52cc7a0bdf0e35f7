#pragma once
// Constants of the controller link: the fixed table hash, the publish-table
// call, the WebSocket subscription commands and the RPC paths of each kind of
// subscription.
#include <cstdint>
#include <string_view>

namespace rpc_reqs {

// RPC hash under which the RPC table is fetched (0x4FA5).
inline constexpr uint32_t GetRpcTable = 20389;
// RPC path of the call that returns the publish table.
inline constexpr std::string_view GetPublishTable = "/rpc/tp_comm/getPublishTable";

// WebSocket commands.
inline constexpr std::string_view AddTopic = "addTopic";
inline constexpr std::string_view AddRegTopic = "addRegTopic";
inline constexpr std::string_view AddIoTopic = "addIoTopic";
inline constexpr std::string_view AddTrackingTopic = "addTrackingTopic";

// The add and delete RPC paths of one kind of subscription.
struct SubPath {
  std::string_view AddPath;
  std::string_view DeletePath;
};

inline constexpr SubPath Topic{"/rpc/publish/addTopic", "/rpc/publish/deleteTopic"};
inline constexpr SubPath RegTopic{"/rpc/publish/addRegTopic", "/rpc/publish/deleteRegTopic"};
inline constexpr SubPath IoTopic{"/rpc/publish/addIoTopic", "/rpc/publish/deleteIoTopic"};
inline constexpr SubPath TrackingTopic{"/rpc/publish/addTrackingTopic", "/rpc/publish/deleteTrackingTopic"};

}  // namespace rpc_reqs
