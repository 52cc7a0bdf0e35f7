// Parameter groups: paths, typed reads and writes, the sticky last error.
#include <gtest/gtest.h>

#include "cfgtree/cfgtree_param_builder.h"
#include "cfgtree/cfgtree_param_group.h"
#include "tree_compare.h"

using namespace kro_parameter;

namespace {

// A group holding the tree of `text`, without touching the disk.
void fill(ParamGroup& g, const std::string& text) {
  // Parsing goes straight from the string to a detached tree, which is then installed at the root.
  // A failing ASSERT_TRUE leaves only this helper, not the test that called it. The code is
  // cleared last, so each test starts from 0 and whatever it reads later comes from its own calls.
  ParamValue tree;
  ParamBuilder().buildParamFromString(text, tree);
  ASSERT_TRUE(g.setParam("/", tree));
  g.clearLastError();
}

// Chosen so that reads can go wrong halfway: "limits" starts with an int and goes on with a real,
// and "mixed" starts with an int and goes on with a string. "ints" has five elements, so it can be
// read with both smaller and larger limits.
const char kTree[] =
    "arm_dh:\n"
    "    axis-0:\n"
    "        d: 120.5\n"
    "        n: 3\n"
    "    flag: true\n"
    "    name: \"kvz\"\n"
    "limits:\n"
    "    - 1\n"
    "    - 2.5\n"
    "ints:\n"
    "    - 1\n"
    "    - 2\n"
    "    - 3\n"
    "    - 4\n"
    "    - 5\n"
    "bools: [true, false]\n"
    "strs: [a, \"b\"]\n"
    "mixed: [1, x]\n"
    "hexv: 0x10\n";

}  // namespace

// The list and the int are preloaded so the test can tell "replaced" from "left alone": listing an
// empty group drops the "x", while a failed read keeps the 5.
TEST(ParamGroup, NewGroupIsEmpty) {
  ParamGroup g;
  EXPECT_EQ(g.getLastError(), 0u);
  std::vector<std::string> list{"x"};
  g.getParamList(list);
  EXPECT_TRUE(list.empty());
  int i = 5;
  EXPECT_FALSE(g.getParam("a", i));
  EXPECT_EQ(i, 5);
  EXPECT_EQ(g.getLastError(), PARAM_NOT_FOUND);
}

// Slash and dot both separate, and empty segments are dropped, so "arm_dh//axis-0/d/" reaches the
// same node as the plain path. A path made only of separators names the root, but "" names
// nothing. Names are case sensitive, and list elements such as "limits/0" have no path of their
// own.
TEST(ParamGroup, PathsTable) {
  ParamGroup g;
  fill(g, kTree);
  struct Case {
    const char* path;
    bool found;
  } cases[] = {
      {"arm_dh/axis-0/d", true},   {"/arm_dh/axis-0/d", true}, {"arm_dh.axis-0.d", true},
      {"arm_dh//axis-0/d/", true}, {"arm_dh./axis-0.d.", true}, {"/", true},
      {".", true},                 {"//", true},                {"", false},
      {"arm_dh/axis-1/d", false},  {"limits/0", false},         {"arm_dh/axis-0/d/x", false},
      {"ARM_DH/axis-0/d", false},
  };
  for (auto& c : cases) {
    // The code outlives a success, so without this a "found" row placed after a failing one would
    // still see PARAM_NOT_FOUND.
    g.clearLastError();
    EXPECT_EQ(g.hasParam(c.path), c.found) << c.path;
    EXPECT_EQ(g.findParam(c.path) != nullptr, c.found) << c.path;
    EXPECT_EQ(g.getLastError(), c.found ? 0u : PARAM_NOT_FOUND) << c.path;
  }
  EXPECT_EQ(g.findParam("/"), g.findParam("..")) << "separators only name the root";

  std::vector<std::string> segs{"old"};
  // The output vector is replaced, not appended to, so "old" disappears, and an empty path leaves
  // no segments at all.
  g.split("/a//b/c/", segs);
  EXPECT_EQ(segs, (std::vector<std::string>{"a", "b", "c"}));
  g.split("", segs);
  EXPECT_TRUE(segs.empty());
  std::string p = "a.b/c.d";
  g.resolve(p);
  EXPECT_EQ(p, "a/b/c/d");
}

