#pragma once
// The WebSocket side's controller client: the four subscription commands, the
// SUB socket with its receive task and heartbeat, and the tables of
// subscriptions (topic hash -> SubInfo) and clients (id -> WSClient).
//
//   std::shared_ptr<ControllerSub> sub;
//   if (auto err = NewControllerSub(reqCtx, ip, &sub)) ...     // reqCtx from NewControllerReq
//   sub->ConnectController();                                  // dial; starts receive + heartbeat
//   sub->AddClient(client);                                    // the /ws route, per connection
//   sub->ProcessRequest(client, cmd, param, &value);           // per message; error -> error reply
//   sub->ProcessClose(client);                                 // on every way out of the read loop
//   sub->Destroy();                                            // at shutdown
//
// Locks: `mutex` guards the socket, the writes of `connected`, the ticker and
// the task threads; nothing joins a thread or sends an RPC while holding it.
// The maps take their own lock per call only.
//
// RPCs: each add and delete takes its turn in the request socket's line, the
// one the HTTP calls take theirs in, and waits for it at most the request
// receive deadline. The deletes of clients that have gone are not sent while
// the controller has let kSilentTimeouts calls in a row time out, until a
// reply comes again: however many clients leave, a silent controller holds
// their deletes for about that many deadlines in all.
//
// Threads: this object owns every thread it starts (receive, heartbeat, the
// shutdown clean-up). A stopped task's thread is kept among the retired ones
// and joined by the next connect, disconnect, Destroy or the destructor; a
// task never joins itself, and the destructor joins them all.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "selvane/controller_sub/concurrent_map.h"
#include "selvane/controller_sub/publish.h"
#include "toolbelt/errors/errors.h"
#include "selvane/rpc_reqs/context.h"
#include "selvane/rpc_reqs/rpc_helper.h"
#include "selvane/spsock/spsock.h"
#include "selvane/web_service/ws_client.h"

namespace controller_sub {

namespace testing {
struct ControllerSubSteps;
struct ControllerSubState;
}  // namespace testing

using ClientPtr = std::shared_ptr<selvane::web_service::WSClient>;

// Fixed controller port used with an address given on the command line.
inline constexpr int kControllerSubPort = 5601;

// The deletes of Destroy share this deadline, so a shutdown with the
// controller gone ends in seconds whatever the number of subscriptions.
inline constexpr std::chrono::milliseconds kDestroyDeadline{3000};

// Calls in a row without a reply in time after which a controller counts as
// silent to the deletes of clients that have gone.
inline constexpr int kSilentTimeouts = 2;

struct SubSettings {
  std::chrono::milliseconds recvTimeout{3000};
  std::chrono::milliseconds heartbeatPeriod{10000};
  // The subscribe address when no controller IP is given ("ws://ip:port").
  std::function<std::string()> controllerSubUrl;
};

// Receive deadline from NetConfig (SUB_GRPC_RECV_TIMEOUT, ms), the address
// from the deployment file, the 10-second heartbeat.
SubSettings DefaultSubSettings();

// One subscription.
struct SubInfo {
  ClientPtr Client;          // owner and target of the pushes (may be null in tests)
  std::string AddTopicType;  // the command that made it
  std::string RegType;       // "addRegTopic": the kind in upper case
  std::string AddPath;
  std::string DeletePath;
};

class ControllerSub {
 public:
  ~ControllerSub();
  ControllerSub(const ControllerSub&) = delete;
  ControllerSub& operator=(const ControllerSub&) = delete;

  // --- connection ---
  toolbelt::Error ConnectController();
  bool IsConnected() const { return connected_.load(); }
  void DisconnectController();

  // --- clients and commands ---
  void AddClient(const ClientPtr& client);
  // A command that succeeds is not answered: *value stays empty.
  toolbelt::Error ProcessRequest(const ClientPtr& client, const std::string& cmd, const nlohmann::json& param,
                                 std::optional<nlohmann::ordered_json>* value);
  void ProcessClose(const ClientPtr& client);
  void Destroy();

 private:
  friend struct testing::ControllerSubSteps;
  friend struct testing::ControllerSubState;  // the state below, read by tests

