// Values: construction, typed access, assertions, equality, ownership.
#include <gtest/gtest.h>

#include "cfgtree/cfgtree_param_value.h"
#include "tree_compare.h"

using kro_parameter::ParamException;
using kro_parameter::ParamValue;
using namespace kro_parameter;

// An invalid value has no size, so size() throws, whereas hasMember just answers false.
TEST(ParamValue, DefaultIsInvalid) {
  ParamValue v;
  EXPECT_FALSE(v.isValid());
  EXPECT_FALSE(v.isScalar());
  EXPECT_EQ(v.getType(), ParamValue::TYPE_INVALID);
  EXPECT_PARAM_THROW(v.size(), "Type error", PARAM_TYPE_MISMATCH);
  EXPECT_FALSE(v.hasMember("a"));
  EXPECT_FALSE(v.hasMember(""));
  EXPECT_FALSE(v.isValid()) << "queries must not change the value";
  EXPECT_TRUE(v.getTag().empty());
}

// The numbers are visible outside the enum: dump errors print them, as in "Type = 5" for an array,
// so reordering the enumerators would change messages.
TEST(ParamValue, TypeNumbersAreStable) {
  EXPECT_EQ(ParamValue::TYPE_INVALID, 0);
  EXPECT_EQ(ParamValue::TYPE_BOOL, 1);
  EXPECT_EQ(ParamValue::TYPE_INT, 2);
  EXPECT_EQ(ParamValue::TYPE_DOUBLE, 3);
  EXPECT_EQ(ParamValue::TYPE_STRING, 4);
  EXPECT_EQ(ParamValue::TYPE_ARRAY, 5);
  EXPECT_EQ(ParamValue::TYPE_STRUCT, 6);
  EXPECT_EQ(sizeof(ParamValue::ParamType), 4u);
}

// Each value must answer true to exactly one type query. The "c" row checks that a string literal
// becomes a string and not a bool, to which a pointer would also convert.
TEST(ParamValue, ConstructorsAndQueries) {
  struct Case {
    ParamValue v;
    ParamValue::ParamType type;
    bool scalar;
  };
  Case cases[] = {
      {ParamValue(true), ParamValue::TYPE_BOOL, true},
      {ParamValue(7), ParamValue::TYPE_INT, true},
      {ParamValue(2.5), ParamValue::TYPE_DOUBLE, true},
      {ParamValue(std::string("s")), ParamValue::TYPE_STRING, true},
      {ParamValue("c"), ParamValue::TYPE_STRING, true},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.v.getType(), c.type);
    EXPECT_EQ(c.v.isScalar(), c.scalar);
    EXPECT_TRUE(c.v.isValid());
    EXPECT_EQ(c.v.isBool(), c.type == ParamValue::TYPE_BOOL);
    EXPECT_EQ(c.v.isInt(), c.type == ParamValue::TYPE_INT);
    EXPECT_EQ(c.v.isDouble(), c.type == ParamValue::TYPE_DOUBLE);
    EXPECT_EQ(c.v.isString(), c.type == ParamValue::TYPE_STRING);
    EXPECT_FALSE(c.v.isArray());
    EXPECT_FALSE(c.v.isStruct());
  }
}

TEST(ParamValue, IndexGrowsArray) {
  ParamValue v;
  // Indexing an invalid value turns it into an array and grows it to index + 1 slots, here 4, with
  // the new slots invalid.
  ParamValue& fourth = v[3];
  EXPECT_TRUE(v.isArray());
  EXPECT_EQ(v.size(), 4);
  EXPECT_FALSE(fourth.isValid());
  // Assigning through the returned reference changes the slot inside v, not a copy.
  fourth = 9;
  EXPECT_EQ(static_cast<int&>(v[3]), 9);

  ParamValue five;
  five.setSize(5);
  // An index within the size set before leaves the size alone.
  five[1] = 2;
  EXPECT_EQ(five.size(), 5);
  EXPECT_EQ(static_cast<int&>(five[1]), 2);
}

TEST(ParamValue, MemberAccess) {
  ParamValue i(4);
  // A value that already has a type is not converted: the access throws and the int stays an int.
  EXPECT_PARAM_THROW(i["a"], "Type error: expected a struct", PARAM_TYPE_MISMATCH);
  EXPECT_TRUE(i.isInt());

  ParamValue v;
  // Merely naming a member creates it with an invalid value. Use hasMember to look without adding.
  v["a"];
  EXPECT_TRUE(v.isStruct());
  EXPECT_EQ(v.size(), 1);
  EXPECT_TRUE(v.hasMember("a"));
  EXPECT_FALSE(v["a"].isValid());
  EXPECT_PARAM_THROW(v[0], "Type error: expected an array", PARAM_TYPE_MISMATCH);
  EXPECT_TRUE(v.isStruct());
}

