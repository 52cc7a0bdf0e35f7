/*
 * Turns a JSON-like map into a protobuf message through reflection, so the message type need be
 * known only at run time. MapToMessage first refuses values that JSON text cannot carry, then
 * clears the message, lets Reader walk the map, and last runs FillDefaults over the result. In
 * Reader, Message matches keys to fields and Value converts one value, calling Message again for a
 * nested object. Numeric fields go through IntegerOf or RealOf, which take numbers as well as
 * number text. The first failure ends the walk.
 */
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "selvane/utility_function/message_map.h"
#include "selvane/pbcodec/base64.h"
#include "selvane/pbcodec/enums.h"
#include "selvane/pbcodec/log_route.h"
#include "toolbelt/stringutil/utf8.h"

namespace utility_function {
namespace gp = google::protobuf;
using toolbelt::stringutil::ToValidUTF8;

namespace {

// The root is level 0, so a message at level 100 is still read and one at level 101 is refused.
constexpr int kMaxDepth = 100;

// FLT_MAX plus half its last place: the smallest magnitude that a conversion
// to float rounds to infinity.
constexpr double kFloatOverflow = 0x1.ffffffp+127;

// Serves error texts only. By default dump throws on invalid UTF-8; the replace handler keeps a
// bad value from turning its own error report into an exception.
std::string Dump(const Map& v) { return v.dump(-1, ' ', false, Map::error_handler_t::replace); }

// What JSON text cannot carry: the map could not have been written out.
toolbelt::Error CheckWritable(const Map& root) {
  // An explicit stack keeps deep nesting off the call stack. Children are taken last first, so of
  // several bad values the one reported need not be the first in the map.
  std::vector<const Map*> stack{&root};
  while (!stack.empty()) {
    const Map* v = stack.back();
    stack.pop_back();
    switch (v->type()) {
      case Map::value_t::object:
        for (const auto& kv : v->items()) stack.push_back(&kv.value());
        break;
      case Map::value_t::array:
        for (const auto& e : *v) stack.push_back(&e);
        break;
      case Map::value_t::number_float: {
        const double d = v->get<double>();
        if (std::isnan(d)) return toolbelt::Error::New("json: unsupported value: NaN");
        if (std::isinf(d)) return toolbelt::Error::New(d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
        break;
      }
      case Map::value_t::binary:
      case Map::value_t::discarded:
        return toolbelt::Error::New("json: unsupported type: " + std::string(v->type_name()));
      default:
        break;
    }
  }
  return {};
}

// Reads the text of a JSON number that must be an integer: "12", "-3",
// "1e2", "5.0". A fraction, or a magnitude beyond 64 bits, fails.
bool ParseIntegerText(std::string_view s, bool* neg, uint64_t* mag) {
  // The number is gathered as a run of digits and a power of ten, so no floating-point rounding
  // comes in. "2.50e1" gives "250" and 1 - 2 = -1; dropping one zero leaves 25.
  size_t i = 0;
  *neg = false;
  if (i < s.size() && s[i] == '-') {
    *neg = true;
    ++i;
  }
  const size_t int_start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == int_start) return false;
  // "0" passes, "012" does not, as in JSON.
  if (s[int_start] == '0' && i - int_start > 1) return false;
  std::string digits(s.substr(int_start, i - int_start));
  long frac_len = 0;
  if (i < s.size() && s[i] == '.') {
    const size_t fs = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == fs) return false;
    digits.append(s.substr(fs, i - fs));
    frac_len = static_cast<long>(i - fs);
  }
  long exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    const size_t es = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Once exp reaches 100000 further digits are read but not added, so it ends at 999999 at
      // most and cannot overflow.
      if (exp < 100000) exp = exp * 10 + (s[i] - '0');
      ++i;
    }
    if (i == es) return false;
    if (eneg) exp = -exp;
  }
  if (i != s.size()) return false;
  exp -= frac_len;
  const size_t nz = digits.find_first_not_of('0');
  // Zero has to leave here: "0e30" would otherwise fail the length check below.
  if (nz == std::string::npos) {
    *mag = 0;
    return true;
  }
  digits.erase(0, nz);
  if (exp < 0) {
    // Cutting is exact only if the digits cut are zeros: "5.0" loses the 0 of "50", while "1.25e1"
    // would lose the 5 of "125" and fails.
    const auto drop = static_cast<size_t>(-exp);
    if (drop >= digits.size()) return false;  // all significant digits are a fraction
    if (digits.find_first_not_of('0', digits.size() - drop) != std::string::npos) return false;
    digits.resize(digits.size() - drop);
  } else {
    // The largest 64-bit value has 20 digits. Testing before the append keeps a huge exponent from
    // asking for a huge string; from_chars catches 20-digit numbers that are still too large.
    if (digits.size() + static_cast<size_t>(exp) > 20) return false;
    digits.append(static_cast<size_t>(exp), '0');
  }
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), *mag);
  return r.ec == std::errc() && r.ptr == digits.data() + digits.size();
}

