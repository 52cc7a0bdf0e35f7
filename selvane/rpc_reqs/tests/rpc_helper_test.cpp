// RPCHelper's pure steps: alarm codes, reflection helpers, common fields, context.
#include <gtest/gtest.h>

#include "request_base.pb.h"
#include "request_publish_topic.pb.h"
#include "response_base.pb.h"
#include "response_uint64_string.pb.h"
#include "selvane/rpc_reqs/consts.h"
#include "selvane/rpc_reqs/context.h"
#include "selvane/rpc_reqs/rpc_helper.h"
#include "selvane/rpc_reqs/testing.h"

using namespace rpc_reqs;
using Steps = rpc_reqs::testing::RPCHelperSteps;

// Runs replies of different shapes through ExtractAlarmCode. A non-zero header code is the answer;
// with a zero one, the code comes from the place the reply type keeps it, written as 16 upper-case
// hex digits, or is empty if there is none.
TEST(ExtractAlarmCode, PerTypeRules) {
  ResponseMessageType::Uint64 u64;
  u64.mutable_header()->set_time_stamp(1);
  u64.mutable_header()->set_package_left(0);
  // Zero is set explicitly because presence counts: a header whose error_code was never set is an
  // error, as the next test shows.
  u64.mutable_header()->set_error_code(0);
  // 255 is 0xFF, so the expected text is FF padded with zeros to 16 digits.
  u64.mutable_data()->set_data(255);

  ResponseMessageType::Uint64List list;
  list.mutable_header()->set_error_code(0);
  // Copied while the list is still empty, so the codes added next leave the empty-list case alone.
  ResponseMessageType::Uint64List listWithCode = list;
  listWithCode.mutable_data()->add_data(0xABCDEF0123456789ull);
  // A second element, to show that only the first one is reported.
  listWithCode.mutable_data()->add_data(7);

  // Keeps the inner 255 from u64, so getting 5 proves that the header is looked at first.
  ResponseMessageType::Uint64 headerCode = u64;
  headerCode.mutable_header()->set_error_code(5);

  ResponseMessageType::Uint64_String own;
  own.mutable_header()->set_error_code(0);
  own.mutable_error_code()->set_data(0x10);
  ResponseMessageType::Uint64_String ownUnset;
  ownUnset.mutable_header()->set_error_code(0);

  ResponseMessageType::Double plain;  // no field of its own named error_code
  plain.mutable_header()->set_error_code(0);
  plain.mutable_data()->set_data(2.5);

  struct Case {
    const char* name;
    const google::protobuf::Message* reply;
    std::string want;
  } cases[] = {
      {"header code wins", &headerCode, "0000000000000005"},
      {"Uint64 inner data", &u64, "00000000000000FF"},
      {"Uint64List empty", &list, ""},
      {"Uint64List first element", &listWithCode, "ABCDEF0123456789"},
      {"own error_code", &own, "0000000000000010"},
      {"own error_code unset", &ownUnset, ""},
      {"no own code", &plain, ""},
  };
  for (const auto& c : cases) {
    // Starts non-empty, so the cases that want "" prove that the output is overwritten, not just
    // left alone.
    std::string code = "x";
    toolbelt::Error err = RPCHelper::ExtractAlarmCode(*c.reply, &code);
    EXPECT_FALSE(err) << c.name;
    EXPECT_EQ(code, c.want) << c.name;
  }
}

TEST(ExtractAlarmCode, HeaderWithoutErrorCodeIsAnError) {
  ResponseMessageType::Uint64 noHeader;
  ResponseMessageType::Uint64 noCode;
  noCode.mutable_header()->set_time_stamp(1);
  // One message has no header at all, the other a header without the code; both must give the same
  // error text.
  for (auto* m : {&noHeader, &noCode}) {
    std::string code;
    toolbelt::Error err = RPCHelper::ExtractAlarmCode(*m, &code);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "响应消息中未找到 header.error_code 字段");
  }
}

