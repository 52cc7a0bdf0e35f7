#include "codec.h"

#include <climits>

#include "enums.h"
#include "log_route.h"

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