// The value of an integer-typed JSON value as sign and magnitude, exactly.
bool IntegerOf(const Map& v, bool* neg, uint64_t* mag) {
  switch (v.type()) {
    case Map::value_t::number_unsigned:
      *neg = false;
      *mag = v.get<uint64_t>();
      return true;
    case Map::value_t::number_integer: {
      // Unsigned subtraction also gives the magnitude of the smallest int64_t, 2^63, where -x
      // would overflow.
      const auto x = v.get<int64_t>();
      *neg = x < 0;
      *mag = x < 0 ? uint64_t{0} - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
      return true;
    }
    case Map::value_t::number_float: {
      const double d = v.get<double>();
      // The bound is 2^64, below which the cast to uint64_t is defined. 5.0 passes as 5; 1.5, NaN
      // and the infinities fail.
      if (!(std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 18446744073709551616.0)) return false;
      *neg = d < 0;
      *mag = static_cast<uint64_t>(std::fabs(d));
      return true;
    }
    case Map::value_t::string:
      return ParseIntegerText(v.get_ref<const std::string&>(), neg, mag);
    default:
      return false;
  }
}

bool SignedOf(const Map& v, int64_t lo, int64_t hi, int64_t* out) {
  bool neg;
  uint64_t mag;
  if (!IntegerOf(v, &neg, &mag)) return false;
  if (neg) {
    // With lo = -2147483648 the limit is 2147483648, one more than the positive side allows.
    if (mag > uint64_t{0} - static_cast<uint64_t>(lo)) return false;
    *out = static_cast<int64_t>(uint64_t{0} - mag);
  } else {
    if (mag > static_cast<uint64_t>(hi)) return false;
    *out = static_cast<int64_t>(mag);
  }
  return true;
}

bool UnsignedOf(const Map& v, uint64_t hi, uint64_t* out) {
  bool neg;
  uint64_t mag;
  if (!IntegerOf(v, &neg, &mag)) return false;
  // The text "-0" arrives as neg with magnitude 0 and is accepted as zero.
  if (neg && mag != 0) return false;
  if (mag > hi) return false;
  *out = mag;
  return true;
}

