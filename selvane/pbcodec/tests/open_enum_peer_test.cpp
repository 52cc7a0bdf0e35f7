// python3-protobuf decodes the same bytes (the shared cases and seeded random
// ones) into a copy of the schema whose enumerations are open (proto3) and
// encodes them again; our decoder, with the proto2 schema, must give back the
// same bytes.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec_test.pb.h"
#include "open_enum_cases.h"
#include "selvane/controller_proto_pb/tests/random_fill.h"
#include "selvane/pbcodec/codec.h"

namespace {

using open_enum_cases::FromHex;
using open_enum_cases::ToHex;
using schema_test::ShellQuote;

// Drops the blanks from hex text so that our bytes and the peer's lines compare as plain strings;
// "08 09" becomes "0809".
std::string Compact(std::string hex) {
  std::string out;
  for (char c : hex)
    if (c != ' ') out += c;
  return out;
}

// Writes a base-128 varint, low seven bits first, with the top bit set on each byte but the last.
// 300 gives AC 02: the low bits 2C with the top bit added, then 300 >> 7 = 2.
void Varint(std::string* out, uint64_t v) {
  while (v >= 0x80) {
    // The cast keeps only the low eight bits, so the higher bits of v need no mask.
    out->push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

void Tag(std::string* out, int number, int wire_type) { Varint(out, static_cast<uint64_t>(number << 3 | wire_type)); }

// Length-delimited form (wire type 2), used for packed lists and for sub-messages alike.
void Bytes(std::string* out, int number, const std::string& b) {
  Tag(out, number, 2);
  Varint(out, b.size());
  out->append(b);
}

// Random fields of EnumLeaf (leaf) or EnumTree, in random order and repeated,
// enumeration numbers declared or not.
std::string RandomWire(std::mt19937_64& rng, bool leaf) {
  // -1 is sign-extended to 64 bits before it is written, so it takes ten bytes on the wire.
  static const int kNumbers[] = {0, 1, 2, 3, 9, -1};
  auto number = [&] { return static_cast<uint64_t>(static_cast<int64_t>(kNumbers[rng() % 6])); };
  std::string out;
  const int fields = static_cast<int>(rng() % 7);
  for (int i = 0; i < fields; ++i) {
    // A leaf draws only cases 0 to 4. The cases that recurse lie above that and ask for a leaf, so
    // nesting stops one level below the tree.
    switch (rng() % (leaf ? 5 : 9)) {
      case 0: Tag(&out, 1, 0); Varint(&out, number()); break;
      case 1: Tag(&out, 2, 0); Varint(&out, number()); break;
      // One to three numbers packed into field 2, the field that case 1 writes unpacked, so both
      // forms can mix in one message.
      case 2: {
        std::string packed;
        for (int k = static_cast<int>(rng() % 3); k >= 0; --k) Varint(&packed, number());
        Bytes(&out, 2, packed);
        break;
      }
      case 3: Tag(&out, leaf ? 3 : 5, 0); Varint(&out, number()); break;
      case 4: Tag(&out, leaf ? 4 : 6, 0); Varint(&out, rng() % 100); break;
      case 5: Bytes(&out, 3, RandomWire(rng, true)); break;
      case 6: Bytes(&out, 4, RandomWire(rng, true)); break;
      case 7: Bytes(&out, 7, RandomWire(rng, true)); break;
      case 8: Tag(&out, 8, 0); Varint(&out, rng() % 100); break;
    }
  }
  return out;
}

TEST(OpenEnumPeer, PythonWithOpenEnumerationsEncodesAsWeDo) {
  schema_test::TempDir dir;
  ASSERT_EQ(schema_test::RunCommand("/usr/bin/protoc --python_out=" + ShellQuote(dir.path()) + " -I " +
                                    ShellQuote(OPEN_ENUM_DIR) + " open_enum_mirror.proto"),
            0);
  std::vector<std::string> sent;
  for (const auto& c : open_enum_cases::kOpenEnumCases) sent.push_back(FromHex(c.in));
  // The fixed seed gives the same messages on each run, so a failure can be repeated.
  std::mt19937_64 rng(31);
  for (int i = 0; i < 300; ++i) sent.push_back(RandomWire(rng, false));
  std::string input;
  // A message without fields becomes an empty line, which still holds its place in the order the
  // answers are matched by.
  for (const std::string& s : sent) input += Compact(ToHex(s)) + "\n";
  schema_test::WriteFile(dir.path() + "/in.txt", input);
  const std::string cmd = "PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION=python /usr/bin/python3 " +
                          ShellQuote(OPEN_ENUM_PEER_SCRIPT) + " " + ShellQuote(dir.path()) + " " +
                          ShellQuote(dir.path() + "/in.txt") + " " + ShellQuote(dir.path() + "/out.txt");
  ASSERT_EQ(schema_test::RunCommand(cmd), 0) << cmd;

  std::istringstream back(schema_test::ReadFile(dir.path() + "/out.txt"));
  std::string line;
  for (const std::string& s : sent) {
    ASSERT_TRUE(std::getline(back, line));
    CodecTest::EnumTree m;
    ASSERT_FALSE(pbcodec::DecodePartial(s, &m)) << ToHex(s);
    std::string ours;
    ASSERT_FALSE(pbcodec::EncodePartial(m, &ours)) << ToHex(s);
    EXPECT_EQ(Compact(ToHex(ours)), line) << "decoded from " << ToHex(s);
  }
  // The peer must answer with one line per message and nothing more.
  EXPECT_FALSE(std::getline(back, line));
}

}  // namespace
