/*
 * Implements a value that can hold a bool, int, double, string, array or struct, so that nested
 * values form a tree. type_ says which member of the union value_ is live; strings, arrays and
 * structs sit on the heap and belong to exactly one value, which deletes them in freeContent. An
 * invalid value takes on a type at its first typed access, so a tree can be grown by indexing
 * alone, while a typed value asked for a conflicting type throws ParamException. Assignments build
 * a temporary first and then move its content in.
 */
#include "cfgtree/cfgtree_param_value.h"

#include <climits>
#include <cmath>
#include <utility>

namespace kro_parameter {

namespace {

const char kTypeError[] = "Type error";
const char kArrayError[] = "Type error: expected an array";
const char kStructError[] = "Type error: expected a struct";
const char kRangeError[] = "Range error: array index too large";
const char kBadIndex[] = "Range error: array index out of range";

}  // namespace

ParamException::ParamException(const std::string& message, unsigned long long code)
    : message_(message), code_(code) {}

const std::string& ParamException::getMessage() const { return message_; }

const unsigned long long& ParamException::getCode() const { return code_; }

ParamValue::ParamValue() : type_(TYPE_INVALID) { value_.asString = nullptr; }

ParamValue::ParamValue(bool value) : type_(TYPE_BOOL) { value_.asBool = value; }

ParamValue::ParamValue(int value) : type_(TYPE_INT) { value_.asInt = value; }

ParamValue::ParamValue(double value) : type_(TYPE_DOUBLE) { value_.asDouble = value; }

ParamValue::ParamValue(const std::string& value) : type_(TYPE_STRING) {
  value_.asString = new std::string(value);
}

// A null pointer gives an empty string, which is still a valid TYPE_STRING value and not an
// invalid one.
ParamValue::ParamValue(const char* value) : type_(TYPE_STRING) {
  value_.asString = new std::string(value ? value : "");
}

// type_ starts out invalid because copyContent expects that. Copying an array or struct comes back
// here for each child, so the copy shares no heap object with other.
ParamValue::ParamValue(const ParamValue& other) : tag_(other.tag_), type_(TYPE_INVALID) {
  value_.asString = nullptr;
  copyContent(other);
}

ParamValue::ParamValue(ParamValue&& other) noexcept
    : tag_(std::move(other.tag_)), type_(other.type_), value_(other.value_) {
  // other must give up its pointer, or both destructors would delete the same object.
  other.type_ = TYPE_INVALID;
  other.value_.asString = nullptr;
  other.tag_.clear();
}

ParamValue::~ParamValue() { freeContent(); }

// Deleting an array or struct runs the destructors of its elements, which releases the whole
// subtree. The tag is left alone; invalidParam clears that too.
void ParamValue::freeContent() {
  switch (type_) {
    case TYPE_STRING:
      delete value_.asString;
      break;
    case TYPE_ARRAY:
      delete value_.asArray;
      break;
    case TYPE_STRUCT:
      delete value_.asStruct;
      break;
    default:
      break;
  }
  // Resetting the type makes a second call harmless, as the default case deletes nothing.
  type_ = TYPE_INVALID;
  value_.asString = nullptr;
}

// Expects this value to be invalid; takes a deep copy of other's content.
void ParamValue::copyContent(const ParamValue& other) {
  switch (other.type_) {
    case TYPE_STRING:
      value_.asString = new std::string(*other.value_.asString);
      break;
    case TYPE_ARRAY:
      value_.asArray = new ValueArray(*other.value_.asArray);
      break;
    case TYPE_STRUCT:
      value_.asStruct = new ValueStruct(*other.value_.asStruct);
      break;
    // Scalars and invalid values own no heap memory, so copying the union itself is enough.
    default:
      value_ = other.value_;
      break;
  }
  // Set only after the allocation has succeeded: if new throws, this value is still invalid and
  // has nothing to free.
  type_ = other.type_;
}

// Nothing in this value changes until the copy is complete, so an exception during copying leaves
// it as it was. The tag is taken over along with the content.
ParamValue& ParamValue::operator=(const ParamValue& other) {
  if (this == &other) return *this;
  // Copy first: other may live inside this value's own subtree.
  ParamValue copy(other);
  *this = std::move(copy);
  return *this;
}

ParamValue& ParamValue::operator=(ParamValue&& other) noexcept {
  if (this == &other) return *this;
  // Take other out first: it may live inside this value's own subtree.
  ParamValue taken(std::move(other));
  // This may destroy the object that other refers to, as in v = std::move(v["a"]), so other must
  // not be used from here on.
  freeContent();
  tag_ = std::move(taken.tag_);
  type_ = taken.type_;
  value_ = taken.value_;
  // The content now belongs to this value; without the reset, the destructor of taken would free
  // it on return.
  taken.type_ = TYPE_INVALID;
  taken.value_.asString = nullptr;
  return *this;
}

// These overloads go through a temporary and the move assignment, so the temporary's tag replaces
// the one set here before. The argument is copied before the old content is freed, so it may refer
// to this value's own storage.
ParamValue& ParamValue::operator=(const bool& value) { return *this = ParamValue(value); }
ParamValue& ParamValue::operator=(const int& value) { return *this = ParamValue(value); }
ParamValue& ParamValue::operator=(const double& value) { return *this = ParamValue(value); }
ParamValue& ParamValue::operator=(const std::string& value) { return *this = ParamValue(value); }
ParamValue& ParamValue::operator=(const char* value) { return *this = ParamValue(value); }

ParamValue::ParamType ParamValue::getType() const { return type_; }
bool ParamValue::isValid() const { return type_ != TYPE_INVALID; }
bool ParamValue::isBool() const { return type_ == TYPE_BOOL; }
bool ParamValue::isInt() const { return type_ == TYPE_INT; }
bool ParamValue::isDouble() const { return type_ == TYPE_DOUBLE; }
bool ParamValue::isString() const { return type_ == TYPE_STRING; }
bool ParamValue::isScalar() const {
  return type_ == TYPE_BOOL || type_ == TYPE_INT || type_ == TYPE_DOUBLE || type_ == TYPE_STRING;
}
bool ParamValue::isArray() const { return type_ == TYPE_ARRAY; }
bool ParamValue::isStruct() const { return type_ == TYPE_STRUCT; }

void ParamValue::setTag(const char* tag) { tag_ = tag ? tag : ""; }
const std::string& ParamValue::getTag() const { return tag_; }

// The reference points into this value's own storage, so writing through it changes the value. An
// invalid value first becomes false; an int is not converted but throws. The int and string forms
// follow the same rule with 0 and the empty string.
ParamValue::operator bool&() {
  assertTypeOrInvalid(TYPE_BOOL);
  return value_.asBool;
}

ParamValue::operator int&() {
  assertTypeOrInvalid(TYPE_INT);
  return value_.asInt;
}

ParamValue::operator std::string&() {
  assertTypeOrInvalid(TYPE_STRING);
  return *value_.asString;
}

// Returns a plain number, not a reference, because an int is widened on the way: int 3 reads as
// 3.0. An invalid value throws here instead of turning into 0.0.
ParamValue::operator double() {
  if (type_ == TYPE_DOUBLE) return value_.asDouble;
  if (type_ == TYPE_INT) return static_cast<double>(value_.asInt);
  throw ParamException(kTypeError, PARAM_TYPE_MISMATCH);
}

ParamValue& ParamValue::operator[](int i) {
  // INT_MAX is refused because i + 1 below would overflow.
  if (i < 0 || i == INT_MAX) throw ParamException(kBadIndex, PARAM_INDEX_OUT_OF_RANGE);
  // Indexing past the end grows the array: index 4 on an array of two resizes it to five, and the
  // new elements start out invalid.
  assertArray(i + 1);
  return (*value_.asArray)[static_cast<size_t>(i)];
}

ParamValue& ParamValue::operator[](const std::string& name) {
  // Looking up a missing name adds an invalid member under it, so use hasMember for a test that
  // must not change the struct.
  assertStruct();
  return (*value_.asStruct)[name];
}

ParamValue& ParamValue::operator[](const char* name) { return (*this)[std::string(name ? name : "")]; }

// An invalid value becomes an empty struct here and in end, so a loop over it runs zero times.
// Arrays and scalars throw.
ParamValue::ValueStruct::iterator ParamValue::begin() {
  assertStruct();
  return value_.asStruct->begin();
}

ParamValue::ValueStruct::iterator ParamValue::end() {
  assertStruct();
  return value_.asStruct->end();
}

// Counts bytes for a string, elements for an array and members for a struct. Other types have no
// size and throw.
int ParamValue::size() const {
  switch (type_) {
    case TYPE_STRING:
      return static_cast<int>(value_.asString->size());
    case TYPE_ARRAY:
      return static_cast<int>(value_.asArray->size());
    case TYPE_STRUCT:
      return static_cast<int>(value_.asStruct->size());
    default:
      throw ParamException(kTypeError, PARAM_TYPE_MISMATCH);
  }
}

bool ParamValue::hasMember(const std::string& name) const {
  return type_ == TYPE_STRUCT && value_.asStruct->find(name) != value_.asStruct->end();
}

bool ParamValue::delMember(const std::string& name) {
  if (!hasMember(name)) return false;
  value_.asStruct->erase(name);
  return true;
}

// Only ever grows an array: setSize(2) on five elements leaves five. On an invalid value,
// setSize(0) creates an empty array.
void ParamValue::setSize(int n) {
  if (n < 0) throw ParamException(kBadIndex, PARAM_INDEX_OUT_OF_RANGE);
  assertArray(n);
}

void ParamValue::clear() { invalidParam(); }

void ParamValue::invalidParam() {
  freeContent();
  tag_.clear();
}

// Tags play no part, and types must match exactly, so int 1 differs from double 1.0. Doubles count
// as equal within FLOATING_PRECISION, so equality of a with b and of b with c does not imply
// equality of a with c.
bool ParamValue::operator==(const ParamValue& other) const {
  if (type_ != other.type_) return false;
  switch (type_) {
    case TYPE_INVALID:
      return true;
    case TYPE_BOOL:
      return value_.asBool == other.value_.asBool;
    case TYPE_INT:
      return value_.asInt == other.value_.asInt;
    case TYPE_DOUBLE:
      return std::fabs(value_.asDouble - other.value_.asDouble) < FLOATING_PRECISION;
    case TYPE_STRING:
      return *value_.asString == *other.value_.asString;
    case TYPE_ARRAY:
      return *value_.asArray == *other.value_.asArray;
    case TYPE_STRUCT: {
      // Members are paired in name order; the names are not compared.
      const ValueStruct& a = *value_.asStruct;
      const ValueStruct& b = *other.value_.asStruct;
      if (a.size() != b.size()) return false;
      // The sizes are known to match, so ib needs no end check of its own.
      for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (!(ia->second == ib->second)) return false;
      }
      return true;
    }
  }
  return false;
}

