/*
 * Turns two sections of a JSON document into typed constants and hands them out through readers
 * that insist on the expected kind. Init passes the file to LoadConstantsFile, which hands its
 * text to LoadConstantsText; fillSection then runs convert on each member, and convert recurses
 * into nested objects. The results land in CommonConst and NetConfig, which start empty and carry
 * no lock, so Init has to finish before other code reads them. Load failures travel back as Error
 * values until Init makes them fatal, while a failed read goes to logger::Abort.
 */
#include "selvane/common/common.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "selvane/embed/embed.h"
#include "toolbelt/logger/logger.h"

namespace selvane::common {

namespace logger = toolbelt::logger;
using toolbelt::Error;

ConstTable CommonConst;
ConstTable NetConfig;

namespace {


// The As* readers go straight on to std::get after calling this, so it must not return to them.
[[noreturn]] void wrongKind(const ConstValue& v, const char* want) {
  logger::Abort(toolbelt::Sprintf("interface conversion: constant is %s, not %s", ConstValue::KindName(v.kind()), want));
}

// Lists hold text only, so each element is flattened: ["a", 1, 2.5, true] becomes a, 1, 2.5, true.
// A nested array or object is kept as its compact JSON text. Integers beyond 2^53 can lose digits
// on the way through double.
std::string elementText(const nlohmann::json& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_boolean()) return j.get<bool>() ? "true" : "false";
  if (j.is_null()) return "<nil>";
  // Numbers print as the float64 they are decoded to.
  if (j.is_number()) return toolbelt::Sprintf("%v", j.get<double>());
  return j.dump();
}

// Every JSON number ends up as Int, whichever of the three number types the parser chose. The key
// serves only the panic message.
ConstValue convert(const nlohmann::json& j, const std::string& key) {
  switch (j.type()) {
    case nlohmann::json::value_t::boolean: return ConstValue::Bool(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return ConstValue::Int(j.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      uint64_t u = j.get<uint64_t>();
      // The parser stores non-negative integers as unsigned, so a plain 5609 comes through here.
      // Values above INT64_MAX are capped because the cast would turn them negative.
      return ConstValue::Int(u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u));
    }
    case nlohmann::json::value_t::number_float: {
      // A fraction is cut off toward zero; out-of-range values saturate.
      double d = std::trunc(j.get<double>());
      // The literal rounds to 2^63, one more than INT64_MAX, so a double must be strictly below it
      // before the cast is defined. Writing the tests negated also keeps NaN away from the cast.
      if (!(d > -9.2233720368547758e18)) return ConstValue::Int(INT64_MIN);
      if (!(d < 9.2233720368547758e18)) return ConstValue::Int(INT64_MAX);
      return ConstValue::Int(static_cast<int64_t>(d));
    }
    case nlohmann::json::value_t::string: return ConstValue::Text(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      std::vector<std::string> l;
      for (const auto& e : j) l.push_back(elementText(e));
      return ConstValue::List(std::move(l));
    }
    case nlohmann::json::value_t::object: {
      ConstTable t;
      for (auto it = j.begin(); it != j.end(); ++it) t[it.key()] = convert(it.value(), it.key());
      return ConstValue::Table(std::move(t));
    }
    case nlohmann::json::value_t::null: return ConstValue();
    // Parsed JSON text yields none of the types left over for this branch, which are binary and
    // discarded.
    default: logger::Panicf("unimplemented kind: %s, key: %s", std::string(j.type_name()), key);
  }
}

// Clearing first means a reload drops keys that are no longer in the file. A section that is
// absent or not an object leaves the table empty and is not an error.
void fillSection(const nlohmann::json& root, const char* name, ConstTable& out) {
  out.clear();
  auto it = root.find(name);
  if (it == root.end() || !it->is_object()) return;
  for (auto m = it->begin(); m != it->end(); ++m) out[m.key()] = convert(m.value(), m.key());
}

}  // namespace

// In these factories the parameter's type picks the variant alternative, and kind() is that
// alternative's index. The order of the Kind enum and of the variant's types must therefore stay
// the same.
ConstValue ConstValue::Bool(bool b) {
  ConstValue v;
  v.v_ = b;
  return v;
}
ConstValue ConstValue::Int(int64_t i) {
  ConstValue v;
  v.v_ = i;
  return v;
}
ConstValue ConstValue::Text(std::string s) {
  ConstValue v;
  v.v_ = std::move(s);
  return v;
}
ConstValue ConstValue::List(std::vector<std::string> l) {
  ConstValue v;
  v.v_ = std::move(l);
  return v;
}
ConstValue ConstValue::Table(ConstTable t) {
  ConstValue v;
  // Copies of the value share this one table, and the const pointee keeps one copy from altering
  // another.
  v.v_ = std::make_shared<const ConstTable>(std::move(t));
  return v;
}

