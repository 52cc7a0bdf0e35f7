// Real peers: python3-protobuf's json_format reads our maps of every protocol
// type to the same bytes as MapToMessage; protoc --decode reads our encoding.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <bit>
#include <cfloat>

#include <google/protobuf/descriptor.pb.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "selvane/utility_function/message_map.h"
#include "message_type/base.pb.h"
#include "selvane/controller_proto_pb/new_message.h"
#include "selvane/pbcodec/codec.h"
#include "selvane/pbcodec/enums.h"
#include "protocal/comm.pb.h"
#include "protocal/publish.pb.h"
#include "response_rpc_table.pb.h"

namespace gp = google::protobuf;

namespace {

// Owns a fresh directory and removes it with its contents on destruction, so it must outlive the
// commands that read files from it.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp writes the final name over the X characters in place, so it needs a buffer of its
    // own that can be changed.
    std::string t = (std::filesystem::temp_directory_path() / "codec_peer_XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// Returns the standard output of cmd. A command that cannot start gives empty text, so callers
// notice trouble by missing lines, which is why they compare line counts at the end.
std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string h;
  // unsigned char keeps the shift from going negative for bytes from 80 up. AF, for example, gives
  // index 10 and then 15, so af.
  for (unsigned char c : s) {
    h.push_back(d[c >> 4]);
    h.push_back(d[c & 15]);
  }
  return h;
}

// Fills every field of m: singular fields set, lists of 0 to 3 elements, a
// random member of each oneof, declared enumeration values only (the peer
// keeps enumerations closed).
class Filler {
 public:
  // A fixed seed repeats the same sequence of messages on the next run, so a failure can be
  // reproduced.
  explicit Filler(uint32_t seed) : rng_(seed) {}

  // Recurses through One for sub-messages without a depth limit. It ends because the nesting of
  // the types ends; a type with a singular field of its own kind outside a oneof would never
  // finish.
  void Fill(gp::Message* m) {
    const gp::Descriptor* d = m->GetDescriptor();
    const gp::Reflection* r = m->GetReflection();
    for (int o = 0; o < d->oneof_decl_count(); ++o) {
      const gp::OneofDescriptor* od = d->oneof_decl(o);
      // -1 stands for leaving the oneof unset, so that case is covered too.
      const int pick = Int(-1, od->field_count() - 1);
      if (pick >= 0) One(m, r, od->field(pick));
    }
    for (int i = 0; i < d->field_count(); ++i) {
      const gp::FieldDescriptor* f = d->field(i);
      // Members were dealt with above. Setting them here would clear the pick, since setting one
      // member unsets the others.
      if (f->containing_oneof() != nullptr) continue;
      if (f->is_repeated()) {
        const int n = Int(0, 3);
        for (int k = 0; k < n; ++k) One(m, r, f);
      } else {
        One(m, r, f);
      }
    }
  }

 private:
  // Both ends are included, so callers pass count - 1 for an index. lo must not exceed hi.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  uint64_t U64() { return std::uniform_int_distribution<uint64_t>()(rng_); }
  bool Coin() { return Int(0, 1) == 1; }

  // Half of the draws are edge values, among them NaN and an infinity, which travel as strings in
  // the map; the other half spread evenly over a million either side of zero.
  double Real() {
    switch (Int(0, 9)) {
      case 0: return 0;
      case 1: return -1e-7;
      case 2: return 1e300;
      case 3: return std::nan("");
      case 4: return -INFINITY;
      default: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
    }
  }

  std::string Text() {
    // Mixes multi-byte characters with quotes, backslashes and control characters that JSON must
    // escape. The range in the loop below, 0 to 11, has to match the number of pieces.
    static const char* pieces[] = {"a", "Z", "机器人", "é", " ", "\"", "\\", "\n", "/rpc/", "🙂", "\t", "0"};
    std::string s;
    const int n = Int(0, 6);
    for (int i = 0; i < n; ++i) s += pieces[Int(0, 11)];
    return s;
  }

  // Any byte value, zero and invalid UTF-8 included, so it suits bytes fields but not string
  // fields, whose content would be replaced on the way into the map.
  std::string Raw() {
    std::string s;
    const int n = Int(0, 7);
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(Int(0, 255)));
    return s;
  }

