// Tagged text form and plain print form.
#include <gtest/gtest.h>

#include <sstream>

#include "cfgtree/cfgtree_param_value.h"
#include "tree_compare.h"

using kro_parameter::ParamValue;

namespace {

// Builds the value that the written-form, round-trip and print tests share, so their expected
// texts depend on it. Assigning through a name makes v a structure, and through an index makes b
// an array. It holds an int, a bool and a string, with one container inside another, so a change
// here must be carried into the literals of WrittenForms and PrintForm.
ParamValue sampleStruct() {
  ParamValue v;
  v["a"] = 1;
  v["b"][0] = true;
  v["b"][1] = "x";
  return v;
}

}  // namespace

TEST(TaggedForm, WrittenForms) {
  struct Case {
    ParamValue v;
    // Strings carry no type tag, so an empty one is "<v></v>", while an unset value writes nothing
    // at all. Reals are expected at up to 16 significant digits: 0.1 stays "0.1", where 17 digits
    // would give 0.10000000000000001.
    std::string text;
  } cases[] = {
      {sampleStruct(),
       "<v><s><m><n>a</n><v><i>1</i></v></m><m><n>b</n><v><a><e><v><b>1</b></v><v>x</v></e></a></v></m></s></v>"},
      {ParamValue(false), "<v><b>0</b></v>"},
      {ParamValue(-12), "<v><i>-12</i></v>"},
      {ParamValue(0.1), "<v><d>0.1</d></v>"},
      {ParamValue(1.0 / 3.0), "<v><d>0.3333333333333333</d></v>"},
      {ParamValue(1e20), "<v><d>1e+20</d></v>"},
      {ParamValue(""), "<v></v>"},
      {ParamValue("a b"), "<v>a b</v>"},
      {ParamValue(), ""},
  };
  for (auto& c : cases) EXPECT_EQ(c.v.toXml(), c.text);

  ParamValue hex(255);
  hex.setTag("HEX");
  EXPECT_EQ(hex.toXml(), "<v><i>255</i></v>") << "the tag is not part of the form";
  ParamValue emptyArray;
  // Size 0 gives an array without elements, which still writes its <a> and <e> pairs; the reading
  // table refuses "<v><a></a></v>", where <e> is missing.
  emptyArray.setSize(0);
  EXPECT_EQ(emptyArray.toXml(), "<v><a><e></e></a></v>");
}

TEST(TaggedForm, ReadingTable) {
  struct Case {
    // Rules the rows pin down: leading blanks are skipped but other leading text is refused;
    // 4294967297 is 2^32 + 1 and keeps its low 32 bits, giving 1; one bad member fails the whole
    // structure; of two members with the same name the first stays, yet the second is still
    // consumed, so the offset reaches 60, the full length.
    std::string text;
    bool ok;
    std::string value;  // describe() of the result
    int offset;         // offset afterwards
  } cases[] = {
      {"<v></v>", true, "str:''", 7},
      {"<v>abc</v>", true, "str:'abc'", 10},
      {"<v><b>2</b></v>", false, "invalid", 0},
      {"<v><b>1</b></v>", true, "bool:true", 15},
      {"<v><b> 0</b></v>", true, "bool:false", 16},
      {"<v><i>-7</i></v>", true, "int:-7", 16},
      {"<v><i>4294967297</i></v>", true, "int:1", 24},
      {"<v><i></i></v>", false, "invalid", 0},
      {"<v><d>2.5e3</d></v>", true, "real:2500", 19},
      {"<v><d>x</d></v>", false, "invalid", 0},
      {"<v><s></s></v>", true, "{}", 14},
      {"<v><a><e></e></a></v>", true, "[]", 21},
      {"<v><a></a></v>", false, "invalid", 0},
      {"<v><q>1</q></v>", false, "invalid", 0},
      {"x<v>1</v>", false, "invalid", 0},
      {"  <v>a<b</v>", true, "str:'a'", 12},
      {"<v>no end", false, "invalid", 0},
      {"<v><s><m><n>k</n><v><b>5</b></v></m></s></v>", false, "invalid", 0},
      {"<v><s><m><n>k</n><v>1</v></m><m><n>k</n><v>2</v></m></s></v>", true, "{k=str:'1'}", 60},
  };
  for (auto& c : cases) {
    // Starts from a valid int, so "invalid" in a failing row proves that the read cleared the old
    // value.
    ParamValue v(99);
    int offset = 0;
    EXPECT_EQ(v.fromXml(c.text, offset), c.ok) << c.text;
    EXPECT_EQ(cfgtest::describe(v), c.value) << c.text;
    EXPECT_EQ(offset, c.offset) << c.text;
  }
}

