// Outside bytes and maps never throw or abort anywhere on the road: decode,
// map form, record JSON, text form, and back.
#include <gtest/gtest.h>

#include <random>

#include "selvane/utility_function/message_map.h"
#include "message_type/base.pb.h"
#include "selvane/controller_proto_pb/new_message.h"
#include "selvane/pbcodec/codec.h"
#include "selvane/pbcodec/log_route.h"
#include "selvane/pbcodec/record_json.h"
#include "selvane/pbcodec/text_form.h"

namespace gp = google::protobuf;
using utility_function::Map;

namespace {

// Takes one decoded message to a map, its dumped text, record JSON and text form, then back from
// the text into a fresh message of the same type. The ASSERT macros return from this helper alone,
// so a caller carries on after a failure here.
void WholeRoad(const gp::Message& m) {
  Map map;
  ASSERT_FALSE(utility_function::MessageToMap(m, &map));
  const std::string text = map.dump();  // throws on invalid UTF-8; must not
  std::string record;
  (void)pbcodec::RecordJSON(m, &record);  // may refuse NaN, never throws
  (void)pbcodec::TextForm(m);
  std::unique_ptr<gp::Message> back(m.New());
  toolbelt::Error e = utility_function::MapToMessage(Map::parse(text), back.get());
  ASSERT_FALSE(e) << m.GetDescriptor()->full_name() << ": " << e.Text();
  std::string bytes;
  ASSERT_FALSE(pbcodec::Encode(*back, &bytes)) << m.GetDescriptor()->full_name();
}

TEST(Robustness, InvalidUTF8InAStringField) {
  MessageType::String s;
  std::vector<std::string> logged;
  pbcodec::SetProtobufLogSink([&](pbcodec::LogLevel, std::string_view t) { logged.emplace_back(t); });
  // 0x0A announces field 1 with a length-delimited value and 0x03 is that length, so the explicit
  // 5 covers two header bytes and three of data. The literal is split because "\x03a" would be
  // read as a single hex escape.
  ASSERT_FALSE(pbcodec::Decode(std::string("\x0A\x03" "a\xFF\xFE", 5), &s));
  pbcodec::SetProtobufLogSink(nullptr);
  EXPECT_EQ(s.data(), "a\xFF\xFE");  // bytes kept on the binary road
  Map map;
  ASSERT_FALSE(utility_function::MessageToMap(s, &map));
  EXPECT_EQ(map.dump(), "{\"data\":\"a\xEF\xBF\xBD\xEF\xBF\xBD\"}");
  std::string record;
  ASSERT_FALSE(pbcodec::RecordJSON(s, &record));
  EXPECT_EQ(record, R"({"data":"a\ufffd\ufffd"})");
  WholeRoad(s);
}

TEST(Robustness, RandomAndMutatedBytes) {
  // The fixed seed yields the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const char* types[] = {"Comm.Publish", "RequestMessageType.Topic", "ResponseMessageType.Uint64_RpcTable",
                         "MessageType.PrValue", "MessageType.ParamData", "MessageType.String"};
  pbcodec::SetProtobufLogSink([](pbcodec::LogLevel, std::string_view) {});
  for (const char* name : types) {
    std::unique_ptr<gp::Message> seed = controller_proto_pb::NewMessage(name);
    ASSERT_NE(seed, nullptr) << name;
    ASSERT_FALSE(utility_function::MapToMessage(Map::object(), seed.get()));
    std::string valid;
    ASSERT_FALSE(pbcodec::Encode(*seed, &valid));
    for (int i = 0; i < 400; ++i) {
      std::string bytes;
      // Even rounds overwrite up to three bytes of a valid encoding and keep its length; odd
      // rounds use 0 to 23 random bytes. The empty check also keeps the modulo below from dividing
      // by zero.
      if (i % 2 == 0 && !valid.empty()) {
        bytes = valid;
        for (int k = 0; k < 3; ++k) bytes[rng() % bytes.size()] = static_cast<char>(rng());
      } else {
        bytes.resize(rng() % 24);
        for (char& c : bytes) c = static_cast<char>(rng());
      }
      std::unique_ptr<gp::Message> m(seed->New());
      // Bytes that do not decode end their round here; the checks below apply only to messages
      // that were accepted.
      if (pbcodec::DecodePartial(bytes, m.get())) continue;
      Map map;
      ASSERT_FALSE(utility_function::MessageToMap(*m, &map));
      EXPECT_NO_THROW((void)map.dump());
      std::string record;
      (void)pbcodec::RecordJSON(*m, &record);
      (void)pbcodec::TextForm(*m);
      std::unique_ptr<gp::Message> back(m->New());
      // Undeclared numbers and all: what we wrote, we read.
      EXPECT_FALSE(utility_function::MapToMessage(Map::parse(map.dump()), back.get())) << name;
      std::string out;
      EXPECT_FALSE(pbcodec::Encode(*back, &out)) << name;
    }
  }
  pbcodec::SetProtobufLogSink(nullptr);
}

TEST(Robustness, OddMapsGiveErrorsNotExceptions) {
  // Wrong container kinds, mixed list elements, nulls, a sign without digits and an exponent far
  // outside the range of a double.
  const char* inputs[] = {
      R"({"header":[],"property":"x"})",
      R"({"data":{"element_hash_list":[1,"2",3.5]}})",
      R"({"data":{"topic_hash":{"a":1}}})",
      R"({"property":{"authority":null},"data":null})",
      R"({"data":{"time_min":"-"}})",
      R"({"data":{"time_min":"1e999999999999"}})",
      R"({"data":{"time_min":"0.00000000000000000000000000001e29"}})",
  };
  for (const char* in : inputs) {
    gp::Message* m = nullptr;
    std::unique_ptr<gp::Message> owner = controller_proto_pb::NewMessage("RequestMessageType.Topic");
    m = owner.get();
    Map map;
    EXPECT_NO_THROW(map = Map::parse(in)) << in;
    // The returned error is dropped: an input passes whether it is refused or accepted, as long as
    // nothing is thrown.
    EXPECT_NO_THROW((void)utility_function::MapToMessage(map, m)) << in;
  }
}

}  // namespace
