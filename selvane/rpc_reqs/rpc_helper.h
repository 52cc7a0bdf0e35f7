#pragma once
// The controller's remote-call client: one REQ socket, the framing of every
// request with its RPC hash, the checks on every reply frame, and the four
// lookup tables (RPC table and publish table, by path and by hash) that a
// connect downloads.
//
// Two roads use it:
//   HTTP:          SendRPCRequest(path, map, &replyMap)            (map in, map out)
//   subscriptions: SendRPCRequestByMessage(path, &msg, &reply)     (ready-made message)
//                  then ExtractAlarmCode(*reply, &code)
// and the receive task of the subscriptions reads GetPublishItemByHash.
//
// Turns: every user of the socket (both roads, and the connect's table
// downloads) first takes its turn from Calls(), waiting at most TurnWait();
// the exchanges below assume the caller holds it.
//
// Locks: `mu` covers one whole request and reply, taken inside a turn; the
// table lock covers the tables. The two are never held together, and neither
// while decoding.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "toolbelt/errors/errors.h"
#include "message_type/publish_table.pb.h"
#include "message_type/rpc_table.pb.h"
#include "protocal/comm.pb.h"
#include "selvane/rpc_reqs/call_queue.h"
#include "selvane/spsock/spsock.h"
#include "selvane/utility_function/message_map.h"

namespace rpc_reqs {

namespace testing {
struct RPCHelperSteps;
}  // namespace testing

using Map = utility_function::Map;
using RpcRow = std::shared_ptr<const MessageType::RpcTableElement>;
using PublishRow = std::shared_ptr<const MessageType::PublishTableElement>;

// Unix time in milliseconds, as request headers carry it.
uint64_t UnixMilli();

class RPCHelper {
 public:
  // maxWaitingCalls: the counted calls (HTTP) that may wait for a turn;
  // turnWait: the longest wait for one, the socket's receive deadline.
  explicit RPCHelper(std::shared_ptr<spsock::ReqSocket> socket, size_t maxWaitingCalls = 64,
                     std::chrono::milliseconds turnWait = std::chrono::milliseconds(10000));

  // --- turns ---
  CallQueue& Calls() { return calls_; }
  std::chrono::milliseconds TurnWait() const { return turnWait_; }
  // Exchanges in a row whose reply did not come in time (0 again at the next
  // reply), and the replies received so far: how the users of the socket
  // tell a controller that has stopped answering.
  int TimeoutsInARow() const { return timeoutsInARow_.load(); }
  uint64_t Replies() const { return replies_.load(); }

  // --- the HTTP road and the subscription road ---
  toolbelt::Error SendRPCRequest(std::string_view path, const Map& params, Map* reply);
  // `request` gets its common fields (time stamp, authority TP) set.
  toolbelt::Error SendRPCRequestByMessage(std::string_view path, google::protobuf::Message* request,
                                          std::unique_ptr<google::protobuf::Message>* reply);
  // The alarm code of a reply as 16 upper-case hex digits; "" for no alarm.
  static toolbelt::Error ExtractAlarmCode(const google::protobuf::Message& reply, std::string* code);

  // --- tables ---
  toolbelt::Error InitRPCTable();
  toolbelt::Error InitPublishTable();
  // Null when missing (logged at warn level).
  RpcRow GetRPCItem(std::string_view path) const;
  PublishRow GetPublishItem(std::string_view path) const;
  // Null when missing (silent).
  RpcRow GetRPCItemByHash(uint32_t hash) const;
  PublishRow GetPublishItemByHash(uint32_t hash) const;
  size_t RPCTableSize() const;
  size_t PublishTableSize() const;

  // --- the socket ---
  // Closes the current socket and puts `socket` in its place (under `mu`).
  void ReplaceSocket(std::shared_ptr<spsock::ReqSocket> socket);
  std::shared_ptr<spsock::ReqSocket> Socket() const;

 private:
  friend struct testing::RPCHelperSteps;

  // --- steps of the above (their tests reach them through rpc_reqs/testing.h) ---
  // One exchange: frame = hash (4 bytes LE) + payload; *reply = the reply less its hash.
  toolbelt::Error sendBasicRequest(uint32_t hash, std::string_view payload, std::string* reply);
  toolbelt::Error parseRPCTableResponse(std::string_view frame);
  toolbelt::Error createRequestMessage(std::string_view path, const Map& params, std::string* out);
  toolbelt::Error parseResponseMessage(std::string_view path, std::string_view payload, Map* out);
  static toolbelt::Error setCommonFieldsToMap(const Map& in, Comm::Authority authority, Map* out);
  static toolbelt::Error setCommonFieldsToMessage(google::protobuf::Message* msg, Comm::Authority authority);
  // Reflection helpers by proto field name. setNestedField sets a number,
  // bool or enumeration number; missing fields are left alone.
  static void setNestedField(google::protobuf::Message* msg, std::string_view field, std::string_view sub,
                             uint64_t value);
  static const google::protobuf::Message* getNestedMessage(const google::protobuf::Message& msg,
                                                           std::string_view field);
  static bool getUint64FromNestedField(const google::protobuf::Message& msg, std::string_view field,
                                       std::string_view sub, uint64_t* out);
  static bool getUint64FromNestedList(const google::protobuf::Message& msg, std::string_view field,
                                      std::string_view sub, uint64_t* out);

  CallQueue calls_;
  const std::chrono::milliseconds turnWait_;
  std::atomic<int> timeoutsInARow_{0};
  std::atomic<uint64_t> replies_{0};

  mutable std::mutex mu_;
  std::shared_ptr<spsock::ReqSocket> socket_;

  mutable std::shared_mutex tableMu_;
  std::map<std::string, RpcRow, std::less<>> rpcTable_;
  std::map<uint32_t, RpcRow> rpcHashTable_;
  std::map<std::string, PublishRow, std::less<>> publishTable_;
  std::map<uint32_t, PublishRow> publishHashTable_;
};

}  // namespace rpc_reqs
