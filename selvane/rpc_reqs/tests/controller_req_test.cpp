// ControllerReq and RPCHelper against the controller stand-in: connect, the
// two table downloads, the HTTP road, the subscription road, and every way a
// reply frame can go wrong.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <nng/nng.h>

#include "tools/fake_controller/fake_controller.h"
#include "request_base.pb.h"
#include "request_publish_topic.pb.h"
#include "response_base.pb.h"
#include "response_uint64_string.pb.h"
#include "selvane/rpc_reqs/consts.h"
#include "selvane/rpc_reqs/controller_req.h"
#include "selvane/rpc_reqs/testing.h"
#include "tools/fake_controller/testutil/child_process.h"
#include "toolbelt/logger/format.h"

using namespace rpc_reqs;
using namespace std::chrono_literals;
using fake_controller::FakeController;
using fake_controller::Fault;
using fake_controller::FaultKind;
using fake_controller::Side;

namespace {

// The fake controller is built but not started, because some tests change its tables first or need
// a connect to fail. A test that needs no such setup gets a started controller and a connected
// client from Connected().
class ControllerReqTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fc = std::make_unique<FakeController>(
        FakeController::Options{fake_controller::UniqueLoopbackHost(), 5600, 5601, false});
  }
  // A client for the stand-in, with short deadlines; not connected.
  std::shared_ptr<ControllerReq> NewClient(std::chrono::milliseconds recv = 1500ms, size_t maxWaiting = 64) {
    ReqSettings s;
    s.recvTimeout = recv;
    s.maxWaitingCalls = maxWaiting;
    s.sendTimeout = 1500ms;
    std::string addr = fc->ReqAddr();
    // The lambda holds its own copy of the address, so the settings don't depend on the fixture or
    // on a local variable.
    s.controllerReqUrl = [addr] { return addr; };
    std::shared_ptr<ControllerReq> req;
    Context ctx;
    // The empty second argument makes the client take its address from controllerReqUrl;
    // ControllerIpUsesFixedPort covers the other choice, where a host is given.
    toolbelt::Error err = NewControllerReq(Context::Background(), "", &req, &ctx, s);
    EXPECT_FALSE(err) << err.Text();
    // The context handed back must carry the very helper the client uses, not a second one with
    // empty tables.
    EXPECT_EQ(ctx.Value(rpcHelperKey{}), req->rpcHelper());
    return req;
  }
  // Uses EXPECT throughout, since the ASSERT macros only work in functions that return void. A
  // failed start or connect is therefore reported here, and the test goes on with a client that
  // isn't connected.
  std::shared_ptr<ControllerReq> Connected(std::chrono::milliseconds recv = 1500ms, size_t maxWaiting = 64) {
    EXPECT_FALSE(fc->Start());
    auto req = NewClient(recv, maxWaiting);
    toolbelt::Error err = req->ConnectController();
    EXPECT_FALSE(err) << err.Text();
    // Forgets the two table downloads of the connect, so that tests can count their own requests
    // from zero.
    fc->ClearRequests();
    return req;
  }
  // The row is dereferenced unchecked, so the path must be in the fake controller's RPC table.
  uint32_t Hash(const char* path) { return fc->Row(path)->hash; }

  std::unique_ptr<FakeController> fc;
};

}  // namespace

TEST_F(ControllerReqTest, ConnectDownloadsBothTables) {
  std::vector<fake_controller::RpcRow> rows = FakeController::DefaultRpcTable();
  // Type names may carry a tail from the first bracket on, closed or not. Both forms are here, and
  // the checks below expect the bare names.
  rows.push_back({"/rpc/x/tailed", 0x12345678, "RequestMessageType.Void(with a tail)", "ResponseMessageType.Uint64(x"});
  rows.push_back({"", 0x999, "RequestMessageType.Void", "ResponseMessageType.Uint64"});  // skipped
  fc->SetRpcTable(rows);
  std::vector<fake_controller::PublishRow> pubs = FakeController::DefaultPublishTable();
  pubs.push_back({"/publish/x/tailed", 77, "MessageType.Double(unit: mm)"});
  pubs.push_back({"", 78, "MessageType.Double"});
  fc->SetPublishTable(pubs);
  ASSERT_FALSE(fc->Start());
  auto req = NewClient();
  EXPECT_FALSE(req->IsConnected());
  ASSERT_FALSE(req->ConnectController());
  EXPECT_TRUE(req->IsConnected());

  auto helper = req->rpcHelper();
  // The row with the empty path is the one left out of each table, hence size minus one.
  EXPECT_EQ(helper->RPCTableSize(), rows.size() - 1);
  EXPECT_EQ(helper->PublishTableSize(), pubs.size() - 1);
  RpcRow tailed = helper->GetRPCItem("/rpc/x/tailed");
  ASSERT_TRUE(tailed);
  EXPECT_EQ(tailed->request_message_type(), "RequestMessageType.Void");
  EXPECT_EQ(tailed->response_message_type(), "ResponseMessageType.Uint64");
  EXPECT_EQ(helper->GetRPCItemByHash(0x12345678), tailed);  // one row object, two maps
  EXPECT_FALSE(helper->GetRPCItemByHash(0x999));
  EXPECT_FALSE(helper->GetRPCItem(""));
  PublishRow p = helper->GetPublishItemByHash(77);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->path(), "/publish/x/tailed");
  EXPECT_EQ(p->message_type(), "MessageType.Double");
  EXPECT_FALSE(helper->GetPublishItem("/publish/none"));

  // The RPC table under 20389 with ADMINISTRATOR, then the publish table with TP.
  auto recs = fc->Requests();
  ASSERT_EQ(recs.size(), 2u);
  // 20389 is 0x4FA5, sent low byte first as A5 4F 00 00. The explicit length of 4 keeps the two
  // zero bytes, which a plain C string would lose.
  EXPECT_EQ(recs[0].frame.substr(0, 4), std::string("\xA5\x4F\x00\x00", 4));
  EXPECT_EQ(recs[1].path, GetPublishTable);
  // The streamed text is evaluated only when the expectation fails, so element 0 is not read from
  // an empty list.
  EXPECT_TRUE(fc->Violations().empty()) << fc->Violations()[0];

  // Connected: a second connect sends nothing.
  ASSERT_FALSE(req->ConnectController());
  EXPECT_EQ(fc->RequestCount(), 2u);
}