  // Sets a singular field or appends one element to a repeated one; Fill decides how often it is
  // called.
  void One(gp::Message* m, const gp::Reflection* r, const gp::FieldDescriptor* f) {
    const bool rep = f->is_repeated();
    switch (f->cpp_type()) {
      case gp::FieldDescriptor::CPPTYPE_INT32: {
        // Keeps the low 32 bits of the draw, so negative numbers turn up about half the time.
        const auto v = static_cast<int32_t>(U64());
        rep ? r->AddInt32(m, f, v) : r->SetInt32(m, f, v);
        break;
      }
      case gp::FieldDescriptor::CPPTYPE_INT64: {
        const auto v = static_cast<int64_t>(U64());
        rep ? r->AddInt64(m, f, v) : r->SetInt64(m, f, v);
        break;
      }
      case gp::FieldDescriptor::CPPTYPE_UINT32: {
        const auto v = static_cast<uint32_t>(U64());
        rep ? r->AddUInt32(m, f, v) : r->SetUInt32(m, f, v);
        break;
      }
      case gp::FieldDescriptor::CPPTYPE_UINT64: {
        // Half the time 2^53 + 1, which has no exact double, so a peer or a map that rounds
        // through double is caught.
        const uint64_t v = Coin() ? U64() : (uint64_t{1} << 53) + 1;
        rep ? r->AddUInt64(m, f, v) : r->SetUInt64(m, f, v);
        break;
      }
      case gp::FieldDescriptor::CPPTYPE_DOUBLE: {
        const double v = Real();
        rep ? r->AddDouble(m, f, v) : r->SetDouble(m, f, v);
        break;
      }
      case gp::FieldDescriptor::CPPTYPE_FLOAT: {
        // 0.1 is frequent on purpose: as a float its shortest digits differ from its widened
        // value.
        const auto v = static_cast<float>(Coin() ? 0.1 : Real());
        rep ? r->AddFloat(m, f, v) : r->SetFloat(m, f, v);
        break;
      }
      case gp::FieldDescriptor::CPPTYPE_BOOL: {
        const bool v = Coin();
        rep ? r->AddBool(m, f, v) : r->SetBool(m, f, v);
        break;
      }
      case gp::FieldDescriptor::CPPTYPE_STRING: {
        std::string v = f->type() == gp::FieldDescriptor::TYPE_BYTES ? Raw() : Text();
        rep ? r->AddString(m, f, std::move(v)) : r->SetString(m, f, std::move(v));
        break;
      }
      case gp::FieldDescriptor::CPPTYPE_ENUM: {
        const gp::EnumDescriptor* e = f->enum_type();
        // Picks by position and not by number, because declared numbers may have gaps.
        const int v = e->value(Int(0, e->value_count() - 1))->number();
        rep ? r->AddEnumValue(m, f, v) : r->SetEnumValue(m, f, v);
        break;
      }
      case gp::FieldDescriptor::CPPTYPE_MESSAGE:
        Fill(rep ? r->AddMessage(m, f) : r->MutableMessage(m, f));
        break;
    }
  }

  std::mt19937 rng_;
};

// Every protocol file in an order where imports come first.
void AddFile(const gp::FileDescriptor* f, std::set<const gp::FileDescriptor*>* done, gp::FileDescriptorSet* out) {
  // insert reports false for a file seen before, so a shared import is copied once.
  if (!done->insert(f).second) return;
  // Imports go in ahead of the file itself, since a reader that builds files one after another
  // needs them already known.
  for (int i = 0; i < f->dependency_count(); ++i) AddFile(f->dependency(i), done, out);
  f->CopyTo(out->add_file());
}

// Writes each type three times, with fresh random content, as a line of name, tab and JSON, and
// keeps the expected bytes in ours at the same position. The peer must therefore answer with one
// hex line per input line, in order.
TEST(JsonFormatPeer, EveryTypeReadsToTheSameBytes) {
  TempDir dir;
  gp::FileDescriptorSet fds;
  std::set<const gp::FileDescriptor*> done;
  std::ofstream in(dir.path + "/maps.txt", std::ios::binary);
  std::vector<std::string> names;
  std::vector<std::string> ours;
  Filler filler(20261217);
  for (std::string_view name_view : controller_proto_pb::MessageNames()) {
    const std::string name(name_view);
    for (int round = 0; round < 3; ++round) {
      std::unique_ptr<gp::Message> m = controller_proto_pb::NewMessage(name);
      ASSERT_NE(m, nullptr) << name;
      AddFile(m->GetDescriptor()->file(), &done, &fds);
      filler.Fill(m.get());
      utility_function::Map map;
      ASSERT_FALSE(utility_function::MessageToMap(*m, &map)) << name;
      std::unique_ptr<gp::Message> back(m->New());
      toolbelt::Error e = utility_function::MapToMessage(map, back.get());
      ASSERT_FALSE(e) << name << ": " << e.Text();
      std::string bytes;
      // Encodes back and not m, so that both sides are judged on what they read from the same map.
      e = pbcodec::Encode(*back, &bytes);
      ASSERT_FALSE(e) << name << ": " << e.Text();
      in << name << '\t' << map.dump() << '\n';
      names.push_back(name);
      ours.push_back(Hex(bytes));
    }
  }
  // Flushes the file before the script opens it.
  in.close();
  // Fails when a protocol type is added or lost, so the count has to be updated knowingly.
  EXPECT_EQ(controller_proto_pb::MessageNames().size(), 340u);
  {
    // The inner block ends the stream's life, and with it flushes the file, before the command
    // below runs.
    std::ofstream f(dir.path + "/set.pb", std::ios::binary);
    f << fds.SerializeAsString();
  }
  std::istringstream lines(Shell("/usr/bin/python3 " PEER_SCRIPT " " + dir.path + "/set.pb " + dir.path + "/maps.txt"));
  std::string line;
  size_t i = 0;
  for (; std::getline(lines, line) && i < names.size(); ++i) {
    EXPECT_EQ(line, ours[i]) << names[i];
  }
  // A script that fails or stops early prints fewer lines, and the loop alone would pass with
  // none.
  EXPECT_EQ(i, names.size());
}