bool RealOf(const Map& v, bool is_float, double* out) {
  double d;
  if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s == "NaN") {
      d = std::numeric_limits<double>::quiet_NaN();
    } else if (s == "Infinity") {
      d = std::numeric_limits<double>::infinity();
    } else if (s == "-Infinity") {
      d = -std::numeric_limits<double>::infinity();
    } else {
      // Only JSON number text: no blanks, no "inf", no hex.
      bool neg;
      uint64_t mag;
      const bool integral = ParseIntegerText(s, &neg, &mag);
      const auto r = std::from_chars(s.data(), s.data() + s.size(), d);
      // from_chars also reads "inf" and "nan". The first-character test stops those, and the
      // search for n stops "-inf", which begins with an allowed minus.
      const bool number_text = integral || (r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty() &&
                                            (s[0] == '-' || (s[0] >= '0' && s[0] <= '9')) &&
                                            s.find_first_of("xXnN") == std::string::npos);
      if (!number_text || !std::isfinite(d)) return false;
    }
  } else {
    return false;
  }
  // A float field takes every value that rounds to a finite float: FLT_MAX's
  // own shortest text (3.4028235e+38) lies just above FLT_MAX as a double.
  // Halfway to the next power of two rounds to even, i.e. to infinity.
  if (is_float && std::isfinite(d) && !(std::fabs(d) < kFloatOverflow)) return false;
  *out = d;
  return true;
}

// Message and Value return only a bool, and their callers leave at once on false, so error keeps
// the text of the first failure.
struct Reader {
  std::string error;

  bool Fail(const gp::FieldDescriptor* f, const Map& v) {
    error = std::string("invalid value for ") + (f->is_repeated() ? "repeated " : "") + f->type_name() + " field " +
            f->full_name() + ": " + Dump(v);
    return false;
  }

