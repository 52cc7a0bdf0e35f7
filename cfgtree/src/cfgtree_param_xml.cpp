// Tagged text form and plain print form of a value.
#include <cstring>
#include <utility>

#include "cfgtree/cfgtree_param_value.h"
#include "nesting_limit.h"
#include "number_text.h"

namespace kro_parameter {

namespace {

// Compares characters directly, so the result does not depend on the process locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// May return text.size() when only blanks remain, so callers must check before reading a character
// there.
int skipSpace(const std::string& text, int offset) {
  while (offset < static_cast<int>(text.size()) && isSpace(text[static_cast<size_t>(offset)])) ++offset;
  return offset;
}

// Tagged values nest by recursion through fromXml, capped as inline values
// are. Passing the cap fails the outermost read as a whole: the array step
// would otherwise stop quietly at the refused element and hand back a cut
// tree as a success.
//
// The reads are counted too. A well-formed text takes fewer reads than it
// has bytes (each value starts with "<v>", each array ends with one failed
// read), but an element that fails deep down sends its array's parent on
// from the next "</v>", inside the failed text, which is then read again at
// every level above: a few kilobytes of such text took seconds. Past one
// read per byte the outermost read fails like a text nested too deep.
struct XmlNesting {
  // Number of arrays and structs currently being read on this thread. Zero marks an outermost
  // read, which resets the other fields.
  int depth = 0;
  // Stays set until the next outermost read, so that each enclosing level fails as well.
  bool tooDeep = false;
  size_t reads = 0;
  size_t maxReads = 0;
};
// One per thread, so that reads running in parallel do not count against each other.
thread_local XmlNesting xmlNesting;

// Restores the depth on exceptions too; a depth left above zero would keep later outermost reads
// from resetting the counters.
class XmlDepthGuard {
 public:
  XmlDepthGuard() { ++xmlNesting.depth; }
  ~XmlDepthGuard() { --xmlNesting.depth; }
  XmlDepthGuard(const XmlDepthGuard&) = delete;
  XmlDepthGuard& operator=(const XmlDepthGuard&) = delete;
};

}  // namespace

// Returns the tag with its brackets and moves offset past it: "  <int>5" from 0 gives "<int>" and
// offset 7. If the next non-blank character is not '<', the result is empty and offset stays put,
// blanks included, which fromXml needs for plain strings.
std::string getNextTag(const std::string& text, int& offset) {
  if (offset < 0 || offset >= static_cast<int>(text.size())) return std::string();
  int pos = skipSpace(text, offset);
  if (pos >= static_cast<int>(text.size()) || text[static_cast<size_t>(pos)] != '<') return std::string();
  size_t close = text.find('>', static_cast<size_t>(pos));
  size_t stop = close == std::string::npos ? text.size() : close + 1;
  std::string tag = text.substr(static_cast<size_t>(pos), stop - static_cast<size_t>(pos));
  offset = static_cast<int>(stop);
  return tag;
}

// Searches any distance ahead, skipping whatever lies between, and leaves offset alone when the
// tag is not found.
bool findTag(const char* tag, const std::string& text, int& offset) {
  if (offset < 0 || offset >= static_cast<int>(text.size())) return false;
  size_t pos = text.find(tag, static_cast<size_t>(offset));
  if (pos == std::string::npos) return false;
  offset = static_cast<int>(pos + std::strlen(tag));
  return true;
}

// Derives the closing tag from the opening one and returns the text between them. With
// "<name>ab</name>" from 0, start is 6, close is 8, the result is "ab" and offset becomes 15. An
// empty result can mean either empty content or a missing tag; only in the second case does offset
// stay unchanged.
std::string parseTag(const char* tag, const std::string& text, int& offset) {
  if (offset < 0 || offset >= static_cast<int>(text.size())) return std::string();
  size_t open = text.find(tag, static_cast<size_t>(offset));
  if (open == std::string::npos) return std::string();
  size_t start = open + std::strlen(tag);
  std::string etag = std::string("</") + (tag[0] ? tag + 1 : tag);
  size_t close = text.find(etag, start);
  if (close == std::string::npos) return std::string();
  offset = static_cast<int>(close + etag.size());
  return text.substr(start, close - start);
}

bool nextTagIs(const char* tag, const std::string& text, int& offset) {
  // An offset equal to the size is allowed: compare accepts that position and simply finds no
  // match.
  if (offset < 0 || offset > static_cast<int>(text.size())) return false;
  int pos = skipSpace(text, offset);
  size_t len = std::strlen(tag);
  if (text.compare(static_cast<size_t>(pos), len, tag) != 0) return false;
  offset = pos + static_cast<int>(len);
  return true;
}

// Containers come back here for each child, so the recursion follows the depth of the tree. An
// invalid value gives empty text, without even the outer tag pair.
std::string ParamValue::toXml() const {
  switch (type_) {
    case TYPE_BOOL:
      return boolToXml();
    case TYPE_INT:
      return intToXml();
    case TYPE_DOUBLE:
      return doubleToXml();
    case TYPE_STRING:
      return stringToXml();
    case TYPE_ARRAY:
      return arrayToXml();
    case TYPE_STRUCT:
      return structToXml();
    default:
      return std::string();
  }
}

std::string ParamValue::boolToXml() const {
  return std::string(VALUE_TAG) + BOOL_TAG + (value_.asBool ? "1" : "0") + BOOL_ETAG + VALUE_ETAG;
}

std::string ParamValue::intToXml() const {
  std::string out = std::string(VALUE_TAG) + INT_TAG;
  numtext::appendInt(out, value_.asInt);
  return out + INT_ETAG + VALUE_ETAG;
}

std::string ParamValue::doubleToXml() const {
  // With 16 significant digits 0.1 is written as "0.1", where 17 would give "0.10000000000000001".
  return std::string(VALUE_TAG) + DOUBLE_TAG + numtext::general(value_.asDouble, 16) + DOUBLE_ETAG + VALUE_ETAG;
}

// A string carries no type tag of its own; fromXml recognises it by text standing directly after
// the value tag.
std::string ParamValue::stringToXml() const { return std::string(VALUE_TAG) + *value_.asString + VALUE_ETAG; }

std::string ParamValue::arrayToXml() const {
  std::string out = std::string(VALUE_TAG) + ARRAY_TAG + DATA_TAG;
  for (const ParamValue& v : *value_.asArray) out += v.toXml();
  return out + DATA_ETAG + ARRAY_ETAG + VALUE_ETAG;
}

std::string ParamValue::structToXml() const {
  std::string out = std::string(VALUE_TAG) + STRUCT_TAG;
  for (const auto& m : *value_.asStruct) {
    out += MEMBER_TAG;
    out += NAME_TAG;
    out += m.first;
    // The name must come before the value, as structFromXml reads them in that order.
    out += NAME_ETAG;
    out += m.second.toXml();
    out += MEMBER_ETAG;
  }
  return out + STRUCT_ETAG + VALUE_ETAG;
}

// Replaces this value with the one read at offset. On success offset ends up past the value's
// closing tag; on failure it returns to where it began and this value is left invalid. The array
// reader relies on that restored offset to find its own closing tag after the last element.
bool ParamValue::fromXml(const std::string& text, int& offset) {
  const int saved = offset;
  invalidParam();
  if (xmlNesting.depth == 0) {
    xmlNesting.tooDeep = false;
    xmlNesting.reads = 0;
    // The extra 16 leaves very short texts some room.
    xmlNesting.maxReads = text.size() + 16;
  }
  if (++xmlNesting.reads > xmlNesting.maxReads) xmlNesting.tooDeep = true;
  if (xmlNesting.tooDeep || !nextTagIs(VALUE_TAG, text, offset)) {
    offset = saved;
    return false;
  }
  const int afterValue = offset;
  // The tag after the value tag selects the reader; an empty result means that plain text follows
  // and offset has not moved.
  std::string tag = getNextTag(text, offset);
  bool ok = false;
  if (tag == BOOL_TAG) {
    ok = boolFromXml(text, offset);
  } else if (tag == INT_TAG) {
    ok = intFromXml(text, offset);
  } else if (tag == DOUBLE_TAG) {
    ok = doubleFromXml(text, offset);
  } else if (tag.empty()) {
    ok = stringFromXml(text, offset);
  } else if (tag == ARRAY_TAG || tag == STRUCT_TAG) {
    // depth counts the containers already open, so with a limit of 128 the 128th nested one is
    // still read and the 129th is refused.
    if (xmlNesting.depth >= kMaxNesting) {
      xmlNesting.tooDeep = true;
    } else {
      XmlDepthGuard guard;
      ok = tag == ARRAY_TAG ? arrayFromXml(text, offset) : structFromXml(text, offset);
    }
  } else if (tag == VALUE_ETAG) {
    // The tag just consumed was the closing one, so the value is an empty string. Stepping back
    // lets stringFromXml find '<' at once and store "".
    offset = afterValue;
    ok = stringFromXml(text, offset);
  }
  // tooDeep is checked even when ok is true, because an array reports success after its loop
  // stopped at a refused element.
  if (!ok || xmlNesting.tooDeep) {
    invalidParam();
    offset = saved;
    return false;
  }
  // The scalar readers stop before their own closing tag, and this search steps over it. A missing
  // closing tag is tolerated.
  findTag(VALUE_ETAG, text, offset);
  return true;
}

bool ParamValue::boolFromXml(const std::string& text, int& offset) {
  if (offset < 0 || offset > static_cast<int>(text.size())) return false;
  const char* start = text.c_str() + offset;
  const char* end = nullptr;
  long long v = numtext::toLong(start, &end);
  // end equals start when there was no number at all. The number is compared, not its spelling, so
  // "01" also reads as true.
  if (end == start || !(v == 0 || v == 1)) return false;
  *this = (v == 1);
  offset += static_cast<int>(end - start);
  return true;
}

// Keeps the low 32 bits of the number, so 4294967295 becomes -1.
bool ParamValue::intFromXml(const std::string& text, int& offset) {
  if (offset < 0 || offset > static_cast<int>(text.size())) return false;
  const char* start = text.c_str() + offset;
  const char* end = nullptr;
  long long v = numtext::toLong(start, &end);
  if (end == start) return false;
  *this = static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long long>(v) & 0xFFFFFFFFULL));
  offset += static_cast<int>(end - start);
  return true;
}

