// The number -0 in a request body reaches the controller as the double -0:
// the built program and the controller stand-in, curl as the client.
#include <cmath>

#include "armgate/tests/controller_fixture.h"

namespace {

using controller_e2e::WithController;

TEST_F(WithController, MinusZeroInABodyKeepsItsSignUpToTheController) {
  ASSERT_FALSE(fc->Start());
  StartArmgate();
  for (const char* body : {R"({"data":{"data":-0}})", R"({"data":{"data":0}})"}) {
    std::string out = Post("/rpc/controller/setSpeedRatio", body);
    EXPECT_EQ(out.rfind(R"({"statusCode":1000,)", 0), 0u) << body << " -> " << out;
  }
  auto reqs = fc->RequestsFor("/rpc/controller/setSpeedRatio");
  ASSERT_EQ(reqs.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const auto* m = reqs[i].message.get();
    ASSERT_NE(m, nullptr);
    const auto* f = m->GetDescriptor()->FindFieldByName("data");
    ASSERT_NE(f, nullptr);
    const auto& inner = m->GetReflection()->GetMessage(*m, f);
    const auto* g = inner.GetDescriptor()->FindFieldByName("data");
    ASSERT_NE(g, nullptr);
    double v = inner.GetReflection()->GetDouble(inner, g);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(std::signbit(v), i == 0) << reqs[i].message->ShortDebugString();
  }
}

}  // namespace
