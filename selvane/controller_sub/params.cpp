/*
 * Turns the JSON "param" of a subscription command into a typed record and checks it in two
 * separate passes. Decoding resets the record, walks its fields in a fixed order and stops at the
 * first error, while validation goes on after a failure and gathers the failed rules into one
 * error text. The converters share one signature (value, path, out), which lets the list decoder
 * take them as element converters and extend the path with an index. The enum helpers translate
 * between kind names and schema numbers.
 */
#include "selvane/controller_sub/params.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "message_type/io_type.pb.h"
#include "message_type/reg_type.pb.h"
#include "toolbelt/logger/format.h"

namespace controller_sub {

namespace {

using json = nlohmann::json;
using toolbelt::Error;

// The kind of a JSON value as the client's decoder names it.
const char* KindOf(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "nil";
    case json::value_t::boolean: return "bool";
    case json::value_t::string: return "string";
    case json::value_t::array: return "slice";
    case json::value_t::object: return "map";
    // Signed, unsigned and floating numbers all land here, so even the integer 5 is reported as
    // float64.
    default: return "float64";
  }
}

// The member for a field: the exact key first, then the first key that
// matches without regard to case.
const json* Member(const json& obj, std::string_view name) {
  if (auto it = obj.find(std::string(name)); it != obj.end()) return &*it;
  // nlohmann::json keeps object keys sorted, so if both "TOPICHASH" and "topichash" are present,
  // the upper-case spelling is met first and wins.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    // The sizes must be compared first: strncasecmp looks at k.size() bytes only, so without that
    // test the key "Topic" would match the name "TopicHash".
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return &*it;
  }
  return nullptr;
}

// The value is shown as JSON, so a string keeps its quotes: 'TopicHash' expected type 'int32', got
// unconvertible type 'string', value: '"5"'.
Error Unconvertible(const std::string& path, const char* want, const json& v) {
  return Error::New(toolbelt::Sprintf("'%s' expected type '%s', got unconvertible type '%s', value: '%s'", path, want,
                                      KindOf(v), v.dump()));
}

Error ToInt32(const json& v, const std::string& path, int32_t* out) {
  if (v.is_null()) {
    *out = 0;
    return {};
  }
  if (!v.is_number()) return Unconvertible(path, "int32", v);
  // A double holds both 32-bit limits exactly, so the comparisons below are not blurred by
  // rounding.
  constexpr double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  double t;
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (!(i >= static_cast<int64_t>(lo) && i <= static_cast<int64_t>(hi))) t = std::nan("");
    else t = static_cast<double>(i);
  } else if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    t = u <= static_cast<uint64_t>(hi) ? static_cast<double>(u) : std::nan("");
  } else {
    // The fraction goes before the range test, so 2147483647.9 is accepted as 2147483647 and -0.5
    // becomes 0.
    t = std::trunc(v.get<double>());
  }
  // The test is a negated "inside the range" because each comparison with NaN is false; NaN set
  // above to mark a misfit is therefore refused here too.
  if (!(t >= lo && t <= hi)) {
    return Error::New(toolbelt::Sprintf("'%s' value %s does not fit the signed 32-bit range", path, v.dump()));
  }
  *out = static_cast<int32_t>(t);
  return {};
}

// Null counts as empty text; a number or boolean is refused rather than turned into text.
Error ToText(const json& v, const std::string& path, std::string* out) {
  if (v.is_null()) {
    out->clear();
    return {};
  }
  if (!v.is_string()) return Unconvertible(path, "string", v);
  *out = v.get<std::string>();
  return {};
}

// Converts one element after another and stops at the first failure, leaving the elements before
// it in out. The index becomes part of the path, so a bad third register id is reported as
// RegIds[2].
template <class T, class F>
Error ToList(const json& v, const std::string& path, std::vector<T>* out, F elem) {
  out->clear();
  if (v.is_null()) return {};
  if (!v.is_array()) {
    return Error::New(toolbelt::Sprintf("'%s': source data must be an array or slice, got %s", path, KindOf(v)));
  }
  for (size_t i = 0; i < v.size(); ++i) {
    // x starts zeroed because a converter may return success without writing to it, as the I/O
    // item converter does for null.
    T x{};
    if (auto err = elem(v[i], toolbelt::Sprintf("%s[%d]", path, i), &x)) return err;
    out->push_back(std::move(x));
  }
  return {};
}

