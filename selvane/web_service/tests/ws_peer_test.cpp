// WSClient over a real connection, with python3-websockets as the client.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "selvane/web_service/tests/peer_util.h"
#include "toolbelt/logger/logger.h"
#include "selvane/web_service/web_service.h"
#include "selvane/web_service/ws_client.h"
#include "selvane/web_service/testing.h"

using ServiceHooks = selvane::web_service::testing::WebServiceHooks;

namespace ws = selvane::web_service;
using nlohmann::json;

namespace {

// Each test runs a Python script against a real listening service. The script's output shows the
// client's side, and the fields filled in by serve show the server's.
class WsPeer : public ::testing::Test {
 protected:
  // The route is added before listening starts, and the URL is built afterwards, because port 0
  // lets the system choose and the number is known only once bound.
  void SetUp() override {
    toolbelt::logger::Default().SetOutputEnabled(false);
    svc.Router().GET("/ws", [this](ws::Context& c) { serve(c); });
    ASSERT_FALSE(ServiceHooks::ListenInBackground(svc));
    url = "ws://127.0.0.1:" + std::to_string(ServiceHooks::BoundPort(svc)) + "/ws";
  }
  void TearDown() override { toolbelt::logger::Default().SetOutputEnabled(true); }

  // A small echo-and-commands loop standing in for the service's route.
  void serve(ws::Context& c) {
    std::shared_ptr<ws::WSClient> client;
    if (auto err = ws::NewWSClient(c, &client)) {
      // serve runs on a thread of the service while the test reads these fields from its own,
      // hence the lock.
      std::lock_guard lk(mu);
      upgradeError = err.Text();
      return;
    }
    std::vector<std::thread> threads;
    // Reads one message at a time until a read fails; that error is the only way out of the loop.
    for (;;) {
      json msg;
      auto err = client->ReadJSON(&msg);
      if (err) {
        std::lock_guard lk(mu);
        readError = err.Text();
        peerClosed = client->PeerClosed();
        break;
      }
      // The JSON library's value() throws on anything but an object, so a message such as [1,2]
      // gets an empty command and is echoed.
      std::string cmd = msg.is_object() ? msg.value("cmd", "") : "";
      if (cmd == "burst") {
        int n = static_cast<int>(msg.value("n", 0.0));
        // Two threads write to one client at the same time. k names the thread, so the script can
        // check the order of each separately.
        for (int k = 0; k < 2; ++k) {
          threads.emplace_back([client, n, k] {
            for (int i = 0; i < n; ++i) client->WriteJSON(json{{"k", k}, {"i", i}, {"pad", std::string(3000, 'x')}});
          });
        }
      } else if (cmd == "closeLater") {
        threads.emplace_back([client] {
          // The pause gives the loop time to return to ReadJSON, so that the close meets a pending
          // read.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          (void)client->Close();  // the client may have closed first
        });
      } else {
        client->WriteJSON(msg);
      }
    }
    // Destroying a thread that is still joinable would terminate the process. Joining before the
    // close also lets the bursts finish writing.
    for (auto& t : threads) t.join();
    (void)client->Close();  // already closed when the loop ended on a close
  }

