#include "selvane/pbcodec/codec.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/wire_format_lite.h>

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <vector>

#include "selvane/pbcodec/enums.h"
#include "selvane/pbcodec/log_route.h"

namespace pbcodec {
namespace gp = google::protobuf;

namespace {

const gp::FieldDescriptor* FindMissing(const gp::Message& m) {
  const gp::Descriptor* d = m.GetDescriptor();
  const gp::Reflection* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const gp::FieldDescriptor* f = d->field(i);
    if (f->is_repeated()) {
      if (f->cpp_type() != gp::FieldDescriptor::CPPTYPE_MESSAGE) continue;
      const int n = r->FieldSize(m, f);
      for (int k = 0; k < n; ++k) {
        const gp::Message& sub = r->GetRepeatedMessage(m, f, k);
        if (sub.IsInitialized()) continue;
        if (const gp::FieldDescriptor* miss = FindMissing(sub)) return miss;
      }
      continue;
    }
    const bool is_enum = f->cpp_type() == gp::FieldDescriptor::CPPTYPE_ENUM;
    const bool has = is_enum ? HasEnum(m, f) : r->HasField(m, f);
    if (!has) {
      if (f->is_required()) return f;
      continue;
    }
    if (f->cpp_type() == gp::FieldDescriptor::CPPTYPE_MESSAGE) {
      const gp::Message& sub = r->GetMessage(m, f);
      if (sub.IsInitialized()) continue;
      if (const gp::FieldDescriptor* miss = FindMissing(sub)) return miss;
    }
  }
  return nullptr;
}

toolbelt::Error MissingError(const gp::FieldDescriptor* f) {
  return toolbelt::Error::New("proto: required field " + f->full_name() + " not set");
}

// True when m or a message inside it holds an enumeration number parked among
// its unknown fields.
bool HasParked(const gp::Message& m) {
  const gp::Reflection* r = m.GetReflection();
  const gp::UnknownFieldSet& u = r->GetUnknownFields(m);
  for (int i = 0; i < u.field_count(); ++i) {
    if (IsParkedEnum(m, u.field(i).number(), u.field(i).type())) return true;
  }
  const gp::Descriptor* d = m.GetDescriptor();
  for (int i = 0; i < d->field_count(); ++i) {
    const gp::FieldDescriptor* f = d->field(i);
    if (f->cpp_type() != gp::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (f->is_repeated()) {
      const int n = r->FieldSize(m, f);
      for (int k = 0; k < n; ++k) {
        if (HasParked(r->GetRepeatedMessage(m, f, k))) return true;
      }
    } else if (r->HasField(m, f) && HasParked(r->GetMessage(m, f))) {
      return true;
    }
  }
  return false;
}

std::string Ordered(const gp::Message& m);

// Writes one value of f (element `index` when repeated, -1 when singular).
void WriteValue(const gp::Message& m, const gp::FieldDescriptor* f, int index, gp::io::CodedOutputStream* out) {
  using W = gp::internal::WireFormatLite;
  const gp::Reflection* r = m.GetReflection();
  const bool rep = index >= 0;
  const int num = f->number();
  switch (f->type()) {
    case gp::FieldDescriptor::TYPE_INT32:
      W::WriteInt32(num, rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f), out);
      break;
    case gp::FieldDescriptor::TYPE_SINT32:
      W::WriteSInt32(num, rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f), out);
      break;
    case gp::FieldDescriptor::TYPE_SFIXED32:
      W::WriteSFixed32(num, rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f), out);
      break;
    case gp::FieldDescriptor::TYPE_INT64:
      W::WriteInt64(num, rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f), out);
      break;
    case gp::FieldDescriptor::TYPE_SINT64:
      W::WriteSInt64(num, rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f), out);
      break;
    case gp::FieldDescriptor::TYPE_SFIXED64:
      W::WriteSFixed64(num, rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f), out);
      break;
    case gp::FieldDescriptor::TYPE_UINT32:
      W::WriteUInt32(num, rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f), out);
      break;
    case gp::FieldDescriptor::TYPE_FIXED32:
      W::WriteFixed32(num, rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f), out);
      break;
    case gp::FieldDescriptor::TYPE_UINT64:
      W::WriteUInt64(num, rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f), out);
      break;
    case gp::FieldDescriptor::TYPE_FIXED64:
      W::WriteFixed64(num, rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f), out);
      break;
    case gp::FieldDescriptor::TYPE_DOUBLE:
      W::WriteDouble(num, rep ? r->GetRepeatedDouble(m, f, index) : r->GetDouble(m, f), out);
      break;
    case gp::FieldDescriptor::TYPE_FLOAT:
      W::WriteFloat(num, rep ? r->GetRepeatedFloat(m, f, index) : r->GetFloat(m, f), out);
      break;
    case gp::FieldDescriptor::TYPE_BOOL:
      W::WriteBool(num, rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f), out);
      break;
    case gp::FieldDescriptor::TYPE_STRING:
    case gp::FieldDescriptor::TYPE_BYTES: {
      std::string scratch;
      const std::string& v =
          rep ? r->GetRepeatedStringReference(m, f, index, &scratch) : r->GetStringReference(m, f, &scratch);
      W::WriteBytes(num, v, out);
      break;
    }
    case gp::FieldDescriptor::TYPE_MESSAGE: {
      const gp::Message& sub = rep ? r->GetRepeatedMessage(m, f, index) : r->GetMessage(m, f);
      W::WriteBytes(num, HasParked(sub) ? Ordered(sub) : sub.SerializePartialAsString(), out);
      break;
    }
    case gp::FieldDescriptor::TYPE_GROUP:
    case gp::FieldDescriptor::TYPE_ENUM:
      break;  // no groups in proto2 schemas here; enumerations are written by the caller
  }
}