// Runs fn(member) for a field when the key is present.
template <class F>
Error Field(const json& obj, std::string_view name, F fn) {
  const json* m = Member(obj, name);
  // An absent key is no error; the field keeps the value the record was reset to.
  if (m == nullptr) return {};
  // Paths in errors use the record's spelling of the name, so a bad "topichash" is still reported
  // as TopicHash.
  return fn(*m, std::string(name));
}

// A "param" that is an object, or null for the all-zero record.
Error CheckObject(const json& param) {
  if (param.is_null() || param.is_object()) return {};
  // The empty quotes at the start stand where a field path would be: the param itself has no field
  // name.
  return Error::New(toolbelt::Sprintf("'' expected a map, got '%s'", KindOf(param)));
}

// Decodes the two fields that the four records share. It is a template because the records have no
// common base.
template <class P>
Error Common(const json& o, P* out) {
  if (auto err = Field(o, "TopicHash", [&](const json& v, const std::string& p) { return ToInt32(v, p, &out->TopicHash); }))
    return err;
  return Field(o, "SubscribeFrequency",
               [&](const json& v, const std::string& p) { return ToInt32(v, p, &out->SubscribeFrequency); });
}

Error IntList(const json& o, std::string_view name, std::vector<int32_t>* out) {
  return Field(o, name, [&](const json& v, const std::string& p) { return ToList(v, p, out, ToInt32); });
}

// One validator line.
class Lines {
 public:
  explicit Lines(const char* record) : record_(record) {}
  // path is the full place inside the record and field the name shown alone. For an I/O item they
  // differ (SubList[0].IoId and IoId); for a register id both are RegIds[0].
  void Fail(const std::string& path, const std::string& field, const char* tag) {
    if (!text_.empty()) text_ += '\n';
    text_ += toolbelt::Sprintf("Key: '%s' Error:Field validation for '%s' failed on the '%s' tag",
                               record_ + "." + path, field, tag);
  }
  Error Result() const { return text_.empty() ? Error() : Error::New(text_); }

 private:
  std::string record_;
  std::string text_;
};

// Decoding leaves 0 for a missing or null field, so the above-zero rule also reports an absent
// TopicHash or SubscribeFrequency.
template <class P>
void CheckCommon(const P& p, Lines* l) {
  if (!(p.TopicHash > 0)) l->Fail("TopicHash", "TopicHash", "gt");
  if (!(p.SubscribeFrequency > 0)) l->Fail("SubscribeFrequency", "SubscribeFrequency", "gt");
}

}  // namespace

// Changes only the bytes a to z and ignores the locale; the bytes of multi-byte UTF-8 characters
// lie outside that range and pass unchanged.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

toolbelt::Error DecodeParam(const nlohmann::json& param, AddTopicParam* out) {
  *out = {};
  // For null the error is empty, so this returns success with the zero record, and it is
  // ValidateParam that refuses it.
  if (auto err = CheckObject(param); err || param.is_null()) return err;
  if (auto err = Common(param, out)) return err;
  return Field(param, "SubPaths", [&](const json& v, const std::string& p) { return ToList(v, p, &out->SubPaths, ToText); });
}

toolbelt::Error DecodeParam(const nlohmann::json& param, AddRegTopicParam* out) {
  *out = {};
  if (auto err = CheckObject(param); err || param.is_null()) return err;
  if (auto err = Common(param, out)) return err;
  // The register type is stored as the client spelled it; neither decoding nor validation changes
  // its case.
  if (auto err = Field(param, "RegType", [&](const json& v, const std::string& p) { return ToText(v, p, &out->RegType); }))
    return err;
  return IntList(param, "RegIds", &out->RegIds);
}

