// Random trees within the writable subset survive write then read.
#include <gtest/gtest.h>

#include "cfgtree/cfgtree_param_builder.h"
#include "random_tree.h"
#include "tree_compare.h"

using namespace kro_parameter;

TEST(RoundTrip, RandomTrees) {
  std::mt19937_64 rng(20261217);
  ParamBuilder b;
  for (int i = 0; i < 400; ++i) {
    ParamValue tree = cfgtest::randomTree(rng, {});
    std::string text;
    b.dumpParamToString(tree, text);
    ParamValue back;
    b.buildParamFromString(text, back);
    ASSERT_EQ(cfgtest::strictDiff(tree, back), "") << text;
    ASSERT_TRUE(tree == back);
    std::string again;
    b.dumpParamToString(back, again);
    ASSERT_EQ(again, text);
  }
}

// A name with an odd number of double quotes leaves its line inside quotes
// for the comment cut; the string after it is then written in single quotes
// (same escapes) so that a "#" in it is not taken for a comment.
TEST(RoundTrip, MemberNamesHoldingQuotes) {
  ParamBuilder b;
  struct Case {
    std::string name;
    ParamValue value;
    std::string line;
  } cases[] = {
      {"\"", ParamValue("#"), "\": '#'\n"},
      {"a\"b", ParamValue("x # y"), "a\"b: 'x # y'\n"},
      {"\"", ParamValue("it's \"#\""), "\": 'it's \\\"#\\\"'\n"},
      {"\"", ParamValue(""), "\": ''\n"},
      {"\\\"", ParamValue("#"), "\\\": \"#\"\n"},
      {"\\\\\"", ParamValue("#"), "\\\\\": '#'\n"},
      {"\"x\"", ParamValue("#"), "\"x\": \"#\"\n"},
      {"\"", ParamValue(3), "\": 3\n"},
      {"a\\", ParamValue("#"), "a\\: \"#\"\n"},
  };
  for (auto& c : cases) {
    ParamValue tree;
    tree[c.name] = c.value;
    std::string text;
    b.dumpParamToString(tree, text);
    EXPECT_EQ(text, c.line);
    ParamValue back;
    b.buildParamFromString(text + "\n#END", back);
    EXPECT_EQ(cfgtest::strictDiff(tree, back), "") << text;
  }
  // A group line and a list under such names read back too.
  ParamValue tree;
  tree["\"g"]["\"s"] = "#1";
  tree["\"l"][0] = "#2";
  std::string text;
  b.dumpParamToString(tree, text);
  ParamValue back;
  b.buildParamFromString(text, back);
  EXPECT_EQ(cfgtest::strictDiff(tree, back), "") << text;

  std::mt19937_64 rng(4242);
  cfgtest::RandomTreeOptions options;
  options.quoteNames = true;
  for (int i = 0; i < 300; ++i) {
    ParamValue random = cfgtest::randomTree(rng, options);
    b.dumpParamToString(random, text);
    b.buildParamFromString(text, back);
    ASSERT_EQ(cfgtest::strictDiff(random, back), "") << text;
  }
}

TEST(RoundTrip, CommentsBlankLinesAndEndMarkerDoNotChangeTree) {
  std::mt19937_64 rng(7);
  ParamBuilder b;
  for (int i = 0; i < 50; ++i) {
    ParamValue tree = cfgtest::randomTree(rng, {});
    std::string text;
    b.dumpParamToString(tree, text);
    std::string decorated = "# header\n\n";
    size_t start = 0;
    while (start < text.size()) {
      size_t lf = text.find('\n', start);
      decorated += text.substr(start, lf - start) + "   \r\n\n    # note\n";
      start = lf + 1;
    }
    decorated += "\n#END";
    ParamValue back;
    b.buildParamFromString(decorated, back);
    ASSERT_EQ(cfgtest::strictDiff(tree, back), "") << decorated;
  }
}