TEST(Reflection, NestedFieldHelpers) {
  RequestMessageType::Topic t;
  Steps::setNestedField(&t, "header", "time_stamp", 42);
  // The authority is an enum field: the plain number 3 must arrive as ADMINISTRATOR.
  Steps::setNestedField(&t, "property", "authority", 3);
  Steps::setNestedField(&t, "nope", "x", 1);         // absent field: nothing
  Steps::setNestedField(&t, "header", "nope", 1);    // absent sub-field: nothing
  EXPECT_EQ(t.header().time_stamp(), 42u);
  EXPECT_EQ(t.property().authority(), Comm::ADMINISTRATOR);
  // Setting other fields must not create the data sub-message as a side effect.
  EXPECT_FALSE(t.has_data());

  uint64_t v = 0;
  EXPECT_TRUE(Steps::getUint64FromNestedField(t, "header", "time_stamp", &v));
  EXPECT_EQ(v, 42u);
  EXPECT_EQ(Steps::getNestedMessage(t, "data"), nullptr);       // not set
  EXPECT_EQ(Steps::getNestedMessage(t, "missing"), nullptr);    // no such field
  EXPECT_NE(Steps::getNestedMessage(t, "header"), nullptr);

  ResponseMessageType::Uint64List l;
  EXPECT_FALSE(Steps::getUint64FromNestedList(l, "data", "data", &v));
  l.mutable_data()->add_data(9);
  EXPECT_TRUE(Steps::getUint64FromNestedList(l, "data", "data", &v));
  // v still held 42 from the header read, so 9 shows that the list helper wrote it.
  EXPECT_EQ(v, 9u);
}

TEST(CommonFields, MapGetsServiceHeaderAndAuthority) {
  // The input brings its own time stamp and authority; both must be replaced, while data passes
  // through.
  Map in = Map::parse(R"({"data":{"data":1},"header":{"time_stamp":"1"},"property":{"authority":"ADMINISTRATOR"}})");
  Map out;
  uint64_t before = UnixMilli();
  ASSERT_FALSE(Steps::setCommonFieldsToMap(in, Comm::TP, &out));
  EXPECT_EQ(out["data"], in["data"]);
  EXPECT_EQ(out["property"]["authority"], "TP");
  // The map holds the 64-bit time stamp as a decimal string, hence the conversion before the range
  // check.
  uint64_t ts = std::stoull(out["header"]["time_stamp"].get<std::string>());
  EXPECT_GE(ts, before);
  EXPECT_LE(ts, UnixMilli());
  EXPECT_EQ(in["header"]["time_stamp"], "1");  // the caller's map is untouched

  Map fromNull;
  ASSERT_FALSE(Steps::setCommonFieldsToMap(Map(), Comm::PC, &fromNull));
  EXPECT_EQ(fromNull["property"]["authority"], "PC");

  // A null message must come back as an error, not be dereferenced.
  EXPECT_TRUE(Steps::setCommonFieldsToMessage(nullptr, Comm::TP));
}

TEST(Consts, PackageConstants) {
  // 0x4FA5 is 20389; sent low byte first, it gives the request's leading bytes A5 4F 00 00.
  EXPECT_EQ(GetRpcTable, 0x4FA5u);
  EXPECT_EQ(GetPublishTable, "/rpc/tp_comm/getPublishTable");
  EXPECT_EQ(TrackingTopic.DeletePath, "/rpc/publish/deleteTrackingTopic");
  EXPECT_EQ(RegTopic.AddPath, "/rpc/publish/addRegTopic");
  EXPECT_EQ(AddIoTopic, "addIoTopic");
}

TEST(ContextValues, DerivedContextCarriesTheHelper) {
  // Only the pointer's identity is compared here, so the helper can be built on a null argument.
  auto helper = std::make_shared<RPCHelper>(nullptr);
  Context base = Context::Background();
  Context ctx = base.WithValue(rpcHelperKey{}, helper);
  EXPECT_EQ(ctx.Value(rpcHelperKey{}), helper);
  EXPECT_EQ(base.Value(rpcHelperKey{}), nullptr);  // the context it came from is unchanged
  // A null stored in the nearer context hides the outer helper; the lookup does not fall through
  // to it.
  EXPECT_EQ(ctx.WithValue(rpcHelperKey{}, nullptr).Value(rpcHelperKey{}), nullptr);
  EXPECT_EQ(ctx.Value(rpcHelperKey{}), helper);
}
