/*
 * Presents the two places an enumeration number can live, the typed field and the message's
 * unknown fields, as one value. Readers consult both places, and writers clean out or check the
 * parked entries before they choose where a number goes. That choice depends on whether the
 * enumeration declares the number. Parked entries are recognised by field number plus varint type,
 * so the same test has to hold wherever they are found, dropped or listed.
 */
#include "selvane/pbcodec/enums.h"

#include <google/protobuf/unknown_field_set.h>

#include <cmath>
#include <limits>

namespace pbcodec {
namespace gp = google::protobuf;

namespace {

bool IsParkedEntry(const gp::UnknownField& uf, int number) {
  return uf.number() == number && uf.type() == gp::UnknownField::TYPE_VARINT;
}

// Keeps the low 32 bits, which undoes the sign extension in Park: -1 is held as 64 one bits and
// comes back as -1.
int ParkedNumber(const gp::UnknownField& uf) { return static_cast<int>(static_cast<int32_t>(uf.varint())); }

// Last parked number for the field, if any (the last value on the wire wins).
bool FindParked(const gp::Message& m, const gp::FieldDescriptor* f, int* number) {
  const gp::UnknownFieldSet& u = m.GetReflection()->GetUnknownFields(m);
  bool found = false;
  for (int i = 0; i < u.field_count(); ++i) {
    if (IsParkedEntry(u.field(i), f->number())) {
      *number = ParkedNumber(u.field(i));
      // No early exit, so a later entry overwrites an earlier one and the last number is the one
      // returned.
      found = true;
    }
  }
  return found;
}

// Removes the field's parked numbers; other unknown fields, including ones
// under the same number with another wire type, stay in their order.
void DropParked(gp::Message* m, int number) {
  const gp::Reflection* r = m->GetReflection();
  const gp::UnknownFieldSet& u = r->GetUnknownFields(*m);
  bool any = false;
  for (int i = 0; i < u.field_count() && !any; ++i) any = IsParkedEntry(u.field(i), number);
  // With nothing parked, the unknown fields are left untouched and no copy is built.
  if (!any) return;
  gp::UnknownFieldSet keep;
  for (int i = 0; i < u.field_count(); ++i) {
    if (!IsParkedEntry(u.field(i), number)) keep.AddField(u.field(i));
  }
  // The kept entries are copies, so swapping them in replaces the whole set at once and the old
  // one goes away with the local.
  r->MutableUnknownFields(m)->Swap(&keep);
}

void Park(gp::Message* m, const gp::FieldDescriptor* f, int number) {
  // Sign-extended, as the wire carries a negative int32.
  m->GetReflection()->MutableUnknownFields(m)->AddVarint(f->number(),
                                                         static_cast<uint64_t>(static_cast<int64_t>(number)));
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
      // Compared as unsigned 64-bit before narrowing, so 2147483648 falls through to the error
      // instead of wrapping to a negative number.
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
    // The range test comes first because converting an out-of-range double to int is undefined;
    // NaN fails it too. 3.0 is accepted as 3, while 3.5 fails the trunc test.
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
  // A parked number outranks the stored one, so a stored value shows only when nothing is parked
  // for the field.
  if (FindParked(m, f, &n)) return n;
  return m.GetReflection()->GetEnumValue(m, f);
}

void ClearEnum(gp::Message* m, const gp::FieldDescriptor* f) {
  const gp::Reflection* r = m->GetReflection();
  r->ClearField(m, f);
  DropParked(m, f->number());
}

void SetEnum(gp::Message* m, const gp::FieldDescriptor* f, int number) {
  const gp::Reflection* r = m->GetReflection();
  if (const gp::OneofDescriptor* o = f->containing_oneof()) {
    // Parking an undeclared number leaves the oneof alone, so clear it here.
    r->ClearOneof(m, o);
    // ClearOneof does not reach the unknown fields, so a number parked for any enumeration member,
    // f included, would still read as set. Members of other types have no parked numbers to drop.
    for (int i = 0; i < o->field_count(); ++i) {
      if (o->field(i)->cpp_type() == gp::FieldDescriptor::CPPTYPE_ENUM) DropParked(m, o->field(i)->number());
    }
  } else {
    ClearEnum(m, f);
  }
  if (f->enum_type()->FindValueByNumber(number) == nullptr) {
    Park(m, f, number);
  } else {
    r->SetEnumValue(m, f, number);
  }
}

// Stored values come first and parked ones follow in arrival order, which matches the list's true
// order only while nothing is stored after the first parked number; AddEnum keeps to that.
std::vector<int> GetRepeatedEnum(const gp::Message& m, const gp::FieldDescriptor* f) {
  const gp::Reflection* r = m.GetReflection();
  std::vector<int> out;
  const int n = r->FieldSize(m, f);
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(r->GetRepeatedEnumValue(m, f, i));
  const gp::UnknownFieldSet& u = r->GetUnknownFields(m);
  for (int i = 0; i < u.field_count(); ++i) {
    if (IsParkedEntry(u.field(i), f->number())) out.push_back(ParkedNumber(u.field(i)));
  }
  return out;
}

void AddEnum(gp::Message* m, const gp::FieldDescriptor* f, int number) {
  int parked;
  // With 0 and 1 declared, adding 1, 7, 0 stores 1 and parks 7 and then 0, so the list reads 1, 7,
  // 0. Storing the 0 would make it read 1, 0, 7.
  if (f->enum_type()->FindValueByNumber(number) == nullptr || FindParked(*m, f, &parked)) {
    Park(m, f, number);
  } else {
    m->GetReflection()->AddEnumValue(m, f, number);
  }
}

// A varint under a number that is undeclared in the message, or that belongs to a field of another
// type, is an ordinary unknown field.
bool IsParkedEnum(const gp::Message& m, int field_number, int wire_type) {
  if (wire_type != gp::UnknownField::TYPE_VARINT) return false;
  const gp::FieldDescriptor* f = m.GetDescriptor()->FindFieldByNumber(field_number);
  return f != nullptr && f->cpp_type() == gp::FieldDescriptor::CPPTYPE_ENUM;
}

}  // namespace pbcodec
