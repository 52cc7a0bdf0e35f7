// Start-ups of the request and subscription clients against a peer that drops
// every connection 0 to 60 ms after its handshake, while libnng redials every
// 100 ms: closing a socket then met a redial in progress, and libnng 1.5
// aborted ("appending node already on a list") or hung in the close. The
// driver runs in child processes, so an abort or a hang fails this test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/fake_controller/testutil/child_process.h"

using fake_controller::ChildProcess;
using namespace std::chrono_literals;

TEST(SpSockFlappingPeer, StartUpsAndClosesNeitherAbortNorHang) {
  std::string host = fake_controller::UniqueLoopbackHost();
  ChildProcess peer({"/usr/bin/python3", PEER_SCRIPT, host, "5600", "flap", "60"});
  ASSERT_TRUE(peer.WaitFor("\"ready\"", 30s));
  const std::string addr = "ws://" + host + ":5600";
  // Three request clients and one subscription client at once, 20 s each.
  std::vector<std::unique_ptr<ChildProcess>> drivers;
  for (const char* pattern : {"req", "req", "req", "sub"}) {
    drivers.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{FLAP_DRIVER, addr, "20", pattern}));
  }
  for (size_t i = 0; i < drivers.size(); ++i) {
    SCOPED_TRACE(i);
    auto line = drivers[i]->WaitFor("done", 90s);
    ASSERT_TRUE(line) << "no end: aborted or hung";
    EXPECT_EQ(drivers[i]->Wait(30s), 0) << *line;
    EXPECT_NE(line->find(" dials"), std::string::npos) << *line;
  }
}