TEST(ParamValue, TypedReferences) {
  ParamValue v;
  // Binding a typed reference to an invalid value gives it that type with empty content, here 0.
  // Later writes through the reference change v itself.
  int& i = v;
  EXPECT_EQ(i, 0);
  EXPECT_TRUE(v.isInt());
  i = 42;
  EXPECT_EQ(static_cast<int&>(v), 42);
  // Once the type is set, asking for another one throws and leaves the value as it was.
  EXPECT_PARAM_THROW((void)static_cast<bool&>(v), "Type error", PARAM_TYPE_MISMATCH);
  EXPECT_PARAM_THROW((void)static_cast<std::string&>(v), "Type error", PARAM_TYPE_MISMATCH);
  EXPECT_TRUE(v.isInt());

  ParamValue b;
  EXPECT_FALSE(static_cast<bool&>(b));
  ParamValue s;
  EXPECT_EQ(static_cast<std::string&>(s), "");
  EXPECT_TRUE(s.isString());
  EXPECT_EQ(s.size(), 0);
}

// Conversion to double returns a copy, so it can widen an int without changing the stored type.
// Unlike the typed references, it does not turn an invalid value into a real but throws.
TEST(ParamValue, DoubleConversion) {
  ParamValue three(3);
  EXPECT_EQ(static_cast<double>(three), 3.0);
  EXPECT_TRUE(three.isInt());
  ParamValue real(2.25);
  EXPECT_EQ(static_cast<double>(real), 2.25);
  ParamValue invalid;
  EXPECT_PARAM_THROW((void)static_cast<double>(invalid), "Type error", PARAM_TYPE_MISMATCH);
  EXPECT_FALSE(invalid.isValid());
  ParamValue str("x");
  EXPECT_PARAM_THROW((void)static_cast<double>(str), "Type error", PARAM_TYPE_MISMATCH);
}

TEST(ParamValue, AssignmentReplacesTypeAndTag) {
  ParamValue v(255);
  v.setTag("HEX");
  EXPECT_EQ(v.getTag(), "HEX");
  // Assigning a plain value clears the tag, so code that wants HEX output has to set it again
  // afterwards.
  v = 3;
  EXPECT_TRUE(v.getTag().empty());
  EXPECT_EQ(static_cast<int&>(v), 3);

  ParamValue w;
  w["a"][2] = "deep";
  // The new scalar replaces the whole nested tree, and no earlier type gets in the way.
  w = 1.5;
  EXPECT_TRUE(w.isDouble());
  w = std::string("t");
  EXPECT_TRUE(w.isString());
  w = "u";
  EXPECT_EQ(static_cast<std::string&>(w), "u");
  w = true;
  EXPECT_TRUE(w.isBool());

  ParamValue tagged(31);
  tagged.setTag("HEX");
  ParamValue copy;
  // Copying from another ParamValue carries the tag along, by assignment and by construction
  // alike.
  copy = tagged;
  EXPECT_EQ(copy.getTag(), "HEX");
  ParamValue constructed(tagged);
  EXPECT_EQ(constructed.getTag(), "HEX");
}

TEST(ParamValue, SelfAndSubtreeAssignment) {
  ParamValue v;
  v["a"]["b"] = 5;
  ParamValue& self = v;
  v = self;
  EXPECT_EQ(static_cast<int&>(v["a"]["b"]), 5);
  // The right side lives inside the tree being replaced, so assignment must not destroy the old
  // content before it has copied the source.
  v = v["a"];
  EXPECT_TRUE(v.hasMember("b"));
  EXPECT_EQ(static_cast<int&>(v["b"]), 5);
}

