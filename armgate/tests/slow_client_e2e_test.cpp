// The built program under clients with almost no bandwidth: a declared body
// length takes no budget, and a body or a WebSocket message that stalls is
// ended at its window with its bytes given back, deadlines set through the
// environment.
#include <thread>

#include "armgate/tests/raw_util.h"
#include "armgate/tests/controller_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace controller_e2e;
using Clock = std::chrono::steady_clock;
using peer::IsStatus;
using peer::RawClient;

std::string PostHead(size_t length) {
  return "POST /rpc/controller/setSpeedRatio HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

// A whole POST of `length` bytes on a new connection: the answer.
std::string PostOf(int port, size_t length) {
  RawClient c(port);
  c.Send(PostHead(length) + std::string(length, 'x'));
  return c.ReadUntilContains("}}", 30s);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
  return n;
}

TEST_F(WithController, DeclaredBodyLengthsHoldNoBudget) {
  ASSERT_FALSE(fc->Start());
  StartArmgate();  // the default 128 MiB budget and 15 s window
  // Two uploads declaring 64 MiB each, a byte now and then: once, the
  // declared lengths took the whole budget and every other POST had 503.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(slow.back()->Send(PostHead(67108864) + "x"));
  }
  for (int round = 0; round < 6; ++round) {
    for (auto& c : slow) ASSERT_TRUE(c->Send("x"));
    std::string out = Post("/rpc/controller/setSpeedRatio", std::string(2000, 'x'));
    EXPECT_EQ(out.rfind(R"({"statusCode":1000,)", 0), 0u) << out;
    std::this_thread::sleep_for(300ms);
  }
  for (auto& c : slow) {
    bool closed = true;
    c->ReadUntilClosed(10ms, &closed);
    EXPECT_FALSE(closed);
  }
}

TEST_F(WithController, StalledBodiesAre408AndGiveTheirBytesBack) {
  ASSERT_FALSE(fc->Start());
  extraEnv["WEB_SERVICE_BODY_TIMEOUT_MS"] = "3000";
  extraEnv["WEB_SERVICE_MAX_BODY_BYTES"] = "2097152";
  StartArmgate();
  // Three uploads send 600 kB of 700 kB and then a byte every 500 ms:
  // together they hold nearly the whole 2 MiB budget.
  std::vector<std::unique_ptr<RawClient>> slow;
  auto start = Clock::now();
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(slow.back()->Send(PostHead(700000) + std::string(600000, 'x')));
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(IsStatus(PostOf(port, 400000), 503));
  std::vector<std::string> got(slow.size());
  std::vector<bool> closed(slow.size(), false);
  while (std::count(closed.begin(), closed.end(), true) < 3 && Clock::now() - start < 30s) {
    for (size_t i = 0; i < slow.size(); ++i) {
      if (closed[i]) continue;
      slow[i]->Send("x");
      bool c = false;
      got[i] += slow[i]->ReadUntilClosed(500ms / slow.size(), &c);
      closed[i] = c;
    }
  }
  EXPECT_LT(Clock::now() - start, 12s);  // the 3 s window, not the default 15 s
  for (const auto& g : got) EXPECT_TRUE(IsStatus(g, 408)) << g;
  std::string out = PostOf(port, 400000);
  EXPECT_TRUE(IsStatus(out, 200)) << out.substr(0, 200);
  EXPECT_EQ(Count(proc->Stderr(), "of its request body in 3s, answered 408"), 3u) << proc->Stderr();
}

TEST_F(WithController, StalledWebSocketMessagesAreClosedAndGiveTheirBytesBack) {
  ASSERT_FALSE(fc->Start());
  HeartbeatFeeder feeder(*fc);
  extraEnv["WEB_SERVICE_BODY_TIMEOUT_MS"] = "5000";
  extraEnv["WEB_SERVICE_MAX_WS_MESSAGE_BYTES"] = "2097152";
  StartArmgate();
  // Two clients start a 2 MiB message, send 1 MB of it each and then a byte
  // every 300 ms: a fresh client's 300 kB message is refused while they hold
  // the budget, and served once their window has closed them.
  auto r = Py(std::string(peer::kStallingClient) +
              "    async def fresh():\n"
              "        w = await websockets.connect(URL)\n"
              "        await w.send(json.dumps({'cmd': 'noSuchCommand', 'param': {'x': 1}, 'pad': 'x' * 300000}))\n"
              "        try:\n"
              "            return json.loads(await asyncio.wait_for(w.recv(), 10))['param']['x']\n"
              "        except websockets.ConnectionClosed as e:\n"
              "            return e.rcvd.code if e.rcvd else None\n"
              "    stallers = [await start_message(1000000) for _ in range(2)]\n"
              "    await asyncio.sleep(1)\n"
              "    print('held', await fresh())\n"
              "    print('stallers', await asyncio.gather(*[trickle(w) for w in stallers]))\n"
              "    print('after', await fresh())\n");
  EXPECT_EQ(r.out, "held 1013\nstallers [1008, 1008]\nafter 1\n") << proc->Stderr();
  EXPECT_EQ(Count(proc->Stderr(), "in 5s, closing the connection (1008)"), 2u) << proc->Stderr();
  EXPECT_TRUE(IsStatus(Ping(port), 200));
}

}  // namespace