// The encoding of a message that holds parked enumeration numbers: every
// declared field in field-number order, a parked number in its field's place,
// then the other unknown fields, as the runtime would write an open enumeration.
std::string Ordered(const gp::Message& m) {
  using W = gp::internal::WireFormatLite;
  const gp::Descriptor* d = m.GetDescriptor();
  const gp::Reflection* r = m.GetReflection();
  std::vector<const gp::FieldDescriptor*> fields;
  for (int i = 0; i < d->field_count(); ++i) fields.push_back(d->field(i));
  std::sort(fields.begin(), fields.end(),
            [](const gp::FieldDescriptor* a, const gp::FieldDescriptor* b) { return a->number() < b->number(); });
  std::string bytes;
  {
    gp::io::StringOutputStream stream(&bytes);
    gp::io::CodedOutputStream out(&stream);
    for (const gp::FieldDescriptor* f : fields) {
      if (f->cpp_type() == gp::FieldDescriptor::CPPTYPE_ENUM) {
        if (f->is_repeated()) {
          for (int v : GetRepeatedEnum(m, f)) W::WriteEnum(f->number(), v, &out);
        } else if (HasEnum(m, f)) {
          W::WriteEnum(f->number(), GetEnum(m, f), &out);
        }
        continue;
      }
      if (f->is_repeated()) {
        const int n = r->FieldSize(m, f);
        for (int k = 0; k < n; ++k) WriteValue(m, f, k, &out);
      } else if (r->HasField(m, f)) {
        WriteValue(m, f, -1, &out);
      }
    }
    const gp::UnknownFieldSet& u = r->GetUnknownFields(m);
    gp::UnknownFieldSet rest;
    for (int i = 0; i < u.field_count(); ++i) {
      if (!IsParkedEnum(m, u.field(i).number(), u.field(i).type())) rest.AddField(u.field(i));
    }
    if (!rest.empty()) rest.SerializeToCodedStream(&out);
  }
  return bytes;
}