TEST(ParamValue, Equality) {
  // 0.1 + 0.2 differs from 0.3 by about 5.6e-17, well under the 1e-13 tolerance, while the 2e-13
  // in the next rows exceeds it.
  EXPECT_TRUE(ParamValue(0.3) == ParamValue(0.1 + 0.2));
  EXPECT_FALSE(ParamValue(1.0) == ParamValue(1.0 + 2e-13));
  EXPECT_TRUE(ParamValue(1.0) != ParamValue(1.0 + 2e-13));
  EXPECT_TRUE(ParamValue() == ParamValue());
  // Types must match, so an int 1 and a real 1.0 are unequal although they convert to the same
  // number.
  EXPECT_FALSE(ParamValue(1) == ParamValue(1.0));
  EXPECT_FALSE(ParamValue(true) == ParamValue(false));
  EXPECT_TRUE(ParamValue("a") == ParamValue(std::string("a")));

  ParamValue tagged(5);
  tagged.setTag("HEX");
  EXPECT_TRUE(tagged == ParamValue(5)) << "the tag is not compared";

  ParamValue a, b;
  a["a"] = 1;
  b["b"] = 1;
  // Because names and tags are ignored here, tests that need an exact match use strictDiff.
  EXPECT_TRUE(a == b) << "member names are not compared";
  b["c"] = 2;
  EXPECT_FALSE(a == b);

  ParamValue l1, l2;
  l1[0] = 1;
  l1[1] = "x";
  l2[0] = 1;
  EXPECT_FALSE(l1 == l2);
  l2[1] = "x";
  EXPECT_TRUE(l1 == l2);
}

TEST(ParamValue, SetSizeNeverShrinks) {
  ParamValue v;
  v.setSize(5);
  // A smaller size is ignored, so setSize works as a minimum.
  v.setSize(2);
  EXPECT_EQ(v.size(), 5);
  ParamValue e;
  // Size 0 adds no slots but still turns an invalid value into an array.
  e.setSize(0);
  EXPECT_TRUE(e.isArray());
  EXPECT_EQ(e.size(), 0);
  ParamValue s("x");
  EXPECT_PARAM_THROW(s.setSize(1), "Type error: expected an array", PARAM_TYPE_MISMATCH);
}

