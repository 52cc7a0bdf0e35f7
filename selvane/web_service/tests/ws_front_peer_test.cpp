// WebSocket clients that do not read, read slowly or send hostile messages,
// with python3-websockets as the clients and short limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "selvane/web_service/tests/peer_util.h"
#include "toolbelt/logger/logger.h"
#include "selvane/web_service/web_service.h"
#include "selvane/web_service/ws_client.h"
#include "selvane/web_service/testing.h"

using ServiceHooks = selvane::web_service::testing::WebServiceHooks;

namespace ws = selvane::web_service;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

ws::ServerLimits Limits() {
  ws::ServerLimits l;
  l.write = 1000ms;
  l.handshake = 10s;  // not under test here; a loaded machine may be slow to send it
  l.wsQueueMessages = 64;
  l.wsQueueBytes = 256 << 10;
  l.maxWSMessageBytesInFlight = 2 << 20;
  // A message that has started must bring 5 KiB within each 5 s.
  l.body = 5000ms;
  l.bodyMinRate = 1024;
  return l;
}

class WsFront : public ::testing::Test {
 protected:
  void SetUp() override {
    toolbelt::logger::Default().SetOutputEnabled(false);
    svc.Router().GET("/ws", [this](ws::Context& c) { serve(c); });
    ASSERT_FALSE(ServiceHooks::ListenInBackground(svc));
    url = "ws://127.0.0.1:" + std::to_string(ServiceHooks::BoundPort(svc)) + "/ws";
  }
  void TearDown() override {
    for (auto& t : threads) t.join();
    toolbelt::logger::Default().SetOutputEnabled(true);
  }

  // Echoes, and floods the client on {"cmd":"flood","n":N}; the route
  // returns at once, the messages are read without a thread waiting.
  void serve(ws::Context& c) {
    std::shared_ptr<ws::WSClient> client;
    if (ws::NewWSClient(c, &client)) return;
    client->ReadAsync([this, client](toolbelt::Error err, json msg) {
      if (err) {
        std::lock_guard lk(mu);
        errors.push_back(err.Text());
        dropped += client->Dropped();
        (void)client->Close();  // already closed when the read failed on a close
        return false;
      }
      if (msg.is_object() && msg.value("cmd", "") == "flood") {
        int n = static_cast<int>(msg.value("n", 0.0));
        std::lock_guard lk(mu);
        threads.emplace_back([this, client, n] {
          auto start = std::chrono::steady_clock::now();
          for (int i = 0; i < n; ++i) client->WriteJSON(json{{"i", i}, {"pad", std::string(8000, 'x')}});
          floodTime = std::chrono::steady_clock::now() - start;
        });
        return true;
      }
      client->WriteJSON(msg);
      return true;
    });
  }

  peer::Result Py(const std::string& body) {
    return peer::RunWebSocketScript(::testing::TempDir(),
                                    std::string("wsf_") + ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                    url, body);
  }

  std::string url;
  std::mutex mu;
  std::vector<std::string> errors;
  std::vector<std::thread> threads;
  uint64_t dropped = 0;
  std::atomic<std::chrono::steady_clock::duration> floodTime{};
  ws::WebService svc{ws::WithName("WSF"), ws::WithPort(0), ws::WithLimits(Limits())};
};