TEST(TaggedForm, RoundTripOfSample) {
  ParamValue v = sampleStruct();
  std::string text = v.toXml();
  ParamValue back;
  int offset = 0;
  ASSERT_TRUE(back.fromXml(text, offset));
  EXPECT_EQ(offset, static_cast<int>(text.size()));
  EXPECT_EQ(cfgtest::strictDiff(v, back), "");
  EXPECT_TRUE(v == back);
}

TEST(TaggedForm, StringWithLessThanEndsThere) {
  ParamValue v("a<b");
  std::string text = v.toXml();
  ParamValue back;
  int offset = 0;
  // Stops the test on a failed read, before the cast below treats the value as a string.
  ASSERT_TRUE(back.fromXml(text, offset));
  EXPECT_EQ(static_cast<std::string&>(back), "a");
}

TEST(TaggedForm, ValuesInSequence) {
  std::string text = "<v><i>1</i></v> <v>two</v>\n<v><d>3.5</d></v>";
  int offset = 0;
  ParamValue a, b, c, d;
  ASSERT_TRUE(a.fromXml(text, offset));
  ASSERT_TRUE(b.fromXml(text, offset));
  ASSERT_TRUE(c.fromXml(text, offset));
  // With three values consumed, the offset is at the end of the text; a fourth read fails there
  // and leaves it in place.
  EXPECT_FALSE(d.fromXml(text, offset));
  EXPECT_EQ(offset, static_cast<int>(text.size()));
  EXPECT_EQ(cfgtest::describe(a) + cfgtest::describe(b) + cfgtest::describe(c), "int:1str:'two'real:3.5");
}

TEST(TaggedForm, TagHelpers) {
  std::string text = "  <abc>rest<n>name</n>";
  int offset = 0;
  EXPECT_EQ(kro_parameter::getNextTag(text, offset), "<abc>");
  EXPECT_EQ(offset, 7);
  // Offset 7 is the "r" of "rest". Only blanks may precede the tag, so the call returns nothing
  // and doesn't move.
  EXPECT_EQ(kro_parameter::getNextTag(text, offset), "");
  EXPECT_EQ(offset, 7);
  // Unlike getNextTag, this searches ahead: it passes over "rest", returns the content and stops
  // after the closing tag, at 22.
  EXPECT_EQ(kro_parameter::parseTag("<n>", text, offset), "name");
  EXPECT_EQ(offset, static_cast<int>(text.size()));
  offset = 0;
  EXPECT_EQ(kro_parameter::parseTag("<x>", text, offset), "");
  EXPECT_EQ(offset, 0);
  // The searched text needn't be a tag. A hit moves the offset past the match, 7 + 4 = 11; a miss
  // leaves it alone.
  EXPECT_TRUE(kro_parameter::findTag("rest", text, offset));
  EXPECT_EQ(offset, 11);
  EXPECT_FALSE(kro_parameter::findTag("zzz", text, offset));
  EXPECT_EQ(offset, 11);
  EXPECT_FALSE(kro_parameter::nextTagIs("<m>", text, offset));
  // A match consumes the tag, 11 + 3 = 14, while the mismatch above consumed nothing.
  EXPECT_TRUE(kro_parameter::nextTagIs("<n>", text, offset));
  EXPECT_EQ(offset, 14);
  int past = 100;
  EXPECT_EQ(kro_parameter::getNextTag(text, past), "");
  EXPECT_FALSE(kro_parameter::findTag("<n>", text, past));
  std::string open = "<unclosed";
  offset = 0;
  // Without a ">" the rest of the text is returned as the tag, and the offset goes to the end.
  EXPECT_EQ(kro_parameter::getNextTag(open, offset), "<unclosed");
  EXPECT_EQ(offset, 9);
}

