#pragma once
// The built armgate program against the controller stand-in (in the test
// process, on a loopback address of its own), with curl as the HTTP client.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <regex>

#include "../../selvane/web_service/tests/peer_util.h"
#include "fake_controller.h"
#include "proc.h"
#include "testutil/child_process.h"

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
      proc->Wait(8s);
    }
  }

  void StartArmgate() {
    std::map<std::string, std::string> env = {
        {"HOME", home.path()}, {"TMPDIR", tmp.path()}, {"LC_ALL", ""}, {"LANG", "C.UTF-8"}};
    proc = std::make_unique<e2e::Proc>(ARMGATE_BIN, std::vector<std::string>{"-sdk", "-ip", host, "-port", std::to_string(port)},
                                       env, tmp.path() + "/stderr.txt");
    for (int i = 0; i < 100; ++i) {
      if (peer::Run("curl -s --max-time 1 " + Url("/ping")).status == 0) return;
      std::this_thread::sleep_for(50ms);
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

  e2e::TempDir home, tmp;
  std::string host;
  int port = 0;
  std::unique_ptr<FakeController> fc;
  std::unique_ptr<e2e::Proc> proc;
};

inline std::string failure(const std::string& text) { return R"({"statusCode":1001,"param":{"result":")" + text + "\"}}"; }

}  // namespace controller_e2e
