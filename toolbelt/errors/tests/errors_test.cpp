#include "errors/errors.h"

#include <gtest/gtest.h>

using toolbelt::Error;

TEST(Error, NilAndWrapping) {
  Error nil;
  EXPECT_TRUE(nil.IsNil());
  EXPECT_FALSE(nil);
  EXPECT_TRUE(Error::Wrap(nil, "outer").IsNil());

  Error e = Error::Wrap(Error::Wrap(Error::New("inner"), "middle"), "outer");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text(), "outer: middle: inner");
  EXPECT_EQ(e.Innermost(), "inner");
}

TEST(Error, VerboseCarriesEachTextAndStacks) {
  Error e = Error::Wrap(Error::New("inner"), "outer");
  std::string v = e.Verbose();
  EXPECT_EQ(v.rfind("outer", 0), 0u);
  EXPECT_NE(v.find("\ninner"), std::string::npos);
  EXPECT_NE(v.find("\n\t"), std::string::npos);  // at least one stack frame
}

TEST(Error, CopiesShareTheChain) {
  Error a = Error::New("x");
  Error b = a;
  Error c = Error::Wrap(b, "y");
  EXPECT_EQ(a.Text(), "x");
  EXPECT_EQ(c.Text(), "y: x");
}
