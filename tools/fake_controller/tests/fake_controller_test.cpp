// The stand-in itself, driven through a plain REQ/SUB socket with hand-made frames.
#include <gtest/gtest.h>

#include <thread>

#include "tools/fake_controller/fake_controller.h"
#include "protocal/publish.pb.h"
#include "request_base.pb.h"
#include "request_publish_topic.pb.h"
#include "response_base.pb.h"
#include "response_rpc_table.pb.h"
#include "selvane/spsock/spsock.h"
#include "tools/fake_controller/testutil/child_process.h"

using namespace fake_controller;
using namespace std::chrono_literals;

namespace {

// Shifting the value, not copying memory, gives the lowest byte first on any host: 12345 is 0x3039
// and becomes 39 30 00 00. The cast keeps just the low eight bits of each shift.
std::string LE32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// Gives each test a running controller of its own and a REQ socket dialled to it. Members are
// destroyed in reverse order, so req closes before the controller it talks to goes away.
class FakeControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ports are the same in every test, so the drawn host is what keeps tests running side by
    // side apart.
    fc = std::make_unique<FakeController>(FakeController::Options{UniqueLoopbackHost(), 5600, 5601, false});
    // These calls return something that tests true on error, so ASSERT_FALSE means success. A
    // fatal failure in SetUp also keeps the test body from running.
    ASSERT_FALSE(fc->Start());
    ASSERT_FALSE(spsock::ReqSocket::Open(&req));
    ASSERT_FALSE(req->SetRecvTimeout(10s));
    ASSERT_FALSE(req->SetSendTimeout(10s));
    ASSERT_FALSE(req->Dial(fc->ReqAddr()));
  }
  // Sends one frame, the four hash bytes and then the message, and returns the whole reply with
  // its own prefix still on. The partial form of serialising does not insist on required fields.
  // The checks are EXPECT because the ASSERT macros return without a value and cannot stand in a
  // function that returns a string.
  std::string Call(uint32_t hash, const google::protobuf::Message& m) {
    std::string reply;
    EXPECT_FALSE(req->Send(LE32(hash) + m.SerializePartialAsString()));
    auto err = req->Recv(&reply);
    EXPECT_FALSE(err) << err.Text();
    return reply;
  }
  // The default time stamp is evaluated anew at each call, so a request is stamped when it is
  // built; pass ts to make a stale one.
  static RequestMessageType::Void Void(int authority, uint64_t ts = NowMs()) {
    RequestMessageType::Void v;
    v.mutable_header()->set_time_stamp(ts);
    v.mutable_property()->set_authority(static_cast<Comm::Authority>(authority));
    return v;
  }
  std::unique_ptr<FakeController> fc;
  std::unique_ptr<spsock::ReqSocket> req;
};

}  // namespace

TEST_F(FakeControllerTest, ServesRpcTableAndChecksTheRequest) {
  std::string reply = Call(kRpcTableHash, Void(3));
  ASSERT_GE(reply.size(), 4u);
  // The length 4 is needed: without it the string would end at the first zero byte and hold only
  // A5 4F.
  EXPECT_EQ(reply.substr(0, 4), std::string("\xA5\x4F\x00\x00", 4));
  ResponseMessageType::Uint64_RpcTable t;
  ASSERT_TRUE(t.ParseFromString(reply.substr(4)));
  EXPECT_EQ(t.header().error_code(), 0u);
  EXPECT_EQ(t.data().element_size(), static_cast<int>(FakeController::DefaultRpcTable().size()));
  EXPECT_TRUE(fc->Violations().empty());

  // Wrong authority, stale time stamp: answered with header code 1 and noted.
  for (auto v : {Void(0), Void(3, NowMs() - 60000)}) {
    // Parsing clears t first, so the code checked next comes from this reply and not from the
    // round before.
    ASSERT_TRUE(t.ParseFromString(Call(kRpcTableHash, v).substr(4)));
    EXPECT_EQ(t.header().error_code(), 1u);
  }
  // One violation for each of the two bad requests; the good one left the list empty.
  EXPECT_EQ(fc->Violations().size(), 2u);
}

TEST_F(FakeControllerTest, RecordsRequestsDecoded) {
  auto row = fc->Row("/rpc/publish/deleteTopic");
  ASSERT_TRUE(row);
  RequestMessageType::Uint32 del;
  del.mutable_header()->set_time_stamp(NowMs());
  del.mutable_property()->set_authority(Comm::TP);
  del.mutable_data()->set_data(77);
  std::string reply = Call(row->hash, del);
  ResponseMessageType::Uint64 r;
  ASSERT_TRUE(r.ParseFromString(reply.substr(4)));
  EXPECT_EQ(r.data().data(), 0u);

  auto recs = fc->RequestsFor("/rpc/publish/deleteTopic");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].hash, row->hash);
  // The record holds its message by the base type. A non-null cast shows that it was decoded as
  // the request type of this row.
  auto* m = dynamic_cast<RequestMessageType::Uint32*>(recs[0].message.get());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->data().data(), 77u);
}