  // One value of field f (one element when repeated).
  bool Value(const Map& v, gp::Message* m, const gp::FieldDescriptor* f, int depth) {
    const gp::Reflection* r = m->GetReflection();
    // Protobuf reflection has separate calls for repeated and singular fields and treats the wrong
    // one as a usage error, hence the choice between Add and Set in each case.
    const bool rep = f->is_repeated();
    switch (f->cpp_type()) {
      case gp::FieldDescriptor::CPPTYPE_INT32: {
        int64_t x;
        if (!SignedOf(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), &x)) return Fail(f, v);
        rep ? r->AddInt32(m, f, static_cast<int32_t>(x)) : r->SetInt32(m, f, static_cast<int32_t>(x));
        return true;
      }
      case gp::FieldDescriptor::CPPTYPE_INT64: {
        int64_t x;
        if (!SignedOf(v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), &x)) return Fail(f, v);
        rep ? r->AddInt64(m, f, x) : r->SetInt64(m, f, x);
        return true;
      }
      case gp::FieldDescriptor::CPPTYPE_UINT32: {
        uint64_t x;
        if (!UnsignedOf(v, std::numeric_limits<uint32_t>::max(), &x)) return Fail(f, v);
        rep ? r->AddUInt32(m, f, static_cast<uint32_t>(x)) : r->SetUInt32(m, f, static_cast<uint32_t>(x));
        return true;
      }
      case gp::FieldDescriptor::CPPTYPE_UINT64: {
        uint64_t x;
        if (!UnsignedOf(v, std::numeric_limits<uint64_t>::max(), &x)) return Fail(f, v);
        rep ? r->AddUInt64(m, f, x) : r->SetUInt64(m, f, x);
        return true;
      }
      case gp::FieldDescriptor::CPPTYPE_DOUBLE: {
        double d;
        if (!RealOf(v, false, &d)) return Fail(f, v);
        rep ? r->AddDouble(m, f, d) : r->SetDouble(m, f, d);
        return true;
      }
      case gp::FieldDescriptor::CPPTYPE_FLOAT: {
        double d;
        // RealOf has refused finite values that would round to infinity, so the cast cannot create
        // one; NaN and infinities given by name pass through.
        if (!RealOf(v, true, &d)) return Fail(f, v);
        rep ? r->AddFloat(m, f, static_cast<float>(d)) : r->SetFloat(m, f, static_cast<float>(d));
        return true;
      }
      case gp::FieldDescriptor::CPPTYPE_BOOL:
        // No conversion here: the text "true" and the number 1 both fail.
        if (!v.is_boolean()) return Fail(f, v);
        rep ? r->AddBool(m, f, v.get<bool>()) : r->SetBool(m, f, v.get<bool>());
        return true;
      case gp::FieldDescriptor::CPPTYPE_STRING: {
        if (!v.is_string()) return Fail(f, v);
        const std::string& s = v.get_ref<const std::string&>();
        std::string value;
        // String and bytes fields share one C++ type, so the declared type decides whether the
        // text is base64.
        if (f->type() == gp::FieldDescriptor::TYPE_BYTES) {
          if (!pbcodec::Base64Decode(s, &value)) return Fail(f, v);
        } else {
          value = ToValidUTF8(s);
        }
        rep ? r->AddString(m, f, std::move(value)) : r->SetString(m, f, std::move(value));
        return true;
      }
      case gp::FieldDescriptor::CPPTYPE_ENUM: {
        int number;
        if (toolbelt::Error e = pbcodec::EnumFromJSON(f->enum_type(), v, &number)) {
          error = e.Text();
          return false;
        }
        rep ? pbcodec::AddEnum(m, f, number) : pbcodec::SetEnum(m, f, number);
        return true;
      }
      case gp::FieldDescriptor::CPPTYPE_MESSAGE:
        if (!v.is_object()) return Fail(f, v);
        // The submessage is created before its content is read, so an empty object still leaves
        // the field present.
        return Message(v, rep ? r->AddMessage(m, f) : r->MutableMessage(m, f), depth + 1);
    }
    return Fail(f, v);
  }

  // A key is the JSON name or the proto name of a field; JSON names first, as
  // the canonical mapping looks them up.
  static const gp::FieldDescriptor* FindField(const gp::Descriptor* d, const std::string& key) {
    for (int i = 0; i < d->field_count(); ++i) {
      if (d->field(i)->json_name() == key) return d->field(i);
    }
    return d->FindFieldByName(key);
  }

  bool Message(const Map& obj, gp::Message* m, int depth) {
    if (depth > kMaxDepth) {
      error = "exceeded maximum recursion depth";
      return false;
    }
    const gp::Descriptor* d = m->GetDescriptor();
    // Indexed by field, not by key, because two keys can name one field: "fooBar" and "foo_bar"
    // both reach foo_bar, and the second is an error.
    std::vector<bool> seen(static_cast<size_t>(d->field_count()), false);
    std::vector<bool> seen_oneof(static_cast<size_t>(d->oneof_decl_count()), false);
    for (const auto& kv : obj.items()) {
      const gp::FieldDescriptor* f = FindField(d, kv.key());
      if (f == nullptr) continue;  // unknown keys are dropped
      if (seen[static_cast<size_t>(f->index())]) {
        error = "duplicate field \"" + ToValidUTF8(kv.key()) + "\" in " + d->full_name();
        return false;
      }
      // Marked before the null test, so a null under one name still makes the other name a
      // duplicate.
      seen[static_cast<size_t>(f->index())] = true;
      const Map& v = kv.value();
      // A null does not claim the field's oneof either, so another member of it may still be
      // given.
      if (v.is_null()) continue;
      if (f->is_repeated()) {
        if (!v.is_array()) return Fail(f, v);
        // Only a null in place of the whole list is skipped; a null element goes to Value, where a
        // list of bools, for example, refuses it.
        for (const Map& e : v) {
          if (!Value(e, m, f, depth)) return false;
        }
        continue;
      }
      if (const gp::OneofDescriptor* o = f->containing_oneof()) {
        if (seen_oneof[static_cast<size_t>(o->index())]) {
          error = "error parsing \"" + ToValidUTF8(kv.key()) + "\", oneof " + o->full_name() +
                  " is already set";
          return false;
        }
        seen_oneof[static_cast<size_t>(o->index())] = true;
      }
      if (!Value(v, m, f, depth)) return false;
    }
    return true;
  }
};

