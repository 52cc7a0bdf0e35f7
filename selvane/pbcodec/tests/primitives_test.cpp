// Base64 in both directions.
#include <gtest/gtest.h>

#include "selvane/pbcodec/base64.h"

namespace {

// Each pair is checked both ways. The bytes FB FF split into the six-bit groups 62, 63 and 60, so
// they cover both non-alphanumeric characters, + and /.
TEST(Base64, EncodeRfcVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8="},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(pbcodec::Base64Encode(in), want) << in;
    std::string back;
    ASSERT_TRUE(pbcodec::Base64Decode(want, &back)) << want;
    EXPECT_EQ(back, in);
  }
}

TEST(Base64, DecodeVariants) {
  // The decoder also takes the URL alphabet and text without padding.
  const std::pair<const char*, const char*> ok[] = {
      {"-_8", "\xFB\xFF"}, {"+/8", "\xFB\xFF"}, {"-_8=", "\xFB\xFF"}, {"Zg", "f"}, {"Zm8", "fo"},
  };
  for (const auto& [in, want] : ok) {
    std::string out;
    ASSERT_TRUE(pbcodec::Base64Decode(in, &out)) << in;
    EXPECT_EQ(out, want) << in;
  }
  // Partial padding is refused, and so is "Zh==", whose unused low bits are not zero.
  for (const char* bad : {"Z", "Zg=", "Z===", "Zm9v!", "Zh==", "Zm 9v", "=Zg=", "Zg==Zg=="}) {
    // A failed decode must leave the caller's string as it was.
    std::string out = "keep";
    EXPECT_FALSE(pbcodec::Base64Decode(bad, &out)) << bad;
    EXPECT_EQ(out, "keep");
  }
}

}  // namespace