TEST(PrintForm, Table) {
  ParamValue v = sampleStruct();
  std::ostringstream os;
  os << v;
  // Strings print without quotes, so this form doesn't tell the string "true" from the bool.
  EXPECT_EQ(os.str(), "{a:1,b:[true,x]}");
  std::ostringstream empty;
  ParamValue invalid;
  empty << invalid;
  EXPECT_EQ(empty.str(), "");
  std::ostringstream real;
  ParamValue r(2.5);
  r.write(real);
  EXPECT_EQ(real.str(), "2.5");
}

namespace {

// `levels` arrays (or structures) nested in one another around the int 1.
std::string nestedXml(int levels, bool structs) {
  // Each opening piece ends just where a value is expected, so repeating it nests one level
  // deeper. The closing pieces must be repeated equally often.
  std::string open = structs ? "<v><s><m><n>k</n>" : "<v><a><e>";
  std::string close = structs ? "</m></s></v>" : "</e></a></v>";
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  text += "<v><i>1</i></v>";
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

}  // namespace

TEST(TaggedForm, NestingIsCappedAsForInlineValues) {
  struct Case {
    int levels;
    bool structs;
    bool ok;
  } cases[] = {
      {128, false, true}, {129, false, false}, {128, true, true},
      {129, true, false}, {60000, false, false}, {60000, true, false},
  };
  for (const auto& c : cases) {
    // The two blanks make the failure check stricter: an offset left at 2 would show that skipped
    // blanks weren't given back. They are cut off again before comparing with toXml, which writes
    // none.
    const std::string text = "  " + nestedXml(c.levels, c.structs);
    ParamValue v(5);
    int offset = 0;
    EXPECT_EQ(v.fromXml(text, offset), c.ok) << c.levels << (c.structs ? " structs" : " arrays");
    if (c.ok) {
      EXPECT_EQ(offset, static_cast<int>(text.size()));
      EXPECT_EQ(v.toXml(), text.substr(2)) << "read whole, not cut at the cap";
    } else {
      EXPECT_EQ(offset, 0) << "the offset stays where the read started";
      EXPECT_FALSE(v.isValid());
    }
  }
  // A refused deep value ends the array step that holds it as a failure too,
  // and the next read starts afresh.
  std::string mixed = "<v><a><e><v><i>7</i></v>" + nestedXml(200, false) + "</e></a></v>";
  ParamValue v;
  int offset = 0;
  EXPECT_FALSE(v.fromXml(mixed, offset));
  EXPECT_EQ(offset, 0);
  std::string fine = nestedXml(3, false);
  EXPECT_TRUE(v.fromXml(fine, offset));
  EXPECT_EQ(v.toXml(), fine);
}

// Reads are bounded by the length of the text; well-formed text of every
// shape stays below that bound, however terse its values.
TEST(TaggedForm, ReadBoundLeavesWellFormedTextAlone) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  auto members = [](int n) {
    std::string out = "<v><s>";
    // Six-digit names, 100000 to 102999 for 3000 members, are distinct and sort as text in numeric
    // order, so the written text can match the input even when members are kept sorted.
    for (int i = 0; i < n; ++i) out += "<m><n>" + std::to_string(100000 + i) + "</n><v><a><e></e></a></v></m>";
    return out + "</s></v>";
  };
  // Seven characters per value is the tersest case, giving the most values for a given text
  // length; 20000 of them make 140000 characters.
  const std::string shortest = "<v></v>";  // an empty string value
  const std::string cases[] = {
      "<v><a><e>" + repeat(shortest, 20000) + "</e></a></v>",
      "<v><a><e>" + repeat("<v><a><e></e></a></v>", 5000) + "</e></a></v>",
      members(3000),
      repeat("<v><a><e>", 128) + repeat("</e></a></v>", 128),
      "<v><a><e>" + repeat("<v><a><e>" + shortest + "</e></a></v>", 4000) + "</e></a></v>",
  };
  for (const auto& text : cases) {
    ParamValue v;
    int offset = 0;
    ASSERT_TRUE(v.fromXml(text, offset)) << text.substr(0, 60);
    EXPECT_EQ(offset, static_cast<int>(text.size()));
    EXPECT_EQ(v.toXml(), text) << text.substr(0, 60);
  }
}
