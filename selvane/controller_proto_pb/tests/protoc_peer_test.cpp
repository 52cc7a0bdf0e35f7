// protoc as an independent encoder of our schema, and as the judge of which
// files resolve only through public imports.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/text_format.h>

#include "selvane/controller_proto_pb/new_message.h"
#include "selvane/controller_proto_pb/tests/random_fill.h"
#include "schema_files.h"
#include "selvane/controller_proto_pb/tests/wire_cases.h"

namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::Message;
using schema_test::ShellQuote;

// Compares the bytes that protoc writes with those of the linked C++ runtime, then tests how some
// reply schemas find a type. The first test gathers fixed and random messages, writes a wrapper
// schema and a matching text file into a temporary folder, runs protoc once, and splits its output
// back into samples by field number. The second test works out from the descriptor pool which
// replies lack a direct import, and proves it by editing a copy of the schema tree and compiling
// again. Both run protoc through the shell, so paths are quoted and exit status 0 means success.
const char* kProtoc = "/usr/bin/protoc";

// Owns one message together with its full type name. The name has no leading dot; the test adds
// one when it writes the wrapper schema.
struct Sample {
  std::string type;
  std::unique_ptr<Message> msg;
};

// Every sample becomes one field of a wrapper message, so a single protoc run
// encodes all of them; field n of protoc's output must equal our bytes of
// sample n.
TEST(ProtocPeer, EncodesTextFormatToOurBytes) {
  // The position in this vector is the only link between a sample and its wrapper field, so the
  // order must stay fixed once the schema text is being built.
  std::vector<Sample> samples;
  for (const auto& c : schema_test::EncodeCases()) {
    auto m = schema_test::FromText(c.type, c.text);
    ASSERT_NE(m, nullptr) << c.type;
    samples.push_back({std::string(c.type), std::move(m)});
  }
  // A fixed seed lets a failing sample come up again on the next run.
  std::mt19937_64 rng(20240611);
  for (int round = 0; round < 3; ++round) {
    for (auto name : controller_proto_pb::MessageNames()) {
      auto m = controller_proto_pb::NewMessage(name);
      schema_test::RandomFill(m.get(), rng);
      // SerializeToString refuses a message that lacks a required field, so an incomplete fill is
      // reported here under its type name.
      ASSERT_TRUE(m->IsInitialized()) << name;
      samples.push_back({std::string(name), std::move(m)});
    }
  }

  std::string proto = "syntax = \"proto2\";\npackage peer_check;\n";
  for (auto f : schema_test::kSchemaFiles) proto += "import \"" + std::string(f) + "\";\n";
  proto += "message Batch {\n";
  std::string text;
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Field numbers in protobuf start at 1, so sample 0 becomes m1 and sample 4 becomes m5.
    const int number = static_cast<int>(i) + 1;
    // The leading dot makes the name absolute. Without it protoc would first look for the type
    // inside Batch and peer_check.
    proto += "  optional ." + samples[i].type + " m" + std::to_string(number) + " = " + std::to_string(number) + ";\n";
    std::string body;
    ASSERT_TRUE(printer.PrintToString(*samples[i].msg, &body));
    text += "m" + std::to_string(number) + " { " + body + " }\n";
  }
  proto += "}\n";

  schema_test::TempDir dir;
  schema_test::WriteFile(dir.path() + "/peer_check/batch.proto", proto);
  schema_test::WriteFile(dir.path() + "/in.txt", text);
  // The schema root resolves the imports and the temporary folder resolves peer_check/batch.proto.
  // With --encode, protoc reads text format from stdin and writes the binary message to stdout.
  const std::string cmd = std::string(kProtoc) + " -I" + ShellQuote(std::string(schema_test::kSchemaRoot)) + " -I" +
                          ShellQuote(dir.path()) + " --encode=peer_check.Batch peer_check/batch.proto < " +
                          ShellQuote(dir.path() + "/in.txt") + " > " + ShellQuote(dir.path() + "/out.bin");
  ASSERT_EQ(schema_test::RunCommand(cmd), 0) << cmd;
  const std::string out = schema_test::ReadFile(dir.path() + "/out.bin");

  google::protobuf::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(out.data()),
                                            static_cast<int>(out.size()));
  std::size_t seen = 0;
  // ReadTag gives 0 at the end of the input, which ends the loop.
  while (std::uint32_t tag = in.ReadTag()) {
    // Each wrapper field is a message, so its wire type must be 2, length-delimited. For m1 the
    // tag is 1 * 8 + 2 = 10: the low three bits give 2, and 10 >> 3 gives field 1, hence index 0.
    ASSERT_EQ(tag & 7u, 2u);
    const std::size_t index = (tag >> 3) - 1;
    // This also stops a field number of 0, because the unsigned subtraction above would wrap to a
    // huge index.
    ASSERT_LT(index, samples.size());
    std::string theirs;
    std::uint32_t len = 0;
    ASSERT_TRUE(in.ReadVarint32(&len));
    ASSERT_TRUE(in.ReadString(&theirs, static_cast<int>(len)));
    std::string ours;
    ASSERT_TRUE(samples[index].msg->SerializeToString(&ours));
    EXPECT_EQ(schema_test::ToHex(theirs), schema_test::ToHex(ours))
        << samples[index].type << " " << samples[index].msg->ShortDebugString();
    ++seen;
  }
  // The loop checks just the fields that arrive; the count reveals samples that protoc left out.
  EXPECT_EQ(seen, samples.size());
}

