// python3-protobuf (pure-Python runtime, written independently of the C++
// one) decodes what we encode and writes the same bytes back.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "selvane/controller_proto_pb/new_message.h"
#include "selvane/controller_proto_pb/tests/random_fill.h"
#include "schema_files.h"
#include "selvane/controller_proto_pb/tests/wire_cases.h"

namespace {

using schema_test::ShellQuote;

// Sends random messages through a Python process and expects each line to come back unchanged. The
// test first has protoc generate Python modules, then writes one line per message with the type
// name, a blank and the hex digits, and runs the round-trip script on that file. Compact removes
// the blanks that ToHex puts between bytes, so the blank after the type name is the only
// separator. The sent list keeps the order of the input, and replies are matched to it by
// position.
std::string Compact(const std::string& bytes) {
  std::string hex = schema_test::ToHex(bytes);
  std::string out;
  for (char c : hex)
    if (c != ' ') out += c;
  return out;
}

TEST(PythonPeer, DecodesAndReencodesEveryMessageType) {
  schema_test::TempDir dir;
  const std::string gen = dir.path() + "/gen";
  std::string files;
  for (auto f : schema_test::kSchemaFiles) files += " " + ShellQuote(std::string(f));
  // protoc runs from inside the schema root, so the relative file names match the "-I." import
  // path. The output folder must exist before protoc writes to it.
  ASSERT_EQ(schema_test::RunCommand("mkdir -p " + ShellQuote(gen) + " && cd " +
                                    ShellQuote(std::string(schema_test::kSchemaRoot)) +
                                    " && /usr/bin/protoc --python_out=" + ShellQuote(gen) + " -I." + files),
            0);

  std::mt19937_64 rng(77);
  std::vector<std::pair<std::string, std::string>> sent;
  std::string input;
  for (int round = 0; round < 4; ++round) {
    for (auto name : controller_proto_pb::MessageNames()) {
      auto m = controller_proto_pb::NewMessage(name);
      schema_test::RandomFill(m.get(), rng);
      std::string bytes;
      ASSERT_TRUE(m->SerializeToString(&bytes)) << name;
      sent.emplace_back(std::string(name), Compact(bytes));
      // A message with nothing set gives an empty hex part, but the line still holds the type name
      // and is therefore not blank.
      input += std::string(name) + " " + Compact(bytes) + "\n";
    }
  }
  schema_test::WriteFile(dir.path() + "/in.txt", input);
  // The environment variable selects the pure-Python runtime, even where a native one is
  // installed.
  const std::string cmd = "PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION=python /usr/bin/python3 " +
                          ShellQuote(PYTHON_ROUNDTRIP_SCRIPT) + " " + ShellQuote(gen) + " " +
                          ShellQuote(dir.path() + "/in.txt") + " " + ShellQuote(dir.path() + "/out.txt");
  ASSERT_EQ(schema_test::RunCommand(cmd), 0) << cmd;

  std::istringstream back(schema_test::ReadFile(dir.path() + "/out.txt"));
  std::string line;
  std::size_t i = 0;
  // Reading stops at the first blank line or at the end of the file.
  while (std::getline(back, line) && !line.empty()) {
    ASSERT_LT(i, sent.size());
    EXPECT_EQ(line, sent[i].first + " " + sent[i].second);
    ++i;
  }
  // Catches a script that stopped early, since the loop compares just the lines it received.
  EXPECT_EQ(i, sent.size());
}

}  // namespace
