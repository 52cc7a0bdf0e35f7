// gateway.push: frames of one element each, published by the controller
// stand-in, decoded by the subscription client and pushed through the service
// node's /ws route to one WebSocket client (a Beast client in this program),
// against the very same frames read by a bare libnng SUB socket from the same
// publisher in the same run. The publisher keeps at most kWindow frames in
// flight, so neither side loses frames to a full queue. Prints the frames per
// second of both.
#include <nng/nng.h>
#include <nng/protocol/pubsub0/sub.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "selvane/controller_sub/controller_sub.h"
#include "selvane/controller_sub/testing.h"
#include "tools/fake_controller/fake_controller.h"
#include "message_type/base.pb.h"
#include "armgate/nodes/armgate/armgate.h"
#include "armgate/nodes/armgate/sub_link.h"
#include "bench/common/pair.h"
#include "selvane/pbcodec/frame.h"
#include "selvane/rpc_reqs/controller_req.h"
#include "selvane/common/common.h"
#include "tools/fake_controller/testutil/child_process.h"
#include "toolbelt/logger/logger.h"
#include "selvane/web_service/testing.h"

using ServiceHooks = selvane::web_service::testing::WebServiceHooks;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using State = controller_sub::testing::ControllerSubState;
namespace net = boost::asio;
namespace websocket = boost::beast::websocket;

namespace {

constexpr int kFrames = 20000;
constexpr int kWindow = 16;  // the publisher's queue per connection holds 16
constexpr int kRounds = 5;
constexpr int32_t kTopic = 4242;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "push_bench: %s\n", what.c_str());
  std::exit(1);
}

