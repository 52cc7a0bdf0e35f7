// Drives the gateway's start-up use of libnng against a peer that drops every
// connection soon after its handshake, over and over, for a bounded time.
//
// Usage: spsock_flap_driver ADDR SECONDS PATTERN
//   req    the request client's start-up: open, deadlines, dial, send the
//          table request, wait for the reply (it never comes), close
//   sub    the subscription client's: open, deadline, subscribe, dial, a few
//          receive slices, close
//
// Prints "done N dials, M failed" and exits 0; a libnng panic aborts it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "selvane/spsock/spsock.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Returns whether the dial succeeded.
bool ReqStartUp(const std::string& addr) {
  std::unique_ptr<spsock::ReqSocket> s;
  if (spsock::ReqSocket::Open(&s)) std::abort();
  (void)s->SetRecvTimeout(150ms);
  (void)s->SetSendTimeout(150ms);
  if (s->Dial(addr)) return false;
  // The RPC-table request: hash 20389, an empty body.
  if (!s->Send(std::string("\xA5\x4F\x00\x00", 4))) {
    std::string reply;
    (void)s->Recv(&reply);
  }
  s->Close();
  return true;
}

bool SubStartUp(const std::string& addr) {
  std::unique_ptr<spsock::SubSocket> s;
  if (spsock::SubSocket::Open(&s)) std::abort();
  (void)s->SetRecvTimeout(50ms);
  (void)s->Subscribe("");
  if (s->Dial(addr)) return false;
  for (int i = 0; i < 3; ++i) {
    std::string frame;
    (void)s->Recv(&frame);
  }
  s->Close();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ADDR SECONDS req|sub\n", argv[0]);
    return 2;
  }
  std::string addr = argv[1], pattern = argv[3];
  auto end = Clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  long dials = 0, failed = 0;
  while (Clock::now() < end) {
    bool ok = pattern == "sub" ? SubStartUp(addr) : ReqStartUp(addr);
    ++dials;
    failed += !ok;
  }
  std::printf("done %ld dials, %ld failed\n", dials, failed);
  return 0;
}