TEST_F(WsFront, AClientThatDoesNotReadLosesItsOwnMessagesOnly) {
  // The stuck client's receive buffer is fixed and small: left to itself the
  // kernel may let it grow to hold the whole flood.
  auto r = Py(
      "    import socket, urllib.parse\n"
      "    s = socket.socket()\n"
      "    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)\n"
      "    s.connect(('127.0.0.1', urllib.parse.urlparse(URL).port))\n"
      "    s.setblocking(False)\n"
      "    stuck = await websockets.connect(URL, sock=s, max_queue=1, max_size=None)\n"
      "    async with websockets.connect(URL) as reader:\n"
      "        await stuck.send(json.dumps({'cmd': 'flood', 'n': 4000}))\n"
      "        got = 0\n"
      "        for i in range(40):\n"
      "            await reader.send(json.dumps({'k': i}))\n"
      "            m = json.loads(await asyncio.wait_for(reader.recv(), 20))\n"
      "            got += m['k'] == i\n"
      "            await asyncio.sleep(0.05)\n"
      "        print('reader', got)\n"
      // What reached the socket buffers before the queue overflowed is
      // still delivered; the connection is closed only if a write outlived
      // its deadline, which depends on how big the kernel lets them grow.
      "    n = 0\n"
      "    try:\n"
      "        while True:\n"
      "            await asyncio.wait_for(stuck.recv(), 3)\n"
      "            n += 1\n"
      "    except (websockets.ConnectionClosed, asyncio.TimeoutError):\n"
      "        print('stuck lost some', n < 4000)\n");
  EXPECT_EQ(r.out, "reader 40\nstuck lost some True\n");
  // The writer never waited on the stuck client (generous: sanitizer builds
  // on a busy machine are slow to build 4000 messages).
  EXPECT_LT(floodTime.load(), 10s);
  // Both connections end with the script; the server sees that in its own time.
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    {
      std::lock_guard lk(mu);
      if (errors.size() >= 2) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::lock_guard lk(mu);
  EXPECT_GT(dropped, 0u);
}

TEST_F(WsFront, DeepMessageEndsTheReadLikeTextThatIsNotJson) {
  auto r = Py(
      "    for text in ['[' * 100000, '{\"a\":' * 300 + '1' + '}' * 300, 'hello']:\n"
      "        async with websockets.connect(URL) as w:\n"
      "            await w.send(text)\n"
      "            try:\n"
      "                await w.recv()\n"
      "            except websockets.ConnectionClosed as e:\n"
      "                print('closed', e.rcvd is None)\n"
      "    async with websockets.connect(URL) as w:\n"
      "        await w.send('[' * 256 + ']' * 256)\n"
      "        print(len(await w.recv()))\n");
  EXPECT_EQ(r.out, "closed True\nclosed True\nclosed True\n513\n");
  std::lock_guard lk(mu);
  ASSERT_GE(errors.size(), 3u);
  EXPECT_EQ(errors[0], "json: nesting too deep");
  EXPECT_EQ(errors[1], "json: nesting too deep");
}

TEST_F(WsFront, MessageBytesAreCountedForAllClientsAndGivenBackOnceHandled) {
  // A budget of 2 MiB. Messages of 600 kB one after another, far more than
  // the budget together, go on: each gives its bytes back once handled. A
  // message past the budget ends its own connection with 1013; the other
  // connection goes on.
  auto r = Py(
      "    a = await websockets.connect(URL)\n"
      "    b = await websockets.connect(URL)\n"
      "    for i in range(8):\n"
      "        await a.send(json.dumps({'i': i, 'pad': 'x' * 600000}))\n"
      "        m = json.loads(await a.recv())\n"
      "        assert m['i'] == i and len(m['pad']) == 600000\n"
      "    print('eight handled')\n"
      "    await b.send(json.dumps({'pad': 'x' * 3000000}))\n"
      "    try:\n"
      "        await asyncio.wait_for(b.recv(), 30)\n"
      "    except websockets.ConnectionClosed as e:\n"
      "        print('closed', e.rcvd.code if e.rcvd else None)\n"
      "    await a.send('{\"small\":1}')\n"
      "    print(await a.recv(), end='')\n"
      "    await a.close()\n");
  EXPECT_EQ(r.out, "eight handled\nclosed 1013\n{\"small\":1}\n");
  // The server's read ends in its own time after the client has seen the
  // close; beside "websocket: close 1000" of the other one, in either order.
  const std::string want = "websocket: incoming messages over the budget, closed with 1013";
  bool seen = false;
  for (auto until = std::chrono::steady_clock::now() + 30s; !seen && std::chrono::steady_clock::now() < until;) {
    {
      std::lock_guard lk(mu);
      seen = std::find(errors.begin(), errors.end(), want) != errors.end();
    }
    if (!seen) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(seen);
}

// Clients that start a large message and then trickle hold the budget only
// until their message misses its window: they are closed with 1008, their
// bytes go back, and a fresh client's message is served again. While held,
// a message counts the bytes that came, not a buffer doubled past them.
TEST_F(WsFront, StalledMessagesAreClosedAndGiveTheirBytesBack) {
  auto r = Py(std::string(peer::kStallingClient) +
              "    async def staller(sent):\n"
              "        w = await start_message(sent)\n"
              "        await asyncio.sleep(1)\n"
              "        return w\n"
              "    async def fresh():\n"
              "        w = await websockets.connect(URL)\n"
              "        await w.send(json.dumps({'pad': 'x' * 300000}))\n"
              "        try:\n"
              "            return len(json.loads(await asyncio.wait_for(w.recv(), 10))['pad'])\n"
              "        except websockets.ConnectionClosed as e:\n"
              "            return e.rcvd.code if e.rcvd else None\n"
              "    stallers = [await staller(1100000)]\n"
              "    print('beside 1.1 MB', await fresh())\n"
              "    stallers.append(await staller(800000))\n"
              "    print('beside 1.9 MB', await fresh())\n"
              "    print('stallers', await asyncio.gather(*[trickle(w) for w in stallers]))\n"
              "    print('late', await fresh())\n");
  EXPECT_EQ(r.out, "beside 1.1 MB 300000\nbeside 1.9 MB 1013\nstallers [1008, 1008]\nlate 300000\n");
  // The server's reads end within a second of the close frames.
  long ended = 0;
  for (auto until = std::chrono::steady_clock::now() + 30s; ended < 2 && std::chrono::steady_clock::now() < until;) {
    {
      std::lock_guard lk(mu);
      ended = std::count(errors.begin(), errors.end(), "websocket: message too slow, closed with 1008");
    }
    if (ended < 2) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(ended, 2);
}

}  // namespace