// python3-protobuf's json_format writes floats and doubles as the canonical
// form does: the map holds the same doubles, sign of zero included. Where it
// does not: it tries six significant digits first, so a subnormal float keeps
// more digits than it needs (1.4013e-45 for 1e-45); those are left out here
// and checked against fixed values in number_edges_test.
TEST(JsonFormatPeer, FloatsAndDoublesAsTheCanonicalWriterPrintsThem) {
  // The fixed values cover range ends, signed zeros, infinities and floats with long integer
  // digits. 16777217 is 2^24 + 1, which as a float is already 16777216.
  std::vector<float> floats = {-977132480.0f, 30000001024.0f, 123456792.0f, FLT_MAX, -FLT_MAX,
                               std::nextafter(FLT_MAX, 0.0f), std::numeric_limits<float>::denorm_min(),
                               FLT_MIN, -0.0f, 0.0f, 0.1f, 16777217.0f, 1e-7f, 1e21f, INFINITY, -INFINITY};
  std::vector<double> doubles = {-0.0, 0.0, std::numeric_limits<double>::denorm_min(), DBL_MAX, 0.1, 1e21, 1e-7,
                                 -977132500.0, 9007199254740993.0, -INFINITY};
  std::mt19937 rng(7);
  while (floats.size() < 4000) {
    // Random bit patterns spread over all exponents, where a uniform range of values would hardly
    // ever give a small number.
    const auto f = std::bit_cast<float>(static_cast<uint32_t>(rng()));
    if (!std::isnan(f)) floats.push_back(f);
  }
  while (doubles.size() < 1000) {
    const auto d = std::bit_cast<double>((uint64_t{rng()} << 32) | rng());
    if (!std::isnan(d)) doubles.push_back(d);
  }

  TempDir dir;
  std::ofstream in(dir.path + "/messages.txt", std::ios::binary);
  std::vector<utility_function::Map> ours;
  // The comparison below finds the source float again from the message number and this size, so
  // each message but the last of its kind must be full.
  constexpr size_t kPerMessage = 100;
  for (size_t at = 0; at < floats.size(); at += kPerMessage) {
    MessageType::FloatList m;
    for (size_t i = at; i < std::min(floats.size(), at + kPerMessage); ++i) m.add_data(floats[i]);
    // ours grows in step with the lines written, floats first and doubles after; the answers are
    // matched by position.
    ours.emplace_back();
    ASSERT_FALSE(utility_function::MessageToMap(m, &ours.back()));
    in << "MessageType.FloatList\t" << Hex(m.SerializeAsString()) << '\n';
  }
  for (size_t at = 0; at < doubles.size(); at += kPerMessage) {
    MessageType::DoubleList m;
    for (size_t i = at; i < std::min(doubles.size(), at + kPerMessage); ++i) m.add_data(doubles[i]);
    ours.emplace_back();
    ASSERT_FALSE(utility_function::MessageToMap(m, &ours.back()));
    in << "MessageType.DoubleList\t" << Hex(m.SerializeAsString()) << '\n';
  }
  in.close();
  gp::FileDescriptorSet fds;
  // Copies this one file and no imports, unlike AddFile. If it ever imports another file, AddFile
  // is needed here.
  MessageType::FloatList::descriptor()->file()->CopyTo(fds.add_file());
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // script starts.
  std::ofstream(dir.path + "/set.pb", std::ios::binary) << fds.SerializeAsString();

  std::istringstream lines(
      Shell("/usr/bin/python3 " WRITER_PEER_SCRIPT " " + dir.path + "/set.pb " + dir.path + "/messages.txt"));
  std::string line;
  size_t n = 0;
  for (; std::getline(lines, line) && n < ours.size(); ++n) {
    const utility_function::Map theirs = utility_function::Map::parse(line)["data"];
    const utility_function::Map& mine = ours[n]["data"];
    ASSERT_EQ(theirs.size(), mine.size()) << line;
    const bool float_list = n < (floats.size() + kPerMessage - 1) / kPerMessage;
    for (size_t i = 0; i < mine.size(); ++i) {
      if (float_list && std::fpclassify(floats[n * kPerMessage + i]) == FP_SUBNORMAL) continue;
      if (mine[i].is_number() && theirs[i].is_number()) {
        // Read as doubles, so an integer and a floating-point spelling of one value agree, and
        // compared by bits, so 0 and -0 do not.
        EXPECT_EQ(std::bit_cast<uint64_t>(mine[i].get<double>()), std::bit_cast<uint64_t>(theirs[i].get<double>()))
            << "ours " << mine[i].dump() << ", json_format " << theirs[i].dump();
      } else {
        // Reached for infinities, which both sides write as strings. A string against a number
        // fails here as well.
        EXPECT_EQ(mine[i], theirs[i]);
      }
    }
  }
  EXPECT_EQ(n, ours.size());
}

