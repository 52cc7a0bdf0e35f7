/*
 * Walks a message by reflection and writes it as one line, known fields in declaration order and
 * unknown ones after them. AppendMessage picks the fields that are present, AppendField writes the
 * name and AppendValue the value, going back into AppendMessage for a sub-message. Enumeration
 * fields are read through the helpers of enums.h, because some of their numbers may be parked
 * among the unknown fields. AppendUnknown passes over those, so that no number is shown twice.
 */
#include "selvane/pbcodec/text_form.h"

#include <google/protobuf/unknown_field_set.h>

#include <cmath>

#include "selvane/pbcodec/enums.h"
#include "toolbelt/response/json_text.h"
#include "toolbelt/stringutil/utf8.h"

namespace pbcodec {
namespace gp = google::protobuf;
using toolbelt::response::AppendJSONFloat;
using toolbelt::response::AppendJSONInt;
using toolbelt::response::AppendJSONNumber;
using toolbelt::response::AppendJSONUint;
using toolbelt::stringutil::DecodeRune;

namespace {

// Writes three octal digits even for small values, so a digit that follows in the text cannot be
// read as part of the escape. FF gives \377: 3 from the top two bits, then 7 and 7.
void AppendOctal(std::string* out, unsigned char c) {
  out->push_back('\\');
  out->push_back(static_cast<char>('0' + (c >> 6)));
  out->push_back(static_cast<char>('0' + ((c >> 3) & 7)));
  out->push_back(static_cast<char>('0' + (c & 7)));
}

void AppendEscapedAscii(std::string* out, unsigned char c) {
  switch (c) {
    case '"': out->append("\\\""); return;
    case '\\': out->append("\\\\"); return;
    case '\'': out->append("\\'"); return;
    case '\n': out->append("\\n"); return;
    case '\r': out->append("\\r"); return;
    case '\t': out->append("\\t"); return;
    default:
      // Bytes from 7F up are escaped too. Text fields send a byte of 80 or more here only when it
      // starts no valid UTF-8 sequence.
      if (c < 0x20 || c >= 0x7F) {
        AppendOctal(out, c);
      } else {
        out->push_back(static_cast<char>(c));
      }
  }
}

void AppendQuotedText(std::string* out, const std::string& s) {
  out->push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t r;
      // A valid sequence is copied whole. On 0 the single byte is escaped and the scan moves on by
      // one, so a valid character right after a bad byte is still kept.
      const size_t n = DecodeRune(s, i, &r);
      if (n > 0) {
        out->append(s, i, n);
        i += n;
        continue;
      }
    }
    AppendEscapedAscii(out, c);
    ++i;
  }
  out->push_back('"');
}

// Bytes fields are not read as UTF-8, so even bytes that happen to form a character are escaped
// one by one.
void AppendQuotedBytes(std::string* out, const std::string& s) {
  out->push_back('"');
  for (char ch : s) AppendEscapedAscii(out, static_cast<unsigned char>(ch));
  out->push_back('"');
}

// NaN and the infinities have no JSON number form, so they are spelled out before the JSON writers
// are reached.
void AppendReal(std::string* out, double v, bool is_float) {
  if (std::isnan(v)) {
    out->append("nan");
  } else if (std::isinf(v)) {
    out->append(v > 0 ? "inf" : "-inf");
  } else if (is_float) {
    // Narrowing back to float is exact, since v came from one. Written as a double, 0.1f would
    // show as 0.10000000149011612.
    AppendJSONFloat(*out, static_cast<float>(v));
  } else {
    AppendJSONNumber(*out, v);
  }
}

// Adds a blank between fields, but not at the start of the string or after an opening brace or
// another blank.
void Sep(std::string* out) {
  if (!out->empty() && out->back() != '{' && out->back() != ' ') out->push_back(' ');
}

void AppendMessage(std::string* out, const gp::Message& m);