bool ParamValue::doubleFromXml(const std::string& text, int& offset) {
  if (offset < 0 || offset > static_cast<int>(text.size())) return false;
  const char* start = text.c_str() + offset;
  const char* end = nullptr;
  // Takes whatever strtod accepts, including the "inf" and "nan" that doubleToXml writes for
  // non-finite values.
  double v = numtext::toDouble(start, &end);
  if (end == start) return false;
  *this = v;
  offset += static_cast<int>(end - start);
  return true;
}

bool ParamValue::stringFromXml(const std::string& text, int& offset) {
  if (offset < 0 || offset > static_cast<int>(text.size())) return false;
  // The string runs up to the next '<', which is left for the caller; blanks are kept, and text
  // without any '<' fails.
  size_t stop = text.find('<', static_cast<size_t>(offset));
  if (stop == std::string::npos) return false;
  *this = text.substr(static_cast<size_t>(offset), stop - static_cast<size_t>(offset));
  offset = static_cast<int>(stop);
  return true;
}

bool ParamValue::arrayFromXml(const std::string& text, int& offset) {
  if (!nextTagIs(DATA_TAG, text, offset)) return false;
  invalidParam();
  // Creates the array before the loop, so that a list without elements still gives a valid, empty
  // array.
  assertArray(0);
  // Can be reused after each move, since fromXml resets it before reading.
  ParamValue element;
  while (element.fromXml(text, offset)) value_.asArray->push_back(std::move(element));
  nextTagIs(DATA_ETAG, text, offset);
  return true;
}