toolbelt::Error DecodeParam(const nlohmann::json& param, AddIoTopicParam* out) {
  *out = {};
  if (auto err = CheckObject(param); err || param.is_null()) return err;
  if (auto err = Common(param, out)) return err;
  auto item = [](const json& v, const std::string& path, IoSubItem* it) -> Error {
    // A null item stays a zero record and is not skipped, so validation reports both its IoType
    // and its IoId.
    if (v.is_null()) return {};
    if (!v.is_object()) return Error::New(toolbelt::Sprintf("'%s' expected a map, got '%s'", path, KindOf(v)));
    if (auto err = Field(v, "IoType", [&](const json& x, const std::string& p) { return ToText(x, path + "." + p, &it->IoType); }))
      return err;
    return Field(v, "IoId", [&](const json& x, const std::string& p) { return ToInt32(x, path + "." + p, &it->IoId); });
  };
  return Field(param, "SubList", [&](const json& v, const std::string& p) { return ToList(v, p, &out->SubList, item); });
}

toolbelt::Error DecodeParam(const nlohmann::json& param, AddTrackingTopicParam* out) {
  *out = {};
  if (auto err = CheckObject(param); err || param.is_null()) return err;
  if (auto err = Common(param, out)) return err;
  return IntList(param, "TrackingIds", &out->TrackingIds);
}

toolbelt::Error ValidateParam(const AddTopicParam& p) {
  Lines l("AddTopicParam");
  CheckCommon(p, &l);
  if (!(p.SubPaths.size() >= 1)) l.Fail("SubPaths", "SubPaths", "min");
  return l.Result();
}

toolbelt::Error ValidateParam(const AddRegTopicParam& p) {
  Lines l("AddRegTopicParam");
  CheckCommon(p, &l);
  if (p.RegType.empty()) l.Fail("RegType", "RegType", "required");
  if (!(p.RegIds.size() >= 1)) l.Fail("RegIds", "RegIds", "min");
  for (size_t i = 0; i < p.RegIds.size(); ++i) {
    std::string f = toolbelt::Sprintf("RegIds[%d]", i);
    // Ids from 0 to 65535 pass: -1 fails with min and 65536 with max.
    if (!(p.RegIds[i] >= 0)) l.Fail(f, f, "min");
    else if (!(p.RegIds[i] <= kMaxElementIndex)) l.Fail(f, f, "max");
  }
  return l.Result();
}

toolbelt::Error ValidateParam(const AddIoTopicParam& p) {
  Lines l("AddIoTopicParam");
  CheckCommon(p, &l);
  if (!(p.SubList.size() >= 1)) l.Fail("SubList", "SubList", "min");
  for (size_t i = 0; i < p.SubList.size(); ++i) {
    std::string at = toolbelt::Sprintf("SubList[%d].", i);
    if (p.SubList[i].IoType.empty()) l.Fail(at + "IoType", "IoType", "required");
    // I/O ids start at 1, unlike register ids, where 0 passes.
    if (!(p.SubList[i].IoId > 0)) l.Fail(at + "IoId", "IoId", "gt");
    else if (!(p.SubList[i].IoId <= kMaxElementIndex)) l.Fail(at + "IoId", "IoId", "max");
  }
  return l.Result();
}

// Only the list's size is checked here. The ids have no range rule in this pass, so [-1] and [3,4]
// both get through.
toolbelt::Error ValidateParam(const AddTrackingTopicParam& p) {
  Lines l("AddTrackingTopicParam");
  CheckCommon(p, &l);
  if (!(p.TrackingIds.size() >= 1)) l.Fail("TrackingIds", "TrackingIds", "min");
  return l.Result();
}

int RegKindOf(const std::string& name) {
  MessageType::RegType v;
  return MessageType::RegType_Parse(name, &v) ? static_cast<int>(v) : -1;
}

// 0 could not serve as the failure value, since a protobuf enumeration can have a real kind
// numbered 0.
int IoKindOf(const std::string& name) {
  MessageType::IoType v;
  return MessageType::IoType_Parse(name, &v) ? static_cast<int>(v) : -1;
}

// The number is checked before the cast because it can come from the hash in a received frame,
// where any value from 0 to 255 may turn up.
std::string RegKindName(int kind) {
  return MessageType::RegType_IsValid(kind) ? MessageType::RegType_Name(static_cast<MessageType::RegType>(kind)) : "";
}

std::string IoKindName(int kind) {
  return MessageType::IoType_IsValid(kind) ? MessageType::IoType_Name(static_cast<MessageType::IoType>(kind)) : "";
}

}  // namespace controller_sub