bool ParamValue::operator!=(const ParamValue& other) const { return !(*this == other); }

// Lets a matching type pass, gives an invalid value the default content of type t, and throws for
// anything else without changing the value.
void ParamValue::assertTypeOrInvalid(ParamType t) {
  if (type_ == t) return;
  if (type_ != TYPE_INVALID) throw ParamException(kTypeError, PARAM_TYPE_MISMATCH);
  switch (t) {
    case TYPE_BOOL:
      value_.asBool = false;
      break;
    case TYPE_INT:
      value_.asInt = 0;
      break;
    case TYPE_DOUBLE:
      value_.asDouble = 0.0;
      break;
    case TYPE_STRING:
      value_.asString = new std::string();
      break;
    case TYPE_ARRAY:
      value_.asArray = new ValueArray();
      break;
    case TYPE_STRUCT:
      value_.asStruct = new ValueStruct();
      break;
    default:
      value_.asString = nullptr;
      break;
  }
  type_ = t;
}

// Tells double (true) from int (false); a value that is neither throws instead of giving false.
bool ParamValue::isTypeDoubleOrTypeInt() const {
  if (type_ == TYPE_DOUBLE) return true;
  if (type_ == TYPE_INT) return false;
  throw ParamException(kTypeError, PARAM_TYPE_MISMATCH);
}