// Reply files that name MessageType.Uint64 without importing its file.
std::set<std::string> RepliesLeaningOnPublicImports() {
  std::set<std::string> out;
  for (auto name : schema_test::kSchemaFiles) {
    auto* f = DescriptorPool::generated_pool()->FindFileByName(std::string(name));
    if (!f || f->package() != "ResponseMessageType") continue;
    bool importsBase = false;
    // Looks at direct imports alone, public or plain. A reply that reaches base.proto through
    // another file is therefore still collected.
    for (int i = 0; i < f->dependency_count(); ++i)
      importsBase |= f->dependency(i)->name() == "message_type/base.proto";
    if (!importsBase) out.insert(f->name());
  }
  return out;
}

TEST(ProtocPeer, ElevenRepliesResolveUint64OnlyThroughPublicImports) {
  const std::set<std::string> expected = {
      "response_uint64_device_version.proto",       "response_uint64_dh_info_list.proto",
      "response_uint64_pose_and_posture.proto",     "response_uint64_posture.proto",
      "response_uint64_tf_align.proto",             "response_uint64_drag_set_info.proto",
      "response_uint64_payload_info.proto",         "response_uint64_payload_summary_list.proto",
      "response_uint64_safety_plane.proto",         "response_uint64_tool_volume.proto",
      "response_uint64_stringlist.proto",
  };
  const auto leaning = RepliesLeaningOnPublicImports();
  ASSERT_EQ(leaning, expected);

  // The edits below are made in a copy, so the real schema tree stays as it is.
  schema_test::TempDir dir;
  std::filesystem::copy(std::string(schema_test::kSchemaRoot), dir.path(),
                        std::filesystem::copy_options::recursive);
  const std::string publicLine = "import public \"message_type/base.proto\";";
  const std::string plainLine = "import \"message_type/base.proto\";";
  for (const auto& reply : leaning) {
    SCOPED_TRACE(reply);
    // Compiles the reply against the present state of the copy, so the same call serves before and
    // after the edit. The descriptor output is thrown away, and stderr is silenced because the
    // second run is meant to fail.
    auto compile = [&] {
      return schema_test::RunCommand(std::string(kProtoc) + " -I" + ShellQuote(dir.path()) + " -o /dev/null " +
                                     ShellQuote(reply) + " 2>/dev/null");
    };
    // The untouched copy must build first, or the later failure would prove nothing about the
    // public imports.
    EXPECT_EQ(compile(), 0);
    // Every file through which base.proto reaches the reply by public
    // imports loses its "public"; then the reply must no longer build.
    auto* f = DescriptorPool::generated_pool()->FindFileByName(reply);
    std::set<std::string> carriers;
    std::vector<const google::protobuf::FileDescriptor*> todo;
    for (int i = 0; i < f->dependency_count(); ++i) todo.push_back(f->dependency(i));
    // The walk starts at all direct imports of the reply but from there follows public ones only,
    // as these are what protoc passes on to an importer. A file reached by two paths is visited
    // twice, which the set absorbs. Import cycles are illegal in protobuf, so the walk ends.
    while (!todo.empty()) {
      const auto* dep = todo.back();
      todo.pop_back();
      for (int j = 0; j < dep->public_dependency_count(); ++j) {
        if (dep->public_dependency(j)->name() == "message_type/base.proto") carriers.insert(dep->name());
        todo.push_back(dep->public_dependency(j));
      }
    }
    ASSERT_FALSE(carriers.empty());
    std::map<std::string, std::string> originals;
    for (const auto& carrier : carriers) {
      const std::string path = dir.path() + "/" + carrier;
      std::string text = schema_test::ReadFile(path);
      originals[path] = text;
      const auto at = text.find(publicLine);
      ASSERT_NE(at, std::string::npos) << carrier;
      // The carrier keeps a plain import, so it can still use base.proto itself and just stops
      // handing it on to the reply.
      text.replace(at, publicLine.size(), plainLine);
      schema_test::WriteFile(path, text);
    }
    EXPECT_NE(compile(), 0) << "builds without the public imports";
    // Puts the carriers back so that the next reply starts from an intact tree.
    for (const auto& [path, text] : originals) schema_test::WriteFile(path, text);
  }
}

}  // namespace