TEST_F(ControllerReqTest, HashIsSentLittleEndian) {
  auto rows = FakeController::DefaultRpcTable();
  rows.push_back({"/rpc/x/le", 0x12345678, "RequestMessageType.Void", "ResponseMessageType.Uint64"});
  fc->SetRpcTable(rows);
  auto req = Connected();
  Map reply;
  ASSERT_FALSE(req->ReqController("/rpc/x/le", Map::object(), &reply));
  auto recs = fc->RequestsFor("/rpc/x/le");
  ASSERT_EQ(recs.size(), 1u);
  // The four bytes of 0x12345678 all differ, so a wrong byte order can't pass by chance.
  EXPECT_EQ(recs[0].frame.substr(0, 4), std::string("\x78\x56\x34\x12", 4));
}

TEST_F(ControllerReqTest, HttpRoadSendsServiceFieldsAndReturnsWholeReply) {
  auto req = Connected();
  // The code 0x42 is 66 in decimal; 64-bit numbers become strings in the reply map, so the check
  // further down compares with "66".
  fc->AddFault(Hash("/rpc/controller/setSpeedRatio"), {.kind = FaultKind::AlarmCode, .code = 0x42});
  // Holds a time stamp and an authority of the caller's own, which the client must overwrite, and
  // an unknown key, which must not make the call fail.
  Map params = Map::parse(
      R"({"data":{"data":0.5},"header":{"time_stamp":"1"},"property":{"authority":"ADMINISTRATOR"},"junk":1})");
  Map reply;
  uint64_t before = fake_controller::NowMs();
  toolbelt::Error err = req->ReqController("/rpc/controller/setSpeedRatio", params, &reply);
  ASSERT_FALSE(err) << err.Text();

  auto recs = fc->RequestsFor("/rpc/controller/setSpeedRatio");
  ASSERT_EQ(recs.size(), 1u);
  auto* sent = dynamic_cast<RequestMessageType::Double*>(recs[0].message.get());
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->property().authority(), Comm::TP);
  // At least, not greater than: the request can be stamped in the same millisecond in which before
  // was taken. The caller's stamp of 1 would fail this check.
  EXPECT_GE(sent->header().time_stamp(), before);
  EXPECT_EQ(sent->data().data(), 0.5);

  // The whole reply, its alarm code passed on unjudged.
  EXPECT_EQ(reply["header"]["error_code"], "66");
  EXPECT_TRUE(reply.contains("property"));
  EXPECT_EQ(reply["data"]["data"], "0");

  // An empty map still makes a complete request.
  ASSERT_FALSE(req->ReqController("/rpc/controller/setSpeedRatio", Map::object(), &reply));
}

