#include "selvane/pbcodec/enums.h"

#include <google/protobuf/unknown_field_set.h>

#include <cmath>
#include <limits>

namespace pbcodec {
namespace gp = google::protobuf;

namespace {

// Last parked number for the field, if any (the last value on the wire wins).
bool FindParked(const gp::Message& m, const gp::FieldDescriptor* f, int* number) {
  const gp::UnknownFieldSet& u = m.GetReflection()->GetUnknownFields(m);
  bool found = false;
  for (int i = 0; i < u.field_count(); ++i) {
    const gp::UnknownField& uf = u.field(i);
    if (uf.number() == f->number() && uf.type() == gp::UnknownField::TYPE_VARINT) {
      *number = static_cast<int>(static_cast<int32_t>(uf.varint()));
      found = true;
    }
  }
  return found;
}

}  // namespace

std::string EnumText(const gp::EnumDescriptor* e, int number) {
  if (const gp::EnumValueDescriptor* v = e->FindValueByNumber(number)) return v->name();
  return std::to_string(number);
}

toolbelt::Error EnumFromJSON(const gp::EnumDescriptor* e, const nlohmann::json& v, int* number) {
  if (v.is_string()) {
    if (const gp::EnumValueDescriptor* d = e->FindValueByName(v.get_ref<const std::string&>())) {
      *number = d->number();
      return {};
    }
  } else if (v.is_number_integer()) {
    // number_unsigned is an integer kind in nlohmann as well.
    if (v.is_number_unsigned()) {
      const auto u = v.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        *number = static_cast<int>(u);
        return {};
      }
    } else {
      const auto s = v.get<int64_t>();
      if (s >= std::numeric_limits<int32_t>::min() && s <= std::numeric_limits<int32_t>::max()) {
        *number = static_cast<int>(s);
        return {};
      }
    }
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    if (d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max() && d == std::trunc(d)) {
      *number = static_cast<int>(d);
      return {};
    }
  }
  return toolbelt::Error::New("invalid value for enum " + e->full_name() + ": " +
                              v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool HasEnum(const gp::Message& m, const gp::FieldDescriptor* f) {
  if (m.GetReflection()->HasField(m, f)) return true;
  int n;
  return FindParked(m, f, &n);
}

int GetEnum(const gp::Message& m, const gp::FieldDescriptor* f) {
  int n;
  if (FindParked(m, f, &n)) return n;
  return m.GetReflection()->GetEnumValue(m, f);
}

void ClearEnum(gp::Message* m, const gp::FieldDescriptor* f) {
  const gp::Reflection* r = m->GetReflection();
  r->ClearField(m, f);
  gp::UnknownFieldSet* u = r->MutableUnknownFields(m);
  if (!u->empty()) u->DeleteByNumber(f->number());
}

void SetEnum(gp::Message* m, const gp::FieldDescriptor* f, int number) {
  ClearEnum(m, f);
  // For an undeclared number the runtime parks it among the unknown fields.
  m->GetReflection()->SetEnumValue(m, f, number);
}

std::vector<int> GetRepeatedEnum(const gp::Message& m, const gp::FieldDescriptor* f) {
  const gp::Reflection* r = m.GetReflection();
  std::vector<int> out;
  const int n = r->FieldSize(m, f);
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(r->GetRepeatedEnumValue(m, f, i));
  const gp::UnknownFieldSet& u = r->GetUnknownFields(m);
  for (int i = 0; i < u.field_count(); ++i) {
    const gp::UnknownField& uf = u.field(i);
    if (uf.number() == f->number() && uf.type() == gp::UnknownField::TYPE_VARINT) {
      out.push_back(static_cast<int>(static_cast<int32_t>(uf.varint())));
    }
  }
  return out;
}

void AddEnum(gp::Message* m, const gp::FieldDescriptor* f, int number) {
  m->GetReflection()->AddEnumValue(m, f, number);
}

bool IsParkedEnum(const gp::Message& m, int field_number, int wire_type) {
  if (wire_type != gp::UnknownField::TYPE_VARINT) return false;
  const gp::FieldDescriptor* f = m.GetDescriptor()->FindFieldByNumber(field_number);
  return f != nullptr && f->cpp_type() == gp::FieldDescriptor::CPPTYPE_ENUM;
}

}  // namespace pbcodec
