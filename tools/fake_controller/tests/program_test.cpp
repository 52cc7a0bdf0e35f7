// The stand-in as a program: listens where told, serves the tables, ends on SIGTERM.
#include <gtest/gtest.h>

#include "selvane/spsock/spsock.h"
#include "tools/fake_controller/testutil/child_process.h"

using namespace std::chrono_literals;

TEST(FakeControllerProgram, ServesAndStopsOnSigterm) {
  std::string host = fake_controller::UniqueLoopbackHost();
  fake_controller::ChildProcess p({FAKE_CONTROLLER_BIN, "--host", host, "--req-port", "5610", "--pub-port", "5611"});
  auto line = p.WaitFor("fake_controller: RPC on", 30s);
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("ws://" + host + ":5610"), std::string::npos) << *line;
  EXPECT_NE(line->find("ws://" + host + ":5611"), std::string::npos) << *line;

  std::unique_ptr<spsock::ReqSocket> req;
  ASSERT_FALSE(spsock::ReqSocket::Open(&req));
  ASSERT_FALSE(req->SetRecvTimeout(10s));
  ASSERT_FALSE(req->Dial("ws://" + host + ":5610"));
  // An empty table request: the reply is framed with the table hash all the same.
  ASSERT_FALSE(req->Send(std::string("\xA5\x4F\x00\x00", 4)));
  std::string reply;
  ASSERT_FALSE(req->Recv(&reply));
  EXPECT_EQ(reply.substr(0, 4), std::string("\xA5\x4F\x00\x00", 4));
  EXPECT_EQ(p.Stop(30s), 0);
}

TEST(FakeControllerProgram, RejectsBadArguments) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--req-port", "0"},
                                        std::vector<std::string>{"--bogus"}}) {
    args.insert(args.begin(), FAKE_CONTROLLER_BIN);
    fake_controller::ChildProcess p(args);
    EXPECT_EQ(p.Wait(30s), 2);
  }
}
