// The built program under load that takes seconds to build up: a WebSocket
// client that never reads beside one that does, and forty large bodies at
// once.
#include "armgate/tests/raw_util.h"
#include "armgate/tests/controller_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace controller_e2e;
using Clock = std::chrono::steady_clock;

TEST_F(WithController, ClientThatNeverReadsDoesNotSilenceTheOthers) {
  fake_controller::FakeController::Options o;
  o.host = host;
  o.autoPublish = true;  // added topics are published at their own interval
  fc = std::make_unique<fake_controller::FakeController>(o);
  ASSERT_FALSE(fc->Start());
  StartArmgate();
  // With nothing subscribed no frame comes, and the heartbeat drops the link
  // at its first tick, ten seconds after the start: a slow start (a sanitizer
  // build, a loaded machine, the interpreter's own start) could let that tick
  // land before the first push and be taken for a stall. Wait for that drop to
  // end; the stuck client's handshake then opens a fresh link with a full
  // period ahead, and only drops after this point count.
  size_t before = 0;
  for (auto until = Clock::now() + 60s; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
    std::string err = proc->Stderr();
    if (err.find("已断开控制器连接") != std::string::npos) {
      before = err.size();
      break;
    }
  }
  ASSERT_GT(before, 0u) << "the idle link was never dropped:\n" << proc->Stderr();
  // The stuck client takes ten fast topics of a hundred registers each and
  // never reads; the reader takes one and counts its pushes every 5 s for 30 s.
  std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/ws";
  std::string script =
      "import asyncio, json, os, time, websockets\n"
      "async def main():\n"
      "    stuck = await websockets.connect('" + url + "', max_queue=1, max_size=None)\n"
      "    for t in range(1, 11):\n"
      "        await stuck.send(json.dumps({'cmd': 'addRegTopic', 'param': {'topicHash': t, 'subscribeFrequency': 10,"
      " 'regType': 'R', 'regIds': list(range(100))}}))\n"
      "    async with websockets.connect('" + url + "') as reader:\n"
      "        await reader.send(json.dumps({'cmd': 'addRegTopic', 'param': {'topicHash': 99, 'subscribeFrequency': 50,"
      " 'regType': 'R', 'regIds': [1]}}))\n"
      "        counts = []\n"
      "        end = time.monotonic() + 30\n"
      "        while time.monotonic() < end:\n"
      "            n, window = 0, time.monotonic() + 5\n"
      "            while time.monotonic() < window:\n"
      "                try:\n"
      "                    await asyncio.wait_for(reader.recv(), 1)\n"
      "                    n += 1\n"
      "                except asyncio.TimeoutError:\n"
      "                    pass\n"
      "            counts.append(n)\n"
      "        print(min(counts), len(counts), flush=True)\n"
      "        os._exit(0)  # no close handshakes to wait for\n"
      "asyncio.run(main())\n";
  std::string file = tmp.path() + "/stuck.py";
  std::ofstream(file, std::ios::trunc) << script;
  auto r = peer::Run("timeout 120 /usr/bin/python3 " + file + " 2>&1");
  int minCount = -1, windows = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %d", &minCount, &windows), 2) << r.out;
  EXPECT_EQ(windows, 6);
  // 100 pushes per window; a loaded machine may fall behind, a reader held up
  // by the stuck client gets next to none.
  EXPECT_GT(minCount, 20) << "the reader stopped receiving in some 5-second window";
  std::string err = proc->Stderr();
  EXPECT_EQ(err.find("心跳检测失败", before), std::string::npos) << "the heartbeat dropped the controller link";
  EXPECT_NE(err.find("does not keep up"), std::string::npos);
}

// Two 60 MiB bodies in flight and the program's own ~12 MiB: about 140 MiB at
// the peak; 40 bodies unbounded would take 2.4 GiB.
#ifdef ARMGATE_TEST_ASAN
// Under AddressSanitizer the idle program already holds ~120 MiB (shadow,
// allocator, fake stacks), and every freed body stays resident in the
// quarantine (256 MiB by default) before its memory is reused: measured ~380
// to ~550 MiB here, ~280 MiB with quarantine_size_mb=0. The allowance is the
// quarantine and the idle overhead, no more.
constexpr long kPeakBoundKiB = (512 + 256 + 128) * 1024;
#else
constexpr long kPeakBoundKiB = 512 * 1024;
#endif

TEST_F(WithController, FortyLargeBodiesAtOnceKeepTheMemoryBounded) {
  ASSERT_FALSE(fc->Start());
  StartArmgate();
  long idle = proc->Status("VmRSS");
  std::string big = tmp.path() + "/big.json";
  {
    std::ofstream out(big, std::ios::binary);
    std::string mib(1 << 20, ' ');
    mib[0] = '{';
    for (int i = 0; i < 60; ++i) out << mib;
    out << "}";
  }
  // Each upload waits for "100 Continue" before it sends its body, so a
  // refused one is answered before it sends anything, however slow the
  // machine (it would otherwise start sending after a second).
  auto r = peer::Run("for i in $(seq 40); do curl -s -o /dev/null -w '%{http_code}\\n' --max-time 120 "
                     "-H 'Expect: 100-continue' --expect100-timeout 120 -X POST "
                     "--data-binary @" + big + " " + Url("/rpc/controller/getVersion") + " & done; wait");
  int ok = 0, busy = 0, other = 0;
  std::istringstream lines(r.out);
  std::string code;
  while (lines >> code) {
    if (code == "200") {
      ++ok;
    } else if (code == "503") {
      ++busy;
    } else {
      ++other;
    }
  }
  EXPECT_EQ(ok + busy + other, 40) << r.out;
  EXPECT_GE(ok, 1) << r.out;
  EXPECT_GE(busy, 1);
  EXPECT_LE(other, 4) << r.out;  // a refused upload may see its connection reset first
  long peak = proc->Status("VmHWM");
  EXPECT_LT(peak, kPeakBoundKiB) << "peak RSS " << peak << " kB (idle " << idle << " kB)";
  std::string out = Post("/rpc/controller/getVersion", "{}");
  EXPECT_EQ(out.rfind(R"({"statusCode":1000,)", 0), 0u) << out;
}

}  // namespace
