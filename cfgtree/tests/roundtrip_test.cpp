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