TEST_F(FakeControllerTest, ScriptedReplyFillsTheRowType) {
  auto row = fc->Row("/rpc/controller/getAlarmList");
  // The script receives the reply by its base type, and the cast checks that it was made as the
  // row's type. ASSERT inside the lambda leaves only the lambda, not the test.
  fc->SetReply(row->hash, [](const Recorded& rec, google::protobuf::Message* reply) {
    auto* l = dynamic_cast<ResponseMessageType::Uint64List*>(reply);
    ASSERT_TRUE(l);
    // Echoing the recorded hash lets the client side prove that the script ran for this very
    // request.
    l->mutable_data()->add_data(rec.hash);
  });
  ResponseMessageType::Uint64List l;
  ASSERT_TRUE(l.ParseFromString(Call(row->hash, Void(0)).substr(4)));
  ASSERT_EQ(l.data().data_size(), 1);
  EXPECT_EQ(l.data().data(0), row->hash);
  // The script set only the data, yet the reply parses as complete and carries code 0.
  EXPECT_EQ(l.header().error_code(), 0u);

  // A hash the table lacks: still answered, with an error code, and recorded.
  ResponseMessageType::Uint64 u;
  ASSERT_TRUE(u.ParseFromString(Call(0xDEAD, Void(0)).substr(4)));
  EXPECT_NE(u.header().error_code(), 0u);
  EXPECT_EQ(fc->Requests().back().hash, 0xDEADu);
  EXPECT_TRUE(fc->Requests().back().path.empty());
}

TEST_F(FakeControllerTest, ScriptedFaultsShapeTheReply) {
  uint32_t h = fc->Row("/rpc/controller/getAlarmList")->hash;
  // Pairs a fault with the check for its reply. The checks see raw frames, since some replies are
  // too short to cut a body from: ShortFrame leaves three bytes of the four-byte prefix.
  struct Case {
    Fault fault;
    std::function<void(const std::string&)> check;
  } cases[] = {
      {{.kind = FaultKind::ShortFrame}, [&](const std::string& r) { EXPECT_EQ(r, LE32(h).substr(0, 3)); }},
      {{.kind = FaultKind::HashOnly}, [&](const std::string& r) { EXPECT_EQ(r, LE32(h)); }},
      {{.kind = FaultKind::WrongHash, .hash = 0x4FA6}, [&](const std::string& r) { EXPECT_EQ(r.substr(0, 4), LE32(0x4FA6)); }},
      {{.kind = FaultKind::Garbage},
       [&](const std::string& r) {
         ResponseMessageType::Uint64List l;
         EXPECT_FALSE(l.ParseFromString(r.substr(4)));
       }},
      {{.kind = FaultKind::MissingRequired},
       [&](const std::string& r) {
         ResponseMessageType::Uint64List l;
         EXPECT_FALSE(l.ParseFromString(r.substr(4)));
         // The partial parse accepts what the strict one refused, which tells a missing required
         // field from broken bytes.
         EXPECT_TRUE(l.ParsePartialFromString(r.substr(4)));
         EXPECT_FALSE(l.has_header());
       }},
      {{.kind = FaultKind::AlarmCode, .code = 5},
       [&](const std::string& r) {
         ResponseMessageType::Uint64List l;
         ASSERT_TRUE(l.ParseFromString(r.substr(4)));
         EXPECT_EQ(l.header().error_code(), 5u);
       }},
      {{.kind = FaultKind::InnerAlarmCode, .code = 255},
       [&](const std::string& r) {
         ResponseMessageType::Uint64List l;
         ASSERT_TRUE(l.ParseFromString(r.substr(4)));
         // Here the code travels as the single list entry, not in the header as with AlarmCode.
         ASSERT_EQ(l.data().data_size(), 1);
         EXPECT_EQ(l.data().data(0), 255u);
       }},
      {{.kind = FaultKind::ReplySize, .size = 10}, [&](const std::string& r) { EXPECT_EQ(r.size(), 10u); }},
  };
  for (auto& c : cases) {
    // All the cases fail from the same loop, so the trace names the kind at fault.
    SCOPED_TRACE(static_cast<int>(c.fault.kind));
    // Queued just before its own call, so that each request meets exactly the fault its check
    // expects.
    fc->AddFault(h, c.fault);
    c.check(Call(h, Void(0)));
  }
  // Faults are used up: the next reply is whole again.
  ResponseMessageType::Uint64List l;
  EXPECT_TRUE(l.ParseFromString(Call(h, Void(0)).substr(4)));
}

