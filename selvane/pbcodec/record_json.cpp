/*
 * Walks a message by reflection and writes its fields as one JSON object. Message loops over the
 * descriptor's fields and calls Value for ordinary ones; Value calls Message again for
 * sub-messages, so nesting follows the recursion. Enumerations are read through the helpers in
 * enums.h instead of plain reflection, because undeclared numbers are held apart from the field
 * itself. A false result travels straight up from Real to AppendRecordJSON, which cuts the output
 * back to its starting length and reports the text left in bad.
 */
#include "selvane/pbcodec/record_json.h"

#include <cmath>

#include "selvane/pbcodec/base64.h"
#include "selvane/pbcodec/enums.h"
#include "toolbelt/response/json_text.h"

namespace pbcodec {
namespace gp = google::protobuf;
using toolbelt::response::AppendJSONFloat;
using toolbelt::response::AppendJSONInt;
using toolbelt::response::AppendJSONNumber;
using toolbelt::response::AppendJSONString;
using toolbelt::response::AppendJSONUint;

namespace {

struct Writer {
  std::string* out;
  std::string bad;  // text of the first value JSON cannot carry

  // Infinities and NaN are refused before anything is written. A float arrives widened to double,
  // which is exact, so casting it back restores the original value for the float formatter.
  bool Real(double v, bool is_float) {
    if (!std::isfinite(v)) {
      bad = std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
      return false;
    }
    if (is_float) {
      AppendJSONFloat(*out, static_cast<float>(v));
    } else {
      AppendJSONNumber(*out, v);
    }
    return true;
  }