// Runs one call per broken reply over the same connection, so each case also shows that the one
// before it left the link usable.
TEST_F(ControllerReqTest, ReplyFrameFaults) {
  auto req = Connected();
  const char* path = "/rpc/controller/getAlarmList";
  uint32_t h = Hash(path);
  struct Case {
    const char* name;
    Fault fault;
    std::string innermost;  // exact innermost text, or empty to skip
    std::string chain;      // text the whole chain must contain
  } cases[] = {
      {"3 bytes", {.kind = FaultKind::ShortFrame}, "响应数据太短", "RPC调用失败: /rpc/controller/getAlarmList: 发送RPC请求失败: 响应数据太短"},
      {"hash only: empty payload lacks required fields", {.kind = FaultKind::HashOnly}, "", "proto解析失败: "},
      {"wrong hash", {.kind = FaultKind::WrongHash, .hash = 0x4FA6},
       toolbelt::Sprintf("响应hash不匹配: got 0x4FA6, expected 0x%X", h), "发送RPC请求失败: 响应hash不匹配"},
      {"garbage", {.kind = FaultKind::Garbage}, "", "proto解析失败: "},
      {"missing header", {.kind = FaultKind::MissingRequired}, "", "proto解析失败: "},
      {"past the deadline", {.kind = FaultKind::Delay, .delay = 2250ms}, "", "发送RPC请求失败: 接收响应失败: "},
      // Over the 1 MiB receive limit (sent in fragments by libnng): refused at
      // once, the connection dropped and redialled.
      {"over 1 MiB", {.kind = FaultKind::ReplySize, .size = 1 << 20}, nng_strerror(NNG_EMSGSIZE),
       "发送RPC请求失败: 接收响应失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault applies to this path's hash only. It is added after the connect, so the table
    // downloads aren't touched.
    fc->AddFault(h, c.fault);
    Map reply;
    // The delayed case gives up after 1500 ms of a 2250 ms delay. The next case may thus find the
    // fake controller busy for about 750 ms more, which its own 1500 ms deadline has to cover.
    toolbelt::Error err = req->ReqController(path, Map::object(), &reply);
    ASSERT_TRUE(err);
    if (!c.innermost.empty()) {
      EXPECT_EQ(err.Innermost(), c.innermost);
    }
    EXPECT_NE(err.Text().find(c.chain), std::string::npos) << err.Text();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // without scanning the text.
    EXPECT_TRUE(err.Text().rfind("RPC调用失败: /rpc/controller/getAlarmList: ", 0) == 0) << err.Text();
    // Clears a fault that the call may have left unused, so that it can't reach the next case.
    fc->ClearFaults();
  }
  // After all that the link still works.
  Map reply;
  EXPECT_FALSE(req->ReqController(path, Map::object(), &reply));
}

TEST_F(ControllerReqTest, LateReplyIsDiscarded) {
  ASSERT_FALSE(fc->Start());
  // The controller answers one call at a time, so the next call waits out the
  // rest of the delay: half a deadline of slack on either side.
  auto req = NewClient(2000ms);
  ASSERT_FALSE(req->ConnectController());
  // With the 2000 ms deadline the first call gives up about 1000 ms before the late reply is due.
  // The second call then spends about 1000 ms of its own 2000 ms waiting for the controller to be
  // free.
  fc->AddFault(Hash("/rpc/controller/getVersion"), {.kind = FaultKind::Delay, .delay = 3000ms});
  Map reply;
  toolbelt::Error err = req->ReqController("/rpc/controller/getVersion", Map::object(), &reply);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("接收响应失败"), std::string::npos);
  // The next call (another path, another hash) gets its own reply, not the late one.
  err = req->ReqController("/rpc/controller/getSpeedRatio", Map::object(), &reply);
  ASSERT_FALSE(err) << err.Text();
  // The hash check alone would turn a late getVersion reply into an error, so a successful call
  // with data shows that the late frame was dropped before that check.
  EXPECT_TRUE(reply["data"].contains("data"));
}

TEST_F(ControllerReqTest, LateReplyOfTheSameCallIsDiscarded) {
  // Same path twice, so the hash check cannot tell the replies apart: the
  // socket's request id must.
  ASSERT_FALSE(fc->Start());
  auto req = NewClient(2000ms);
  ASSERT_FALSE(req->ConnectController());
  uint32_t h = Hash("/rpc/controller/getVersion");
  // Shared between the test and the reply callback, so the counter lives as long as either of them
  // holds it.
  auto n = std::make_shared<std::atomic<int>>(0);
  fc->SetReply(h, [n](const fake_controller::Recorded&, google::protobuf::Message* reply) {
    auto* r = dynamic_cast<ResponseMessageType::Uint64_String*>(reply);
    // Numbers the replies in the order they are made: the delayed call gets "reply 1", the one
    // after it "reply 2".
    r->mutable_data()->set_data("reply " + std::to_string(++*n));
  });
  fc->AddFault(h, {.kind = FaultKind::Delay, .delay = 3000ms});
  Map reply;
  ASSERT_TRUE(req->ReqController("/rpc/controller/getVersion", Map::object(), &reply));
  toolbelt::Error err = req->ReqController("/rpc/controller/getVersion", Map::object(), &reply);
  ASSERT_FALSE(err) << err.Text();
  // Had the late frame been handed to the second call, it would have passed the hash check and
  // read "reply 1" here.
  EXPECT_EQ(reply["data"]["data"], "reply 2");
}

