/*
 * Checks the chain rules of Error: nil stays nil when wrapped, texts join outermost first, copies
 * are unaffected by later wraps, and the kind passes through every wrap. Stack contents vary by
 * build, so only the presence of a frame line is tested.
 */
#include "toolbelt/errors/errors.h"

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
  // A reverse search limited to position 0 is a prefix test.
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

TEST(Error, KindSurvivesWrapping) {
  using toolbelt::ErrorKind;
  Error nil;
  EXPECT_EQ(nil.Kind(), ErrorKind::Other);
  // Nil reports the kind Other but matches no kind, so Is(Other) tells a real error from nil.
  EXPECT_FALSE(nil.Is(ErrorKind::Other));
  EXPECT_TRUE(Error::New("plain").Is(ErrorKind::Other));

  Error e = Error::Wrap(Error::Wrap(Error::New("timed out", ErrorKind::Timeout), "recv"), "sub");
  EXPECT_TRUE(e.Is(ErrorKind::Timeout));
  EXPECT_FALSE(e.Is(ErrorKind::Closed));
  EXPECT_EQ(e.Text(), "sub: recv: timed out");
}