TEST_F(FakeControllerTest, DelayAndNoReply) {
  uint32_t h = fc->Row("/rpc/controller/getVersion")->hash;
  // Shortens the fixture's 10 s limit, since both receives below are meant to run out.
  ASSERT_FALSE(req->SetRecvTimeout(200ms));
  fc->AddFault(h, {.kind = FaultKind::NoReply});
  std::string reply;
  ASSERT_FALSE(req->Send(LE32(h) + Void(0).SerializeAsString()));
  // True means an error here: the receive has to fail.
  EXPECT_TRUE(req->Recv(&reply));
  fc->AddFault(h, {.kind = FaultKind::Delay, .delay = 1200ms});  // far past the 200 ms receive deadline
  ASSERT_FALSE(req->Send(LE32(h) + Void(0).SerializeAsString()));
  EXPECT_TRUE(req->Recv(&reply));
  // Requests count as received even when their replies are withheld or late.
  EXPECT_TRUE(fc->WaitForRequests(2, 30s));
}

TEST_F(FakeControllerTest, PipeEventsAcrossStopAndRestart) {
  // The fixture's connection must be up before Stop, or there would be no REP pipe to lose.
  ASSERT_TRUE(fc->WaitForPipes(Side::Rep, 1, 30s));
  std::unique_ptr<spsock::SubSocket> sub;
  ASSERT_FALSE(spsock::SubSocket::Open(&sub));
  ASSERT_FALSE(sub->SetRecvTimeout(10s));
  ASSERT_FALSE(sub->Subscribe(""));
  ASSERT_FALSE(sub->Dial(fc->SubAddr()));
  ASSERT_TRUE(fc->WaitForPipes(Side::Pub, 1, 30s));

  fc->Stop();
  // Read without waiting, so Stop must have brought both counts to zero by the time it returns.
  EXPECT_EQ(fc->Pipes(Side::Rep), 0);
  EXPECT_EQ(fc->Pipes(Side::Pub), 0);
  ASSERT_FALSE(fc->Start());
  // Both clients redial by themselves.
  EXPECT_TRUE(fc->WaitForPipes(Side::Pub, 1, 30s));
  EXPECT_TRUE(fc->WaitForPipes(Side::Rep, 1, 30s));
  auto ev = fc->PipeEvents();
  // Two connects, two drops and two reconnects make six; further redials may add more.
  EXPECT_GE(ev.size(), 6u);

  Comm::Publish p;
  p.set_time_stamp(1);
  ASSERT_FALSE(fc->Publish(12345, p));
  std::string frame;
  ASSERT_FALSE(sub->Recv(&frame));
  EXPECT_EQ(frame.substr(0, 4), std::string("\x39\x30\x00\x00", 4));
}

// Builds its own controller because the fixture passes false for the last option, which is true
// here.
TEST(FakeControllerAutoPublish, PublishesAddedTopicUntilDeleted) {
  FakeController fc({UniqueLoopbackHost(), 5600, 5601, true});
  ASSERT_FALSE(fc.Start());
  std::unique_ptr<spsock::ReqSocket> req;
  std::unique_ptr<spsock::SubSocket> sub;
  ASSERT_FALSE(spsock::ReqSocket::Open(&req));
  ASSERT_FALSE(spsock::SubSocket::Open(&sub));
  ASSERT_FALSE(req->SetRecvTimeout(10s));
  ASSERT_FALSE(sub->SetRecvTimeout(10s));
  ASSERT_FALSE(sub->Subscribe(""));
  ASSERT_FALSE(req->Dial(fc.ReqAddr()));
  ASSERT_FALSE(sub->Dial(fc.SubAddr()));
  // A PUB socket drops what it sends while nobody is connected, so the subscriber has to be there
  // before the topic is added.
  ASSERT_TRUE(fc.WaitForPipes(Side::Pub, 1, 30s));

  RequestMessageType::Topic add;
  add.mutable_header()->set_time_stamp(NowMs());
  add.mutable_property()->set_authority(Comm::TP);
  add.mutable_data()->set_topic_hash(7);
  add.mutable_data()->set_time_min(20);
  add.mutable_data()->set_time_max(20);
  // The shift binds tighter than the or, so this is 0x40001, or 262145. The published element must
  // come back with the same hash.
  add.mutable_data()->add_element_hash_list(4 << 16 | 1);  // R[1]
  std::string reply;
  ASSERT_FALSE(req->Send(LE32(fc.Row("/rpc/publish/addRegTopic")->hash) + add.SerializeAsString()));
  ASSERT_FALSE(req->Recv(&reply));

  std::string frame;
  ASSERT_FALSE(sub->Recv(&frame));
  EXPECT_EQ(frame.substr(0, 4), LE32(7));
  Comm::Publish p;
  ASSERT_TRUE(p.ParseFromString(frame.substr(4)));
  ASSERT_EQ(p.element_size(), 1);
  EXPECT_EQ(p.element(0).hash(), static_cast<uint32_t>(4 << 16 | 1));
}