// Overwrites the same input file on each call, so calls on one directory must not overlap. Error
// output is merged into the result, which puts protoc's own message into the failure text.
std::string ProtocDecode(const std::string& dir, const std::string& type, const std::string& file,
                         const std::string& bytes) {
  const std::string path = dir + "/in.bin";
  std::ofstream(path, std::ios::binary) << bytes;
  return Shell("protoc --decode=" + type + " -I " CONTROLLER_PROTO_ROOT " " + file + " < " + path + " 2>&1");
}

TEST(ProtocPeer, DecodesWhatWeEncode) {
  TempDir dir;
  Comm::Publish pub;
  pub.set_time_stamp(1700000000123ull);
  auto* el = pub.add_element();
  el->set_hash(262145);
  // protoc prints bytes below 32 in octal, so 08 01 is expected as \010\001.
  el->set_data(std::string("\x08\x01", 2));
  std::string bytes;
  ASSERT_FALSE(pbcodec::Encode(pub, &bytes));
  EXPECT_EQ(ProtocDecode(dir.path, "Comm.Publish", "protocal/publish.proto", bytes),
            "time_stamp: 1700000000123\nelement {\n  hash: 262145\n  data: \"\\010\\001\"\n}\n");

  ResponseMessageType::Uint64_RpcTable reply;
  // Gives just a time stamp, a path and a hash. The other lines in the expected text, such as
  // package_left, property and error_code, come from the default filling.
  utility_function::Map in = utility_function::Map::parse(
      R"({"header":{"time_stamp":"18446744073709551615"},"data":{"element":[{"path":"/a","hash":7}]}})");
  ASSERT_FALSE(utility_function::MapToMessage(in, &reply));
  ASSERT_FALSE(pbcodec::Encode(reply, &bytes));
  EXPECT_EQ(ProtocDecode(dir.path, "ResponseMessageType.Uint64_RpcTable", "response_rpc_table.proto", bytes),
            "header {\n  time_stamp: 18446744073709551615\n  package_left: 0\n  error_code: 0\n}\n"
            "property {\n  authority: TP\n}\nerror_code {\n  data: 0\n}\n"
            "data {\n  element {\n    path: \"/a\"\n    hash: 7\n    request_message_type: \"\"\n"
            "    response_message_type: \"\"\n  }\n}\n");

  // An undeclared enumeration number travels as written; protoc keeps the
  // enumeration closed and shows it as field 1 of the wire.
  Comm::Property p;
  // Set through pbcodec because 9 is not declared; the byte check below confirms that it lands in
  // field 1 and not among defaults.
  pbcodec::SetEnum(&p, p.GetDescriptor()->field(0), 9);
  ASSERT_FALSE(pbcodec::Encode(p, &bytes));
  EXPECT_EQ(bytes, std::string("\x08\x09", 2));
  const std::string text = ProtocDecode(dir.path, "Comm.Property", "protocal/comm.proto", bytes);
  // Looks for a whole line instead of comparing everything, since protoc's messages are mixed into
  // the text. The leading line break means another line has to come before it.
  EXPECT_NE(text.find("\n1: 9\n"), std::string::npos) << text;
}

}  // namespace