  // An index of 0 or more picks an element of a repeated field; -1 reads a singular one. The two
  // need different reflection calls, and using the wrong kind is a fatal error in libprotobuf.
  bool Value(const gp::Message& m, const gp::FieldDescriptor* f, int index) {
    const gp::Reflection* r = m.GetReflection();
    const bool rep = index >= 0;
    switch (f->cpp_type()) {
      case gp::FieldDescriptor::CPPTYPE_INT32:
        AppendJSONInt(*out, rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f));
        return true;
      case gp::FieldDescriptor::CPPTYPE_INT64:
        AppendJSONInt(*out, rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f));
        return true;
      case gp::FieldDescriptor::CPPTYPE_UINT32:
        AppendJSONUint(*out, rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f));
        return true;
      case gp::FieldDescriptor::CPPTYPE_UINT64:
        AppendJSONUint(*out, rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f));
        return true;
      case gp::FieldDescriptor::CPPTYPE_DOUBLE:
        return Real(rep ? r->GetRepeatedDouble(m, f, index) : r->GetDouble(m, f), false);
      case gp::FieldDescriptor::CPPTYPE_FLOAT:
        return Real(rep ? r->GetRepeatedFloat(m, f, index) : r->GetFloat(m, f), true);
      case gp::FieldDescriptor::CPPTYPE_BOOL:
        out->append((rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f)) ? "true" : "false");
        return true;
      case gp::FieldDescriptor::CPPTYPE_STRING: {
        // The returned reference may point into scratch, so scratch has to outlive s.
        std::string scratch;
        const std::string& s =
            rep ? r->GetRepeatedStringReference(m, f, index, &scratch) : r->GetStringReference(m, f, &scratch);
        if (f->type() == gp::FieldDescriptor::TYPE_BYTES) {
          out->push_back('"');
          AppendBase64(out, s);
          out->push_back('"');
        } else {
          AppendJSONString(*out, s);
        }
        return true;
      }
      case gp::FieldDescriptor::CPPTYPE_ENUM:
        AppendJSONInt(*out, index);  // the caller passes the number itself
        return true;
      case gp::FieldDescriptor::CPPTYPE_MESSAGE:
        return Message(rep ? r->GetRepeatedMessage(m, f, index) : r->GetMessage(m, f));
    }
    return true;
  }

  void Key(bool* first, const std::string& name) {
    if (!*first) out->push_back(',');
    *first = false;
    out->push_back('"');
    out->append(name);  // schema names are plain ASCII identifiers
    out->append("\":");
  }

  // "bool_value" -> "BoolValue"
  static std::string MemberKey(const std::string& name) {
    // Underscores vanish and a lower-case letter right after one is capitalised; other characters
    // are kept, so a_1b becomes A1b.
    std::string k;
    bool up = true;
    for (char c : name) {
      if (c == '_') {
        up = true;
        continue;
      }
      k.push_back(up && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      up = false;
    }
    return k;
  }

  bool Oneof(const gp::Message& m, const gp::OneofDescriptor* o, bool* first) {
    // The key is written before looking for a member, so an unset oneof still appears, as in
    // "pick":null.
    Key(first, o->name());
    const gp::FieldDescriptor* set = m.GetReflection()->GetOneofFieldDescriptor(m, o);
    // An enumeration member holding an undeclared number is parked, not set.
    for (int i = 0; set == nullptr && i < o->field_count(); ++i) {
      const gp::FieldDescriptor* f = o->field(i);
      if (f->cpp_type() == gp::FieldDescriptor::CPPTYPE_ENUM && HasEnum(m, f)) set = f;
    }
    if (set == nullptr) {
      out->append("null");
      return true;
    }
    out->push_back('{');
    bool inner_first = true;
    Key(&inner_first, MemberKey(set->name()));
    // An empty bytes member is written here as "", unlike a singular bytes field outside a oneof,
    // which Message leaves out.
    const bool ok = set->cpp_type() == gp::FieldDescriptor::CPPTYPE_ENUM ? (AppendJSONInt(*out, GetEnum(m, set)), true)
                                                                          : Value(m, set, -1);
    out->push_back('}');
    return ok;
  }

  bool Message(const gp::Message& m) {
    const gp::Descriptor* d = m.GetDescriptor();
    const gp::Reflection* r = m.GetReflection();
    out->push_back('{');
    bool first = true;
    for (int i = 0; i < d->field_count(); ++i) {
      const gp::FieldDescriptor* f = d->field(i);
      if (const gp::OneofDescriptor* o = f->containing_oneof()) {
        // The oneof takes the place of its first member.
        if (o->field(0) == f && !Oneof(m, o, &first)) return false;
        continue;
      }
      if (f->is_repeated()) {
        if (f->cpp_type() == gp::FieldDescriptor::CPPTYPE_ENUM) {
          // Declared and undeclared numbers come back merged in one list, so its size decides
          // emptiness; FieldSize would count only the declared ones.
          const std::vector<int> values = GetRepeatedEnum(m, f);
          if (values.empty()) continue;
          Key(&first, f->name());
          out->push_back('[');
          for (size_t k = 0; k < values.size(); ++k) {
            if (k) out->push_back(',');
            AppendJSONInt(*out, values[k]);
          }
          out->push_back(']');
          continue;
        }
        const int n = r->FieldSize(m, f);
        if (n == 0) continue;
        Key(&first, f->name());
        out->push_back('[');
        for (int k = 0; k < n; ++k) {
          if (k) out->push_back(',');
          if (!Value(m, f, k)) return false;
        }
        out->push_back(']');
        continue;
      }
      if (f->cpp_type() == gp::FieldDescriptor::CPPTYPE_ENUM) {
        // HasEnum also counts an undeclared number, which plain HasField would report as unset.
        if (!HasEnum(m, f)) continue;
        Key(&first, f->name());
        AppendJSONInt(*out, GetEnum(m, f));
        continue;
      }
      if (!r->HasField(m, f)) continue;
      if (f->type() == gp::FieldDescriptor::TYPE_BYTES) {
        std::string scratch;
        // Presence alone is not enough for bytes: a field set to an empty value is dropped, while
        // an empty text field is still written as "".
        if (r->GetStringReference(m, f, &scratch).empty()) continue;
      }
      Key(&first, f->name());
      if (!Value(m, f, -1)) return false;
    }
    out->push_back('}');
    return true;
  }
};

}  // namespace

toolbelt::Error AppendRecordJSON(std::string* out, const gp::Message& m) {
  // Text already in out before the call is kept: on failure only what was added past mark is
  // removed, including half-written objects.
  const size_t mark = out->size();
  Writer w{out, {}};
  if (!w.Message(m)) {
    out->resize(mark);
    return toolbelt::Error::New("json: unsupported value: " + w.bad);
  }
  return {};
}

toolbelt::Error RecordJSON(const gp::Message& m, std::string* out) {
  // Clearing first makes mark zero, so a failure leaves out empty rather than holding its previous
  // text.
  out->clear();
  return AppendRecordJSON(out, m);
}

}  // namespace pbcodec
