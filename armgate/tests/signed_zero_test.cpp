// The number -0 in a request body reaches the controller client as the
// double -0 (the sign kept), as the map road reads it.
#include <gtest/gtest.h>

#include <cmath>

#include "armgate/tests/fakes.h"
#include "toolbelt/logger/logger.h"

namespace ws = selvane::web_service;
using armgate::Armgate;
using armgate::Map;

namespace {

TEST(SignedZeroBody, DecodeKeepsTheSignOfMinusZero) {
  // The third body has a second object after the first, and only the first is kept. A bare -0 is
  // valid JSON but no object, and -01 is malformed; both give {}.
  struct Case {
    const char* body;
    const char* want;  // dump: -0.0 is the double -0, 0 the integer 0
  } cases[] = {
      {R"({"data":{"data":-0}})", R"({"data":{"data":-0.0}})"},
      {R"({"l":[-0,0,-0.0,1e-0,-0e2]})", R"({"l":[-0.0,0,-0.0,1.0,-0.0]})"},
      {R"({"s":"-0","d":-0} {"x":-0})", R"({"d":-0.0,"s":"-0"})"},
      {"-0", "{}"},
      {R"({"d":-01})", "{}"},
  };
  // Dumps are compared because -0.0 == 0 holds for numbers, which would hide both the sign and the
  // integer type.
  for (const auto& c : cases) EXPECT_EQ(Armgate::DecodeBody(c.body).dump(), c.want) << c.body;
}

TEST(SignedZeroBody, TheRouteHandsMinusZeroToTheControllerClient) {
  toolbelt::logger::Default().SetOutputEnabled(false);
  auto req = std::make_shared<armgate_test::FakeReq>();
  auto sub = std::make_shared<armgate_test::FakeSub>();
  auto node = Armgate::New("", 1, armgate_test::Links(req, sub));
  req->reply = Map::parse(R"({"data":-0.0})");
  ws::Request r;
  r.method_string("POST");
  r.target("/rpc/controller/setSpeedRatio");
  r.body() = R"({"data":{"data":-0}})";
  ws::Context c(r, "127.0.0.1");
  node->Service().Router().Serve(c);
  // Switched back on before the ASSERTs: a failing one returns from the test and would leave the
  // shared logger muted.
  toolbelt::logger::Default().SetOutputEnabled(true);
  // The reply's -0.0 is written as -0 here, without the fraction dump() gives it.
  EXPECT_EQ(c.Res().body(), R"({"statusCode":1000,"param":{"result":{"data":-0}}})");
  ASSERT_EQ(req->calls.size(), 1u);
  const Map& d = req->calls[0].second["data"]["data"];
  // An integer cannot carry the sign of zero, so the type is checked before signbit.
  ASSERT_TRUE(d.is_number_float()) << d.dump();
  EXPECT_TRUE(std::signbit(d.get<double>()));
}

}  // namespace