TEST(ParamValue, NegativeIndexRefused) {
  ParamValue v;
  v.setSize(2);
  // The negative index is refused before anything grows, so the size is still 2 at the end.
  EXPECT_PARAM_THROW(v[-1], "Range error: array index out of range", PARAM_INDEX_OUT_OF_RANGE);
  EXPECT_PARAM_THROW(v.setSize(-3), "Range error: array index out of range", PARAM_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(v.size(), 2);
}

// Changes to a copy at any depth, or new members in it, must not reach the source. The constructor
// and assignment are checked separately.
TEST(ParamValue, DeepCopy) {
  ParamValue a;
  a["x"][0] = 1;
  a["y"]["z"] = "s";
  ParamValue b(a);
  b["x"][0] = 2;
  b["y"]["z"] = "t";
  b["new"] = true;
  EXPECT_EQ(static_cast<int&>(a["x"][0]), 1);
  EXPECT_EQ(static_cast<std::string&>(a["y"]["z"]), "s");
  EXPECT_FALSE(a.hasMember("new"));
  ParamValue c;
  c = a;
  c["y"].delMember("z");
  EXPECT_TRUE(a["y"].hasMember("z"));
}

TEST(ParamValue, MembersAndIteration) {
  ParamValue v;
  v["b"] = 1;
  v["a"] = 2;
  v["c"] = 3;
  std::string order;
  // Iteration follows member names and not the order of insertion: b, a, c comes out as abc.
  for (auto& m : v) order += m.first;
  EXPECT_EQ(order, "abc");
  EXPECT_TRUE(v.delMember("b"));
  EXPECT_FALSE(v.delMember("b"));
  EXPECT_EQ(v.size(), 2);
  ParamValue i(1);
  // Deleting from a value that is not a struct returns false, whereas iterating over one throws.
  EXPECT_FALSE(i.delMember("a"));
  EXPECT_PARAM_THROW(i.begin(), "Type error: expected a struct", PARAM_TYPE_MISMATCH);
  // Clearing makes the value invalid rather than an empty struct, so it can take any type next.
  v.clear();
  EXPECT_FALSE(v.isValid());
  ParamValue t(1);
  t.setTag("HEX");
  t.invalidParam();
  EXPECT_TRUE(t.getTag().empty());
}

TEST(ParamValue, Assertions) {
  // assertTypeOrInvalid: an invalid value takes the type with empty content.
  for (auto t : {ParamValue::TYPE_BOOL, ParamValue::TYPE_INT, ParamValue::TYPE_DOUBLE, ParamValue::TYPE_STRING,
                 ParamValue::TYPE_ARRAY, ParamValue::TYPE_STRUCT}) {
    ParamValue v;
    v.assertTypeOrInvalid(t);
    EXPECT_EQ(v.getType(), t);
    // The second call finds the type already in place and must accept it.
    v.assertTypeOrInvalid(t);
    EXPECT_EQ(v.getType(), t);
  }
  ParamValue d;
  d.assertTypeOrInvalid(ParamValue::TYPE_DOUBLE);
  EXPECT_EQ(static_cast<double>(d), 0.0);
  ParamValue i(1);
  EXPECT_PARAM_THROW(i.assertTypeOrInvalid(ParamValue::TYPE_DOUBLE), "Type error", PARAM_TYPE_MISMATCH);
  EXPECT_TRUE(i.isInt());

  // Despite its name, this returns true for a real and false for an int, and it throws for other
  // types, invalid included. Callers can use the result to tell the two number types apart.
  EXPECT_TRUE(ParamValue(1.0).isTypeDoubleOrTypeInt());
  EXPECT_FALSE(ParamValue(1).isTypeDoubleOrTypeInt());
  EXPECT_PARAM_THROW(ParamValue().isTypeDoubleOrTypeInt(), "Type error", PARAM_TYPE_MISMATCH);
  EXPECT_PARAM_THROW(ParamValue("x").isTypeDoubleOrTypeInt(), "Type error", PARAM_TYPE_MISMATCH);

  ParamValue a;
  // On a mutable value assertArray also converts and grows; on a const one it can just check, so 3
  // passes and 4 throws. A const invalid value fails even for size 0.
  a.assertArray(3);
  EXPECT_EQ(a.size(), 3);
  const ParamValue& ca = a;
  ca.assertArray(3);
  EXPECT_PARAM_THROW(ca.assertArray(4), "Range error: array index too large", PARAM_INDEX_OUT_OF_RANGE);
  const ParamValue invalid;
  EXPECT_PARAM_THROW(invalid.assertArray(0), "Type error: expected an array", PARAM_TYPE_MISMATCH);
  ParamValue s("x");
  EXPECT_PARAM_THROW(s.assertArray(1), "Type error: expected an array", PARAM_TYPE_MISMATCH);
  EXPECT_PARAM_THROW(s.assertStruct(), "Type error: expected a struct", PARAM_TYPE_MISMATCH);
  // The failed assertions must leave the string's content untouched.
  EXPECT_EQ(static_cast<std::string&>(s), "x");
}

// A handler for std::exception will not catch a ParamException; it has to be caught by its own
// type.
TEST(ParamValue, ExceptionIsPlain) {
  static_assert(!std::is_base_of<std::exception, ParamException>::value, "not a std::exception");
  static_assert(!std::is_polymorphic<ParamException>::value, "no virtual operations");
  static_assert(!std::is_polymorphic<ParamValue>::value, "no virtual operations");
  ParamException e("m", 7);
  EXPECT_EQ(e.getMessage(), "m");
  EXPECT_EQ(e.getCode(), 7u);
}

// The literal values are fixed because callers see them as numbers: the relative-name tests expect
// 2007907d1 and 10002007903f4 in printed output.
TEST(ParamValue, ResultCodes) {
  EXPECT_EQ(PARAM_NOT_FOUND, 0x00010002007903F3ULL);
  EXPECT_EQ(PARAM_TYPE_MISMATCH, 0x00010002007903F4ULL);
  EXPECT_EQ(PARAM_INDEX_OUT_OF_RANGE, 0x00010002007903F5ULL);
  EXPECT_EQ(PARAM_PARSE_ERROR, 0x00010002007903FDULL);
  EXPECT_EQ(PARAM_FILE_OPEN_FAILED, 0x00010002007907DBULL);
  EXPECT_EQ(PARAM_END_MARK_MISSING, 0x00010002007907DCULL);
  EXPECT_EQ(PARAM_BAD_PATH, 0x00000002007907D1ULL);
  EXPECT_EQ(PARAM_NOT_YAML, 0x00000002007907D2ULL);
  EXPECT_EQ(PARAM_BAD_NAME, 0x00000002007907D3ULL);
  // Module field of every code is 0x79.
  for (auto c : {PARAM_NOT_FOUND, PARAM_PARSE_ERROR, PARAM_FILE_OPEN_FAILED, PARAM_BAD_NAME}) {
    // Shifting 0x00010002007903F3 right by 16 bits gives 0x000100020079, and the mask keeps
    // 0x0079.
    EXPECT_EQ((c >> 16) & 0xFFFF, 0x79u);
  }
  // The Equality test picks its differences on either side of this tolerance, so changing it means
  // revising those numbers.
  EXPECT_EQ(FLOATING_PRECISION, 1e-13);
}
