// The host's locale must not change the text written or read: a decimal
// comma would otherwise corrupt every file.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale>

#include "cfgtree/cfgtree_param_builder.h"
#include "random_tree.h"
#include "tree_compare.h"

using namespace kro_parameter;

namespace {

const char* kLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"};

// Finds a locale with a decimal comma, generating de_DE.UTF-8 when none is
// installed (the test runs as root in CI).
std::string commaLocale() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (const char* name : kLocales) {
      if (std::setlocale(LC_ALL, name) != nullptr) {
        bool comma = std::localeconv()->decimal_point[0] == ',';
        std::setlocale(LC_ALL, "C");
        if (comma) return name;
      }
    }
    // localedef may report warnings through its status; the retry decides.
    if (attempt == 0) (void)!std::system("localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1");
  }
  return "";
}

struct Output {
  std::string text;
  std::string reread;
};

Output writeAndRead(ParamValue tree, const std::string& fixed) {
  ParamBuilder b;
  Output o;
  b.dumpParamToString(tree, o.text);
  ParamValue back;
  b.buildParamFromString(fixed, back);
  o.reread = cfgtest::describe(back);
  return o;
}

}  // namespace

TEST(Locale, DecimalCommaChangesNothing) {
  std::string name = commaLocale();
  if (name.empty()) GTEST_SKIP() << "no locale with a decimal comma can be installed";

  std::mt19937_64 rng(99);
  ParamValue tree = cfgtest::randomTree(rng, {});
  tree["fixed"] = 1.5;
  tree["tiny"] = -0.25;
  const std::string fixed = "a: 1.500000000000\nb: 2,5\nc: -3e2\nd: [0.5, 7]\n";

  Output c = writeAndRead(tree, fixed);
  EXPECT_NE(c.text.find("fixed: 1.5\n"), std::string::npos);

  ASSERT_NE(std::setlocale(LC_ALL, name.c_str()), nullptr);
  std::locale previous = std::locale::global(std::locale(name));
  ASSERT_EQ(std::localeconv()->decimal_point[0], ',');
  Output l = writeAndRead(tree, fixed);
  std::locale::global(previous);
  std::setlocale(LC_ALL, "C");

  EXPECT_EQ(l.text, c.text);
  EXPECT_EQ(l.reread, c.reread);
  EXPECT_EQ(c.reread, "{a=real:1.5,b=str:'2,5',c=real:-300,d=[real:0.5,int:7]}");
}
