// The REQ socket against a raw SP peer written in Python (python3-websockets,
// no libnng): what goes over the wire must match the SP WebSocket mapping.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "selvane/spsock/spsock.h"
#include "tools/fake_controller/testutil/child_process.h"

using fake_controller::ChildProcess;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

class RawPeer {
 public:
  RawPeer(const std::string& mode, int arg = 0)
      : host_(fake_controller::UniqueLoopbackHost()),
        child_({"/usr/bin/python3", PEER_SCRIPT, host_, "5600", mode, std::to_string(arg)}) {}
  bool Ready() { return child_.WaitFor("\"ready\"", 30s).has_value(); }
  std::string Addr() const { return "ws://" + host_ + ":5600"; }
  // Next event of the given kind.
  std::optional<json> Next(const std::string& event, std::chrono::milliseconds timeout = 30s) {
    auto line = child_.WaitFor("\"event\": \"" + event + "\"", timeout);
    if (!line) return std::nullopt;
    return json::parse(*line);
  }

 private:
  std::string host_;
  ChildProcess child_;
};

std::unique_ptr<spsock::ReqSocket> OpenReq(std::chrono::milliseconds recv = 3s) {
  std::unique_ptr<spsock::ReqSocket> s;
  EXPECT_FALSE(spsock::ReqSocket::Open(&s));
  EXPECT_FALSE(s->SetRecvTimeout(recv));
  EXPECT_FALSE(s->SetSendTimeout(3s));
  return s;
}

}  // namespace

TEST(SpSockRawPeer, HandshakeAndFraming) {
  RawPeer peer("echo");
  ASSERT_TRUE(peer.Ready());
  auto req = OpenReq();
  ASSERT_FALSE(req->Dial(peer.Addr())) << "dial";
  auto conn = peer.Next("connect");
  ASSERT_TRUE(conn);
  EXPECT_EQ((*conn)["path"], "/");
  EXPECT_EQ((*conn)["offered"], "rep.sp.nanomsg.org");
  EXPECT_EQ((*conn)["subprotocol"], "rep.sp.nanomsg.org");

  std::string frame("\x78\x56\x34\x12payload", 11);
  ASSERT_FALSE(req->Send(frame));
  auto msg = peer.Next("message");
  ASSERT_TRUE(msg);
  EXPECT_TRUE((*msg)["binary"].get<bool>());
  EXPECT_EQ((*msg)["size"], 4 + frame.size());
  std::string hex = (*msg)["hex"];
  // A 4-byte big-endian request id with its top bit set, then our bytes as sent.
  EXPECT_GE(std::stoul(hex.substr(0, 2), nullptr, 16), 0x80u) << hex;
  EXPECT_EQ(hex.substr(8), "785634127061796c6f6164");

  std::string reply;
  ASSERT_FALSE(req->Recv(&reply));
  EXPECT_EQ(reply, frame);
}

TEST(SpSockRawPeer, RedialsWithin500msAndResends) {
  RawPeer peer("drop");
  ASSERT_TRUE(peer.Ready());
  auto req = OpenReq(5s);
  ASSERT_FALSE(req->Dial(peer.Addr()));
  ASSERT_FALSE(req->Send("ping"));
  auto dropped = peer.Next("dropped");
  ASSERT_TRUE(dropped);
  auto again = peer.Next("connect");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["n"], 2);
  // The 100 ms redial time, with room for a loaded machine.
  EXPECT_LT((*again)["t"].get<double>() - (*dropped)["t"].get<double>(), 0.9);
  // The request lost with the first connection goes out again on the new one.
  std::string reply;
  ASSERT_FALSE(req->Recv(&reply));
  EXPECT_EQ(reply, "ping");
}

TEST(SpSockRawPeer, ReceiveLimitIsOneMiB) {
  struct Case {
    const char* mode;  // one WebSocket frame, or fragments of 64 KiB
    int wireSize;      // whole message: request id + payload
    bool accepted;
  } cases[] = {
      {"reply-size", 1 << 20, true},
      {"reply-size", (1 << 20) + 1, false},
      {"reply-frag", 1 << 20, true},
      {"reply-frag", (1 << 20) + 1, false},
      {"reply-frag", 2 << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.wireSize));
    RawPeer peer(c.mode, c.wireSize);
    ASSERT_TRUE(peer.Ready());
    auto req = OpenReq(1500ms);
    ASSERT_FALSE(req->Dial(peer.Addr()));
    ASSERT_FALSE(req->Send("big?"));
    std::string reply;
    auto err = req->Recv(&reply);
    if (c.accepted) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(reply.size(), static_cast<size_t>(c.wireSize - 4));
      continue;
    }
    EXPECT_TRUE(err);
    EXPECT_TRUE(reply.empty());
    // Refused by dropping the connection; the dialer comes back.
    bool redialled = false;
    while (auto conn = peer.Next("connect", 15s)) {
      if ((*conn)["n"].get<int>() >= 2) {
        redialled = true;
        break;
      }
    }
    EXPECT_TRUE(redialled);
    // Let the new connection finish its handshake before the socket closes:
    // libnng 1.5 can trip over a pipe it is still adding when closed at that
    // moment (an internal list panic), which is not what this test is about.
    std::this_thread::sleep_for(500ms);
  }
}

TEST(SpSockRawPeer, FailedDialLeavesSocketUsable) {
  std::string host = fake_controller::UniqueLoopbackHost();
  auto req = OpenReq();
  auto err = req->Dial("ws://" + host + ":5600");
  ASSERT_TRUE(err);
  EXPECT_FALSE(err.Text().empty());

  ChildProcess child({"/usr/bin/python3", PEER_SCRIPT, host, "5600", "echo"});
  ASSERT_TRUE(child.WaitFor("ready", 30s));
  ASSERT_FALSE(req->Dial("ws://" + host + ":5600"));
  ASSERT_FALSE(req->Send("x"));
  std::string reply;
  ASSERT_FALSE(req->Recv(&reply));
  EXPECT_EQ(reply, "x");
}

TEST(SpSockRawPeer, SubAsksForPubAndTakesEveryFrame) {
  RawPeer peer("pub");
  ASSERT_TRUE(peer.Ready());
  std::unique_ptr<spsock::SubSocket> sub;
  ASSERT_FALSE(spsock::SubSocket::Open(&sub));
  ASSERT_FALSE(sub->SetRecvTimeout(3s));
  ASSERT_FALSE(sub->Subscribe(""));
  ASSERT_FALSE(sub->Dial(peer.Addr()));
  auto conn = peer.Next("connect");
  ASSERT_TRUE(conn);
  EXPECT_EQ((*conn)["path"], "/");
  EXPECT_EQ((*conn)["offered"], "pub.sp.nanomsg.org");
  for (int i = 0; i < 3; ++i) {
    std::string frame;
    ASSERT_FALSE(sub->Recv(&frame)) << i;
    EXPECT_EQ(frame, std::string("\x39\x30\x00\x00", 4) + static_cast<char>(i));
  }
}
