// Real peers read what our writer writes: yaml-cpp and PyYAML (Debian's
// /usr/bin/python3 with python3-yaml) must see the same values, types and
// nesting. A table pins where our reader deliberately differs from YAML.
#include <gtest/gtest.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cfgtree/cfgtree_param_builder.h"
#include "random_tree.h"
#include "tree_compare.h"

using namespace kro_parameter;
namespace fs = std::filesystem;

namespace {

// Strings travel as hex so that quotes, commas or newlines in a value can't break the
// one-line-per-file comparison. The loop variable must be unsigned: a negative char shifted right
// would index before the table.
std::string hexBytes(const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Reals are compared by bit pattern, not by printed digits, so -0.0 differs from 0.0 and no
// rounding can hide a change. Shifting from the top byte down gives the same text on any byte
// order: 1.0 becomes 3ff0000000000000.
std::string realHex(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  std::string bytes;
  for (int i = 7; i >= 0; --i) bytes += static_cast<char>((u >> (8 * i)) & 0xFF);
  return hexBytes(bytes);
}

// Our tree in the typed form peer_dump.py prints.
std::string ours(ParamValue v) {
  // Tags are left out, so a HEX 255 and a plain 255 both give i:255. Each element is followed by a
  // comma, the last one too, and the other producers of this form must do the same: [1, true]
  // gives "[i:1,b:1,]".
  switch (v.getType()) {
    case ParamValue::TYPE_BOOL:
      return std::string("b:") + (static_cast<bool&>(v) ? "1" : "0");
    case ParamValue::TYPE_INT:
      return "i:" + std::to_string(static_cast<int&>(v));
    case ParamValue::TYPE_DOUBLE:
      return "d:" + realHex(static_cast<double>(v));
    case ParamValue::TYPE_STRING:
      return "s:" + hexBytes(static_cast<std::string&>(v));
    case ParamValue::TYPE_ARRAY: {
      std::string out = "[";
      for (int i = 0; i < v.size(); ++i) out += ours(v[i]) + ",";
      return out + "]";
    }
    case ParamValue::TYPE_STRUCT: {
      std::string out = "{";
      for (auto& m : v) out += m.first + "=" + ours(m.second) + ",";
      return out + "}";
    }
    default:
      return "null";
  }
}

// yaml-cpp's reading in the same form: quoted scalars are strings, plain
// ones are typed by yaml-cpp's own conversions.
std::string yamlCpp(const YAML::Node& n) {
  if (n.IsMap()) {
    // yaml-cpp walks members in document order; the map sorts them by name so the text doesn't
    // depend on how the file was laid out.
    std::map<std::string, std::string> members;
    for (auto it = n.begin(); it != n.end(); ++it) members[it->first.as<std::string>()] = yamlCpp(it->second);
    std::string out = "{";
    for (auto& m : members) out += m.first + "=" + m.second + ",";
    return out + "}";
  }
  if (n.IsSequence()) {
    std::string out = "[";
    for (const auto& e : n) out += yamlCpp(e) + ",";
    return out + "]";
  }
  if (!n.IsScalar()) return "null";
  // yaml-cpp marks quoted scalars with the tag "!". This must come before the conversions below,
  // or a quoted "12" would turn into an int.
  if (n.Tag() == "!") return "s:" + hexBytes(n.as<std::string>());
  const std::string& raw = n.Scalar();
  // yaml-cpp's bool conversion also accepts words such as yes and on, so only these two spellings
  // are let through to it.
  if (raw == "true" || raw == "false") return std::string("b:") + (n.as<bool>() ? "1" : "0");
  int i = 0;
  // Int is tried before double because a plain 3 converts to both. Text that fits neither gets the
  // prefix "plain:", which ours() never writes, so it shows up as a mismatch.
  if (YAML::convert<int>::decode(n, i)) return "i:" + std::to_string(i);
  double d = 0;
  if (YAML::convert<double>::decode(n, d)) return "d:" + realHex(d);
  return "plain:" + raw;
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the X's in place, so this has to be a writable array rather than a pointer
    // to a literal.
    char tmpl[] = "/tmp/cfgtree_peer_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One Python process handles all the files and must print one line for each, in the order given.
// File names are put in single quotes and so must not contain any. If the process can't be started
// the result is empty, which callers catch by comparing sizes.
std::vector<std::string> pyYaml(const std::vector<std::string>& files) {
  std::string cmd = "/usr/bin/python3 " CFGTREE_TEST_DIR "/peer_dump.py";
  for (auto& f : files) cmd += " '" + f + "'";
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return lines;
  std::string all;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
  pclose(p);
  std::istringstream is(all);
  std::string line;
  while (std::getline(is, line)) lines.push_back(line);
  return lines;
}

void writeFile(const std::string& path, const std::string& text) {
  // Binary mode keeps the bytes as they are. The stream closes on return, so the text is on disk
  // before a peer opens the file.
  std::ofstream f(path, std::ios::binary);
  f << text;
}

}  // namespace

TEST(Peers, WriterOutputReadAlikeByYamlCppAndPyYaml) {
  TempDir dir;
  std::mt19937_64 rng(4242);
  cfgtest::RandomTreeOptions opts;
  opts.peerSafeStrings = true;
  ParamBuilder b;
  std::vector<std::string> files, expected;

  // A fixed tree with the corner values, then random ones.
  ParamValue fixed;
  fixed["neg_zero"] = -0.0;
  fixed["big"] = 1e300;
  fixed["one"] = 1.0;
  fixed["hex"] = 255;
  fixed["hex"].setTag("HEX");
  // Written as a subtraction because 2147483648 doesn't fit an int, so negating it wouldn't be an
  // int expression.
  fixed["min"] = -2147483647 - 1;
  fixed["quote"] = "say \"hi\" \\ # not a comment: x";
  // Written without quotes this would come back from PyYAML as a bool, so it checks that the
  // writer quotes such words.
  fixed["word_yes"] = "yes";
  fixed["empty"] = "";
  fixed["list"][0] = "a";
  fixed["list"][1] = 2.5;
  fixed["list"][2] = false;
  fixed["group"]["inner"]["deep"] = 0x1F;

  for (int i = 0; i < 120; ++i) {
    ParamValue tree = i == 0 ? fixed : cfgtest::randomTree(rng, opts);
    std::string text;
    b.dumpParamToString(tree, text);
    // A closing comment line that every reader has to skip without changing the tree.
    text += "\n#END";
    std::string path = dir.path() + "/t" + std::to_string(i) + ".yaml";
    writeFile(path, text);
    files.push_back(path);
    // What we read back is what the peers must see.
    ParamValue back;
    b.buildParamFromString(text, back);
    // The round trip through our own reader is settled first. The expected text is built from what
    // was read back, so a later mismatch is between readers, not a value lost in writing.
    ASSERT_EQ(cfgtest::strictDiff(tree, back), "");
    expected.push_back(ours(back));

    YAML::Node node = YAML::LoadFile(path);
    EXPECT_EQ(yamlCpp(node), expected.back()) << text;
  }

  std::vector<std::string> py = pyYaml(files);
  // Must stop the test, since the loop below indexes py by file number.
  ASSERT_EQ(py.size(), files.size()) << "PyYAML did not answer for every file";
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(py[i], expected[i]) << files[i];
}

// Each text is read by both sides and each result pinned on its own, so a change in either shows.
// For example, 010 is decimal 10 for us and octal 8 for PyYAML, 99999999999 is clamped to the
// largest int, and \$ inside quotes becomes a newline.
TEST(Peers, DeliberateDifferencesFromYaml) {
  struct Case {
    const char* text;
    std::string ours;
    std::string pyyaml;
  } cases[] = {
      {"k: 1e3", "d:" + realHex(1000.0), "s:" + hexBytes("1e3")},
      {"k: yes", "s:" + hexBytes("yes"), "b:1"},
      {"k: off", "s:" + hexBytes("off"), "b:0"},
      {"k: 010", "i:10", "i:8"},
      {"k: ~", "s:" + hexBytes("~"), "null"},
      {"k: null", "s:" + hexBytes("null"), "null"},
      {"k: 1_000", "s:" + hexBytes("1_000"), "i:1000"},
      {"k: .inf", "s:" + hexBytes(".inf"), "d:" + realHex(HUGE_VAL)},
      {"k: 'a\\$b'", "s:" + hexBytes("a\nb"), "s:" + hexBytes("a\\$b")},
      {"k: 99999999999", "i:2147483647", "i:99999999999"},
      {"k: 'it''s'", "s:" + hexBytes("it''s"), "s:" + hexBytes("it's")},
      // Where the two agree.
      {"k: 0x1F", "i:31", "i:31"},
      {"k: -2.5", "d:" + realHex(-2.5), "d:" + realHex(-2.5)},
      {"k: [1, true, x]", "[i:1,b:1,s:" + hexBytes("x") + ",]", "[i:1,b:1,s:" + hexBytes("x") + ",]"},
  };
  TempDir dir;
  ParamBuilder b;
  std::vector<std::string> files;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    ParamValue root;
    b.buildParamFromString(cases[i].text, root);
    // Each text holds the single key k, so the expected value is wrapped as a one-member group,
    // trailing comma included.
    EXPECT_EQ(ours(root), "{k=" + cases[i].ours + ",}") << cases[i].text;
    std::string path = dir.path() + "/d" + std::to_string(i) + ".yaml";
    writeFile(path, cases[i].text);
    files.push_back(path);
  }
  std::vector<std::string> py = pyYaml(files);
  ASSERT_EQ(py.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(py[i], "{k=" + cases[i].pyyaml + ",}") << cases[i].text;
}