const char* ConstValue::KindName(Kind k) {
  switch (k) {
    case Kind::None: return "nil";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Text: return "string";
    case Kind::List: return "[]string";
    case Kind::Table: return "map[string]interface {}";
  }
  return "?";
}

// The kind is checked first so that a mismatch ends in wrongKind's message and not in
// std::bad_variant_access.
bool ConstValue::AsBool() const {
  if (kind() != Kind::Bool) wrongKind(*this, "bool");
  return std::get<bool>(v_);
}
int64_t ConstValue::AsInt() const {
  if (kind() != Kind::Int) wrongKind(*this, "int");
  return std::get<int64_t>(v_);
}
// The reference points into this value, so it is valid only until the value is destroyed or
// assigned to.
const std::string& ConstValue::AsText() const {
  if (kind() != Kind::Text) wrongKind(*this, "string");
  return std::get<std::string>(v_);
}
const std::vector<std::string>& ConstValue::AsList() const {
  if (kind() != Kind::List) wrongKind(*this, "[]string");
  return std::get<std::vector<std::string>>(v_);
}
const ConstTable& ConstValue::AsTable() const {
  if (kind() != Kind::Table) wrongKind(*this, "map[string]interface {}");
  return *std::get<std::shared_ptr<const ConstTable>>(v_);
}

std::string ConstValue::String() const {
  switch (kind()) {
    case Kind::None: return "<nil>";
    case Kind::Bool: return AsBool() ? "true" : "false";
    case Kind::Int: return std::to_string(AsInt());
    case Kind::Text: return AsText();
    case Kind::List: return toolbelt::Sprintf("%v", AsList());
    case Kind::Table: {
      std::string s = "map[";
      bool first = true;
      for (const auto& [k, v] : AsTable()) {
        if (!first) s += ' ';
        first = false;
        s += k + ":" + v.String();
      }
      return s + "]";
    }
  }
  return "";
}

bool ConstValue::operator==(const ConstValue& o) const {
  if (kind() != o.kind()) return false;
  // The variant's own comparison would compare the shared pointers, making two equal tables that
  // were built separately look different.
  if (kind() == Kind::Table) return AsTable() == o.AsTable();
  return v_ == o.v_;
}

const ConstValue* Find(const ConstTable& t, std::string_view key) {
  auto it = t.find(key);
  return it == t.end() ? nullptr : &it->second;
}

namespace {
const ConstValue& mustFind(const ConstTable& t, std::string_view key, const char* want) {
  const ConstValue* v = Find(t, key);
  // A key whose JSON value is null is present and passes this check; the As* call that follows
  // then rejects it as nil.
  if (v == nullptr)
    logger::Abort(toolbelt::Sprintf("interface conversion: constant %s is missing, not %s", std::string(key), want));
  return *v;
}
}  // namespace

bool MustBool(const ConstTable& t, std::string_view key) { return mustFind(t, key, "bool").AsBool(); }
int64_t MustInt(const ConstTable& t, std::string_view key) { return mustFind(t, key, "int").AsInt(); }
const std::string& MustText(const ConstTable& t, std::string_view key) {
  return mustFind(t, key, "string").AsText();
}

Error LoadConstantsText(std::string_view text, ConstTable& commonConst, ConstTable& netConfig) {
  // With exceptions turned off, malformed text gives a discarded value, which the next line turns
  // into an Error. Both tables are still untouched at that point.
  nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return Error::New("common constants: not a JSON object");
  fillSection(root, "const", commonConst);
  fillSection(root, "net_config", netConfig);
  return Error();
}

Error LoadConstantsFile(const std::string& path, ConstTable& commonConst, ConstTable& netConfig) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::New(toolbelt::Sprintf("open %s: %s", path, std::strerror(errno)));
  std::stringstream ss;
  ss << in.rdbuf();
  // An empty file is not caught here: it yields empty text, which LoadConstantsText refuses.
  if (in.bad()) return Error::New(toolbelt::Sprintf("read %s: %s", path, std::strerror(errno)));
  return Error::Wrap(LoadConstantsText(ss.str(), commonConst, netConfig), path);
}

void Init() {
  std::string path = embed::GetEmbedDir("py") + "/common_constants_def.json";
  Error err = LoadConstantsFile(path, CommonConst, NetConfig);
  if (err) logger::Fatal(err);
}

}  // namespace selvane::common
