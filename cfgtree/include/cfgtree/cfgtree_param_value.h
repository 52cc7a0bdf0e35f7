#pragma once
// Typed parameter values: bool, int, real, string, array and structure, held
// as one tree per parameter file. Refusals are thrown as ParamException.
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace kro_parameter {

// Result codes: flag, level, module 0x79, code (16 bits each, high to low).
constexpr unsigned long long PARAM_NOT_FOUND = 0x00010002007903F3ULL;
constexpr unsigned long long PARAM_TYPE_MISMATCH = 0x00010002007903F4ULL;
constexpr unsigned long long PARAM_INDEX_OUT_OF_RANGE = 0x00010002007903F5ULL;
constexpr unsigned long long PARAM_PARSE_ERROR = 0x00010002007903FDULL;
constexpr unsigned long long PARAM_FILE_OPEN_FAILED = 0x00010002007907DBULL;
constexpr unsigned long long PARAM_END_MARK_MISSING = 0x00010002007907DCULL;
constexpr unsigned long long PARAM_BAD_PATH = 0x00000002007907D1ULL;
constexpr unsigned long long PARAM_NOT_YAML = 0x00000002007907D2ULL;
constexpr unsigned long long PARAM_BAD_NAME = 0x00000002007907D3ULL;

// Absolute tolerance of real equality.
constexpr double FLOATING_PRECISION = 1e-13;

// Tags of the tagged text form.
inline constexpr char VALUE_TAG[] = "<v>";
inline constexpr char VALUE_ETAG[] = "</v>";
inline constexpr char BOOL_TAG[] = "<b>";
inline constexpr char BOOL_ETAG[] = "</b>";
inline constexpr char INT_TAG[] = "<i>";
inline constexpr char INT_ETAG[] = "</i>";
inline constexpr char DOUBLE_TAG[] = "<d>";
inline constexpr char DOUBLE_ETAG[] = "</d>";
inline constexpr char ARRAY_TAG[] = "<a>";
inline constexpr char ARRAY_ETAG[] = "</a>";
inline constexpr char DATA_TAG[] = "<e>";
inline constexpr char DATA_ETAG[] = "</e>";
inline constexpr char STRUCT_TAG[] = "<s>";
inline constexpr char STRUCT_ETAG[] = "</s>";
inline constexpr char MEMBER_TAG[] = "<m>";
inline constexpr char MEMBER_ETAG[] = "</m>";
inline constexpr char NAME_TAG[] = "<n>";
inline constexpr char NAME_ETAG[] = "</n>";

// Thrown by value and caught by reference. Deliberately not derived from
// std::exception: callers catch it by its own type.
class ParamException {
 public:
  ParamException(const std::string& message, unsigned long long code);

  const std::string& getMessage() const;
  const unsigned long long& getCode() const;

 private:
  std::string message_;
  unsigned long long code_;
};

// One line of parameter-file text as the parser works on it.
struct YamlLine {
  std::string text;      // the line without the blanks in front of it
  uint32_t indent = 0;   // number of blanks that stood in front of it
  std::string name;
  std::string value;

  YamlLine() = default;
  YamlLine(const YamlLine&) = default;
  YamlLine(YamlLine&&) = default;
  YamlLine& operator=(YamlLine&&) = default;
  ~YamlLine() = default;
};

class ParamValue {
 public:
  enum ParamType : int32_t {
    TYPE_INVALID = 0,
    TYPE_BOOL = 1,
    TYPE_INT = 2,
    TYPE_DOUBLE = 3,
    TYPE_STRING = 4,
    TYPE_ARRAY = 5,
    TYPE_STRUCT = 6,
  };

  using ValueArray = std::vector<ParamValue>;
  using ValueStruct = std::map<std::string, ParamValue>;

  ParamValue();
  ParamValue(bool value);
  ParamValue(int value);
  ParamValue(double value);
  ParamValue(const std::string& value);
  ParamValue(const char* value);
  ParamValue(const ParamValue& other);
  ParamValue(ParamValue&& other) noexcept;
  ~ParamValue();

  ParamValue& operator=(const ParamValue& other);
  ParamValue& operator=(ParamValue&& other) noexcept;
  ParamValue& operator=(const bool& value);
  ParamValue& operator=(const int& value);
  ParamValue& operator=(const double& value);
  ParamValue& operator=(const std::string& value);
  ParamValue& operator=(const char* value);

  ParamType getType() const;
  bool isValid() const;
  bool isBool() const;
  bool isInt() const;
  bool isDouble() const;
  bool isString() const;
  bool isScalar() const;
  bool isArray() const;
  bool isStruct() const;

  void setTag(const char* tag);
  const std::string& getTag() const;

  // An invalid value becomes false, 0 or "" on first access.
  operator bool&();
  operator int&();
  operator std::string&();
  // A real, or an int converted to a real.
  operator double();

  // Grows the array to hold index i.
  ParamValue& operator[](int i);
  // Creates the member as an invalid value when missing.
  ParamValue& operator[](const std::string& name);
  ParamValue& operator[](const char* name);

  ValueStruct::iterator begin();
  ValueStruct::iterator end();

  int size() const;
  bool hasMember(const std::string& name) const;
  bool delMember(const std::string& name);
  void setSize(int n);
  void clear();
  void invalidParam();

  bool operator==(const ParamValue& other) const;
  bool operator!=(const ParamValue& other) const;

  // Each refusal throws ParamException and leaves the value unchanged.
  void assertTypeOrInvalid(ParamType t);
  bool isTypeDoubleOrTypeInt() const;
  void assertArray(int n);
  void assertArray(int n) const;
  void assertStruct();

  // Tagged text form.
  std::string toXml() const;
  bool fromXml(const std::string& text, int& offset);
  std::string boolToXml() const;
  std::string intToXml() const;
  std::string doubleToXml() const;
  std::string stringToXml() const;
  std::string arrayToXml() const;
  std::string structToXml() const;
  bool boolFromXml(const std::string& text, int& offset);
  bool intFromXml(const std::string& text, int& offset);
  bool doubleFromXml(const std::string& text, int& offset);
  bool stringFromXml(const std::string& text, int& offset);
  bool arrayFromXml(const std::string& text, int& offset);
  bool structFromXml(const std::string& text, int& offset);

  // Plain one-line print form.
  std::ostream& write(std::ostream& os) const;

 private:
  void freeContent();
  void copyContent(const ParamValue& other);

  std::string tag_;
  ParamType type_;
  union {
    bool asBool;
    int asInt;
    double asDouble;
    std::string* asString;
    ValueArray* asArray;
    ValueStruct* asStruct;
  } value_;
};

std::string getNextTag(const std::string& text, int& offset);
bool findTag(const char* tag, const std::string& text, int& offset);
std::string parseTag(const char* tag, const std::string& text, int& offset);
bool nextTagIs(const char* tag, const std::string& text, int& offset);

std::ostream& operator<<(std::ostream& os, ParamValue& value);

}  // namespace kro_parameter
