#pragma once
// The built armgate program against the controller stand-in (in the test
// process, on a loopback address of its own), with curl as the HTTP client.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "selvane/web_service/tests/peer_util.h"
#include "tools/fake_controller/fake_controller.h"
#include "armgate/tests/proc.h"
#include "tools/fake_controller/testutil/child_process.h"
#include "selvane/controller_sub/tests/frames.h"

namespace controller_e2e {

using namespace std::chrono_literals;
using fake_controller::FakeController;
using fake_controller::Fault;
using fake_controller::FaultKind;

class WithController : public ::testing::Test {
 protected:
  void SetUp() override {
    host = fake_controller::UniqueLoopbackHost();
    FakeController::Options o;
    o.host = host;
    fc = std::make_unique<FakeController>(o);
    port = e2e::FreePort();
  }
  void TearDown() override {
    if (proc) {
      proc->Signal(SIGTERM);
      proc->Wait(20s);
    }
  }

  void StartArmgate() {
    std::map<std::string, std::string> env = {
        {"HOME", home.path()}, {"TMPDIR", tmp.path()}, {"LC_ALL", ""}, {"LANG", "C.UTF-8"}};
    for (const auto& [k, v] : extraEnv) env[k] = v;
    // A port another program took meanwhile is given up for another one.
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (attempt > 0) port = e2e::FreePort();
      proc = std::make_unique<e2e::Proc>(ARMGATE_BIN,
                                         std::vector<std::string>{"-sdk", "-ip", host, "-port", std::to_string(port)},
                                         env, tmp.path() + "/stderr.txt", nofile);
      // Generous: a sanitizer build on a loaded machine starts slowly.
      for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        if (peer::Run("curl -s --max-time 2 " + Url("/ping")).status == 0) return;
        if (proc->Wait(0ms) != e2e::Proc::kRunning) break;
        std::this_thread::sleep_for(50ms);
      }
      if (proc->Stderr().find("address already in use") == std::string::npos) break;
    }
    FAIL() << "armgate did not start:\n" << proc->Stderr();
  }
  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
  std::string Post(const std::string& path, const std::string& body, const std::string& extra = "") {
    std::string file = tmp.path() + "/body.json";
    std::ofstream(file, std::ios::trunc) << body;
    return peer::Run("curl -s --max-time 30 " + extra + " -X POST --data-binary @" + file + " " + Url(path)).out;
  }
  uint32_t Hash(const std::string& path) { return fc->Row(path)->hash; }
  // Runs a python3-websockets client against /ws; URL is set in the script.
  peer::Result Py(const std::string& body) {
    std::string script = "import asyncio, json, websockets\nURL = 'ws://127.0.0.1:" + std::to_string(port) +
                         "/ws'\nasync def main():\n" + body + "asyncio.run(main())\n";
    std::string file = tmp.path() + "/client.py";
    std::ofstream(file, std::ios::trunc) << script;
    return peer::Run("timeout 120 /usr/bin/python3 " + file + " 2>&1");
  }
  // Waits until the controller has seen n requests for path.
  bool WaitFor(const std::string& path, size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (fc->RequestsFor(path).size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  e2e::TempDir home, tmp;
  std::map<std::string, std::string> extraEnv;  // for the program, set before StartArmgate
  rlim_t nofile = 0;                            // its descriptor limit, when set
  std::string host;
  int port = 0;
  std::unique_ptr<FakeController> fc;
  std::unique_ptr<e2e::Proc> proc;
};

// Publishes a frame with one element every 300 ms while it lives, so the
// subscription link's heartbeat never finds the controller silent.
class HeartbeatFeeder {
 public:
  explicit HeartbeatFeeder(FakeController& fc)
      : thread_([this, &fc] {
          const Comm::Publish frame = PublishOf({{1, "x"}});  // on a topic nobody subscribed to
          std::unique_lock lk(mu_);
          do {
            (void)fc.Publish(77, frame);
          } while (!cv_.wait_for(lk, 300ms, [this] { return stop_; }));
        }) {}
  ~HeartbeatFeeder() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

inline std::string failure(const std::string& text) { return R"({"statusCode":1001,"param":{"result":")" + text + "\"}}"; }

}  // namespace controller_e2e
