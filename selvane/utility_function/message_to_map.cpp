/*
 * Walks a protobuf message by reflection and builds a JSON object from it. MessageToMap starts the
 * walk, Message goes through the fields of one message and settles on null, omission, an array or
 * a value, and Value converts a single field or element. Value calls Message again for a
 * sub-message, so the recursion follows the nesting of the data. Enumeration numbers are read
 * through pbcodec in Message and handed to Value, which looks up their names.
 */
#include <charconv>
#include <cmath>

#include "selvane/utility_function/message_map.h"
#include "selvane/pbcodec/base64.h"
#include "selvane/pbcodec/enums.h"
#include "selvane/pbcodec/log_route.h"
#include "toolbelt/stringutil/utf8.h"

namespace utility_function {
namespace gp = google::protobuf;
using toolbelt::stringutil::ToValidUTF8;

namespace {

// obj must already hold an object, since get_ref throws on another kind. emplace would keep an
// existing entry, but field names are unique within a message.
void Put(Map& obj, const std::string& key, Map&& v) { obj.get_ref<Map::object_t&>().emplace(key, std::move(v)); }

// JSON has no literal for these, and dump would print a non-finite double as null, so they become
// strings here.
Map Real(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return v;
}

// A float enters the map as the double nearest to its shortest decimal digits,
// as the canonical mapping prints it: 0.1f reads 0.1, -977132480f reads
// -9.771325e+08. The scientific form gives those digits; the plain shortest
// form would write large floats with all their integer digits.
Map Float(float v) {
  if (!std::isfinite(v)) return Real(v);
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  double d = v;
  // Widening 0.1f directly gives 0.10000000149011612; its text 1e-01 read as a double gives 0.1.
  std::from_chars(buf, r.ptr, d);
  return d;
}

// Declared ahead because Value and Message call each other.
Map Message(const gp::Message& m);

// A negative index reads a singular field, any other the element at that position. For an
// enumeration index is the number, which may itself be negative, so rep means nothing in that
// case.
Map Value(const gp::Message& m, const gp::FieldDescriptor* f, int index) {
  const gp::Reflection* r = m.GetReflection();
  const bool rep = index >= 0;
  switch (f->cpp_type()) {
    case gp::FieldDescriptor::CPPTYPE_INT32:
      return static_cast<int64_t>(rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f));
    case gp::FieldDescriptor::CPPTYPE_UINT32:
      return static_cast<uint64_t>(rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f));
    case gp::FieldDescriptor::CPPTYPE_INT64:
      return std::to_string(rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f));
    case gp::FieldDescriptor::CPPTYPE_UINT64:
      return std::to_string(rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f));
    case gp::FieldDescriptor::CPPTYPE_DOUBLE:
      return Real(rep ? r->GetRepeatedDouble(m, f, index) : r->GetDouble(m, f));
    case gp::FieldDescriptor::CPPTYPE_FLOAT:
      return Float(rep ? r->GetRepeatedFloat(m, f, index) : r->GetFloat(m, f));
    case gp::FieldDescriptor::CPPTYPE_BOOL:
      return rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f);
    case gp::FieldDescriptor::CPPTYPE_STRING: {
      // The returned reference may point into scratch, so scratch has to live as long as s.
      std::string scratch;
      const std::string& s =
          rep ? r->GetRepeatedStringReference(m, f, index, &scratch) : r->GetStringReference(m, f, &scratch);
      if (f->type() == gp::FieldDescriptor::TYPE_BYTES) return pbcodec::Base64Encode(s);
      // dump throws on invalid UTF-8, so bad bytes are replaced before the string enters the map.
      return ToValidUTF8(s);
    }
    case gp::FieldDescriptor::CPPTYPE_ENUM: {
      // index carries the number itself (see Message).
      if (const gp::EnumValueDescriptor* v = f->enum_type()->FindValueByNumber(index)) return v->name();
      return static_cast<int64_t>(index);
    }
    case gp::FieldDescriptor::CPPTYPE_MESSAGE:
      return Message(rep ? r->GetRepeatedMessage(m, f, index) : r->GetMessage(m, f));
  }
  return nullptr;
}

Map Message(const gp::Message& m) {
  const gp::Descriptor* d = m.GetDescriptor();
  const gp::Reflection* r = m.GetReflection();
  Map obj = Map::object();
  for (int i = 0; i < d->field_count(); ++i) {
    const gp::FieldDescriptor* f = d->field(i);
    const bool is_enum = f->cpp_type() == gp::FieldDescriptor::CPPTYPE_ENUM;
    if (f->is_repeated()) {
      Map arr = Map::array();
      if (is_enum) {
        for (int v : pbcodec::GetRepeatedEnum(m, f)) arr.push_back(Value(m, f, v));
      } else {
        const int n = r->FieldSize(m, f);
        arr.get_ref<Map::array_t&>().reserve(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) arr.push_back(Value(m, f, k));
      }
      Put(obj, f->name(), std::move(arr));
      continue;
    }
    const bool has = is_enum ? pbcodec::HasEnum(m, f) : r->HasField(m, f);
    if (!has) {
      if (f->containing_oneof() == nullptr) Put(obj, f->name(), nullptr);
      continue;
    }
    Put(obj, f->name(), Value(m, f, is_enum ? pbcodec::GetEnum(m, f) : -1));
  }
  return obj;
}

}  // namespace

toolbelt::Error MessageToMap(const gp::Message& msg, Map* out) {
  pbcodec::InstallProtobufLogRoute();
  *out = Message(msg);
  return {};
}

}  // namespace utility_function