// Creates unset singular message fields, and stores the declared default in unset required scalars
// so that they count as present; protobuf regards a message lacking a required field as
// uninitialised. Other scalars stay as they are.
void Fill(gp::Message* m, int depth) {
  const gp::Descriptor* d = m->GetDescriptor();
  const gp::Reflection* r = m->GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const gp::FieldDescriptor* f = d->field(i);
    if (f->cpp_type() == gp::FieldDescriptor::CPPTYPE_MESSAGE) {
      if (f->is_repeated()) {
        // Elements already in the list are filled; none is added.
        const int n = r->FieldSize(*m, f);
        for (int k = 0; k < n; ++k) Fill(r->MutableRepeatedMessage(m, f, k), depth + 1);
        continue;
      }
      // Leave an unset oneof alone; past the depth cap, stop creating (only a
      // type that contains itself could get there).
      const bool has = r->HasField(*m, f);
      // At depth 99 a missing child is still created; at depth 100 no more are. Children already
      // present are filled at either depth.
      if (!has && (f->containing_oneof() != nullptr || depth >= kMaxDepth)) continue;
      Fill(r->MutableMessage(m, f), depth + 1);
      continue;
    }
    if (f->is_repeated() || !f->is_required()) continue;
    switch (f->cpp_type()) {
      case gp::FieldDescriptor::CPPTYPE_ENUM:
        if (!pbcodec::HasEnum(*m, f)) r->SetEnumValue(m, f, f->default_value_enum()->number());
        break;
      case gp::FieldDescriptor::CPPTYPE_INT32:
        if (!r->HasField(*m, f)) r->SetInt32(m, f, f->default_value_int32());
        break;
      case gp::FieldDescriptor::CPPTYPE_INT64:
        if (!r->HasField(*m, f)) r->SetInt64(m, f, f->default_value_int64());
        break;
      case gp::FieldDescriptor::CPPTYPE_UINT32:
        if (!r->HasField(*m, f)) r->SetUInt32(m, f, f->default_value_uint32());
        break;
      case gp::FieldDescriptor::CPPTYPE_UINT64:
        if (!r->HasField(*m, f)) r->SetUInt64(m, f, f->default_value_uint64());
        break;
      case gp::FieldDescriptor::CPPTYPE_DOUBLE:
        if (!r->HasField(*m, f)) r->SetDouble(m, f, f->default_value_double());
        break;
      case gp::FieldDescriptor::CPPTYPE_FLOAT:
        if (!r->HasField(*m, f)) r->SetFloat(m, f, f->default_value_float());
        break;
      case gp::FieldDescriptor::CPPTYPE_BOOL:
        if (!r->HasField(*m, f)) r->SetBool(m, f, f->default_value_bool());
        break;
      case gp::FieldDescriptor::CPPTYPE_STRING:
        if (!r->HasField(*m, f)) r->SetString(m, f, f->default_value_string());
        break;
      case gp::FieldDescriptor::CPPTYPE_MESSAGE:
        break;
    }
  }
}

}  // namespace

void FillDefaults(gp::Message* msg) { Fill(msg, 0); }

toolbelt::Error MapToMessage(const Map& in, gp::Message* msg) {
  pbcodec::InstallProtobufLogRoute();
  // Comes before Clear, so an unwritable map leaves msg as it was. Later failures leave it cleared
  // or partly read.
  if (toolbelt::Error e = CheckWritable(in)) return toolbelt::Error::Wrap(e, "map转json失败");
  msg->Clear();
  // A null map is valid and yields a message with defaults only.
  if (!in.is_null()) {
    Reader reader;
    if (!in.is_object()) {
      return toolbelt::Error::Wrap(toolbelt::Error::New("invalid value for message " + msg->GetDescriptor()->full_name() +
                                                        ": " + Dump(in)),
                                   "json转proto失败");
    }
    if (!reader.Message(in, msg, 0)) {
      return toolbelt::Error::Wrap(toolbelt::Error::New(reader.error), "json转proto失败");
    }
  }
  // Has to follow the reading, because the submessages and list elements that Reader created need
  // their defaults too.
  FillDefaults(msg);
  return {};
}

}  // namespace utility_function