// The sent column shows how far each call gets. An unknown path or request type stops it before
// anything goes out, while an unknown response type shows up only once the reply has to be
// decoded, so one request has been sent by then.
TEST_F(ControllerReqTest, MissingPathAndUnknownTypes) {
  auto rows = FakeController::DefaultRpcTable();
  rows.push_back({"/rpc/x/badreq", 0x1001, "RequestMessageType.Nope", "ResponseMessageType.Uint64"});
  rows.push_back({"/rpc/x/badrep", 0x1002, "RequestMessageType.Void", "ResponseMessageType.Nope"});
  fc->SetRpcTable(rows);
  auto req = Connected();
  struct Case {
    const char* path;
    std::string innermost;
    size_t sent;
  } cases[] = {
      {"/rpc/no/such/call", "RPC路径未找到: /rpc/no/such/call", 0},
      {"/rpc/x/badreq", "未找到请求消息类型: RequestMessageType.Nope", 0},
      {"/rpc/x/badrep", "未找到响应消息类型: ResponseMessageType.Nope", 1},
  };
  for (const auto& c : cases) {
    fc->ClearRequests();
    Map reply;
    toolbelt::Error err = req->ReqController(c.path, Map::object(), &reply);
    ASSERT_TRUE(err) << c.path;
    EXPECT_EQ(err.Innermost(), c.innermost);
    EXPECT_EQ(fc->RequestCount(), c.sent) << c.path;
  }
  // A value of the wrong kind fails in the map conversion, before sending.
  fc->ClearRequests();
  Map reply;
  toolbelt::Error err =
      req->ReqController("/rpc/controller/setSpeedRatio", Map::parse(R"({"data":{"data":"fast"}})"), &reply);
  ASSERT_TRUE(err);
  // The wraps name the steps from the outside in: building the request, map to proto, JSON to
  // proto. The parser's own wording after them is left unchecked.
  EXPECT_NE(err.Text().find("创建请求消息失败: map转proto失败: json转proto失败"), std::string::npos) << err.Text();
  EXPECT_EQ(fc->RequestCount(), 0u);
}

TEST_F(ControllerReqTest, ConnectAfterFailedStart) {
  auto req = NewClient();
  toolbelt::Error err = req->ConnectController();
  ASSERT_TRUE(err);
  // Only the start is compared, because the reason for the failed dial follows the address.
  EXPECT_EQ(err.Text().rfind("连接控制器失败 (" + fc->ReqAddr() + "): ", 0), 0u) << err.Text();
  EXPECT_FALSE(req->IsConnected());

  // Reconnect fails too: both wraps, and the next call tries again.
  Map reply;
  err = req->ReqController("/rpc/controller/getVersion", Map::object(), &reply);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("RPC调用失败: /rpc/controller/getVersion: 重新连接控制器失败: 连接控制器失败 (", 0), 0u)
      << err.Text();

  ASSERT_FALSE(fc->Start());
  err = req->ReqController("/rpc/controller/getVersion", Map::object(), &reply);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(req->IsConnected());
  // Counted by path, since this call also reconnected and its table downloads are among the
  // recorded requests. One record means the call was sent once after the reconnect, not repeated.
  EXPECT_EQ(fc->RequestsFor("/rpc/controller/getVersion").size(), 1u);
}

// A download that fails halfway must leave the client disconnected with a new socket, whichever of
// the two tables it was. Each case has a client of its own, so both start from a first connect.
TEST_F(ControllerReqTest, FailedDownloadReplacesSocket) {
  struct Case {
    const char* name;
    bool rpcTable;  // fault on the RPC table, else on the publish table
    std::string text;
  } cases[] = {
      {"rpc table", true, "初始化RPC表失败: RPC请求失败: 响应数据太短"},
      {"publish table", false, "初始化发布表失败: 获取发布表失败: 发送RPC请求失败: 响应数据太短"},
  };
  ASSERT_FALSE(fc->Start());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = NewClient();
    // The RPC table is fetched under a fixed hash because no table exists yet to look one up in;
    // the publish table is an ordinary path with a row.
    uint32_t h = c.rpcTable ? fake_controller::kRpcTableHash : Hash(fake_controller::kPublishTablePath);
    fc->AddFault(h, {.kind = FaultKind::ShortFrame});
    // Holding the old socket keeps the object alive after the swap. The new one therefore can't
    // get the same address, which makes the comparison below reliable, and Recv can still be
    // called on the old one.
    auto before = req->rpcHelper()->Socket();
    toolbelt::Error err = req->ConnectController();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.text);
    EXPECT_FALSE(req->IsConnected());
    auto after = req->rpcHelper()->Socket();
    EXPECT_NE(after, before);
    std::string out;
    EXPECT_TRUE(before->Recv(&out));  // closed
    // The fresh socket is undialled; the next connect dials it and succeeds.
    ASSERT_FALSE(req->ConnectController());
    EXPECT_TRUE(req->IsConnected());
  }
}

