// The built program's WebSocket front under many large messages at once, and
// the access line of a WebSocket connection, written when it ends.
#include <cmath>
#include <fstream>
#include <regex>
#include <thread>

#include "armgate/tests/raw_util.h"
#include "armgate/tests/controller_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace controller_e2e;
using Clock = std::chrono::steady_clock;
using peer::IsStatus;
using peer::RawClient;

// A client that starts a 16 MiB text frame, sends 15 MiB of it and holds.
struct BigSender {
  enum Outcome { kHolding, kTryAgainLater, kOther };

  explicit BigSender(int port) : c(port) {}

  void Run() {
    if (!c.Send("GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")) {
      return;
    }
    handshake = c.ReadUntilContains("\r\n\r\n", 60s);
    if (!IsStatus(handshake, 101)) return;
    // FIN, text; masked, 64-bit length 16 MiB; a zero mask: the spaces go as they are.
    std::string head = {'\x81', '\xff', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    head[6] = 1;  // 1 << 24
    std::string piece(1 << 20, ' ');
    sentAll = c.Send(head);
    for (int i = 0; i < 15 && sentAll; ++i) sentAll = c.Send(piece);
    // The server's answer, if any: a close frame, or nothing while it holds the message.
    reply = c.ReadSome(sentAll ? 1000ms : 10000ms);
  }

  Outcome Result() const {
    if (reply.rfind(std::string("\x88\x02\x03\xf5", 4), 0) == 0) return kTryAgainLater;  // close 1013
    if (sentAll && reply.empty()) return kHolding;
    return kOther;
  }

  RawClient c;
  std::string handshake, reply;
  bool sentAll = false;
};

#ifdef ARMGATE_TEST_ASAN
// The idle program under AddressSanitizer holds ~120 MiB, and freed buffers
// stay resident in its quarantine (256 MiB by default).
constexpr long kGrowthBoundKiB = (160 + 256 + 128) * 1024;
#else
// The 64 MiB budget, each connection's own first 16 KiB, and the copy
// while a buffer doubles; unbounded, 100 such clients took 1.55 GiB.
constexpr long kGrowthBoundKiB = 160 * 1024;
#endif

TEST_F(WithController, HundredLargeWebSocketMessagesAtOnceKeepTheMemoryBounded) {
  ASSERT_FALSE(fc->Start());
  // Sending 1.5 GiB may take longer than the heartbeat's period on a slow
  // machine: the controller is kept talking, or the link's drop would close
  // the clients holding their message.
  HeartbeatFeeder feeder(*fc);
  // The clients holding their message stall on purpose: their window must
  // outlast the sending of 1.5 GiB on a slow machine.
  extraEnv["WEB_SERVICE_BODY_TIMEOUT_MS"] = "300000";
  StartArmgate();
  long idle = proc->Status("VmRSS");
  std::vector<std::unique_ptr<BigSender>> senders;
  for (int i = 0; i < 100; ++i) senders.push_back(std::make_unique<BigSender>(port));
  std::vector<std::thread> threads;
  for (auto& s : senders) threads.emplace_back([&s] { s->Run(); });
  // Meanwhile the service answers, on both roads.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(IsStatus(Ping(port), 200));
  auto r = Py(
      "    async with websockets.connect(URL) as w:\n"
      "        await w.send(json.dumps({'cmd': 'noSuchCommand', 'param': {'x': 1}}))\n"
      "        print(json.loads(await asyncio.wait_for(w.recv(), 30))['param']['x'])\n");
  EXPECT_EQ(r.out, "1\n");
  for (auto& t : threads) t.join();
  int holding = 0, refused = 0, other = 0;
  for (auto& s : senders) {
    switch (s->Result()) {
      case BigSender::kHolding:
        ++holding;
        break;
      case BigSender::kTryAgainLater:
        ++refused;
        break;
      case BigSender::kOther:
        ++other;
        break;
    }
  }
  long peak = proc->Status("VmHWM");
  EXPECT_LT(peak - idle, kGrowthBoundKiB) << "peak RSS " << peak << " kB (idle " << idle << " kB)";
  // A 15 MiB message holds a little more than 15 MiB: four fit in 64 MiB,
  // fewer when the refused ones have not given theirs back yet.
  EXPECT_GE(holding, 2);
  EXPECT_LE(holding, 4);
  EXPECT_GE(refused, 90);
  EXPECT_EQ(holding + refused, 100) << other << " clients saw neither";
  // Only the refused were closed by the server: those holding their message
  // stay open.
  for (auto& s : senders) {
    if (s->Result() != BigSender::kHolding) continue;
    bool closed = true;
    s->c.ReadUntilClosed(200ms, &closed);
    EXPECT_FALSE(closed);
  }
  std::string err = proc->Stderr();
  size_t warned = 0;
  for (size_t at = 0; (at = err.find("incoming messages over their budget", at)) != std::string::npos; ++at) ++warned;
  EXPECT_EQ(warned, static_cast<size_t>(refused));
  EXPECT_EQ(err.find("心跳检测失败"), std::string::npos) << err;
  EXPECT_TRUE(IsStatus(Ping(port), 200));
  EXPECT_EQ(proc->Wait(0ms), e2e::Proc::kRunning);
}

// The elapsed time of an access line ("1.5023s", "980.1ms", "1m2.5s") in seconds.
double Seconds(const std::string& text) {
  std::smatch m;
  double total = 0;
  std::string rest = text;
  static const std::regex part(R"(^([0-9.]+)(h|m(?!s)|s|ms|µs|ns))");
  while (!rest.empty() && std::regex_search(rest, m, part)) {
    double v = std::stod(m[1]);
    std::string u = m[2];
    total += v * (u == "h" ? 3600 : u == "m" ? 60 : u == "s" ? 1 : u == "ms" ? 1e-3 : u == "µs" ? 1e-6 : 1e-9);
    rest = m.suffix();
  }
  return rest.empty() ? total : NAN;
}

// The duration of the access line of GET uri, or NAN when there is none.
double AccessLine(const std::string& log, const std::string& uri) {
  std::regex line("GET " + std::regex_replace(uri, std::regex(R"([?=])"), R"(\$&)") + R"( \(127\.0\.0\.1\) +(\S+))");
  std::smatch m;
  if (!std::regex_search(log, m, line)) return NAN;
  return Seconds(m[1]);
}

TEST_F(WithController, WebSocketAccessLineIsWrittenWhenTheConnectionEnds) {
  ASSERT_FALSE(fc->Start());
  HeartbeatFeeder feeder(*fc);  // 'stop' is held until the service stops, however slow the machine
  extraEnv["WEB_SERVICE_MAX_WS_MESSAGE_BYTES"] = "1";  // a message past its first 16 KiB is refused
  StartArmgate();
  // Four connections, each ended its own way after a known time: the client
  // closes, the client sends what is not JSON (the read fails), the server
  // closes (a message over the budget), and the service stops.
  std::string script =
      "import asyncio, json, websockets\n"
      "URL = 'ws://127.0.0.1:" + std::to_string(port) + "/ws'\n"
      "async def main():\n"
      "    ends = {}\n"
      "    for name in ['close', 'error', 'server', 'stop']:\n"
      "        ends[name] = await websockets.connect(URL + '?end=' + name)\n"
      "    print('opened', flush=True)\n"
      "    await asyncio.sleep(0.5)\n"
      "    await ends['server'].send('[' + ' ' * 100000 + ']')\n"
      "    await asyncio.sleep(0.5)\n"
      "    await ends['error'].send('not json')\n"
      "    await asyncio.sleep(0.5)\n"
      "    await ends['close'].close()\n"
      "    for name in ['server', 'error']:\n"
      "        try:\n"
      "            await asyncio.wait_for(ends[name].recv(), 30)\n"
      "        except websockets.ConnectionClosed as e:\n"
      "            print(name, e.rcvd.code if e.rcvd else None, flush=True)\n"
      "    print('done', flush=True)\n"
      "    await asyncio.sleep(120)\n"  // 'stop' is held until the service stops
      "asyncio.run(main())\n";
  std::string file = tmp.path() + "/ends.py";
  std::ofstream(file, std::ios::trunc) << script;
  fake_controller::ChildProcess client({"/usr/bin/python3", file});
  ASSERT_TRUE(client.WaitFor("opened", 60s)) << proc->Stderr();
  // At the handshake no line yet.
  EXPECT_EQ(proc->Stderr().find("GET /ws?end="), std::string::npos) << proc->Stderr();
  EXPECT_EQ(client.ReadLine(60s), "server 1013");
  EXPECT_EQ(client.ReadLine(60s), "error None");
  ASSERT_EQ(client.ReadLine(60s), "done");
  // The server ends each connection a moment after the client has seen it end.
  std::string log;
  for (auto until = Clock::now() + 30s; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
    log = proc->Stderr();
    if (!std::isnan(AccessLine(log, "/ws?end=close")) && !std::isnan(AccessLine(log, "/ws?end=error"))) break;
  }
  struct Case {
    const char* uri;
    double lifetime;  // seconds from the handshake
  };
  for (const Case& c : {Case{"/ws?end=server", 0.5}, Case{"/ws?end=error", 1.0}, Case{"/ws?end=close", 1.5}}) {
    double d = AccessLine(log, c.uri);
    EXPECT_GE(d, c.lifetime) << c.uri << "\n" << log;
    EXPECT_LT(d, c.lifetime + 10) << c.uri << "\n" << log;  // a loaded machine may be slow to end it
  }
  EXPECT_TRUE(std::isnan(AccessLine(log, "/ws?end=stop"))) << "written before the connection ended\n" << log;
  proc->Signal(SIGTERM);
  EXPECT_EQ(proc->Wait(30s), 0);
  log = proc->Stderr();
  EXPECT_GE(AccessLine(log, "/ws?end=stop"), 1.5) << log;
  // Written once each.
  for (const char* uri : {"/ws?end=server", "/ws?end=error", "/ws?end=close", "/ws?end=stop"}) {
    std::string needle = std::string("GET ") + uri + " ";
    size_t first = log.find(needle);
    EXPECT_NE(first, std::string::npos) << uri;
    EXPECT_EQ(log.find(needle, first + 1), std::string::npos) << uri << "\n" << log;
  }
}

}  // namespace
