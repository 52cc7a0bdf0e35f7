// The built armgate program end to end: exit statuses, the stop signal, and
// its HTTP answers with curl as the client. The controller address points at
// a loopback address where nothing listens unless a test starts a stand-in.
#include <gtest/gtest.h>

#include <filesystem>

#include "selvane/web_service/tests/peer_util.h"
#include "armgate/tests/proc.h"

namespace {

using namespace std::chrono_literals;

// Each test gets its own HOME and TMPDIR, so project folders and stderr files of tests running in
// parallel do not meet.
class Armgate : public ::testing::Test {
 protected:
  // withProject creates the folder that a start without -sdk looks for under HOME. The empty
  // LC_ALL lets LANG decide the encoding; a row of the status table overrides it.
  std::map<std::string, std::string> Env(bool withProject = false) {
    if (withProject) std::filesystem::create_directories(home.path() + "/app_server/tp_config");
    return {{"HOME", home.path()}, {"TMPDIR", tmp.path()}, {"LC_ALL", ""}, {"LANG", "C.UTF-8"}};
  }
  std::unique_ptr<e2e::Proc> Start(const std::vector<std::string>& args, std::map<std::string, std::string> env) {
    return std::make_unique<e2e::Proc>(ARMGATE_BIN, args, env, tmp.path() + "/stderr.txt");
  }
  // Waits until the service answers /ping (generously: a sanitizer build on
  // a loaded machine starts slowly), or has ended.
  bool WaitReady(int port, e2e::Proc& p) {
    // Ends early when the process has exited: Wait(0ms) just polls, so a failed start is reported
    // at once and not after the full minute.
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      auto r = peer::Run("curl -s --max-time 2 http://127.0.0.1:" + std::to_string(port) + "/ping");
      if (r.status == 0 && !r.out.empty()) return true;
      if (p.Wait(0ms) != e2e::Proc::kRunning) return false;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::string Curl(int, const std::string& args) {
    return peer::Run("curl -s --max-time 60 " + args + " 2>&1").out;
  }
  std::string Url(int port, const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

  e2e::TempDir home, tmp;
  // Nothing listens there (tests run in parallel on their own 127.0.0.N).
  std::string deadController = "127.0.0.213";
};

// Help ends with 0, a bad flag or a missing project folder with 2, and a failure after the flags
// were parsed (encoding, listening) with 1.
TEST_F(Armgate, ExitStatusTable) {
  int busyPort = e2e::FreePort();
  int busy = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  // The address stays zero, which is the IPv6 wildcard, so the port is taken on all interfaces.
  // armgate listens on ":port" and must collide with it. The socket stays open until the table is
  // done.
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(static_cast<uint16_t>(busyPort));
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(busy, 1);

  struct Case {
    std::vector<std::string> args;
    // Whether the project folder exists for this row.
    bool project;
    std::map<std::string, std::string> extraEnv;
    int status;
    // A fragment that must occur somewhere in stderr, not the whole output.
    std::string stderrHas;
  } cases[] = {
      {{"-sdk", "-h"}, false, {}, 0, "Usage of "},
      {{"-h"}, true, {}, 0, "  -port int\n    \tProxy service port override (e.g., 8080)\n"},
      {{"-sdk", "-bogus"}, false, {}, 2, "flag provided but not defined: -bogus\nUsage of "},
      {{"-sdk", "-port", "x"}, false, {}, 2, "invalid value \"x\" for flag -port: parse error"},
      // The project folder is looked for before the flags are parsed.
      {{"-h"}, false, {}, 2, "cannot find projectRootPath"},
      {{"-sdk", "-ip", deadController, "-port", std::to_string(e2e::FreePort())}, false,
       {{"LC_ALL", "en_US.ISO-8859-1"}}, 1, "Encoding check failed"},
      {{"-sdk", "-ip", deadController, "-port", std::to_string(busyPort)}, false, {}, 1,
       "Error starting server: listen tcp :" + std::to_string(busyPort) + ": bind: address already in use"},
      {{"-sdk", "-ip", deadController, "-port", "70000"}, false, {}, 1,
       "Error starting server: listen tcp: address 70000: invalid port"},
  };
  for (const auto& c : cases) {
    auto env = Env(c.project);
    // Applied after Env(), so that a row can replace a default such as LC_ALL.
    for (const auto& [k, v] : c.extraEnv) env[k] = v;
    auto p = Start(c.args, env);
    int st = p->Wait(30s);
    EXPECT_EQ(st, c.status) << c.args.back() << "\n" << p->Stderr();
    EXPECT_NE(p->Stderr().find(c.stderrHas), std::string::npos) << c.args.back() << "\n" << p->Stderr();
    // The rows share one HOME. The folder left by the "-h" row with a project would let the later
    // "-h" row without one succeed with 0 where 2 is expected.
    std::filesystem::remove_all(home.path() + "/app_server");
  }
  ::close(busy);
}

// Both signals take the same orderly path, each tried on a process of its own.
TEST_F(Armgate, StopSignalEndsWithStatusZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    int port = e2e::FreePort();
    auto p = Start({"-sdk", "-ip", deadController, "-port", std::to_string(port)}, Env());
    ASSERT_TRUE(WaitReady(port, *p)) << p->Stderr();
    p->Signal(sig);
    EXPECT_EQ(p->Wait(30s), 0);
    std::string err = p->Stderr();
    // find gives npos, the largest size_t, for a missing line. A missing b therefore fails b < c,
    // but a missing c would pass it, which is why c is checked on its own.
    size_t a = err.find("停止服务(ARMGATE)中..."), b = err.find("Armgate 关闭"), c = err.find("服务(ARMGATE)已停止");
    EXPECT_NE(a, std::string::npos) << err;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_NE(c, std::string::npos);
  }
}

// The service must answer without a controller. An unknown path gets HTTP 200 with statusCode 1001
// and its query string in the text; just the favicon gets a real 404. GET /ping/ is redirected
// with 301, while POST /rpc gets 307, which makes a client keep the method and body.
TEST_F(Armgate, HttpAnswersWithTheControllerDown) {
  int port = e2e::FreePort();
  auto p = Start({"-sdk", "-ip", deadController, "-port", std::to_string(port)}, Env());
  ASSERT_TRUE(WaitReady(port, *p)) << p->Stderr();
  struct Case {
    std::string args;
    // A value that ends in a space is compared as a prefix, because the size of the playground
    // page, printed after it, is not fixed here. The other rows must match exactly.
    std::string want;
  } cases[] = {
      {Url(port, "/ping"), R"({"statusCode":1000,"param":{"result":"pong"}})"},
      {"-w ' %{http_code}' " + Url(port, "/nothing?x=1"),
       R"({"statusCode":1001,"param":{"result":"Armgate不存在这个接口:nothing?x=1"}} 200)"},
      {"-w ' %{http_code}' -X POST " + Url(port, "/ping"),
       R"({"statusCode":1001,"param":{"result":"Armgate不存在这个接口:ping"}} 200)"},
      {"-w ' %{http_code}' " + Url(port, "/favicon.ico"), "404: Not Found 404"},
      {"-o /dev/null -w '%{http_code} %{redirect_url}' " + Url(port, "/ping/"), "301 " + Url(port, "/ping")},
      {"-o /dev/null -X POST -w '%{http_code} %{redirect_url}' " + Url(port, "/rpc"), "307 " + Url(port, "/rpc/")},
      {"-w '%{http_code} [%{size_download}]' " + Url(port, "/ws"), "400 [0]"},
      {"-o /dev/null -w '%{http_code} %{content_type} %{size_download}' " + Url(port, "/ws/playground"),
       "200 text/html; charset=utf-8 "},
  };
  for (const auto& c : cases) {
    std::string out = Curl(port, c.args);
    if (c.want.back() == ' ') {
      EXPECT_EQ(out.rfind(c.want, 0), 0u) << c.args << " -> " << out;
    } else {
      EXPECT_EQ(out, c.want) << c.args;
    }
  }
  // Cross-origin: a preflight from another origin, and a simple request.
  std::string pre = Curl(port, "-i -X OPTIONS -H 'Origin: http://elsewhere.example' " + Url(port, "/rpc/x"));
  // The preflight is answered although /rpc/x is no known call, and without a body.
  EXPECT_EQ(pre.rfind("HTTP/1.1 204 No Content\r\n", 0), 0u) << pre;
  for (const char* h : {"Access-Control-Allow-Origin: *\r\n", "Access-Control-Allow-Methods: PUT,OPTIONS,DELETE\r\n",
                        "Access-Control-Allow-Headers: Name,Content-Type,Content-Length\r\n",
                        "Access-Control-Max-Age: 86400\r\n"}) {
    EXPECT_NE(pre.find(h), std::string::npos) << h << pre;
  }
  // The preflight answer lacks this header and the ordinary answer below has it, which tells the
  // two response paths apart.
  EXPECT_EQ(pre.find("X-Powered-By"), std::string::npos) << pre;
  std::string simple = Curl(port, "-i -H 'Origin: http://elsewhere.example' " + Url(port, "/ping"));
  EXPECT_NE(simple.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos) << simple;
  EXPECT_NE(simple.find("X-Powered-By: "), std::string::npos) << simple;
  // The blank line is part of the pattern, so the JSON must start right where the headers end.
  EXPECT_NE(simple.find("\r\n\r\n{\"statusCode\":1000,\"param\":{\"result\":\"pong\"}}"), std::string::npos) << simple;
  // A call to the controller fails with the innermost error text only.
  std::string rpc = Curl(port, "-X POST -d '{}' " + Url(port, "/rpc/tp_comm/getPublishTable"));
  // Checked by its beginning alone, since the text that follows depends on how the connection
  // fails.
  EXPECT_EQ(rpc.rfind(R"({"statusCode":1001,"param":{"result":")", 0), 0u) << rpc;
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(30s), 0);
  // Read after the process has ended, so no log line can still be on its way.
  std::string err = p->Stderr();
  EXPECT_NE(err.find("GET /nothing?x=1 (127.0.0.1) "), std::string::npos) << err;
  EXPECT_NE(err.find("url: /nothing?x=1, error: Armgate不存在这个接口:nothing?x=1"), std::string::npos);
}

}  // namespace