// Every dot is taken as a separator before the lookup, so a member whose own name contains a dot
// can't be reached by path. With both forms present the nested 2 wins; with only the literal "x.y"
// member the read fails instead of falling back to it.
TEST(ParamGroup, DottedMemberNameIsUnreachable) {
  ParamGroup g;
  ParamValue tree;
  tree["x.y"] = 1;
  tree["x"]["y"] = 2;
  g.setParam("/", tree);
  int v = 0;
  EXPECT_TRUE(g.getParam("x.y", v));
  EXPECT_EQ(v, 2) << "x.y means x/y";
  ParamValue only;
  only["x.y"] = 1;
  g.setParam("/", only);
  EXPECT_FALSE(g.getParam("x.y", v));
  EXPECT_EQ(g.getLastError(), PARAM_NOT_FOUND);
}

// The only conversion a read makes is int to double: n: 3 reads as 3.0, but 120.5 is never cut to
// an int, and a bool is neither an int nor a string. Lists and groups don't read as scalars
// either.
TEST(ParamGroup, ScalarReadsTable) {
  ParamGroup g;
  fill(g, kTree);
  bool b = false;
  int i = -1;
  double d = -1;
  std::string s = "unchanged";
  struct Case {
    const char* path;
    int kind;  // 0 bool, 1 int, 2 double, 3 string
    bool ok;
    unsigned long long code;
  } cases[] = {
      {"arm_dh/flag", 0, true, 0},
      {"arm_dh/axis-0/n", 1, true, 0},
      {"arm_dh/axis-0/n", 2, true, 0},
      {"arm_dh/axis-0/d", 2, true, 0},
      {"arm_dh/name", 3, true, 0},
      {"hexv", 1, true, 0},
      {"arm_dh/axis-0/d", 1, false, PARAM_TYPE_MISMATCH},
      {"arm_dh/flag", 1, false, PARAM_TYPE_MISMATCH},
      {"arm_dh/name", 2, false, PARAM_TYPE_MISMATCH},
      {"arm_dh/axis-0/n", 0, false, PARAM_TYPE_MISMATCH},
      {"arm_dh/flag", 3, false, PARAM_TYPE_MISMATCH},
      {"limits", 2, false, PARAM_TYPE_MISMATCH},
      {"arm_dh", 1, false, PARAM_TYPE_MISMATCH},
      {"", 2, false, PARAM_NOT_FOUND},
      {"nope", 0, false, PARAM_NOT_FOUND},
  };
  for (auto& c : cases) {
    g.clearLastError();
    // The four targets carry over from one case to the next, so their values are saved right
    // before each call. A failed read must leave them exactly as they were.
    bool b0 = b;
    int i0 = i;
    double d0 = d;
    std::string s0 = s;
    // The type of the second argument picks the getParam overload, which is why the kind has to be
    // branched on here rather than passed along.
    bool ok = c.kind == 0   ? g.getParam(c.path, b)
              : c.kind == 1 ? g.getParam(c.path, i)
              : c.kind == 2 ? g.getParam(c.path, d)
                            : g.getParam(c.path, s);
    EXPECT_EQ(ok, c.ok) << c.path << " kind " << c.kind;
    EXPECT_EQ(g.getLastError(), c.code) << c.path << " kind " << c.kind;
    if (!ok) {
      EXPECT_EQ(b, b0);
      EXPECT_EQ(i, i0);
      EXPECT_EQ(d, d0);
      EXPECT_EQ(s, s0);
    }
  }
  EXPECT_TRUE(g.getParam("arm_dh/axis-0/n", d));
  EXPECT_EQ(d, 3.0);
  EXPECT_TRUE(g.getParam("arm_dh/axis-0/d", d));
  EXPECT_EQ(d, 120.5);
  EXPECT_TRUE(g.getParam("hexv", i));
  EXPECT_EQ(i, 16);
  EXPECT_TRUE(g.getParam("arm_dh/name", s));
  EXPECT_EQ(s, "kvz");
}

