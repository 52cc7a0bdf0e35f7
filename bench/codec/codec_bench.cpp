// Our two JSON writers against protobuf's own JSON utility on the same
// complete messages:
//   codec.map_rpctable    a 1,000-row RPC table reply to the JSON-like map and
//                         on to its JSON text with the response envelope's
//                         writer, against the utility's JSON text of the same
//                         reply (the same JSON value; checked before timing)
//   codec.record_publish  a 100-element publish envelope: each element
//                         decoded and written as record JSON
#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>

#include <cstdio>
#include <random>

#include "message_type/reg_pr_value.pb.h"
#include "bench/common/pair.h"
#include "selvane/pbcodec/codec.h"
#include "selvane/pbcodec/record_json.h"
#include "protocal/publish.pb.h"
#include "response_rpc_table.pb.h"
#include "toolbelt/response/json_text.h"
#include "selvane/utility_function/message_map.h"

namespace {

// The check in main compares whole JSON values, so names and zeros have to match. Without the
// first option the utility renames fields to lowerCamelCase; without the second it can leave out
// primitive fields at their default, such as package_left and error_code, which are set to 0 here.
google::protobuf::util::JsonPrintOptions AnchorOptions() {
  google::protobuf::util::JsonPrintOptions o;
  o.preserve_proto_field_names = true;
  o.always_print_primitive_fields = true;
  return o;
}

// Fills the header and property as well as the rows, so the reply is complete. Paths differ by
// operation number while the modules repeat: row 40 gets /rpc/module_3/operation40, since 40 % 37
// is 3. One number is drawn from rng per row, so changing the row count also changes the positions
// MakePublish draws later.
ResponseMessageType::Uint64_RpcTable MakeTable(std::mt19937& rng) {
  ResponseMessageType::Uint64_RpcTable t;
  t.mutable_header()->set_time_stamp(1700000000123ull);
  t.mutable_header()->set_package_left(0);
  t.mutable_header()->set_error_code(0);
  t.mutable_property()->set_authority(Comm::ADMINISTRATOR);
  t.mutable_error_code()->set_data(0);
  for (int i = 0; i < 1000; ++i) {
    auto* row = t.mutable_data()->add_element();
    row->set_path("/rpc/module_" + std::to_string(i % 37) + "/operation" + std::to_string(i));
    row->set_hash(static_cast<uint32_t>(rng()));
    row->set_request_message_type("RequestMessageType.Uint32");
    row->set_response_message_type("ResponseMessageType.Uint64_Uint32(some note)");
  }
  return t;
}

// Messages are nested as bytes: each PrValue is serialized into its element's data, then the whole
// envelope is serialized again. Both timed sides therefore have to parse twice, once for the
// envelope and once per element.
std::string MakePublish(std::mt19937& rng) {
  std::uniform_real_distribution<double> pos(-3.14159, 3.14159);
  Comm::Publish pub;
  pub.set_time_stamp(1700000000123ull);
  for (int i = 0; i < 100; ++i) {
    MessageType::PrValue pr;
    pr.set_is_valid(true);
    pr.set_group_id(1);
    pr.set_pos_type(i % 2);
    for (int k = 0; k < 9; ++k) pr.mutable_pos()->add_data(pos(rng));
    auto* posture = pr.mutable_posture();
    posture->set_wrist_flip(1);
    posture->set_arm_up_down(0);
    posture->set_arm_back_front(1);
    posture->set_arm_left_right(0);
    for (int k = 0; k < 9; ++k) posture->mutable_turn_cycle()->add_data(k % 3 - 1);
    auto* el = pub.add_element();
    // The upper 16 bits hold 4 and the lower 16 the element's index, so element 5 gets 0x00040005
    // and no two elements share a hash.
    el->set_hash((4u << 16) | static_cast<uint32_t>(i));
    el->set_data(pr.SerializeAsString());
  }
  return pub.SerializeAsString();
}

}  // namespace

int main(int argc, char** argv) {
  std::mt19937 rng(4);
  // Static storage lets the lambdas below use the table and the frame without capturing them. The
  // table must be built first, as both draw from the same generator.
  static const ResponseMessageType::Uint64_RpcTable table = MakeTable(rng);
  static const std::string frame = MakePublish(rng);

  // Both sides must write the same value; only the order of keys differs.
  {
    utility_function::Map m;
    std::string ours;
    std::string anchor;
    // The two calls report success in opposite ways: MessageToMap gives a true value on failure,
    // AppendJSON a false one. That is why only the second is negated, here and in the timed code.
    if (utility_function::MessageToMap(table, &m) || !toolbelt::response::AppendJSON(ours, m)) std::abort();
    if (!google::protobuf::util::MessageToJsonString(table, &anchor, AnchorOptions()).ok()) std::abort();
    // Comparing parsed values ignores key order and spacing but not types: a number on one side
    // and the same digits as a string on the other count as a difference.
    if (nlohmann::json::parse(ours) != nlohmann::json::parse(anchor)) {
      std::fprintf(stderr, "codec_bench: map_rpctable: the two sides write different JSON\n");
      return 1;
    }
  }

  benchpair::add(
      "codec.map_rpctable",
      [] {
        // The map is created inside the call, so building and freeing it are part of the measured
        // time.
        utility_function::Map m;
        if (utility_function::MessageToMap(table, &m)) std::abort();
        std::string out;
        if (!toolbelt::response::AppendJSON(out, m)) std::abort();
        benchmark::DoNotOptimize(out);
      },
      [] {
        std::string out;
        if (!google::protobuf::util::MessageToJsonString(table, &out, AnchorOptions()).ok()) std::abort();
        benchmark::DoNotOptimize(out);
      });

  benchpair::add(
      "codec.record_publish",
      [] {
        Comm::Publish pub;
        if (pbcodec::Decode(frame, &pub)) std::abort();
        MessageType::PrValue pr;
        std::string out;
        // One PrValue and one string serve all 100 elements. AppendRecordJSON adds to the string,
        // so it is cleared before each element and then holds that element's text alone.
        for (const auto& el : pub.element()) {
          if (pbcodec::Decode(el.data(), &pr)) std::abort();
          out.clear();
          if (pbcodec::AppendRecordJSON(&out, pr)) std::abort();
          benchmark::DoNotOptimize(out);
        }
      },
      [] {
        Comm::Publish pub;
        if (!pub.ParseFromString(frame)) std::abort();
        MessageType::PrValue pr;
        std::string out;
        for (const auto& el : pub.element()) {
          if (!pr.ParseFromString(el.data())) std::abort();
          out.clear();
          if (!google::protobuf::util::MessageToJsonString(pr, &out, AnchorOptions()).ok()) std::abort();
          benchmark::DoNotOptimize(out);
        }
      });

  return benchpair::run(argc, argv);
}
