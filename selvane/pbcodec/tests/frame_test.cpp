// The 4-byte frame header both sockets carry.
#include <gtest/gtest.h>

#include "selvane/pbcodec/frame.h"

namespace {

using namespace std::string_literals;

// 12345 is 0x3039, so the low byte 39 comes first, then 30. In 0x4FA5 the low byte has its top bit
// set; read back as a signed char it would turn the hash into 0xFFFFFFA5.
TEST(Frame, HeaderIsTheHashLittleEndian) {
  // The s suffix keeps zero bytes; a plain literal would end at the first one.
  const std::pair<uint32_t, std::string> cases[] = {
      {0, "\x00\x00\x00\x00"s},          {0x4FA5, "\xA5\x4F\x00\x00"s},     {12345, "\x39\x30\x00\x00"s},
      {0x12345678, "\x78\x56\x34\x12"s}, {0xFFFFFFFF, "\xFF\xFF\xFF\xFF"s}, {0x80000001, "\x01\x00\x00\x80"s},
  };
  for (const auto& [hash, header] : cases) {
    EXPECT_EQ(pbcodec::EncodeFrame(hash, ""), header) << hash;
    EXPECT_EQ(pbcodec::EncodeFrame(hash, "\x08\x01"s), header + "\x08\x01"s) << hash;
    std::string appended = "x";
    pbcodec::AppendFrameHeader(&appended, hash);
    EXPECT_EQ(appended, "x" + header) << hash;

    uint32_t got = 0;
    std::string_view payload = "keep";
    std::string frame = header + "\x00\xFF"s;
    ASSERT_TRUE(pbcodec::DecodeFrame(frame, &got, &payload)) << hash;
    EXPECT_EQ(got, hash);
    EXPECT_EQ(payload, "\x00\xFF"s);
  }
}

TEST(Frame, HeaderOnlyHasAnEmptyPayload) {
  uint32_t got = 0;
  std::string_view payload = "keep";
  // payload is a view into the temporary string, which is gone after this statement, so only its
  // length is checked.
  ASSERT_TRUE(pbcodec::DecodeFrame("\x39\x30\x00\x00"s, &got, &payload));
  EXPECT_EQ(got, 12345u);
  EXPECT_TRUE(payload.empty());
}

TEST(Frame, ShorterThanTheHeaderIsRefusedAndLeavesTheOutputs) {
  // Lengths 0 to 3 all fall short of the header; the preset 7 and "keep" show that nothing was
  // written.
  for (const std::string& shortFrame : {""s, "\xA5"s, "\xA5\x4F"s, "\xA5\x4F\x00"s}) {
    uint32_t got = 7;
    std::string_view payload = "keep";
    EXPECT_FALSE(pbcodec::DecodeFrame(shortFrame, &got, &payload)) << shortFrame.size();
    EXPECT_EQ(got, 7u);
    EXPECT_EQ(payload, "keep");
  }
}

}  // namespace
