#pragma once
// A controller stand-in with a connected request client and a subscription
// client for it, plus WebSocket clients that are not connected to anyone
// (their writes fail and are logged; Close works).
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "selvane/controller_sub/controller_sub.h"
#include "selvane/controller_sub/tests/frames.h"
#include "tools/fake_controller/fake_controller.h"
#include "selvane/rpc_reqs/controller_req.h"
#include "tools/fake_controller/testutil/child_process.h"
#include "toolbelt/logger/log_capture.h"
#include "toolbelt/logger/logger.h"

namespace sub_test {

using namespace std::chrono_literals;

inline rpc_reqs::ReqSettings ReqSettingsFor(std::chrono::milliseconds d = 1500ms) {
  rpc_reqs::ReqSettings s;
  s.recvTimeout = d;
  s.sendTimeout = d;
  return s;
}

struct Rig {
  explicit Rig(std::chrono::milliseconds heartbeat = 10s, bool start = true,
               std::chrono::milliseconds recvTimeout = 300ms, size_t maxWaitingCalls = 64) {
    host = fake_controller::UniqueLoopbackHost();
    fc = std::make_unique<fake_controller::FakeController>(
        fake_controller::FakeController::Options{host, 5600, 5601, false});
    if (start) Start();
    rpc_reqs::Context ctx;
    rpc_reqs::ReqSettings rs = ReqSettingsFor();
    rs.maxWaitingCalls = maxWaitingCalls;
    toolbelt::Error err = rpc_reqs::NewControllerReq(rpc_reqs::Context::Background(), host, &req, &ctx, rs);
    if (err) throw std::runtime_error(err.Text());
    if (start) {
      if (auto e = req->ConnectController()) throw std::runtime_error(e.Text());
    }
    controller_sub::SubSettings s;
    s.recvTimeout = recvTimeout;
    s.heartbeatPeriod = heartbeat;
    if (auto e = controller_sub::NewControllerSub(ctx, host, &sub, s)) throw std::runtime_error(e.Text());
    fc->ClearRequests();
  }
  ~Rig() {
    sub.reset();
    guard.reset();
    ioc.stop();
    if (io.joinable()) io.join();
  }
  void Start() {
    if (auto e = fc->Start()) throw std::runtime_error(e.Text());
  }
  uint32_t Hash(const char* path) { return fc->Row(path)->hash; }

  controller_sub::ClientPtr NewClient() {
    return std::make_shared<selvane::web_service::WSClient>(boost::asio::ip::tcp::socket(ioc),
                                                           selvane::web_service::NewUUID());
  }

  std::string host;
  std::unique_ptr<fake_controller::FakeController> fc;
  std::shared_ptr<rpc_reqs::ControllerReq> req;
  std::shared_ptr<controller_sub::ControllerSub> sub;

  boost::asio::io_context ioc;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard =
      std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(ioc.get_executor());
  std::thread io{[this] { ioc.run(); }};
};

using toolbelt::logger::LogCapture;

// Publishes a frame with an element every 20 ms while it lives, so that a
// link with a short heartbeat stays up however slowly the test goes on.
class Feeder {
 public:
  explicit Feeder(fake_controller::FakeController& fc)
      : t_([this, &fc] {
          Comm::Publish p = PublishOf({{1, "x"}});
          while (!stop_) {
            (void)fc.Publish(77, p);
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  ~Feeder() {
    stop_ = true;
    t_.join();
  }
  Feeder(const Feeder&) = delete;
  Feeder& operator=(const Feeder&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread t_;
};

// Polls cond every 10 ms until it holds or the time is up (generous by
// default: it costs nothing when cond comes true).
template <class F>
bool Eventually(F cond, std::chrono::milliseconds limit = 30s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

}  // namespace sub_test