TEST(ParamGroup, ListReads) {
  ParamGroup g;
  fill(g, kTree);
  std::vector<double> dv{9};
  EXPECT_TRUE(g.getParam("limits", dv));
  EXPECT_EQ(dv, (std::vector<double>{1.0, 2.5}));
  std::vector<int> iv{9};
  // A vector read empties the target and then appends one element at a time. For "limits" the 1
  // goes in and 2.5 stops it, leaving {1} instead of the earlier {9}.
  EXPECT_FALSE(g.getParam("limits", iv));
  EXPECT_EQ(iv, (std::vector<int>{1})) << "elements before the wrong one stay";
  EXPECT_EQ(g.getLastError(), PARAM_TYPE_MISMATCH);

  std::vector<bool> bv;
  EXPECT_TRUE(g.getParam("bools", bv));
  EXPECT_EQ(bv, (std::vector<bool>{true, false}));
  std::vector<std::string> sv;
  EXPECT_TRUE(g.getParam("strs", sv));
  EXPECT_EQ(sv, (std::vector<std::string>{"a", "b"}));
  // Here the first element is already the wrong type, so the earlier "a" and "b" are gone and
  // nothing has replaced them.
  EXPECT_FALSE(g.getParam("mixed", sv));
  EXPECT_TRUE(sv.empty());
  std::vector<std::string> notList{"z"};
  g.clearLastError();
  // The vector is emptied even when the parameter isn't a list at all, so a caller can't count on
  // its old contents after a failure.
  EXPECT_FALSE(g.getParam("arm_dh/name", notList));
  EXPECT_TRUE(notList.empty());
  EXPECT_EQ(g.getLastError(), PARAM_TYPE_MISMATCH);
  EXPECT_FALSE(g.getParam("", notList));
  EXPECT_EQ(g.getLastError(), PARAM_NOT_FOUND);

  int arr[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  // The last argument is an upper limit, not a required length. With 3, only the first three of
  // five elements are copied; with 8, all five are, and the slots from arr[5] on keep their -1.
  EXPECT_TRUE(g.getParam("ints", arr, 3));
  EXPECT_EQ(arr[2], 3);
  EXPECT_EQ(arr[3], -1);
  EXPECT_TRUE(g.getParam("ints", arr, 8));
  EXPECT_EQ(arr[4], 5);
  EXPECT_EQ(arr[5], -1);
  double darr[3] = {-1, -1, -1};
  // Unlike the vector read, the array read is all or nothing: the leading 1 would fit as 1.0, yet
  // darr[0] stays -1 because a later element is a string.
  EXPECT_FALSE(g.getParam("mixed", darr, 3));
  EXPECT_EQ(darr[0], -1) << "nothing written on failure";
  EXPECT_TRUE(g.getParam("limits", darr, 3));
  EXPECT_EQ(darr[1], 2.5);
  EXPECT_EQ(darr[2], -1);

  // An empty list is still a list: both forms of read succeed on it, the vector one by emptying
  // its target.
  ParamValue emptyList;
  emptyList.setSize(0);
  ASSERT_TRUE(g.setParam("ints", emptyList));
  iv = {7};
  EXPECT_TRUE(g.getParam("ints", iv));
  EXPECT_TRUE(iv.empty());
  EXPECT_TRUE(g.getParam("ints", arr, 8));
}

TEST(ParamGroup, ValueReads) {
  ParamGroup g;
  fill(g, kTree);
  ParamValue out(5);
  EXPECT_TRUE(g.getParam("hexv", out));
  EXPECT_EQ(cfgtest::describe(out), "int:16(HEX)");
  out = 5;
  // A failed ParamValue read resets the target to an invalid value, whereas the scalar reads leave
  // theirs untouched.
  EXPECT_FALSE(g.getParam("missing", out));
  EXPECT_FALSE(out.isValid());
  EXPECT_TRUE(g.getParam("arm_dh", out));
  out["flag"] = false;
  bool flag = false;
  g.getParam("arm_dh/flag", flag);
  EXPECT_TRUE(flag) << "the copy is deep";
}

TEST(ParamGroup, WritesTable) {
  ParamGroup g;
  fill(g, kTree);
  // Typed writes need the stored type exactly and convert in neither direction. Even an int into a
  // real is refused, although reading that way round is allowed.
  EXPECT_FALSE(g.setParam("arm_dh/axis-0/n", 2.5));
  EXPECT_EQ(g.getLastError(), PARAM_TYPE_MISMATCH);
  int n = 0;
  g.getParam("arm_dh/axis-0/n", n);
  EXPECT_EQ(n, 3) << "the int stays an int";
  g.clearLastError();
  EXPECT_FALSE(g.setParam("arm_dh/axis-0/d", 4));
  EXPECT_EQ(g.getLastError(), PARAM_TYPE_MISMATCH);
  EXPECT_TRUE(g.setParam("arm_dh/axis-0/d", 4.0));
  EXPECT_TRUE(g.setParam("arm_dh/axis-0/n", 4));
  EXPECT_TRUE(g.setParam("arm_dh/flag", false));
  // A bare literal has to be handled as a string. By the language rules a char pointer converts to
  // bool more readily than to std::string, so the refused write of "x" to the flag below also
  // guards against that.
  EXPECT_TRUE(g.setParam("arm_dh/name", "abc"));
  EXPECT_TRUE(g.setParam("arm_dh/name", std::string("abd")));
  EXPECT_FALSE(g.setParam("arm_dh/flag", "x"));
  EXPECT_FALSE(g.setParam("arm_dh/name", true));

  g.clearLastError();
  // Writes only change parameters that exist. A failed one creates no intermediate groups either,
  // hence the check on "new" alone.
  EXPECT_FALSE(g.setParam("new/path", 1));
  EXPECT_EQ(g.getLastError(), PARAM_NOT_FOUND);
  EXPECT_FALSE(g.hasParam("new"));
  EXPECT_FALSE(g.setParam("", 1));

  // HEX tag is dropped by a typed write, kept by a value write.
  EXPECT_TRUE(g.setParam("hexv", 17));
  ParamValue v;
  g.getParam("hexv", v);
  EXPECT_EQ(cfgtest::describe(v), "int:17");
  ParamValue tagged(18);
  tagged.setTag("HEX");
  EXPECT_TRUE(g.setParam("hexv", tagged));
  g.getParam("hexv", v);
  EXPECT_EQ(cfgtest::describe(v), "int:18(HEX)");

  // Lists are replaced whole, whatever their elements were.
  EXPECT_TRUE(g.setParam("limits", std::vector<int>{7, 8, 9}));
  g.getParam("limits", v);
  EXPECT_EQ(cfgtest::describe(v), "[int:7,int:8,int:9]");
  EXPECT_TRUE(g.setParam("limits", std::vector<bool>{true}));
  EXPECT_TRUE(g.setParam("limits", std::vector<std::string>{"p", "q"}));
  EXPECT_TRUE(g.setParam("limits", std::vector<double>{0.5}));
  g.getParam("limits", v);
  EXPECT_EQ(cfgtest::describe(v), "[real:0.5]");
  // A list may only replace a list; a scalar target refuses it.
  EXPECT_FALSE(g.setParam("arm_dh/name", std::vector<int>{1}));
  EXPECT_TRUE(g.setParam("limits", std::vector<int>{}));
  g.getParam("limits", v);
  EXPECT_EQ(cfgtest::describe(v), "[]");

  // A value write may change the type.
  EXPECT_TRUE(g.setParam("arm_dh/axis-0", ParamValue("flat")));
  std::string s;
  EXPECT_TRUE(g.getParam("arm_dh.axis-0", s));
  EXPECT_EQ(s, "flat");
  ParamValue subtree;
  g.getParam("arm_dh", subtree);
  // The value comes from inside the subtree it replaces, so the write must have hold of it before
  // the old children are dropped. Afterwards arm_dh itself reads as a string.
  EXPECT_TRUE(g.setParam("arm_dh", *g.findParam("arm_dh/name")));
  EXPECT_TRUE(g.getParam("arm_dh", s));
}

TEST(ParamGroup, StickyLastError) {
  ParamGroup g;
  fill(g, kTree);
  int i;
  EXPECT_FALSE(g.getParam("nope", i));
  EXPECT_TRUE(g.getParam("arm_dh/axis-0/n", i));
  EXPECT_EQ(g.getLastError(), PARAM_NOT_FOUND) << "a success does not clear the code";
  EXPECT_FALSE(g.getParam("arm_dh/name", i));
  EXPECT_EQ(g.getLastError(), PARAM_TYPE_MISMATCH) << "the latest failure is kept";
  g.clearLastError();
  EXPECT_EQ(g.getLastError(), 0u);
  // This lookup sets the code again, so the reset below has both a code and a tree to drop. The
  // code is checked before the next hasParam, which would set it once more.
  EXPECT_FALSE(g.hasParam("nope"));
  g.reset();
  EXPECT_EQ(g.getLastError(), 0u);
  EXPECT_FALSE(g.hasParam("arm_dh"));
}

// Listing yields full paths of leaves in name order, not source order: "b" comes first in the text
// but last in the list. A list counts as one leaf, so "/a/c" appears once.
TEST(ParamGroup, DeleteAndList) {
  ParamGroup g;
  fill(g, "b: 1\na:\n    c: [1, 2]\n    d:\n        x: true\n");
  std::vector<std::string> list;
  g.getParamList(list);
  EXPECT_EQ(list, (std::vector<std::string>{"/a/c", "/a/d/x", "/b"}));

  EXPECT_FALSE(g.deleteParam("a/missing"));
  EXPECT_EQ(g.getLastError(), PARAM_NOT_FOUND);
  EXPECT_FALSE(g.deleteParam("zz/x"));
  EXPECT_FALSE(g.deleteParam("a/c/0"));
  // The root can't be deleted as "/", yet the empty path, which finds nothing in a lookup, empties
  // the whole group at the end of this test.
  EXPECT_FALSE(g.deleteParam("/"));
  EXPECT_TRUE(g.hasParam("a/d/x"));
  EXPECT_TRUE(g.deleteParam("a.d.x"));
  g.getParamList(list);
  EXPECT_EQ(list, (std::vector<std::string>{"/a/c", "/b"})) << "an empty group adds nothing";
  EXPECT_TRUE(g.deleteParam("a"));
  g.getParamList(list);
  EXPECT_EQ(list, (std::vector<std::string>{"/b"}));

  ParamValue v;
  v["m"]["n"] = 1;
  v["k"] = 2;
  // The prefix is put in front of each path and the old contents are dropped. A scalar has no
  // members, so the prefix alone becomes its single entry.
  std::vector<std::string> sub{"junk"};
  g.getListFromParamValue(v, "/p", sub);
  EXPECT_EQ(sub, (std::vector<std::string>{"/p/k", "/p/m/n"}));
  ParamValue scalar(1);
  g.getListFromParamValue(scalar, "/s", sub);
  EXPECT_EQ(sub, (std::vector<std::string>{"/s"}));

  EXPECT_TRUE(g.deleteParam(""));
  g.getParamList(list);
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(g.hasParam("/b"));
}