// Reads members until no further member tag follows. Unlike an array, which ends at the first
// element it cannot read, one unreadable member discards the whole struct.
bool ParamValue::structFromXml(const std::string& text, int& offset) {
  invalidParam();
  assertStruct();
  while (nextTagIs(MEMBER_TAG, text, offset)) {
    std::string name = parseTag(NAME_TAG, text, offset);
    ParamValue member;
    if (!member.fromXml(text, offset) || !member.isValid()) {
      invalidParam();
      return false;
    }
    // emplace does not overwrite, so of two members with the same name the first one stays.
    value_.asStruct->emplace(std::move(name), std::move(member));
    nextTagIs(MEMBER_ETAG, text, offset);
  }
  return true;
}

// Prints without quotes or tags, for example [1,2] or {a:1,b:2}, and nothing for an invalid value.
// Numbers follow the stream's own precision and locale settings, unlike in toXml.
std::ostream& ParamValue::write(std::ostream& os) const {
  switch (type_) {
    case TYPE_BOOL:
      os << (value_.asBool ? "true" : "false");
      break;
    case TYPE_INT:
      os << value_.asInt;
      break;
    case TYPE_DOUBLE:
      os << value_.asDouble;
      break;
    case TYPE_STRING:
      os << *value_.asString;
      break;
    case TYPE_ARRAY: {
      os << '[';
      bool first = true;
      for (const ParamValue& v : *value_.asArray) {
        if (!first) os << ',';
        first = false;
        v.write(os);
      }
      os << ']';
      break;
    }
    case TYPE_STRUCT: {
      os << '{';
      bool first = true;
      for (const auto& m : *value_.asStruct) {
        if (!first) os << ',';
        first = false;
        os << m.first << ':';
        m.second.write(os);
      }
      os << '}';
      break;
    }
    default:
      break;
  }
  return os;
}

// Takes a non-const reference, so a const value has to be printed through write.
std::ostream& operator<<(std::ostream& os, ParamValue& value) { return value.write(os); }

}  // namespace kro_parameter
