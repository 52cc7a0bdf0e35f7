// link.rpc_roundtrip: what the gateway's own work (map to message, framing,
// checks, decoding, message to map) adds to the wire round trip. The anchor is
// a bare libnng REQ socket sending the very frame RPCHelper sends, to the same
// controller stand-in; the stand-in's work is in both sides.
#include <nng/nng.h>
#include <nng/protocol/reqrep0/req.h>

#include <sched.h>

#include <cstdio>
#include <cstdlib>

#include "tools/fake_controller/fake_controller.h"
#include "bench/common/pair.h"
#include "selvane/rpc_reqs/controller_req.h"
#include "toolbelt/logger/logger.h"

using namespace std::chrono_literals;

namespace {

const char* kPath = "/rpc/controller/setSpeedRatio";

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "link_bench: %s\n", what.c_str());
  std::exit(1);
}

// Every thread of the program (ours, libnng's, the stand-in's) on one CPU:
// the wake-ups of a round trip then cost the same on both sides instead of
// depending on which cores the scheduler happens to pick on a busy machine.
void PinToOneCpu() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    CPU_ZERO(&set);
    CPU_SET(c, &set);
    sched_setaffinity(0, sizeof set, &set);
    return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  PinToOneCpu();
  toolbelt::logger::Default().SetOutputEnabled(false);
  fake_controller::FakeController fc({"127.0.0.1", 15600, 15601, false});
  if (auto err = fc.Start()) Die(err.Text());

  rpc_reqs::ReqSettings s;
  s.recvTimeout = s.sendTimeout = 5000ms;
  std::shared_ptr<rpc_reqs::ControllerReq> req;
  if (auto err = rpc_reqs::NewControllerReq(rpc_reqs::Context::Background(), "", &req, nullptr, s)) Die(err.Text());
  auto helper = req->rpcHelper();
  if (auto err = helper->Socket()->Dial(fc.ReqAddr())) Die(err.Text());
  if (auto err = helper->InitRPCTable()) Die(err.Text());

  const rpc_reqs::Map params = rpc_reqs::Map::parse(R"({"data":{"data":0.5}})");
  rpc_reqs::Map reply;
  if (auto err = helper->SendRPCRequest(kPath, params, &reply)) Die(err.Text());
  // The frame RPCHelper sends, as the stand-in received it.
  std::string frame = fc.RequestsFor(kPath).at(0).frame;
  fc.SetRecording(false);

  nng_socket raw;
  if (nng_req0_open(&raw) != 0) Die("nng_req0_open");
  nng_socket_set_ms(raw, NNG_OPT_RECVTIMEO, 5000);
  if (nng_dial(raw, (fc.ReqAddr() + "/").c_str(), nullptr, 0) != 0) Die("nng_dial");

  benchpair::add(
      "link.rpc_roundtrip",
      [&] {
        rpc_reqs::Map out;
        if (auto err = helper->SendRPCRequest(kPath, params, &out)) Die(err.Text());
      },
      [&] {
        if (nng_send(raw, frame.data(), frame.size(), 0) != 0) Die("nng_send");
        char* buf = nullptr;
        size_t len = 0;
        if (nng_recv(raw, &buf, &len, NNG_FLAG_ALLOC) != 0) Die("nng_recv");
        nng_free(buf, len);
      });
  int rc = benchpair::run(argc, argv);
  nng_close(raw);
  fc.Stop();
  return rc;
}
