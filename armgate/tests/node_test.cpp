// The node's routes driven without a network, the controller clients replaced
// by recording stand-ins.
#include <gtest/gtest.h>

#include "armgate/tests/fakes.h"
#include "armgate/nodes/armgate/playground.h"
#include "selvane/rpc_reqs/rpc_helper.h"
#include "selvane/common/common.h"
#include "toolbelt/logger/logger.h"

namespace ws = selvane::web_service;
using armgate::Armgate;
using armgate::Map;

namespace {

class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    toolbelt::logger::Default().SetOutputEnabled(false);
    // Links gets the same shared objects that the test holds, so changing req or sub later in a
    // test still affects this node. The port is nonzero, so NetConfig is not consulted for it.
    node = Armgate::New("", 1, armgate_test::Links(req, sub));
  }
  void TearDown() override { toolbelt::logger::Default().SetOutputEnabled(true); }

  // The target goes in as it would stand on the request line, query included. Status and body are
  // copied out of the context, which ends with this call; a test that needs headers has to build
  // its own context, as PlaygroundPage does.
  std::pair<int, std::string> Do(const std::string& method, const std::string& target, const std::string& body = "") {
    ws::Request r;
    r.method_string(method);
    r.target(target);
    r.body() = body;
    ws::Context c(r, "127.0.0.1");
    node->Service().Router().Serve(c);
    return {c.StatusCode(), c.Res().body()};
  }

  std::shared_ptr<armgate_test::FakeReq> req = std::make_shared<armgate_test::FakeReq>();
  std::shared_ptr<armgate_test::FakeSub> sub = std::make_shared<armgate_test::FakeSub>();
  // Destroyed with the fixture, which is after TearDown, so log output is already on again by
  // then.
  std::unique_ptr<Armgate> node;
};

