// Parameter-file text: lines, structure checks, building and writing.
#include <gtest/gtest.h>

#include "cfgtree/cfgtree_param_builder.h"
#include "tree_compare.h"

using namespace kro_parameter;
using cfgtest::describe;

namespace {

// Builds a text with a fresh builder into a fresh root and returns the tree as one line, such as
// "{a=int:1}". A text that leaves the root unset gives "invalid".
std::string readTree(const std::string& text) {
  ParamBuilder b;
  ParamValue root;
  b.buildParamFromString(text, root);
  return describe(root);
}

std::string writeTree(ParamValue& root) {
  ParamBuilder b;
  // Start with leftovers, so that a dump which appended to the string instead of replacing it
  // would fail the comparison.
  std::string text = "junk";
  b.dumpParamToString(root, text);
  return text;
}

}  // namespace

// Rows to know before a change: a dash needs no space, so "-5" as a list line is the element 5,
// not minus five. Single quotes do not shield "#", so 'x # y' is cut to 'x with the quote kept. A
// line indented less than its elder sibling but deeper than the group name still joins that group.
// A repeated name takes the later value, a real tab vanishes even inside a quoted string, and "[]"
// gives a member without a type.
TEST(Builder, ReadsTable) {
  struct Case {
    const char* text;
    const char* tree;
  } cases[] = {
      {"b: 1\na: 2", "{a=int:2,b=int:1}"},
      {"key: #FF0000\n    x: 1", "{key={x=int:1}}"},
      {"a: 1 # note", "{a=int:1}"},
      {"a: \"x # y\" # real comment", "{a=str:'x # y'}"},
      {"a: 'x # y'", "{a=str:''x'}"},
      {"a: \"q\\\"#\" # c", "{a=str:'q\"#'}"},
      {"a:\n  -5\n  - 6", "{a=[int:5,int:6]}"},
      {"a: 1\r\nb:\r\n    c: 2\r\n", "{a=int:1,b={c=int:2}}"},
      {"a:\n    b: 1\n  c: 2", "{a={b=int:1,c=int:2}}"},
      {"a: 1\n#END\nb: 2", "{a=int:1,b=int:2}"},
      {"a: 1\na: 2", "{a=int:2}"},
      {"", "invalid"},
      {"  \n\t\n", "invalid"},
      {"# only a comment\n#END", "invalid"},
      {"a: [1, 2]\nb: {c: x}", "{a=[int:1,int:2],b={c=str:'x'}}"},
      {"url: http://host:80/x", "{url=str:'http://host:80/x'}"},
      {"a :   1", "{a=int:1}"},
      {"g:\n    h:\n        - 1.5\n        - \"s\"\n    i: true\nj: 0x1F",
       "{g={h=[real:1.5,str:'s'],i=bool:true},j=int:31(HEX)}"},
      {"only: x", "{only=str:'x'}"},
      {"a:\n    - 1\n    - 2\nb: 3", "{a=[int:1,int:2],b=int:3}"},
      {"list:\n    - {a: 1}\n    - [1, 2]", "{list=[{a=int:1},[int:1,int:2]]}"},
      {"a: \"tab\there\"", "{a=str:'tabhere'}"},
      {"a: []", "{a=invalid}"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(readTree(c.text), c.tree) << c.text;
  }
}

// The messages quote cleaned lines, so "a: 1" shows up as "a:1". A tab does not count as
// indentation: "a:\n\tb: 1" leaves b beside a, and a without members. In "a:\n    - 1\n  b: 2" the
// shallower b still belongs to a, which is a list by then, so that row reports a type mismatch
// instead of a format error.
TEST(Builder, ReadErrorsTable) {
  struct Case {
    const char* text;
    const char* message;
    unsigned long long code;
  } cases[] = {
      {"key: #FF0000", "Format error, group without members at the end of the text, string=key:", PARAM_PARSE_ERROR},
      {"a:\n\tb: 1", "Format error:\na:\nb:1", PARAM_PARSE_ERROR},
      {"  a: 1\n  b: 2", "Format error:\na:1\nb:2", PARAM_PARSE_ERROR},
      {"- 1", "A valid config file should begin as a struct, string=-1", PARAM_PARSE_ERROR},
      {"a: 1\n    - 2", "Format error:\na:1\n-2", PARAM_PARSE_ERROR},
      {"a:\n  - 1\n    - 2", "Format error:\n-1\n-2", PARAM_PARSE_ERROR},
      {"a:\n    - 1\n    b: 2", "Format error:\n-1\nb:2", PARAM_PARSE_ERROR},
      {"a:\n    - 1\n  b: 2", "Type error: expected a struct", PARAM_TYPE_MISMATCH},
      {"abc", "Format error, string=abc", PARAM_PARSE_ERROR},
      {"a: 1\n: x", "Format error, string=: x", PARAM_PARSE_ERROR},
      {"a:\n    -", "Cannot parse YAML string, name= value=", PARAM_PARSE_ERROR},
      {"a:\nb: 1", "Format error:\na:\nb:1", PARAM_PARSE_ERROR},
      {"a: 1\nb:\n", "Format error, group without members at the end of the text, string=b:", PARAM_PARSE_ERROR},
      {"a: {}", "Parse error, string=", PARAM_PARSE_ERROR},
      {"a: \"", "Parse error, string=\"", PARAM_PARSE_ERROR},
      {"a: [1,,2]", "Parse error, scalar string is empty.", PARAM_PARSE_ERROR},
      {"a: 0x123456789", "Parse HEX-string to ParamValue, ParamValue(type = int) overflow, value=0x123456789",
       PARAM_PARSE_ERROR},
  };
  for (auto& c : cases) {
    ParamBuilder b;
    ParamValue root;
    EXPECT_PARAM_THROW(b.buildParamFromString(c.text, root), c.message, c.code);
  }
}

// Structure is checked before the target is touched, while a value error appears in the middle of
// building. The two halves show what the target holds in either case.
TEST(Builder, FailedCheckLeavesTarget) {
  ParamBuilder b;
  ParamValue root;
  root["keep"] = 1;
  EXPECT_PARAM_THROW(b.buildParamFromString("a:", root),
                     "Format error, group without members at the end of the text, string=a:", PARAM_PARSE_ERROR);
  EXPECT_EQ(describe(root), "{keep=int:1}");
  // A building error keeps what was built before it.
  EXPECT_PARAM_THROW(b.buildParamFromString("a: 1\nb: {}\nc: 3", root), "Parse error, string=", PARAM_PARSE_ERROR);
  // The earlier "keep" is gone, a was stored before b failed, and c was not reached.
  EXPECT_EQ(describe(root), "{a=int:1}");
}

TEST(Builder, WritesLayout) {
  ParamValue root;
  root["speed"] = 1.25;
  root["mask"] = 31;
  // The tag picks the written form: the int 31 comes out as 0x1F.
  root["mask"].setTag("HEX");
  root["limits"][0] = 10;
  root["limits"][1] = 20;
  root["axis"]["a"] = 0.0;
  root["name"] = "arm \"A\"";
  root["on"] = false;
  // Members come out by name, not in the order set above, and 0.0 keeps its decimal point, which
  // tells it from the int 0.
  EXPECT_EQ(writeTree(root),
            "axis:\n    a: 0.0\nlimits:\n    - 10\n    - 20\nmask: 0x1F\nname: \"arm \\\"A\\\"\"\non: false\n"
            "speed: 1.25\n");

  ParamValue deep;
  deep["a"]["b"]["c"][0] = "x";
  EXPECT_EQ(writeTree(deep), "a:\n    b:\n        c:\n            - \"x\"\n");

  ParamValue list;
  list[0] = 1;
  list[1] = true;
  // A list as root can be written but not read back: the reader wants a struct at the top, as the
  // "- 1" row of ReadErrorsTable shows.
  EXPECT_EQ(writeTree(list), "- 1\n- true\n");
  ParamValue scalar(7);
  EXPECT_EQ(writeTree(scalar), "7");

  ParamValue empties;
  empties["g"]["x"] = 1;
  // Deleting the last member leaves g an empty struct, and setSize(0) makes l an empty list; both
  // are written as a bare name.
  empties["g"].delMember("x");
  empties["l"].setSize(0);
  EXPECT_EQ(writeTree(empties), "g:\nl:\n");
  ParamBuilder b;
  ParamValue back;
  // Empty groups do not survive a round trip: g, followed by l at the same depth, is refused as a
  // group without members.
  EXPECT_PARAM_THROW(b.buildParamFromString(writeTree(empties), back), "Format error:\ng:\nl:", PARAM_PARSE_ERROR);
}

TEST(Builder, WriteErrorsTable) {
  auto listInList = [] {
    ParamValue v;
    v["a"][0][0] = 1;
    return v;
  };
  auto structInList = [] {
    ParamValue v;
    v["a"][0]["b"] = 1;
    return v;
  };
  // Indexing alone creates the member, with no type yet.
  auto invalidMember = [] {
    ParamValue v;
    v["a"];
    return v;
  };
  auto invalidElement = [] {
    ParamValue v;
    v["a"].setSize(1);
    return v;
  };
  // The tag asks for the hex form, which the writer refuses for a negative int.
  auto negativeHex = [] {
    ParamValue v;
    v["a"] = -1;
    v["a"].setTag("HEX");
    return v;
  };
  struct Case {
    ParamValue tree;
    const char* message;
    unsigned long long code;
  } cases[] = {
      {ParamValue(), "Dump error, type of param is invalid. Type = 0", PARAM_TYPE_MISMATCH},
      {listInList(),
       "Dump error, array inside an array detected, which is not supportted by current version of ParamBuilder.",
       PARAM_TYPE_MISMATCH},
      {structInList(),
       "Dump error, struct inside an array detected, which is not supportted by current version of ParamBuilder.",
       PARAM_TYPE_MISMATCH},
      {invalidMember(), "Dump error, type of param is invalid. Type = 0", PARAM_TYPE_MISMATCH},
      {invalidElement(), "Dump error, type of param is invalid. Type = 0", PARAM_TYPE_MISMATCH},
      {negativeHex(), "Dump HEX to string error, ParamValue(type = int) overflow, value=-1", PARAM_PARSE_ERROR},
  };
  for (auto& c : cases) {
    ParamBuilder b;
    std::string text = "previous";
    EXPECT_PARAM_THROW(b.dumpParamToString(c.tree, text), c.message, c.code);
    // A failed dump empties the string, so neither the old text nor a half-written tree can be
    // mistaken for a result.
    EXPECT_EQ(text, "") << c.message;
  }
}

TEST(Builder, MembersWrittenInNameOrder) {
  ParamBuilder b;
  ParamValue root;
  b.buildParamFromString("b: 1\na: 2\n", root);
  std::string text;
  b.dumpParamToString(root, text);
  EXPECT_EQ(text, "a: 2\nb: 1\n");
}

TEST(Builder, LineHelpers) {
  ParamBuilder b;
  std::string t = " \t a:\r\n\tb \f\v\n ";
  b.cleanYamlString(t);
  EXPECT_EQ(t, "a:\nb");
  std::string empty;
  b.cleanYamlString(empty);
  EXPECT_EQ(empty, "");

  std::vector<YamlLine> lines;
  // The element already in the vector must go, so the size below is 3 and not 4; the empty line in
  // the text is dropped too.
  lines.emplace_back();
  b.splitYamlString("a\n\nb\n c\n", lines);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "a");
  EXPECT_EQ(lines[2].text, " c");
  // Splitting keeps the leading space in the text and leaves indent at 0.
  EXPECT_EQ(lines[2].indent, 0u);

  struct WsCase {
    std::string in;
    size_t front, back;
    std::string both;
  } ws[] = {{"  ab \n", 2, 2, "ab"}, {" \t\r\n\v\f", 6, 6, ""}, {"ab", 0, 0, "ab"}, {"", 0, 0, ""}};
  for (auto& c : ws) {
    std::string f = c.in, e = c.in, x = c.in;
    EXPECT_EQ(b.deleteWhiteSpaceInfrontOfString(f), c.front);
    EXPECT_EQ(b.deleteWhiteSpaceAtEndOfString(e), c.back);
    // The return value counts the front part alone: "  ab \n" loses four characters but gives 2.
    EXPECT_EQ(b.deleteWhiteSpaceAtBothEnds(x), c.front);
    EXPECT_EQ(x, c.both);
  }

  // The blanks around the character at pos go, and the result is its new place: in "a  :  b" the
  // colon moves from 3 to 1. A position past the end trims the tail and gives the new length, 2
  // for "ab  ". Blanks that start the string stay, as in " \t: x".
  struct AroundCase {
    std::string in;
    size_t pos;
    std::string out;
    size_t newPos;
  } around[] = {{"a  :  b", 3, "a:b", 1}, {"a:b", 1, "a:b", 1}, {"ab  ", 9, "ab", 2}, {" \t: x", 2, " \t:x", 2}};
  for (auto& c : around) {
    std::string s = c.in;
    EXPECT_EQ(b.deleteSpaceAround(s, c.pos), c.newPos) << c.in;
    EXPECT_EQ(s, c.out) << c.in;
  }

  // An escaped quote does not close the string, but a quote after an escaped backslash does.
  // Single quotes do not count, and a position past the end is outside.
  struct QuoteCase {
    std::string text;
    size_t pos;
    bool inside;
  } quotes[] = {{"a \"b#\"", 4, true},   {"a \"b\" #", 6, false}, {"\"\\\"#\"", 3, true},
                {"\"\\\\\"#", 4, false}, {"'#'", 1, false},       {"\"ab\"", 9, false}};
  for (auto& c : quotes) EXPECT_EQ(b.isInQuotes(c.text, c.pos), c.inside) << c.text;

  YamlLine dummy;
  dummy.text = "  # x";
  EXPECT_TRUE(b.isDummyLine(dummy));
  dummy.text = " \t";
  EXPECT_TRUE(b.isDummyLine(dummy));
  dummy.text = "a # x";
  EXPECT_FALSE(b.isDummyLine(dummy));

  std::vector<YamlLine> raw(3);
  raw[0].text = "a: 1  ";
  raw[1].text = "   ";
  raw[2].text = "#c";
  b.cleanYamlLines(raw);
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].text, "a: 1");
}

TEST(Builder, AnalysisSplitsNameAndValue) {
  ParamBuilder b;
  std::vector<YamlLine> lines(3);
  lines[0].text = "g:";
  lines[1].text = "-   7 # seven";
  lines[1].indent = 2;
  // The first colon splits the line, so the value keeps the second one with its space.
  lines[2].text = "k  :  v: w";
  b.analysisYamlLines(lines);
  EXPECT_EQ(lines[0].name, "g");
  EXPECT_EQ(lines[0].value, "");
  // The comment and the blanks after the dash are gone from the text itself, not just from the
  // value.
  EXPECT_EQ(lines[1].text, "-7");
  EXPECT_EQ(lines[1].value, "7");
  EXPECT_EQ(lines[1].name, "");
  EXPECT_EQ(lines[2].name, "k");
  EXPECT_EQ(lines[2].value, "v: w");
  EXPECT_EQ(lines[2].text, "k:v: w");
}
