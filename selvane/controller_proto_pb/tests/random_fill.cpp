/*
 * Generates random protobuf messages from their descriptors and supplies the file and shell
 * helpers of the peer tests. RandomFill walks the fields of a message, FillField decides how many
 * values a field gets, and FillValue draws one value and stores it through reflection, calling
 * RandomFill again for a sub-message. All draws come from the caller's generator, so the seed and
 * the order of calls decide the content. The helpers below create a temporary folder, read and
 * write files in it, and run quoted shell commands.
 */
#include "selvane/controller_proto_pb/tests/random_fill.h"

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>

namespace schema_test {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Favours edge values over a plain random draw. Callers narrow the result to their field type: the
// 64-bit minimum becomes 0 as an int32, and the maximum becomes -1 as an int32 or 4294967295 as a
// uint32.
std::int64_t Pick64(std::mt19937_64& rng) {
  switch (rng() % 6) {
    case 0: return 0;
    case 1: return -1;
    case 2: return std::numeric_limits<std::int64_t>::min();
    case 3: return std::numeric_limits<std::int64_t>::max();
    // The next case covers small numbers of both signs, from 0 - 150 = -150 to 299 - 150 = 149.
    case 4: return static_cast<std::int64_t>(rng() % 300) - 150;
    default: return static_cast<std::int64_t>(rng());
  }
}

double PickDouble(std::mt19937_64& rng) {
  switch (rng() % 5) {
    case 0: return 0.0;
    // Equal to 0.0 in a comparison but different in its sign bit, so a byte comparison tells
    // whether a peer keeps it.
    case 1: return -0.0;
    case 2: return 1.5;
    case 3: return std::numeric_limits<double>::denorm_min();
    default: {
      std::uniform_real_distribution<double> d(-1e6, 1e6);
      // The exponent runs from 0 - 20 = -20 to 39 - 20 = 19, so the result stays within about 1e25
      // in size and is finite.
      return d(rng) * std::pow(10.0, static_cast<int>(rng() % 40) - 20);
    }
  }
}

// Joins zero to five whole fragments, so a multi-byte character is not cut and the text stays
// valid UTF-8. The quote, backslash and newline exercise the escaping of the text format.
std::string PickText(std::mt19937_64& rng) {
  static const char* const fragments[] = {"a", "Z", "0", " ", "\"", "\\", "\n", "'", "{", "é", "中", "文", "😀", "/rpc/x"};
  std::string s;
  const int n = static_cast<int>(rng() % 6);
  for (int i = 0; i < n; ++i) s += fragments[rng() % (sizeof fragments / sizeof *fragments)];
  return s;
}

// Zero to five bytes of any value, which need not be valid UTF-8; suitable for bytes fields, not
// for string fields.
std::string PickBytes(std::mt19937_64& rng) {
  std::string s(rng() % 6, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

void FillValue(Message* msg, const FieldDescriptor* f, std::mt19937_64& rng, int depth);

// A repeated field gets zero to three values, so it may stay empty. A singular field gets exactly
// one.
void FillField(Message* msg, const FieldDescriptor* f, std::mt19937_64& rng, int depth) {
  if (f->is_repeated()) {
    const int n = static_cast<int>(rng() % 4);
    for (int i = 0; i < n; ++i) FillValue(msg, f, rng, depth);
  } else {
    FillValue(msg, f, rng, depth);
  }
}

// Stores one value. Reflection has separate calls for the two kinds of field and treats the wrong
// one as a usage error, so each case chooses Add for repeated and Set for singular fields.
void FillValue(Message* msg, const FieldDescriptor* f, std::mt19937_64& rng, int depth) {
  const Reflection* r = msg->GetReflection();
  const bool rep = f->is_repeated();
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: {
      auto v = static_cast<std::int32_t>(Pick64(rng));
      rep ? r->AddInt32(msg, f, v) : r->SetInt32(msg, f, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_INT64: {
      auto v = Pick64(rng);
      rep ? r->AddInt64(msg, f, v) : r->SetInt64(msg, f, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_UINT32: {
      auto v = static_cast<std::uint32_t>(Pick64(rng));
      rep ? r->AddUInt32(msg, f, v) : r->SetUInt32(msg, f, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_UINT64: {
      auto v = static_cast<std::uint64_t>(Pick64(rng));
      rep ? r->AddUInt64(msg, f, v) : r->SetUInt64(msg, f, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      double v = PickDouble(rng);
      rep ? r->AddDouble(msg, f, v) : r->SetDouble(msg, f, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_FLOAT: {
      // The division takes the largest magnitude from about 1e25 down to 1e15, well inside the
      // range of float. The smallest denormal becomes 0.
      auto v = static_cast<float>(PickDouble(rng) / 1e10);
      rep ? r->AddFloat(msg, f, v) : r->SetFloat(msg, f, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_BOOL: {
      bool v = rng() % 2 == 0;
      rep ? r->AddBool(msg, f, v) : r->SetBool(msg, f, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_ENUM: {
      const auto* e = f->enum_type();
      // Draws an index, not a number, so enumerations with gaps or without a zero still get a
      // declared value.
      const auto* v = e->value(static_cast<int>(rng() % static_cast<unsigned>(e->value_count())));
      rep ? r->AddEnum(msg, f, v) : r->SetEnum(msg, f, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      // Strings and bytes share one C++ type, so the declared type has to tell them apart.
      std::string v = f->type() == FieldDescriptor::TYPE_BYTES ? PickBytes(rng) : PickText(rng);
      rep ? r->AddString(msg, f, v) : r->SetString(msg, f, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      // Both calls return a message owned by msg. They also mark the field as present, even if
      // nothing is set inside it.
      Message* sub = rep ? r->AddMessage(msg, f) : r->MutableMessage(msg, f);
      if (depth < 8) RandomFill(sub, rng);
      break;
    }
  }
}

}  // namespace

void RandomFill(google::protobuf::Message* msg, std::mt19937_64& rng) {
  const auto* d = msg->GetDescriptor();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    // Members of a oneof wait for the second loop. Setting them here would let each one clear the
    // one before.
    if (f->containing_oneof() != nullptr) continue;
    // The coin is tossed only for singular optional fields, because the earlier conditions cut the
    // expression short.
    if (f->is_required() || f->is_repeated() || rng() % 2 == 0) FillField(msg, f, rng, 0);
  }
  for (int i = 0; i < d->oneof_decl_count(); ++i) {
    const auto* o = d->oneof_decl(i);
    // One more outcome than there are members: with three members the draw is 0 to 3, and 3 leaves
    // the oneof unset.
    const unsigned pick = static_cast<unsigned>(rng() % static_cast<unsigned>(o->field_count() + 1));
    if (pick < static_cast<unsigned>(o->field_count())) FillField(msg, o->field(static_cast<int>(pick)), rng, 0);
  }
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/proto_peer_XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs the writable buffer of tmpl, which
  // then holds the real path.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, as an exception must not leave a
  // destructor.
  std::filesystem::remove_all(path_, ec);
}

int RunCommand(const std::string& command) {
  int status = std::system(command.c_str());
  // A command shell ended by a signal has no exit status and also gives -1. A program the shell
  // cannot find gives the shell's own status, 127.
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Reads in binary mode, so the bytes arrive unchanged. A file that cannot be opened yields an
// empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  // Creates missing parent folders, such as peer_check/ for the wrapper schema.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Flushing here brings write errors to light while they can still be thrown; the stream's
  // destructor would swallow them.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string ShellQuote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // A single quote cannot appear inside single quotes in sh, so the quoting is closed, an
      // escaped quote added and the quoting opened again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace schema_test