// The segment is joined below /rpc and the whole path is then cleaned. In "/a/./b/../c/" the dot
// goes, ".." takes b away and the last slash is dropped, giving /rpc/a/c. In "/../../x" the first
// ".." takes rpc away and the second finds nothing above the root, giving /x.
TEST(NodeHelpers, RPCPath) {
  struct Case {
    const char* segment;
    const char* want;
  } cases[] = {
      {"/tp_comm/getPublishTable", "/rpc/tp_comm/getPublishTable"},
      {"/", "/rpc"},
      {"/a/./b/../c/", "/rpc/a/c"},
      {"//a///b", "/rpc/a/b"},
      {"/../../x", "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(Armgate::RPCPath(c.segment), c.want) << c.segment;
}

// Whatever is not a complete JSON object becomes {}, but text after a complete object is ignored.
// Keys come out sorted. Integers keep every digit up to the 64-bit limits, 18446744073709551615
// being 2^64-1, while 1e400 is beyond a double and turns the whole body into {}.
TEST(NodeHelpers, DecodeBody) {
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {"", "{}"},
      {"null", "{}"},
      {"[1,2]", "{}"},
      {"\"text\"", "{}"},
      {"not json", "{}"},
      {"{\"b\":1,\"a\":[2.5,{\"c\":3}]} trailing", "{\"a\":[2.5,{\"c\":3}],\"b\":1}"},
      {"{\"id\":18446744073709551615,\"n\":-9223372036854775808}", "{\"id\":18446744073709551615,\"n\":-9223372036854775808}"},
      {"{\"x\":1e400}", "{}"},
      {"{\"s\":\"v\"", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Armgate::DecodeBody(c.body).dump(), c.want) << c.body;
}

TEST_F(NodeTest, Ping) {
  EXPECT_EQ(Do("GET", "/ping"), std::make_pair(200, std::string(R"({"statusCode":1000,"param":{"result":"pong"}})")));
}

// The path reaches the client already cleaned, and the body reaches it as parsed JSON. Sorting
// applies at each level of the reply: header, data, list becomes data, header, list, and errorCode
// moves before time inside the header.
TEST_F(NodeTest, RpcSuccessAnswersTheWholeReplySorted) {
  req->reply = Map::parse(R"({"header":{"time":"1","errorCode":"0"},"data":true,"list":[]})");
  auto [status, body] = Do("POST", "/rpc/a/./b/../c/", R"({"x":5})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, R"({"statusCode":1000,"param":{"result":{"data":true,"header":{"errorCode":"0","time":"1"},"list":[]}}})");
  // Stops the test here if no call was recorded, since the next lines index calls[0].
  ASSERT_EQ(req->calls.size(), 1u);
  EXPECT_EQ(req->calls[0].first, "/rpc/a/c");
  EXPECT_EQ(req->calls[0].second.dump(), R"({"x":5})");
}

TEST_F(NodeTest, RpcFailureAnswersTheInnermostText) {
  // Wrap puts the second text around the first error. Only the inner text may appear in the
  // answer.
  req->callErr = toolbelt::Error::Wrap(toolbelt::Error::New("RPC路径未找到: /rpc/no/such/call"), "发送请求失败");
  EXPECT_EQ(Do("POST", "/rpc/no/such/call", "{}").second,
            R"({"statusCode":1001,"param":{"result":"RPC路径未找到: /rpc/no/such/call"}})");
}

// Busy is the one reason that changes the HTTP status: it gives 503 with a plain text body, and
// its error text does not reach the client. The other two stay at 200 with statusCode 1001 and the
// innermost text.
TEST_F(NodeTest, RpcCallsNotSentAreAnsweredByWhy) {
  struct Case {
    armgate::Unsent unsent;
    const char* innermost;
    int status;
    const char* body;
  } cases[] = {
      {armgate::Unsent::Busy, "等待发送的RPC调用已达上限 (64)", 503, "503 Service Unavailable"},
      {armgate::Unsent::WaitedTooLong, "Timed out", 200, R"({"statusCode":1001,"param":{"result":"Timed out"}})"},
      {armgate::Unsent::ClientGone, "客户端已断开", 200, R"({"statusCode":1001,"param":{"result":"客户端已断开"}})"},
  };
  for (const auto& c : cases) {
    req->callErr = toolbelt::Error::Wrap(toolbelt::Error::New(c.innermost), "RPC调用失败: /rpc/a");
    req->unsent = c.unsent;
    EXPECT_EQ(Do("POST", "/rpc/a", "{}"), std::make_pair(c.status, std::string(c.body))) << c.innermost;
  }
  // Every call asks whether its client is still there.
  EXPECT_EQ(req->wantedAsked, 3);
}

// The text repeats the target without its leading slash but with its query. A known path with the
// wrong method counts as no route, and so does a path below /ws/playground.
TEST_F(NodeTest, NoRouteText) {
  EXPECT_EQ(Do("GET", "/nothing?x=1").second, R"({"statusCode":1001,"param":{"result":"Armgate不存在这个接口:nothing?x=1"}})");
  EXPECT_EQ(Do("POST", "/ping").second, R"({"statusCode":1001,"param":{"result":"Armgate不存在这个接口:ping"}})");
  EXPECT_EQ(Do("GET", "/ws/playground/x").second,
            R"({"statusCode":1001,"param":{"result":"Armgate不存在这个接口:ws/playground/x"}})");
}

TEST_F(NodeTest, WsAnswers400WhenTheControllerCannotBeReached) {
  req->connected = false;
  req->connectErr = toolbelt::Error::New("dial failed");
  EXPECT_EQ(Do("GET", "/ws"), std::make_pair(400, std::string()));
  // With the request side's error cleared, the subscription side is the one set to fail, so both
  // links are covered.
  req->connectErr = {};
  sub->connected = false;
  sub->connectErr = toolbelt::Error::New("sub dial failed");
  EXPECT_EQ(Do("GET", "/ws"), std::make_pair(400, std::string()));
  // A refused handshake must not leave a client registered on the subscription side.
  EXPECT_TRUE(sub->added.empty());
}

TEST_F(NodeTest, PlaygroundPage) {
  ws::Request r;
  r.method(ws::http::verb::get);
  r.target("/ws/playground");
  ws::Context c(r, "127.0.0.1");
  node->Service().Router().Serve(c);
  EXPECT_EQ(c.StatusCode(), 200);
  EXPECT_EQ(c.Res()["Content-Type"], "text/html; charset=utf-8");
  const std::string& page = c.Res().body();
  EXPECT_NE(page.find("<title>Armgate</title>"), std::string::npos);
  EXPECT_NE(page.find("WebSocket 消息输出"), std::string::npos);
  // Both attributes are matched as one string because a browser can check the integrity of a
  // script from another origin only when it is fetched with CORS.
  EXPECT_NE(page.find(std::string("integrity=\"") + std::string(armgate::kPartySocketSRI) + "\" crossorigin=\"anonymous\""),
            std::string::npos);
  EXPECT_NE(page.find(std::string(armgate::kPartySocketURL)), std::string::npos);
}

// Shutdown works on a service that never listened. The test's own reference to sub keeps the
// record readable afterwards.
TEST_F(NodeTest, ShutdownFunctionDestroysSubscriptions) {
  node->Service().Shutdown("ARMGATE");
  EXPECT_TRUE(sub->destroyed);
}

TEST(NodeBuild, PortFromNetConfigWhenFlagIsZero) {
  toolbelt::logger::Default().SetOutputEnabled(false);
  // NetConfig is global and the entry stays set, so the second node below shows that a nonzero
  // flag wins over 5609.
  selvane::common::NetConfig["ARMGATE_PORT"] = selvane::common::ConstValue::Int(5609);
  auto n = Armgate::New("", 0, armgate_test::Links(std::make_shared<armgate_test::FakeReq>(),
                                                   std::make_shared<armgate_test::FakeSub>()));
  EXPECT_EQ(n->Service().Port(), 5609);
  EXPECT_EQ(n->Service().Name(), "ARMGATE");
  auto m = Armgate::New("", 8080, armgate_test::Links(std::make_shared<armgate_test::FakeReq>(),
                                                      std::make_shared<armgate_test::FakeSub>()));
  EXPECT_EQ(m->Service().Port(), 8080);
  toolbelt::logger::Default().SetOutputEnabled(true);
}

// The subscription maker gets the context the request maker filled, and one
// without an RPC helper when the request client could not be made.
TEST(NodeBuild, SubMakerGetsTheRequestMakersContext) {
  toolbelt::logger::Default().SetOutputEnabled(false);
  // Only the identity of this pointer is compared, so it needs no working client inside.
  auto helper = std::make_shared<rpc_reqs::RPCHelper>(nullptr);
  for (bool reqFails : {false, true}) {
    armgate::LinkFactory f = armgate_test::Links(std::make_shared<armgate_test::FakeReq>(),
                                                 std::make_shared<armgate_test::FakeSub>());
    // Taken before newSub is replaced below, so that the replacement can pass the call on to it.
    auto makeSub = f.newSub;
    // The helper goes into the context even in the failing round. That round therefore shows that
    // New withholds it from the subscription maker after an error, and not merely that it was
    // never there.
    f.newReq = [&](const std::string&, std::shared_ptr<armgate::ReqLink>* out, rpc_reqs::Context* ctx) {
      *ctx = ctx->WithValue(rpc_reqs::rpcHelperKey{}, helper);
      if (reqFails) return toolbelt::Error::New("dial failed");
      *out = std::make_shared<armgate_test::FakeReq>();
      return toolbelt::Error();
    };
    // Starts as the helper, so a null after the failing round can only come from the maker having
    // run and found none.
    std::shared_ptr<rpc_reqs::RPCHelper> seen = helper;
    int calls = 0;
    f.newSub = [&](const rpc_reqs::Context& ctx, const std::string& ip, std::shared_ptr<armgate::SubLink>* out) {
      ++calls;
      seen = ctx.Value(rpc_reqs::rpcHelperKey{});
      return makeSub(ctx, ip, out);
    };
    auto n = Armgate::New("", 8080, f);
    // A failed request client does not stop New: the subscription maker still runs once, and the
    // node exists with a null controllerReq.
    EXPECT_EQ(calls, 1) << reqFails;
    EXPECT_EQ(seen, reqFails ? nullptr : helper) << reqFails;
    EXPECT_EQ(n->controllerReq() == nullptr, reqFails);
  }
  toolbelt::logger::Default().SetOutputEnabled(true);
}

}  // namespace
