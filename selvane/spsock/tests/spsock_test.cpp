/*
 * Checks the socket wrapper against live nng sockets: how addresses are completed, how library
 * codes become error kinds, which option values are set, and how a receive ends at its deadline or
 * on close. Open returns an Error that is false on success, so each test that needs a socket stops
 * with ASSERT when opening fails. Option values are read back through testing::Raw, which shows
 * what the library holds. The refused-dial and publish tests take their host from
 * UniqueLoopbackHost and add a fixed port.
 */
#include <gtest/gtest.h>

#include <nng/nng.h>
#include <nng/protocol/pubsub0/pub.h>

#include <thread>

#include "selvane/spsock/spsock.h"
#include "selvane/spsock/testing.h"
#include "tools/fake_controller/testutil/child_process.h"

using namespace std::chrono_literals;

// The slash is added only when a scheme is followed by an address without a path; an existing path
// and text without a scheme come back unchanged.
TEST(SpSock, DialUrlAddsRootPath) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"ws://10.0.0.5:5600", "ws://10.0.0.5:5600/"},
      {"ws://10.0.0.5:5600/", "ws://10.0.0.5:5600/"},
      {"ws://h:1/sub/path", "ws://h:1/sub/path"},
      {"ws://:5600", "ws://:5600/"},
      {"no-scheme", "no-scheme"},
  };
  for (auto& c : cases) EXPECT_EQ(spsock::DialUrl(c.in), c.out) << c.in;
}

TEST(SpSock, ClosedSocketFailsWithLibraryText) {
  std::unique_ptr<spsock::ReqSocket> s;
  ASSERT_FALSE(spsock::ReqSocket::Open(&s));
  s->Close();
  s->Close();  // harmless
  std::string out;
  auto err = s->Recv(&out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), nng_strerror(NNG_ECLOSED));
  EXPECT_TRUE(err.Is(toolbelt::ErrorKind::Closed));
  EXPECT_TRUE(s->Dial("ws://127.0.0.1:1").Is(toolbelt::ErrorKind::Closed));
}

TEST(SpSock, ErrorKindsOfTheLibraryCodes) {
  using toolbelt::ErrorKind;
  // NNG_ENOMEM is the case without a kind of its own: it has to come out as Other, still with the
  // library's text.
  const std::pair<int, ErrorKind> cases[] = {
      {NNG_ETIMEDOUT, ErrorKind::Timeout},        {NNG_ECLOSED, ErrorKind::Closed},
      {NNG_EMSGSIZE, ErrorKind::TooLarge},        {NNG_ECONNREFUSED, ErrorKind::Unreachable},
      {NNG_ECONNRESET, ErrorKind::Unreachable},   {NNG_ECONNSHUT, ErrorKind::Unreachable},
      {NNG_EUNREACHABLE, ErrorKind::Unreachable}, {NNG_ENOMEM, ErrorKind::Other},
  };
  for (const auto& [rv, kind] : cases) {
    toolbelt::Error e = spsock::NngError(rv);
    EXPECT_EQ(e.Text(), nng_strerror(rv));
    EXPECT_EQ(e.Kind(), kind) << e.Text();
  }
}

TEST(SpSock, RefusedDialIsUnreachable) {
  std::unique_ptr<spsock::ReqSocket> s;
  ASSERT_FALSE(spsock::ReqSocket::Open(&s));
  auto err = s->Dial("ws://" + fake_controller::UniqueLoopbackHost() + ":5600");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(toolbelt::ErrorKind::Unreachable)) << err.Text();
}

TEST(SpSock, ReqSettingsAreExplicit) {
  std::unique_ptr<spsock::ReqSocket> s;
  ASSERT_FALSE(spsock::ReqSocket::Open(&s));
  nng_duration d = 0;
  ASSERT_EQ(nng_socket_get_ms(spsock::testing::Raw(*s), "req:resend-time", &d), 0);
  EXPECT_EQ(d, 60000);
  ASSERT_EQ(nng_socket_get_ms(spsock::testing::Raw(*s), NNG_OPT_RECONNMINT, &d), 0);
  EXPECT_EQ(d, 100);
  ASSERT_EQ(nng_socket_get_ms(spsock::testing::Raw(*s), NNG_OPT_RECONNMAXT, &d), 0);
  // d still holds 100 from the check before, so a 0 here was written by the getter.
  EXPECT_EQ(d, 0);
  size_t sz = 0;
  ASSERT_EQ(nng_socket_get_size(spsock::testing::Raw(*s), NNG_OPT_RECVMAXSZ, &sz), 0);
  EXPECT_EQ(sz, 1u << 20);
  ASSERT_FALSE(s->SetRecvTimeout(1234ms));
  ASSERT_EQ(nng_socket_get_ms(spsock::testing::Raw(*s), NNG_OPT_RECVTIMEO, &d), 0);
  EXPECT_EQ(d, 1234);
}

TEST(SpSock, SubReceivesEverythingAndTimesOut) {
  std::string url = "ws://" + fake_controller::UniqueLoopbackHost() + ":5601";
  nng_socket pub;
  ASSERT_EQ(nng_pub0_open(&pub), 0);
  // The listener gets the completed address, while the subscriber below is handed the bare url.
  ASSERT_EQ(nng_listen(pub, spsock::DialUrl(url).c_str(), nullptr, 0), 0);

  std::unique_ptr<spsock::SubSocket> sub;
  ASSERT_FALSE(spsock::SubSocket::Open(&sub));
  int q = 0;
  ASSERT_EQ(nng_socket_get_int(spsock::testing::Raw(*sub), NNG_OPT_RECVBUF, &q), 0);
  EXPECT_EQ(q, 128);
  ASSERT_FALSE(sub->SetRecvTimeout(300ms));
  ASSERT_FALSE(sub->Subscribe(""));
  ASSERT_FALSE(sub->Dial(url));

  std::string got;
  // The subscription reaches the publisher asynchronously; publish until one arrives.
  for (int i = 0; i < 50 && got.empty(); ++i) {
    // The length is explicit because the frame contains zero bytes. The literal is in two pieces
    // because "\x00abc" would be read as one long hex escape.
    std::string frame("\x39\x30\x00\x00" "abc", 7);
    nng_send(pub, frame.data(), frame.size(), 0);
    (void)sub->Recv(&got);  // a time-out only means: publish again
  }
  EXPECT_EQ(got, std::string("\x39\x30\x00\x00" "abc", 7));
  // Nothing more published: the receive deadline ends the wait.
  auto t0 = std::chrono::steady_clock::now();
  std::string none;
  // Frames from earlier rounds may still arrive. Each one restarts t0, so only the final, empty
  // wait is measured.
  toolbelt::Error last;
  while (!(last = sub->Recv(&none))) t0 = std::chrono::steady_clock::now();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);  // the 300 ms deadline, with room for a loaded machine
  EXPECT_TRUE(last.Is(toolbelt::ErrorKind::Timeout)) << last.Text();
  nng_close(pub);
}

TEST(SpSock, CloseWakesBlockedReceive) {
  std::unique_ptr<spsock::SubSocket> sub;
  ASSERT_FALSE(spsock::SubSocket::Open(&sub));
  toolbelt::Error err;
  std::thread t([&] {
    std::string m;
    err = sub->Recv(&m);
  });
  // Gives the thread time to block in Recv, so that Close meets a receive already under way.
  std::this_thread::sleep_for(100ms);
  sub->Close();
  // err is written by the thread, so it may be read only after the join.
  t.join();
  EXPECT_TRUE(err.Is(toolbelt::ErrorKind::Closed)) << err.Text();
}