TEST_F(ControllerReqTest, RpcTableHashMismatchText) {
  ASSERT_FALSE(fc->Start());
  auto req = NewClient();
  fc->AddFault(fake_controller::kRpcTableHash, {.kind = FaultKind::WrongHash, .hash = 0x4FA6});
  toolbelt::Error err = req->ConnectController();
  ASSERT_TRUE(err);
  // Compares the full text: the hash found comes first, then the one expected, both in upper-case
  // hex.
  EXPECT_EQ(err.Text(), "初始化RPC表失败: RPC请求失败: 响应hash不匹配: got 0x4FA6, expected 0x4FA5");
}

TEST_F(ControllerReqTest, ParseRpcTableResponseChecksItsFrame) {
  using Steps = rpc_reqs::testing::RPCHelperSteps;
  // Needs no socket, since the parser works only on the frame it is given.
  RPCHelper helper(nullptr);
  EXPECT_EQ(Steps::parseRPCTableResponse(helper, std::string("\xA5\x4F\x00", 3)).Text(), "响应数据太短");
  EXPECT_EQ(Steps::parseRPCTableResponse(helper, std::string("\xA6\x4F\x00\x00", 4)).Text(),
            "响应hash不匹配: got 0x4FA6, expected 0x4FA5");
  // Exactly four bytes with the right hash pass both the length and the hash check. The payload
  // left over is empty, and the proto decoding is what refuses it.
  toolbelt::Error err = Steps::parseRPCTableResponse(helper, std::string("\xA5\x4F\x00\x00", 4));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("proto解析失败: ", 0), 0u) << err.Text();
}

TEST_F(ControllerReqTest, SubscriptionRoadWithAlarmCode) {
  auto req = Connected();
  auto helper = req->rpcHelper();
  uint32_t h = Hash("/rpc/publish/addTopic");
  // A reply can report an alarm in two places, one per fault kind, and both must come out the same
  // way. Codes are padded to 16 digits: 0x1234 gives 0000000000001234, and no alarm gives an empty
  // string.
  struct Case {
    std::optional<Fault> fault;
    std::string code;
  } cases[] = {
      {std::nullopt, ""},
      {Fault{.kind = FaultKind::InnerAlarmCode, .code = 0x1234}, "0000000000001234"},
      {Fault{.kind = FaultKind::AlarmCode, .code = 5}, "0000000000000005"},
  };
  for (const auto& c : cases) {
    if (c.fault) fc->AddFault(h, *c.fault);
    // Built anew in each pass, so the authority and time stamp checked below can only come from
    // this pass's call.
    RequestMessageType::Topic add;
    add.mutable_data()->set_topic_hash(12345);
    add.mutable_data()->set_time_min(200);
    add.mutable_data()->set_time_max(200);
    add.mutable_data()->add_element_hash_list(7);
    std::unique_ptr<google::protobuf::Message> reply;
    toolbelt::Error err = helper->SendRPCRequestByMessage(Topic.AddPath, &add, &reply);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(add.property().authority(), Comm::TP);  // common fields set on the caller's message
    EXPECT_GT(add.header().time_stamp(), 0u);
    ASSERT_EQ(reply->GetDescriptor()->full_name(), "ResponseMessageType.Uint64");
    // Starts with a value that no case expects, so the empty result of the first case proves that
    // ExtractAlarmCode wrote to it.
    std::string code = "x";
    ASSERT_FALSE(RPCHelper::ExtractAlarmCode(*reply, &code));
    EXPECT_EQ(code, c.code);
  }
  auto recs = fc->RequestsFor("/rpc/publish/addTopic");
  ASSERT_EQ(recs.size(), 3u);
  auto* sent = dynamic_cast<RequestMessageType::Topic*>(recs[0].message.get());
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->data().topic_hash(), 12345);

  std::unique_ptr<google::protobuf::Message> reply;
  RequestMessageType::Void v;
  // This road returns the bare lookup error; the wrap with the path that ReqController puts in
  // front is absent.
  EXPECT_EQ(helper->SendRPCRequestByMessage("/rpc/publish/nothing", &v, &reply).Text(),
            "RPC路径未找到: /rpc/publish/nothing");
}

// Even threads use the HTTP road and odd ones the subscription road, so both compete for the one
// socket.
TEST_F(ControllerReqTest, ConcurrentCallsKeepOneInFlight) {
  auto req = Connected();
  auto helper = req->rpcHelper();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is copied because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before these locals go away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        Map reply;
        toolbelt::Error err;
        if (t % 2 == 0) {
          err = req->ReqController("/rpc/controller/getVersion", Map::object(), &reply);
        } else {
          RequestMessageType::Uint32 del;
          del.mutable_data()->set_data(static_cast<uint32_t>(i));
          std::unique_ptr<google::protobuf::Message> r;
          err = helper->SendRPCRequestByMessage(Topic.DeletePath, &del, &r);
        }
        // Failures are counted here and checked after the join, because an ASSERT would only leave
        // this lambda and not end the test.
        if (err) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Four threads with 25 calls each make 100; a lost or repeated request would change the sum.
  EXPECT_EQ(fc->RequestCount(), 100u);
}

