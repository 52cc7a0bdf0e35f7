// Calls waiting for the controller's request socket, in the built program:
// calls of clients that left are not sent, a newcomer is not held up behind
// them, and a burst past the cap of waiting calls is answered 503 at once.
#include <poll.h>

#include <atomic>
#include <thread>

#include "selvane/web_service/tests/raw_client.h"
#include "armgate/tests/controller_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace controller_e2e;
using Clock = std::chrono::steady_clock;
using peer::IsStatus;

const std::string kSlow = "/rpc/controller/setSpeedRatio";

std::string Ratio(int i) { return R"({"data":{"data":)" + std::to_string(i) + "}}"; }

// One client posting one call; it may leave with a reset, or read its answer
// on a thread of its own.
class Caller {
 public:
  Caller(int port, const std::string& path, const std::string& body) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string req = "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
    sent_ = Clock::now();
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size());
  }
  ~Caller() {
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return ok_; }
  // Leaves at once: the connection is reset, not shut.
  void Reset() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    fd_ = -1;
  }
  void StartReading() {
    reader_ = std::thread([this] { read(); });
  }
  // The answer and how long after the request it came whole.
  std::pair<std::string, Clock::duration> Answer() {
    if (reader_.joinable()) reader_.join();
    return {answer_, answered_ - sent_};
  }

 private:
  // Until the response is whole (head and Content-Length bytes), or 30 s.
  void read() {
    for (auto until = Clock::now() + 30s; Clock::now() < until;) {
      size_t head = answer_.find("\r\n\r\n");
      if (head != std::string::npos) {
        size_t at = answer_.find("Content-Length: ");
        if (at != std::string::npos && at < head &&
            answer_.size() >= head + 4 + std::stoul(answer_.substr(at + 16))) {
          break;
        }
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) < 0) break;
      if (p.revents == 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer_.append(buf, static_cast<size_t>(n));
    }
    answered_ = Clock::now();
  }

  int fd_ = -1;
  bool ok_ = false;
  Clock::time_point sent_, answered_;
  std::string answer_;
  std::thread reader_;
};

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

TEST_F(WithController, CallsOfClientsThatLeftAreNotSent) {
  ASSERT_FALSE(fc->Start());
  extraEnv["RPC_MAX_WAITING_CALLS"] = "3";
  StartArmgate();
  fc->AddFault(Hash(kSlow), Fault{.kind = FaultKind::Delay, .delay = 1000ms, .times = -1});
  // Eight clients post a 1 s call and reset their connections 0.3 s later;
  // the first call is with the controller by then, three wait, the others
  // were refused. The waiting ones fill the queue with calls nobody wants.
  constexpr int kClients = 8;
  std::vector<std::unique_ptr<Caller>> callers;
  callers.push_back(std::make_unique<Caller>(port, kSlow, Ratio(0)));
  ASSERT_TRUE(WaitFor(kSlow, 1));
  auto inProgress = Clock::now();
  for (int i = 1; i < kClients; ++i) {
    callers.push_back(std::make_unique<Caller>(port, kSlow, Ratio(i)));
    ASSERT_TRUE(callers.back()->Ok());
  }
  std::this_thread::sleep_for(300ms);
  for (auto& c : callers) c->Reset();

  // A newcomer takes the room of a call whose client left, and is answered
  // once the call in progress is done, not after the calls of the others.
  std::string out = Post("/rpc/controller/getVersion", "{}");
  auto answered = Clock::now() - inProgress;
  EXPECT_EQ(out.rfind(R"({"statusCode":1000,)", 0), 0u) << out;
  EXPECT_LT(answered, 4s);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(fc->RequestsFor(kSlow).size(), 1u);
  EXPECT_EQ(fc->RequestsFor("/rpc/controller/getVersion").size(), 1u);
  // Each dropped call says so (a call whose reset came before it was read
  // never reached the queue).
  std::string err = proc->Stderr();
  size_t dropped = Count(err, "客户端已断开，RPC调用未发送: " + kSlow);
  EXPECT_GE(dropped, 1u) << err;
  EXPECT_LE(dropped, 3u);
  EXPECT_EQ(err.find("RPC调用失败: RPC调用失败"), std::string::npos) << err;  // not logged as failures
}

TEST_F(WithController, BurstPastTheWaitingCapIsAnswered503AtOnce) {
  ASSERT_FALSE(fc->Start());
  extraEnv["RPC_MAX_WAITING_CALLS"] = "3";
  StartArmgate();
  fc->AddFault(Hash(kSlow), Fault{.kind = FaultKind::Delay, .delay = 1500ms});
  std::vector<std::unique_ptr<Caller>> callers;
  callers.push_back(std::make_unique<Caller>(port, kSlow, Ratio(0)));
  ASSERT_TRUE(WaitFor(kSlow, 1));
  // Eight more while the first is in progress: three may wait, five are refused.
  for (int i = 1; i <= 8; ++i) {
    callers.push_back(std::make_unique<Caller>(port, kSlow, Ratio(i)));
    ASSERT_TRUE(callers.back()->Ok());
  }
  for (auto& c : callers) c->StartReading();
  {
    peer::RawClient ping(port);
    ping.Send("GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(IsStatus(ping.ReadUntilClosed(10s), 200));
  }
  int refused = 0, served = 0;
  for (size_t i = 1; i < callers.size(); ++i) {
    auto [answer, took] = callers[i]->Answer();
    if (IsStatus(answer, 503)) {
      ++refused;
      EXPECT_NE(answer.find("\r\n\r\n503 Service Unavailable"), std::string::npos) << answer;
      EXPECT_LT(took, 1000ms);  // before the call in progress is done
    } else {
      ++served;
      EXPECT_NE(answer.find(R"({"statusCode":1000,)"), std::string::npos) << answer;
    }
  }
  EXPECT_EQ(refused, 5);
  EXPECT_EQ(served, 3);
  EXPECT_EQ(fc->RequestsFor(kSlow).size(), 4u);
  // The cap holds calls, not the service: with room again a call goes through.
  EXPECT_EQ(Post(kSlow, Ratio(9)).rfind(R"({"statusCode":1000,)", 0), 0u);
}

}  // namespace