  // --- steps of the above (their tests reach them through controller_sub/testing.h) ---
  toolbelt::Error addTopic(int32_t topicHash, const std::vector<int32_t>& elementHashes, int32_t frequency);
  // dropped non-null: the delete of a client that has gone, not sent (and
  // *dropped set) while the controller is silent. Waits for its turn until
  // `waitUntil` at most.
  toolbelt::Error deleteTopic(int32_t topicHash, bool* dropped = nullptr,
                              std::chrono::steady_clock::time_point waitUntil = std::chrono::steady_clock::time_point::max());
  // null: every client. Every entry gets its own delete; a failed one is
  // logged and the walk goes on (a client leaving).
  void deleteAllTopic(const ClientPtr& client);
  // The same, stopping early: once `stop` is set or the controller proves
  // unreachable (a delete times out, or the link is closed or refused), the
  // remaining subscriptions are forgotten without a delete, and that is
  // logged. For the shutdown and the heartbeat's drop, which must not wait
  // out one deadline per subscription on a controller that is gone.
  void deleteAllTopic(const ClientPtr& client, const std::atomic<bool>& stop);
  void deleteAllClient(const ClientPtr& client);
  // stop null: the whole walk.
  void deleteTopics(const ClientPtr& client, const std::atomic<bool>* stop,
                    std::chrono::steady_clock::time_point waitUntil = std::chrono::steady_clock::time_point::max());
  toolbelt::Error parseRecvMessage(std::string_view frame);

  friend toolbelt::Error NewControllerSub(const rpc_reqs::Context&, const std::string&,
                                          std::shared_ptr<ControllerSub>*, SubSettings);
  struct Ticker;
  ControllerSub() = default;

  toolbelt::Error createSocket(std::shared_ptr<spsock::SubSocket>* out) const;
  template <class P>
  toolbelt::Error decodeRequestParam(const nlohmann::json& param, P* rec);
  toolbelt::Error sendTopicRPC(std::string_view path, google::protobuf::Message* request, bool* dropped,
                               std::chrono::steady_clock::time_point waitUntil);
  bool controllerSilent() const;
  void startRecv(std::shared_ptr<spsock::SubSocket> socket, std::shared_ptr<std::atomic<bool>> closed);
  void heartbeat(std::shared_ptr<Ticker> ticker);
  void push(const ClientPtr& client, const Push& p);
  // Joins the retired threads but the calling one's own.
  void reapRetired();

  std::shared_ptr<rpc_reqs::RPCHelper> rpcHelper_;
  std::shared_ptr<spsock::SubSocket> socket_;
  std::shared_ptr<std::atomic<bool>> socketClosed_;
  std::atomic<bool> connected_{false};
  std::mutex mutex_;
  rpc_reqs::Context ctx_;
  std::string controllerIP_;
  SubSettings settings_;

  ConcurrentMap<int32_t, SubInfo> subInfos_;
  ConcurrentMap<std::string, ClientPtr> clients_;

  std::atomic<uint64_t> heartBeatNum_{0};
  std::atomic<uint64_t> tmpHeartBeatNum_{0};
  std::shared_ptr<Ticker> heartBeatTicker_;

  bool tearingDown_ = false;  // the heartbeat is dropping the link (under mutex_)

  // The reply count at the last log line about dropped deletes: one line per silent spell.
  std::atomic<uint64_t> dropsLoggedAt_{UINT64_MAX};

  std::thread recvThread_, heartbeatThread_;
  std::mutex retiredMu_;
  std::vector<std::thread> retired_;
  std::thread cleanupThread_;  // Destroy's deletes; may outlive Destroy by one RPC deadline
  std::atomic<int> recvTasks_{0}, heartbeatTasks_{0};
};

// Takes the RPCHelper from ctx ("rpcHelper not found" without it) and makes
// the SUB socket ("创建socket失败: ..."); does not dial.
toolbelt::Error NewControllerSub(const rpc_reqs::Context& ctx, const std::string& controllerIP,
                                 std::shared_ptr<ControllerSub>* out, SubSettings settings = DefaultSubSettings());

}  // namespace controller_sub
