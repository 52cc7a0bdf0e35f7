// python3-protobuf decodes the same bytes into a copy of the schema whose
// enumerations are open (proto3) and encodes them again; our decoder, with the
// proto2 schema, must give back the same bytes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "codec_test.pb.h"
#include "open_enum_cases.h"
#include "selvane/controller_proto_pb/tests/random_fill.h"
#include "selvane/pbcodec/codec.h"

namespace {

using open_enum_cases::FromHex;
using open_enum_cases::ToHex;
using schema_test::ShellQuote;

std::string Compact(std::string hex) {
  std::string out;
  for (char c : hex)
    if (c != ' ') out += c;
  return out;
}

TEST(OpenEnumPeer, PythonWithOpenEnumerationsEncodesAsWeDo) {
  schema_test::TempDir dir;
  ASSERT_EQ(schema_test::RunCommand("/usr/bin/protoc --python_out=" + ShellQuote(dir.path()) + " -I " +
                                    ShellQuote(OPEN_ENUM_DIR) + " open_enum_mirror.proto"),
            0);
  std::string input;
  for (const auto& c : open_enum_cases::kOpenEnumCases) input += Compact(c.in) + "\n";
  schema_test::WriteFile(dir.path() + "/in.txt", input);
  const std::string cmd = "PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION=python /usr/bin/python3 " +
                          ShellQuote(OPEN_ENUM_PEER_SCRIPT) + " " + ShellQuote(dir.path()) + " " +
                          ShellQuote(dir.path() + "/in.txt") + " " + ShellQuote(dir.path() + "/out.txt");
  ASSERT_EQ(schema_test::RunCommand(cmd), 0) << cmd;

  std::istringstream back(schema_test::ReadFile(dir.path() + "/out.txt"));
  std::string line;
  size_t i = 0;
  for (const auto& c : open_enum_cases::kOpenEnumCases) {
    ASSERT_TRUE(std::getline(back, line)) << c.name;
    CodecTest::EnumTree m;
    ASSERT_FALSE(pbcodec::DecodePartial(FromHex(c.in), &m)) << c.name;
    std::string ours;
    ASSERT_FALSE(pbcodec::EncodePartial(m, &ours)) << c.name;
    EXPECT_EQ(Compact(ToHex(ours)), line) << c.name;
    ++i;
  }
  EXPECT_EQ(i, std::size(open_enum_cases::kOpenEnumCases));
}

}  // namespace