  // The server's read ends in its own time after the client has seen the
  // connection end; waits for it (generously).
  void AwaitReadError() {
    // Gives up silently after 30 seconds; the caller's checks on readError then fail. The lock is
    // released before each sleep, or serve could not store its error.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < until;) {
      {
        std::lock_guard lk(mu);
        if (!readError.empty()) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  peer::Result Py(const std::string& body) {
    return peer::RunWebSocketScript(::testing::TempDir(),
                                    std::string("ws_") + ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                    url, body);
  }

  std::string url;
  // Guards upgradeError, readError and peerClosed.
  std::mutex mu;
  std::string upgradeError, readError;
  bool peerClosed = false;
  // Last, so that it stops (and its connection threads end) before the rest goes.
  ws::WebService svc{ws::WithName("WS"), ws::WithPort(0)};
};

// Only the first JSON value counts, and the trailing text is dropped. Keys come back sorted, 1e21
// becomes 1e+21, angle brackets are escaped and a line feed is added. The binary message is
// answered as text.
TEST_F(WsPeer, EchoNumbersAsDoublesAndLineFeed) {
  auto r = Py(
      "    async with websockets.connect(URL) as w:\n"
      "        await w.send('{\"cmd\":\"x\",\"param\":{\"n\":5,\"big\":1e21,\"s\":\"<a>\"}} trailing junk')\n"
      "        print(repr(await w.recv()))\n"
      "        await w.send(b'[1,2]')\n"
      "        print(repr(await w.recv()))\n");
  EXPECT_EQ(r.out,
            "'{\"cmd\":\"x\",\"param\":{\"big\":1e+21,\"n\":5,\"s\":\"\\\\u003ca\\\\u003e\"}}\\n'\n"
            "'[1,2]\\n'\n");
}

// The 400 messages are two threads times 200. The threads may interleave freely, but each one's
// numbers must arrive in order and every pad must be whole.
TEST_F(WsPeer, ConcurrentWritesStayWholeMessages) {
  auto r = Py(
      "    async with websockets.connect(URL, max_size=None) as w:\n"
      "        await w.send(json.dumps({'cmd': 'burst', 'n': 200}))\n"
      "        seen = {0: [], 1: []}\n"
      "        for _ in range(400):\n"
      "            m = json.loads(await w.recv())\n"
      "            assert len(m['pad']) == 3000\n"
      "            seen[m['k']].append(m['i'])\n"
      "        print(seen[0] == list(range(200)), seen[1] == list(range(200)))\n");
  EXPECT_EQ(r.out, "True True\n");
}

TEST_F(WsPeer, MessageThatIsNotJsonEndsTheRead) {
  auto r = Py(
      "    async with websockets.connect(URL) as w:\n"
      "        await w.send('hello')\n"
      "        try:\n"
      "            await w.recv()\n"
      "        except websockets.ConnectionClosed as e:\n"
      "            print('closed', e.rcvd is None)\n");
  EXPECT_EQ(r.out, "closed True\n");  // no close frame from the server
  AwaitReadError();
  std::lock_guard lk(mu);
  EXPECT_FALSE(readError.empty());
  // The server ended this connection itself, so it must not be reported as closed by the peer.
  EXPECT_FALSE(peerClosed);
}

TEST_F(WsPeer, CloseFrameIsAnsweredWithThePeersCode) {
  auto r = Py(
      "    w = await websockets.connect(URL)\n"
      "    await w.close(code=4001, reason='bye')\n"
      "    print(w.close_code)\n");
  EXPECT_EQ(r.out, "4001\n");
  AwaitReadError();
  std::lock_guard lk(mu);
  EXPECT_TRUE(peerClosed);
  EXPECT_EQ(readError, "websocket: close 4001");
}

// The script's loop sends nothing more, so only the close from the other thread can end the
// server's read. A timeout is not caught and would leave the output without "closed".
TEST_F(WsPeer, CloseFromAnotherThreadEndsAPendingRead) {
  auto r = Py(
      "    async with websockets.connect(URL) as w:\n"
      "        await w.send('{\"cmd\":\"closeLater\"}')\n"
      "        try:\n"
      "            await asyncio.wait_for(w.recv(), 30)\n"
      "        except websockets.ConnectionClosed as e:\n"
      "            print('closed', e.rcvd is None)\n");
  EXPECT_EQ(r.out, "closed True\n");
}

// curl prints the status after the body, which itself ends in a line feed; hence "Bad Request\n
// 400".
TEST_F(WsPeer, PlainGetIsRefusedByTheUpgrade) {
  auto r = peer::Run("curl -s -w ' %{http_code}' " + std::string("http://127.0.0.1:") +
                     std::to_string(ServiceHooks::BoundPort(svc)) + "/ws");
  EXPECT_EQ(r.out, "Bad Request\n 400");
  std::lock_guard lk(mu);
  EXPECT_EQ(upgradeError, "websocket: the client is not using the websocket protocol: 'upgrade' token not found in 'Connection' header");
}

}  // namespace
