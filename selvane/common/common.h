#pragma once
// The common constants of the controller line: two read-only tables filled
// once at start-up from the sections "const" and "net_config" of the embedded
// file common_constants_def.json (see Init), read by key afterwards.
//
//   int port = static_cast<int>(selvane::common::MustInt(selvane::common::NetConfig, "ARMGATE_PORT"));
//   std::string name = selvane::common::MustText(selvane::common::CommonConst, "COMMON_JSON");
//
// Members this program reads: net_config ARMGATE_PORT (5609), REQ_GRPC_RECV_TIMEOUT,
// REQ_GRPC_SEND_TIMEOUT (10000 ms), SUB_GRPC_RECV_TIMEOUT (3000 ms), CONTROLLER_REQ_PORT
// (5600), CONTROLLER_SUB_PORT (5601); const CONTROLLER ("CONTROLLER"), COMMON_JSON
// ("common.json").
//
// The Must* readers end the program as a panic (logger::PanicError, exit status
// 2 when uncaught, no log line) when the key is missing or holds another kind.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "toolbelt/errors/errors.h"

namespace selvane::common {

class ConstValue;
using ConstTable = std::map<std::string, ConstValue, std::less<>>;

// One constant: boolean, integer, text, list of texts, table, or no value.
class ConstValue {
 public:
  enum class Kind { None, Bool, Int, Text, List, Table };

  ConstValue() = default;
  static ConstValue Bool(bool b);
  static ConstValue Int(int64_t i);
  static ConstValue Text(std::string s);
  static ConstValue List(std::vector<std::string> l);
  static ConstValue Table(ConstTable t);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  static const char* KindName(Kind k);

  // Each returns the value; another kind ends the program as a panic.
  bool AsBool() const;
  int64_t AsInt() const;
  const std::string& AsText() const;
  const std::vector<std::string>& AsList() const;
  const ConstTable& AsTable() const;

  // The value's default text form (what %v prints): 5609, true, text, [a b], map[k:v], <nil>.
  std::string String() const;

  bool operator==(const ConstValue& o) const;

 private:
  std::variant<std::monostate, bool, int64_t, std::string, std::vector<std::string>, std::shared_ptr<const ConstTable>>
      v_;
};

extern ConstTable CommonConst;
extern ConstTable NetConfig;

// Readers by key; a missing key or another kind ends the program as a panic.
bool MustBool(const ConstTable& t, std::string_view key);
int64_t MustInt(const ConstTable& t, std::string_view key);
const std::string& MustText(const ConstTable& t, std::string_view key);
// The value under key, or nullptr.
const ConstValue* Find(const ConstTable& t, std::string_view key);

// Parses the constants text and fills the two tables (replacing their
// contents). An error for text that is not a JSON object.
toolbelt::Error LoadConstantsText(std::string_view json, ConstTable& commonConst, ConstTable& netConfig);
// Reads the file and fills the tables; an error when it cannot be read or parsed.
toolbelt::Error LoadConstantsFile(const std::string& path, ConstTable& commonConst, ConstTable& netConfig);

// Start-up step: loads common_constants_def.json from the unpacked embedded
// folder "py" into CommonConst and NetConfig; a failure is a fatal line (exit 1).
void Init();

}  // namespace selvane::common
