// Writes the seeds that are binary or follow from the schema into the given
// folder: <folder>/fuzz_map_to_message/ (every message type with its default
// map, as the HTTP road would send it) and <folder>/fuzz_publish_frame/ (the
// frames of the push tests, one per subscription kind).
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "selvane/controller_sub/tests/frames.h"
#include "selvane/pbcodec/frame.h"
#include "selvane/utility_function/message_map.h"
#include "message_type/base.pb.h"
#include "message_type/reg_r_value.pb.h"
#include "selvane/controller_proto_pb/new_message.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

std::string Bytes(const google::protobuf::Message& m) {
  std::string s;
  m.SerializePartialToString(&s);
  return s;
}

// A frame as the subscribe socket delivers it: the topic hash, little-endian,
// then the envelope of the tests.
std::string Frame(uint32_t topicHash, const std::vector<std::pair<uint32_t, std::string>>& elems) {
  return pbcodec::EncodeFrame(topicHash, Bytes(PublishOf(elems)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const fs::path root(argv[1]);
  const fs::path maps = root / "fuzz_map_to_message";
  const fs::path frames = root / "fuzz_publish_frame";
  fs::create_directories(maps);
  fs::create_directories(frames);

  int n = 0;
  for (std::string_view name : controller_proto_pb::MessageNames()) {
    auto m = controller_proto_pb::NewMessage(name);
    utility_function::FillDefaults(m.get());
    utility_function::Map map;
    if (utility_function::MessageToMap(*m, &map)) continue;
    Write(maps / ("type-" + std::to_string(n++)), std::string(name) + "\n" + map.dump());
  }

  MessageType::RValue r;
  r.set_is_valid(true);
  r.set_data(2.5);
  MessageType::Uint32 u;
  u.set_data(5);
  MessageType::Float f;
  f.set_data(1.5f);
  MessageType::Uint64List list;
  list.add_data(1);
  list.add_data(18446744073709551615ull);
  // First byte: the kind (0 plain, 1 register with R, 2 I/O, 3 tracking).
  Write(frames / "plain", std::string(1, '\0') + Frame(7, {{2, Bytes(u)}, {9, Bytes(u)}, {1, "\xFF"}}));
  Write(frames / "register", std::string(1, '\1') + Frame(5, {{262145, Bytes(r)}, {(9u << 16) | 1, Bytes(r)}}));
  Write(frames / "io", std::string(1, '\2') + Frame(0xFFFFFFF7u, {{(16u << 16) | 3, Bytes(f)}, {(14u << 16) | 7, "\x01\x02"}}));
  Write(frames / "tracking", std::string(1, '\3') + Frame(3, {{65541, Bytes(list)}, {6, "\xFF"}}));
  std::printf("%d message types, 4 frames\n", n);
  return 0;
}