// n is a minimum size, not an exact one: a longer array keeps its elements, and zero only requires
// that the value be an array.
void ParamValue::assertArray(int n) {
  if (type_ == TYPE_INVALID) {
    value_.asArray = new ValueArray(n > 0 ? static_cast<size_t>(n) : 0);
    type_ = TYPE_ARRAY;
  } else if (type_ == TYPE_ARRAY) {
    if (n > 0 && value_.asArray->size() < static_cast<size_t>(n)) value_.asArray->resize(static_cast<size_t>(n));
  } else {
    throw ParamException(kArrayError, PARAM_TYPE_MISMATCH);
  }
}

// The const form can neither convert an invalid value nor grow the array, so both cases throw.
void ParamValue::assertArray(int n) const {
  if (type_ != TYPE_ARRAY) throw ParamException(kArrayError, PARAM_TYPE_MISMATCH);
  if (n > 0 && value_.asArray->size() < static_cast<size_t>(n)) {
    throw ParamException(kRangeError, PARAM_INDEX_OUT_OF_RANGE);
  }
}

void ParamValue::assertStruct() {
  if (type_ == TYPE_INVALID) {
    value_.asStruct = new ValueStruct();
    type_ = TYPE_STRUCT;
  } else if (type_ != TYPE_STRUCT) {
    throw ParamException(kStructError, PARAM_TYPE_MISMATCH);
  }
}

}  // namespace kro_parameter