// For most types index is the position in a repeated field, or -1 for a singular one. For
// enumerations it is the number itself, so rep means nothing there and a negative index is a valid
// value.
void AppendValue(std::string* out, const gp::Message& m, const gp::FieldDescriptor* f, int index) {
  const gp::Reflection* r = m.GetReflection();
  const bool rep = index >= 0;
  switch (f->cpp_type()) {
    case gp::FieldDescriptor::CPPTYPE_INT32:
      AppendJSONInt(*out, rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f));
      break;
    case gp::FieldDescriptor::CPPTYPE_INT64:
      AppendJSONInt(*out, rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f));
      break;
    case gp::FieldDescriptor::CPPTYPE_UINT32:
      AppendJSONUint(*out, rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f));
      break;
    case gp::FieldDescriptor::CPPTYPE_UINT64:
      AppendJSONUint(*out, rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f));
      break;
    case gp::FieldDescriptor::CPPTYPE_DOUBLE:
      AppendReal(out, rep ? r->GetRepeatedDouble(m, f, index) : r->GetDouble(m, f), false);
      break;
    case gp::FieldDescriptor::CPPTYPE_FLOAT:
      AppendReal(out, rep ? r->GetRepeatedFloat(m, f, index) : r->GetFloat(m, f), true);
      break;
    case gp::FieldDescriptor::CPPTYPE_BOOL:
      out->append((rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f)) ? "true" : "false");
      break;
    case gp::FieldDescriptor::CPPTYPE_STRING: {
      // The reference below may point into scratch, so scratch has to live as long as s.
      std::string scratch;
      const std::string& s =
          rep ? r->GetRepeatedStringReference(m, f, index, &scratch) : r->GetStringReference(m, f, &scratch);
      if (f->type() == gp::FieldDescriptor::TYPE_BYTES) {
        AppendQuotedBytes(out, s);
      } else {
        AppendQuotedText(out, s);
      }
      break;
    }
    case gp::FieldDescriptor::CPPTYPE_ENUM:
      // Repeated values come through the caller's list (see AppendMessage).
      out->append(EnumText(f->enum_type(), index));
      break;
    case gp::FieldDescriptor::CPPTYPE_MESSAGE:
    {
      // The sub-message gets a string of its own, so Sep sees an empty start and an empty result
      // can be told apart: that gives "{ }", without a second blank.
      std::string inner;
      AppendMessage(&inner, rep ? r->GetRepeatedMessage(m, f, index) : r->GetMessage(m, f));
      out->append("{ ");
      out->append(inner);
      out->append(inner.empty() ? "}" : " }");
      break;
    }
  }
}

void AppendField(std::string* out, const gp::FieldDescriptor* f, const gp::Message& m, int index) {
  Sep(out);
  out->append(f->name());
  if (f->cpp_type() == gp::FieldDescriptor::CPPTYPE_MESSAGE) {
    out->push_back(' ');
  } else {
    out->append(": ");
  }
  AppendValue(out, m, f, index);
}

void AppendUnknown(std::string* out, const gp::Message& m) {
  const gp::UnknownFieldSet& u = m.GetReflection()->GetUnknownFields(m);
  for (int i = 0; i < u.field_count(); ++i) {
    const gp::UnknownField& uf = u.field(i);
    // A parked number was already written under its field's name by AppendMessage.
    if (IsParkedEnum(m, uf.number(), uf.type())) continue;
    Sep(out);
    AppendJSONInt(*out, uf.number());
    switch (uf.type()) {
      case gp::UnknownField::TYPE_VARINT:
        out->append(": ");
        // Without a schema the sign is not known, so the raw unsigned value is shown; an int32 of
        // -1 would read 18446744073709551615.
        AppendJSONUint(*out, uf.varint());
        break;
      case gp::UnknownField::TYPE_FIXED32:
        out->append(": ");
        AppendJSONUint(*out, uf.fixed32());
        break;
      case gp::UnknownField::TYPE_FIXED64:
        out->append(": ");
        AppendJSONUint(*out, uf.fixed64());
        break;
      case gp::UnknownField::TYPE_LENGTH_DELIMITED:
        out->append(": ");
        AppendQuotedBytes(out, uf.length_delimited());
        break;
      case gp::UnknownField::TYPE_GROUP:
        out->append(" { }");
        break;
    }
  }
}

void AppendMessage(std::string* out, const gp::Message& m) {
  const gp::Descriptor* d = m.GetDescriptor();
  const gp::Reflection* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const gp::FieldDescriptor* f = d->field(i);
    if (f->cpp_type() == gp::FieldDescriptor::CPPTYPE_ENUM) {
      if (f->is_repeated()) {
        // The number v travels in the index parameter; AppendValue does not look it up again.
        for (int v : GetRepeatedEnum(m, f)) AppendField(out, f, m, v);
      } else if (HasEnum(m, f)) {
        AppendField(out, f, m, GetEnum(m, f));
      }
      continue;
    }
    if (f->is_repeated()) {
      const int n = r->FieldSize(m, f);
      for (int k = 0; k < n; ++k) AppendField(out, f, m, k);
    } else if (r->HasField(m, f)) {
      AppendField(out, f, m, -1);
    }
  }
  AppendUnknown(out, m);
}

}  // namespace

std::string TextForm(const gp::Message& m) {
  std::string out;
  AppendMessage(&out, m);
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace pbcodec