TEST_F(ControllerReqTest, ControllerIpUsesFixedPort) {
  // The stand-in listens on port 5600 of its own address.
  ASSERT_FALSE(fc->Start());
  std::string host = fc->options().host;
  ReqSettings s;
  s.recvTimeout = s.sendTimeout = 1500ms;
  s.controllerReqUrl = [] { return std::string("ws://0.0.0.0:1"); };  // must not be used
  std::shared_ptr<ControllerReq> req;
  ASSERT_FALSE(NewControllerReq(Context::Background(), host, &req, nullptr, s));
  // A given host is combined with the fixed port 5600. The connect that follows proves that this
  // address is really dialled, since the fake controller listens there.
  EXPECT_EQ(req->Address(), "ws://" + host + ":5600");
  ASSERT_FALSE(req->ConnectController());
}

// --- the turns of HTTP calls on the request socket ---

namespace {

// Waits until `cond` holds (true) or 10 s pass (false).
bool Eventually(const std::function<bool()>& cond) {
  // The steady clock keeps a change of the system time from cutting the wait short or stretching
  // it.
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (cond()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// One HTTP call on a thread of its own.
struct Call {
  // The results below are written by the thread, so read them only after Join(), which also makes
  // the writes visible to the reader.
  Map reply;
  toolbelt::Error err;
  Unsent unsent = Unsent::None;
  std::chrono::steady_clock::duration took{};
  std::thread th;

  // The thread keeps a pointer to this object and a reference to req, so a Call must stay where it
  // was built and the client must outlive it. Lists of calls hold them through unique_ptr for that
  // reason.
  Call(ControllerReq& req, std::string path, Map params, std::function<bool()> wanted = {}) {
    th = std::thread([this, &req, path = std::move(path), params = std::move(params), wanted = std::move(wanted)] {
      auto t0 = std::chrono::steady_clock::now();
      err = req.ReqController(path, params, &reply, wanted, &unsent);
      // Covers the wait for a turn as well as the exchange, which is what the time limits in the
      // tests below rely on.
      took = std::chrono::steady_clock::now() - t0;
    });
  }
  // Joins even when an ASSERT leaves the test early. Locals that a wanted callback refers to must
  // be declared before the Call, so that they are destroyed after this join.
  ~Call() { Join(); }
  void Join() {
    if (th.joinable()) th.join();
  }
};

// The speed ratio each setSpeedRatio request carried, in the order the controller received them.
std::vector<double> Ratios(const FakeController& fc) {
  std::vector<double> out;
  for (const auto& r : fc.RequestsFor("/rpc/controller/setSpeedRatio")) {
    auto* m = dynamic_cast<RequestMessageType::Double*>(r.message.get());
    // A request of another type shows up as -1, a ratio no test sends, and so fails the comparison
    // of the lists.
    out.push_back(m ? m->data().data() : -1);
  }
  return out;
}

// Ratio(3) gives {"data":{"data":3}}. The number marks the call, so that Ratios() can tell which
// ones were sent and in what order.
Map Ratio(int i) { return Map{{"data", {{"data", i}}}}; }

}  // namespace

TEST_F(ControllerReqTest, WaitingCallsAreSentOneAtATimeInArrivalOrder) {
  auto req = Connected();
  const std::string path = "/rpc/controller/setSpeedRatio";
  // The first call keeps its turn for 300 ms, during which the other eight have to line up behind
  // it.
  fc->AddFault(Hash(path.c_str()), {.kind = FaultKind::Delay, .delay = 300ms});
  std::vector<std::unique_ptr<Call>> calls;
  calls.push_back(std::make_unique<Call>(*req, path, Ratio(0)));
  // Once the controller has the request, call 0 is in progress and no longer counted as waiting,
  // so the counts below start at 1.
  ASSERT_TRUE(Eventually([&] { return fc->RequestCount() == 1; }));
  // Each call arrives once the one before it waits.
  for (int i = 1; i <= 8; ++i) {
    calls.push_back(std::make_unique<Call>(*req, path, Ratio(i)));
    ASSERT_TRUE(Eventually([&] { return req->WaitingCalls() == static_cast<size_t>(i); })) << i;
  }
  for (auto& c : calls) c->Join();
  for (auto& c : calls) EXPECT_FALSE(c->err) << c->err.Text();
  // The order of receipt must equal the order of arrival; threads that merely raced for a lock
  // could give another order.
  EXPECT_EQ(Ratios(*fc), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(req->WaitingCalls(), 0u);
}

TEST_F(ControllerReqTest, CallsPastTheWaitingCapAreRefusedAtOnce) {
  // A cap of 2 counts waiting calls only. The call in progress is not among them, so a is sent
  // while b and c fill the queue.
  auto req = Connected(1500ms, 2);
  const std::string path = "/rpc/controller/setSpeedRatio";
  fc->AddFault(Hash(path.c_str()), {.kind = FaultKind::Delay, .delay = 800ms});
  Call a(*req, path, Ratio(0));
  ASSERT_TRUE(Eventually([&] { return fc->RequestCount() == 1; }));
  Call b(*req, path, Ratio(1));
  ASSERT_TRUE(Eventually([&] { return req->WaitingCalls() == 1; }));
  Call c(*req, path, Ratio(2));
  ASSERT_TRUE(Eventually([&] { return req->WaitingCalls() == 2; }));
  for (int i = 3; i <= 4; ++i) {
    Call over(*req, path, Ratio(i));
    over.Join();
    EXPECT_EQ(over.unsent, Unsent::Busy);
    EXPECT_EQ(over.err.Text(), "RPC调用失败: /rpc/controller/setSpeedRatio: 等待发送的RPC调用已达上限 (2)");
    // The call in progress holds its turn for 800 ms, so an answer within 300 ms can't have waited
    // for it.
    EXPECT_LT(over.took, 300ms);  // not after the call in progress
  }
  a.Join();
  b.Join();
  c.Join();
  EXPECT_FALSE(a.err || b.err || c.err);
  // Calls 3 and 4 are absent: a refused call must not reach the controller later.
  EXPECT_EQ(Ratios(*fc), (std::vector<double>{0, 1, 2}));
  // The queue has room again.
  Map reply;
  EXPECT_FALSE(req->ReqController(path, Ratio(5), &reply));
}

TEST_F(ControllerReqTest, CallsNobodyWantsMakeRoomInAFullQueue) {
  auto req = Connected(1500ms, 2);
  const std::string path = "/rpc/controller/setSpeedRatio";
  fc->AddFault(Hash(path.c_str()), {.kind = FaultKind::Delay, .delay = 600ms});
  std::atomic<bool> bThere{true};
  // Counts how often the queue asks whether c is still wanted, which shows when that question is
  // put.
  std::atomic<int> cAsked{0};
  Call a(*req, path, Ratio(0));
  ASSERT_TRUE(Eventually([&] { return fc->RequestCount() == 1; }));
  Call b(*req, path, Ratio(1), [&] { return bThere.load(); });
  ASSERT_TRUE(Eventually([&] { return req->WaitingCalls() == 1; }));
  Call c(*req, path, Ratio(2), [&] {
    ++cAsked;
    return true;
  });
  ASSERT_TRUE(Eventually([&] { return req->WaitingCalls() == 2; }));
  // Full while both are wanted: refused.
  {
    Call d(*req, path, Ratio(3), [] { return true; });
    d.Join();
    EXPECT_EQ(d.unsent, Unsent::Busy);
  }
  // The arrival of d at a full queue asked the waiting calls once. Both were still wanted, so
  // nothing could make way and d was refused.
  EXPECT_EQ(cAsked.load(), 1);
  // b's client leaves: the next arrival takes its place, b is dropped at once.
  bThere = false;
  Call e(*req, path, Ratio(4), [] { return true; });
  b.Join();
  EXPECT_EQ(b.unsent, Unsent::ClientGone);
  // The first call runs for 600 ms, so b must have been released when e arrived and not when its
  // own turn came.
  EXPECT_LT(b.took, 500ms);
  a.Join();
  c.Join();
  e.Join();
  EXPECT_FALSE(a.err || c.err || e.err);
  // The newcomer e takes the freed room but not b's position: it goes out after c. Neither b (1)
  // nor d (3) was sent.
  EXPECT_EQ(Ratios(*fc), (std::vector<double>{0, 2, 4}));
}

TEST_F(ControllerReqTest, CallWhoseClientLeftBeforeItsTurnIsNotSent) {
  auto req = Connected();
  const std::string path = "/rpc/controller/setSpeedRatio";
  // These 400 ms must be long enough for b and c to queue up and for b's client to leave before
  // the first turn ends.
  fc->AddFault(Hash(path.c_str()), {.kind = FaultKind::Delay, .delay = 400ms});
  std::atomic<int> asked{0};
  std::atomic<bool> bThere{true};
  Call a(*req, path, Ratio(0), [] { return true; });
  ASSERT_TRUE(Eventually([&] { return fc->RequestCount() == 1; }));
  // b's client is there when b arrives and gone when its turn comes.
  Call b(*req, path, Ratio(1), [&] {
    ++asked;
    return bThere.load();
  });
  ASSERT_TRUE(Eventually([&] { return req->WaitingCalls() == 1; }));
  // Stands behind b, so its success shows that a dropped call passes the turn on. With the default
  // cap of 64 the queue isn't full, so this arrival asks b nothing.
  Call c(*req, path, Ratio(2), [] { return true; });
  ASSERT_TRUE(Eventually([&] { return req->WaitingCalls() == 2; }));
  bThere = false;
  a.Join();
  b.Join();
  c.Join();
  EXPECT_FALSE(a.err) << a.err.Text();
  EXPECT_FALSE(c.err) << c.err.Text();
  EXPECT_EQ(b.unsent, Unsent::ClientGone);
  EXPECT_EQ(b.err.Text(), "RPC调用失败: /rpc/controller/setSpeedRatio: 客户端已断开");
  EXPECT_EQ(asked.load(), 1);  // at its turn, not while it waited
  EXPECT_EQ(Ratios(*fc), (std::vector<double>{0, 2}));
}

TEST_F(ControllerReqTest, CallThatWaitsPastTheReceiveDeadlineTimesOutUnsent) {
  auto req = Connected(1000ms);
  const char* slow = "/rpc/controller/getVersion";
  // Two uses, one for a and one for c, so each of them holds its turn for the full 1000 ms
  // deadline.
  fc->AddFault(Hash(slow), {.kind = FaultKind::NoReply, .times = 2});
  // a takes the whole deadline, c (ahead of b) the next one; b's deadline
  // passes while c is in progress. c comes well after a was sent, so that
  // its own wait ends well before its deadline even on a loaded machine.
  Call a(*req, slow, Map::object());
  ASSERT_TRUE(Eventually([&] { return fc->RequestCount() == 1; }));
  std::this_thread::sleep_for(400ms);
  // Comes about 400 ms after a was sent and so waits about 600 ms of its 1000 ms. Calls b and c
  // arrive almost together, but b would need both turns to end and runs out at about 1400 ms,
  // while c is busy until about 2000 ms.
  Call c(*req, slow, Map::object());
  ASSERT_TRUE(Eventually([&] { return req->WaitingCalls() == 1; }));
  Call b(*req, "/rpc/controller/setSpeedRatio", Ratio(1));
  ASSERT_TRUE(Eventually([&] { return req->WaitingCalls() == 2; }));
  b.Join();
  EXPECT_EQ(b.unsent, Unsent::WaitedTooLong);
  // Callers can treat both kinds of timeout alike by this kind; unsent is what tells them that the
  // request never went out.
  EXPECT_TRUE(b.err.Is(toolbelt::ErrorKind::Timeout));
  EXPECT_GE(b.took, 1000ms);
  EXPECT_LT(b.took, 1800ms);
  a.Join();
  c.Join();
  // The same answer a reply that never came gives.
  ASSERT_TRUE(a.err.Is(toolbelt::ErrorKind::Timeout)) << a.err.Text();
  EXPECT_EQ(b.err.Innermost(), a.err.Innermost());
  EXPECT_EQ(b.err.Text(), "RPC调用失败: /rpc/controller/setSpeedRatio: 等待发送超时: " + a.err.Innermost());
  EXPECT_TRUE(fc->RequestsFor("/rpc/controller/setSpeedRatio").empty());
  // Both slow calls did reach the controller, which confirms that c got its turn in time and b
  // alone ran out of waiting time.
  EXPECT_EQ(fc->RequestsFor(slow).size(), 2u);
}

TEST_F(ControllerReqTest, TimeoutsInARowCountUntilTheControllerAnswersAgain) {
  auto req = Connected(500ms);
  RPCHelper& h = *req->rpcHelper();
  const char* path = "/rpc/controller/getVersion";
  // Faults on one hash are used up in the order added: the first two calls get no reply, the third
  // gets the short frame. The 500 ms deadline keeps the two full timeouts short.
  fc->AddFault(Hash(path), {.kind = FaultKind::NoReply, .times = 2});
  // Any frame back is an answer, even one that fails its checks.
  fc->AddFault(Hash(path), {.kind = FaultKind::ShortFrame});
  Map reply;
  // The table downloads of the connect have already raised the count, so the checks compare with
  // this value and not with zero.
  uint64_t replies = h.Replies();
  EXPECT_EQ(h.TimeoutsInARow(), 0);
  EXPECT_TRUE(req->ReqController(path, Map::object(), &reply));
  EXPECT_EQ(h.TimeoutsInARow(), 1);
  EXPECT_TRUE(req->ReqController(path, Map::object(), &reply));
  EXPECT_EQ(h.TimeoutsInARow(), 2);
  EXPECT_EQ(h.Replies(), replies);
  EXPECT_TRUE(req->ReqController(path, Map::object(), &reply));
  // The third call still returns an error because its frame is too short, yet it ends the run of
  // timeouts and adds one to the replies.
  EXPECT_EQ(h.TimeoutsInARow(), 0);
  EXPECT_EQ(h.Replies(), replies + 1);
}