// The runtime keeps only declared numbers in an enumeration field and parks
// the others, which loses which number came last and the order of a list. This
// second pass over the bytes sets every enumeration field again from the wire
// and goes down into the sub-messages that hold parked numbers. A singular
// sub-message sent in several pieces is their merge, which is what decoding
// the pieces joined gives.
void ReplayEnums(std::string_view data, gp::Message* m) {
  using W = gp::internal::WireFormatLite;
  const gp::Descriptor* d = m->GetDescriptor();
  const gp::Reflection* r = m->GetReflection();
  std::map<const gp::FieldDescriptor*, std::vector<int>> enums;
  std::map<const gp::FieldDescriptor*, std::string> subs;
  std::map<const gp::FieldDescriptor*, std::vector<std::string_view>> lists;
  std::map<const gp::OneofDescriptor*, const gp::FieldDescriptor*> last_member;
  // Message members of a oneof that another member replaced on the wire: the
  // runtime may have merged their later pieces into the earlier ones, as a
  // parked number does not unset the oneof.
  std::set<const gp::FieldDescriptor*> replaced;
  // A oneof member that arrives after another one replaces it.
  auto arrived = [&](const gp::FieldDescriptor* f) {
    const gp::OneofDescriptor* o = f->containing_oneof();
    if (o == nullptr) return;
    const gp::FieldDescriptor*& last = last_member[o];
    if (last != nullptr && last != f && f->type() == gp::FieldDescriptor::TYPE_MESSAGE) {
      subs[f].clear();
      replaced.insert(f);
    }
    last = f;
  };

  gp::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()));
  while (const uint32_t tag = in.ReadTag()) {
    const gp::FieldDescriptor* f = d->FindFieldByNumber(W::GetTagFieldNumber(tag));
    const W::WireType wt = W::GetTagWireType(tag);
    const bool is_enum = f != nullptr && f->cpp_type() == gp::FieldDescriptor::CPPTYPE_ENUM;
    uint64_t v;
    uint32_t len;
    if (is_enum && wt == W::WIRETYPE_VARINT) {
      if (!in.ReadVarint64(&v)) return;
      arrived(f);
      enums[f].push_back(static_cast<int>(static_cast<int32_t>(v)));
    } else if (is_enum && f->is_repeated() && wt == W::WIRETYPE_LENGTH_DELIMITED) {
      if (!in.ReadVarint32(&len)) return;
      const auto limit = in.PushLimit(static_cast<int>(len));
      std::vector<int>& values = enums[f];
      while (in.BytesUntilLimit() > 0) {
        if (!in.ReadVarint64(&v)) return;
        values.push_back(static_cast<int>(static_cast<int32_t>(v)));
      }
      in.PopLimit(limit);
    } else if (f != nullptr && f->type() == gp::FieldDescriptor::TYPE_MESSAGE &&
               wt == W::WIRETYPE_LENGTH_DELIMITED) {
      if (!in.ReadVarint32(&len)) return;
      const auto at = static_cast<size_t>(in.CurrentPosition());
      if (len > data.size() - at || !in.Skip(static_cast<int>(len))) return;
      arrived(f);
      const std::string_view bytes = data.substr(at, len);
      if (f->is_repeated()) {
        lists[f].push_back(bytes);
      } else {
        subs[f].append(bytes);
      }
    } else {
      // A field the runtime decoded as itself still replaces a oneof's member;
      // one with another wire type was kept as an unknown field.
      if (f != nullptr && f->containing_oneof() != nullptr &&
          wt == W::WireTypeForFieldType(static_cast<W::FieldType>(f->type()))) {
        arrived(f);
      }
      if (!W::SkipField(&in, tag)) return;
    }
  }

  for (const auto& [f, values] : enums) {
    if (f->is_repeated()) {
      ClearEnum(m, f);
      for (int n : values) AddEnum(m, f, n);
      continue;
    }
    const gp::OneofDescriptor* o = f->containing_oneof();
    if (o != nullptr && last_member[o] != f) {
      // A later member replaced it: only its parked numbers are left to drop.
      if (!r->HasField(*m, f)) ClearEnum(m, f);
      continue;
    }
    SetEnum(m, f, values.back());
  }
  for (const auto& [f, bytes] : subs) {
    const gp::OneofDescriptor* o = f->containing_oneof();
    if ((o != nullptr && last_member[o] != f) || !r->HasField(*m, f)) continue;
    gp::Message* sub = r->MutableMessage(m, f);
    if (replaced.count(f) != 0) {
      // Only the pieces after the last replacement count.
      sub->Clear();
      if (!sub->ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size()))) continue;
    }
    if (HasParked(*sub)) ReplayEnums(bytes, sub);
  }
  for (const auto& [f, pieces] : lists) {
    const int n = std::min(r->FieldSize(*m, f), static_cast<int>(pieces.size()));
    for (int k = 0; k < n; ++k) {
      gp::Message* sub = r->MutableRepeatedMessage(m, f, k);
      if (HasParked(*sub)) ReplayEnums(pieces[static_cast<size_t>(k)], sub);
    }
  }
}

}  // namespace

std::string FirstMissingRequired(const gp::Message& m) {
  // The generated check is fast and exact when it passes; only a failing
  // message needs the walk that knows about parked enumeration numbers.
  if (m.IsInitialized()) return {};
  const gp::FieldDescriptor* f = FindMissing(m);
  return f ? f->full_name() : std::string();
}

bool IsComplete(const gp::Message& m) { return m.IsInitialized() || FindMissing(m) == nullptr; }

toolbelt::Error EncodePartial(const gp::Message& m, std::string* out) {
  InstallProtobufLogRoute();
  out->clear();
  if (HasParked(m)) {
    *out = Ordered(m);
    return {};
  }
  // Fails only above 2 GiB.
  if (!m.SerializePartialToString(out)) {
    out->clear();
    return toolbelt::Error::New("proto: cannot encode " + m.GetDescriptor()->full_name());
  }
  return {};
}

toolbelt::Error Encode(const gp::Message& m, std::string* out) {
  InstallProtobufLogRoute();
  if (!m.IsInitialized()) {
    if (const gp::FieldDescriptor* f = FindMissing(m)) {
      out->clear();
      return MissingError(f);
    }
  }
  return EncodePartial(m, out);
}

toolbelt::Error DecodePartial(std::string_view data, gp::Message* m) {
  InstallProtobufLogRoute();
  if (data.size() > static_cast<size_t>(INT_MAX) ||
      !m->ParsePartialFromArray(data.data(), static_cast<int>(data.size()))) {
    m->Clear();
    return toolbelt::Error::New("proto: cannot parse invalid wire-format data");
  }
  // Only undeclared numbers make the runtime's result differ from the wire.
  if (HasParked(*m)) ReplayEnums(data, m);
  return {};
}

toolbelt::Error Decode(std::string_view data, gp::Message* m) {
  if (toolbelt::Error e = DecodePartial(data, m)) return e;
  if (!m->IsInitialized()) {
    if (const gp::FieldDescriptor* f = FindMissing(*m)) {
      m->Clear();
      return MissingError(f);
    }
  }
  return {};
}

}  // namespace pbcodec
