/*
 * Compares and prints parameter trees for the tests. The comparison walks two trees together and
 * returns text for the first difference, with a path such as /a[2] that grows on the way down, or
 * an empty string if there is none. The printer also recurses and joins the children's text into
 * one line. Both work on copies, because typed access needs a mutable value and can change an
 * invalid one.
 */
#include "tree_compare.h"

#include <cstdint>
#include <cstring>
#include <locale>
#include <sstream>

namespace cfgtest {

using kro_parameter::ParamValue;

namespace {

// Comparing bit patterns tells -0.0 from 0.0 and lets a NaN match an identical NaN, neither of
// which == on doubles does.
uint64_t bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// The accessors are non-const; the comparison works on copies.
std::string diffAt(ParamValue a, ParamValue b, const std::string& where) {
  // The type check must come first: the casts below throw on a wrong type, and on an invalid value
  // they would give it a type.
  if (a.getType() != b.getType()) {
    return where + ": type " + std::to_string(a.getType()) + " vs " + std::to_string(b.getType());
  }
  if (a.getTag() != b.getTag()) return where + ": tag '" + a.getTag() + "' vs '" + b.getTag() + "'";
  switch (a.getType()) {
    case ParamValue::TYPE_INVALID:
      return "";
    case ParamValue::TYPE_BOOL:
      return static_cast<bool&>(a) == static_cast<bool&>(b) ? "" : where + ": bool differs";
    case ParamValue::TYPE_INT:
      return static_cast<int&>(a) == static_cast<int&>(b)
                 ? ""
                 : where + ": int " + std::to_string(static_cast<int&>(a)) + " vs " +
                       std::to_string(static_cast<int&>(b));
    case ParamValue::TYPE_DOUBLE: {
      double x = a, y = b;
      if (bits(x) == bits(y)) return "";
      std::ostringstream os;
      os.precision(17);
      os << where << ": real " << x << " vs " << y;
      return os.str();
    }
    case ParamValue::TYPE_STRING:
      return static_cast<std::string&>(a) == static_cast<std::string&>(b)
                 ? ""
                 : where + ": string '" + static_cast<std::string&>(a) + "' vs '" +
                       static_cast<std::string&>(b) + "'";
    case ParamValue::TYPE_ARRAY: {
      // Sizes are compared before indexing because a[i] past the end grows the array instead of
      // failing.
      if (a.size() != b.size()) return where + ": array sizes differ";
      for (int i = 0; i < a.size(); ++i) {
        std::string d = diffAt(a[i], b[i], where + "[" + std::to_string(i) + "]");
        if (!d.empty()) return d;
      }
      return "";
    }
    case ParamValue::TYPE_STRUCT: {
      // Equal counts let the loop test one iterator for the end and advance both. Members come in
      // name order, so insertion order does not matter.
      if (a.size() != b.size()) return where + ": member counts differ";
      auto ib = b.begin();
      for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia->first != ib->first) return where + ": member '" + ia->first + "' vs '" + ib->first + "'";
        std::string d = diffAt(ia->second, ib->second, where + "/" + ia->first);
        if (!d.empty()) return d;
      }
      return "";
    }
  }
  // Reached when the type number matches none of the cases above.
  return where + ": unknown type";
}

}  // namespace

std::string strictDiff(const ParamValue& a, const ParamValue& b) { return diffAt(a, b, ""); }

std::string describe(const ParamValue& v) {
  std::ostringstream os;
  // The classic locale keeps the decimal point and omits digit grouping whatever the global locale
  // is, so expected strings stay fixed.
  os.imbue(std::locale::classic());
  // Seventeen digits are enough to tell any two different doubles apart.
  os.precision(17);
  ParamValue c(v);
  switch (c.getType()) {
    case ParamValue::TYPE_INVALID:
      os << "invalid";
      break;
    case ParamValue::TYPE_BOOL:
      os << "bool:" << (static_cast<bool&>(c) ? "true" : "false");
      break;
    case ParamValue::TYPE_INT:
      // The tag is printed for ints alone, as in int:255(HEX).
      os << "int:" << static_cast<int&>(c) << (c.getTag().empty() ? "" : "(" + c.getTag() + ")");
      break;
    case ParamValue::TYPE_DOUBLE:
      os << "real:" << static_cast<double>(c);
      break;
    case ParamValue::TYPE_STRING:
      os << "str:'" << static_cast<std::string&>(c) << "'";
      break;
    case ParamValue::TYPE_ARRAY: {
      os << "[";
      for (int i = 0; i < c.size(); ++i) os << (i ? "," : "") << describe(c[i]);
      os << "]";
      break;
    }
    case ParamValue::TYPE_STRUCT: {
      os << "{";
      bool first = true;
      for (auto& m : c) {
        os << (first ? "" : ",") << m.first << "=" << describe(m.second);
        first = false;
      }
      os << "}";
      break;
    }
  }
  return os.str();
}

}  // namespace cfgtest