// Publishes kFrames frames with at most kWindow unreceived; the time from the
// first publish to the last receipt, in ns per frame.
double Pump(fake_controller::FakeController& fc, const std::string& frame, std::atomic<int>& received) {
  int base = received.load();
  auto start = Clock::now();
  for (int i = 0; i < kFrames; ++i) {
    auto waitFrom = Clock::now();
    while (i - (received.load() - base) >= kWindow) {
      if (Clock::now() - waitFrom > 2s) Die("frames lost");
      std::this_thread::yield();
    }
    if (auto err = fc.PublishFrame(frame)) Die("publish: " + err.Text());
  }
  auto waitFrom = Clock::now();
  while (received.load() - base < kFrames) {
    if (Clock::now() - waitFrom > 2s) Die("frames lost at the end");
    std::this_thread::yield();
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kFrames;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  toolbelt::logger::Default().SetOutputEnabled(false);
  using selvane::common::ConstValue;
  selvane::common::NetConfig["ARMGATE_PORT"] = ConstValue::Int(0);
  selvane::common::NetConfig["REQ_GRPC_RECV_TIMEOUT"] = ConstValue::Int(10000);
  selvane::common::NetConfig["REQ_GRPC_SEND_TIMEOUT"] = ConstValue::Int(10000);
  selvane::common::NetConfig["SUB_GRPC_RECV_TIMEOUT"] = ConstValue::Int(3000);

  std::string host = fake_controller::UniqueLoopbackHost();
  fake_controller::FakeController fc({host, 5600, 5601, false});
  if (auto err = fc.Start()) Die("controller stand-in: " + err.Text());
  fc.SetRecording(false);

  std::shared_ptr<controller_sub::ControllerSub> sub;
  armgate::LinkFactory links = armgate::DefaultLinks();
  links.newSub = [&sub](const rpc_reqs::Context& ctx, const std::string& ip, std::shared_ptr<armgate::SubLink>* out) {
    if (auto err = controller_sub::NewControllerSub(ctx, ip, &sub)) return err;
    *out = armgate::NewSubLink(sub);
    return toolbelt::Error();
  };
  auto node = armgate::Armgate::New(host, 0, links);
  if (!sub || !sub->IsConnected()) Die("subscription client not connected");
  if (auto err = ServiceHooks::ListenInBackground(node->Service())) Die("listen: " + err.Text());
  int port = ServiceHooks::BoundPort(node->Service());

  // The frame: one SpeedRatio element.
  uint32_t speed = fc.PublishRowOf("/publish/controller/SpeedRatio")->hash;
  MessageType::Double d;
  d.set_data(0.5);
  Comm::Publish pub;
  pub.set_time_stamp(1);
  auto* e = pub.add_element();
  e->set_hash(speed);
  e->set_data(d.SerializeAsString());
  auto frameFor = [&pub](uint32_t topic) { return pbcodec::EncodeFrame(topic, pub.SerializeAsString()); };
  // The anchor's frames go to a topic nobody subscribed to, so the gateway
  // reads them but pushes nothing meanwhile.
  std::string frame = frameFor(kTopic), anchorFrame = frameFor(kTopic + 1);

  // Anchor: a bare SUB socket.
  nng_socket raw;
  if (nng_sub0_open(&raw) != 0) Die("nng_sub0_open");
  nng_socket_set(raw, NNG_OPT_SUB_SUBSCRIBE, "", 0);
  nng_socket_set_int(raw, NNG_OPT_RECVBUF, 128);
  if (int rv = nng_dial(raw, (fc.SubAddr() + "/").c_str(), nullptr, 0)) Die(std::string("dial: ") + nng_strerror(rv));
  std::atomic<int> rawCount{0};
  std::thread rawReader([&] {
    for (;;) {
      char* buf = nullptr;
      size_t len = 0;
      if (nng_recv(raw, &buf, &len, NNG_FLAG_ALLOC) != 0) return;
      nng_free(buf, len);
      ++rawCount;
    }
  });
  fc.WaitForPipes(fake_controller::Side::Pub, 2, 5s);

  // Ours: one WebSocket client through /ws.
  net::io_context ioc;
  websocket::stream<net::ip::tcp::socket> ws(ioc);
  net::ip::tcp::resolver resolver(ioc);
  net::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
  ws.handshake("127.0.0.1:" + std::to_string(port), "/ws");
  ws.text(true);
  ws.write(net::buffer(std::string(
      R"({"cmd":"addTopic","param":{"topicHash":4242,"subscribeFrequency":1,"subPaths":["/publish/controller/SpeedRatio"]}})")));
  for (int i = 0; i < 500 && State::SubCount(*sub) == 0; ++i) std::this_thread::sleep_for(10ms);
  if (State::SubCount(*sub) == 0) Die("subscription not made");
  std::atomic<int> wsCount{0};
  std::string firstPush;
  std::thread wsReader([&] {
    boost::beast::flat_buffer b;
    for (;;) {
      boost::system::error_code ec;
      ws.read(b, ec);
      if (ec) return;
      if (firstPush.empty()) firstPush = boost::beast::buffers_to_string(b.data());
      b.consume(b.size());
      ++wsCount;
    }
  });

  // Each side is paced by its own count.
  std::vector<double> ours, anchor;
  for (int r = 0; r < kRounds; ++r) {
    anchor.push_back(Pump(fc, anchorFrame, rawCount));
    ours.push_back(Pump(fc, frame, wsCount));
  }
  double oursNs = Median(ours), anchorNs = Median(anchor);
  std::printf("gateway.push frames per second: ours %.0f, raw libnng SUB %.0f (%d frames x %d rounds, window %d)\n",
              1e9 / oursNs, 1e9 / anchorNs, kFrames, kRounds, kWindow);
  std::printf("gateway.push first push: %s", firstPush.c_str());
  benchpair::report("gateway.push", oursNs, anchorNs);

  ::shutdown(ws.next_layer().native_handle(), SHUT_RDWR);
  wsReader.join();
  nng_close(raw);
  rawReader.join();
  node->Service().Shutdown("ARMGATE");
  return 0;
}
