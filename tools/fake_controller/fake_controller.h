#pragma once
// A stand-in for the robot controller's RPC and publish services: an SP REP
// socket and an SP PUB socket, both listening over WebSocket, speaking the
// controller's framing (4-byte little-endian hash, then a proto2 message).
//
// It serves the RPC table (under hash 20389), the publish table (through its
// RPC path) and every other row of its table with a complete reply of the
// row's reply type. Tests script replies and faults per hash, read back every
// request, publish frames and wait for connections (pipe events).
//
//   fake_controller::FakeController fc({.host = UniqueLoopbackHost()});
//   fc.Start();
//   fc.AddFault(fc.Row("/rpc/publish/addTopic")->hash, {.kind = FaultKind::AlarmCode, .code = 5});
//   ... the gateway dials fc.ReqAddr() ...
//   fc.WaitForRequests(3, 2s);
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <google/protobuf/message.h>
#include <nng/nng.h>

#include "toolbelt/errors/errors.h"

namespace fake_controller {

inline constexpr uint32_t kRpcTableHash = 20389;
inline constexpr const char* kPublishTablePath = "/rpc/tp_comm/getPublishTable";

struct RpcRow {
  std::string path;
  uint32_t hash = 0;
  std::string request_type;   // full message names, served as given (a "(...)" tail included)
  std::string response_type;
};

struct PublishRow {
  std::string path;
  uint32_t hash = 0;
  std::string message_type;
};

// One request as the controller received it.
struct Recorded {
  uint32_t hash = 0;
  std::string path;    // the row's path; empty for a hash not in the table
  std::string frame;   // the whole frame
  // Decoded as the row's request type (Void for the table download); null when
  // the hash is unknown or the payload does not decode.
  std::shared_ptr<google::protobuf::Message> message;
  std::chrono::steady_clock::time_point at;
};

enum class FaultKind {
  Delay,            // answer normally after `delay`
  ShortFrame,       // a 3-byte reply
  HashOnly,         // a reply of just the 4 hash bytes
  WrongHash,        // the normal reply framed with `hash`
  Garbage,          // the right hash, then bytes that are no message
  MissingRequired,  // the normal reply without its header (a required field)
  AlarmCode,        // the reply header's error code set to `code`
  InnerAlarmCode,   // the reply's own code set to `code` (Uint64: data; Uint64List: data[0]; else error_code)
  ReplySize,        // a frame of exactly `size` bytes: the hash, then zeros
  NoReply,          // swallow the request
};

struct Fault {
  FaultKind kind = FaultKind::Delay;
  std::chrono::milliseconds delay{0};
  uint32_t hash = 0;
  uint64_t code = 0;
  size_t size = 0;
  int times = 1;  // replies it applies to; -1: until ClearFaults
};

enum class Side { Rep, Pub };

struct PipeEvent {
  Side side;
  bool added;  // false: removed
  std::chrono::steady_clock::time_point at;
};

// Fills `reply` (already complete: header, property, defaults) for a request.
using ReplyFn = std::function<void(const Recorded& request, google::protobuf::Message* reply)>;

// Sets every required field that is not set to its default and creates every
// singular sub-message, recursively, so the message serializes.
void FillDefaults(google::protobuf::Message* m);
// Unix time in milliseconds.
uint64_t NowMs();

class FakeController {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int reqPort = 5600;
    int pubPort = 5601;
    // Publish added topics by themselves at their requested interval (demo).
    bool autoPublish = false;
  };

  explicit FakeController(Options o);
  FakeController() : FakeController(Options{}) {}
  ~FakeController();
  FakeController(const FakeController&) = delete;
  FakeController& operator=(const FakeController&) = delete;

  // Listens on both addresses. Stop closes both sockets (every connection
  // drops); Start may be called again afterwards.
  toolbelt::Error Start();
  void Stop();
  bool Running() const;

  std::string ReqAddr() const;  // "ws://host:reqPort"
  std::string SubAddr() const;  // "ws://host:pubPort"
  const Options& options() const { return opt_; }

  // Tables. The defaults hold the publish-table call, the eight subscription
  // calls and a few sample calls; the publish table a few sample paths.
  static std::vector<RpcRow> DefaultRpcTable();
  static std::vector<PublishRow> DefaultPublishTable();
  void SetRpcTable(std::vector<RpcRow> rows);
  void SetPublishTable(std::vector<PublishRow> rows);
  // The row of a path as served (type names unchanged).
  std::optional<RpcRow> Row(std::string_view path) const;
  std::optional<PublishRow> PublishRowOf(std::string_view path) const;

  // Scripting, by RPC hash (kRpcTableHash for the table download).
  void SetReply(uint32_t hash, ReplyFn fn);
  void AddFault(uint32_t hash, Fault f);
  void ClearFaults();
  // Requests are recorded unless switched off (benchmarks).
  void SetRecording(bool on);
  // As a stopped process: requests are taken in but neither answered nor
  // recorded, and added topics are not published, the connections staying
  // open, until Resume answers what came meanwhile in order. The caller's
  // own Publish calls are up to it.
  void Freeze();
  void Resume();

  std::vector<Recorded> Requests() const;
  std::vector<Recorded> RequestsFor(std::string_view path) const;
  size_t RequestCount() const;
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;
  void ClearRequests();
  // Table requests that came with the wrong authority or a time stamp more
  // than 5 s from now; each is answered with the header error code 1.
  std::vector<std::string> Violations() const;

  // PUB side.
  toolbelt::Error PublishFrame(std::string_view frame);
  toolbelt::Error Publish(uint32_t topicHash, const google::protobuf::Message& publish);

  // Connections.
  std::vector<PipeEvent> PipeEvents() const;
  int Pipes(Side side) const;
  bool WaitForPipes(Side side, int n, std::chrono::milliseconds timeout) const;

 private:
  struct Topic {
    std::string kind;  // the add path
    int32_t topicHash = 0;
    int periodMs = 0;
    std::vector<int32_t> elements;
    std::chrono::steady_clock::time_point next;
    uint64_t count = 0;
  };

  void Serve(nng_socket rep);
  std::optional<std::string> Answer(const std::string& frame);
  std::string BuildReply(const Recorded& rec, const std::optional<RpcRow>& row, std::optional<Fault> fault);
  void CheckTableRequest(const Recorded& rec, int wantAuthority, const char* what, bool* ok);
  std::optional<Fault> TakeFault(uint32_t hash);
  void NoteTopic(const Recorded& rec);
  void AutoPublishLoop();
  static void OnPipe(nng_pipe p, nng_pipe_ev ev, void* arg);

  Options opt_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RpcRow> rpcRows_;
  std::vector<PublishRow> pubRows_;
  std::map<uint32_t, ReplyFn> replies_;
  std::map<uint32_t, std::deque<Fault>> faults_;
  std::vector<Recorded> requests_;
  std::vector<std::string> violations_;
  std::vector<PipeEvent> pipeEvents_;
  int repPipes_ = 0, pubPipes_ = 0;
  bool recording_ = true;
  bool frozen_ = false;
  std::map<int32_t, Topic> topics_;

  bool running_ = false;
  bool stopping_ = false;
  nng_socket rep_{};
  nng_socket pub_{};
  std::thread server_;
  std::thread publisher_;
};

}  // namespace fake_controller
