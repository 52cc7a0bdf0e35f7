// The one-line text form.
#include <gtest/gtest.h>

#include "codec_test.pb.h"
#include "selvane/pbcodec/codec.h"
#include "selvane/pbcodec/text_form.h"

namespace {

// Fields come out in schema order, not in the order set here. A list repeats its field name for
// each element, and a sub-message that is present but empty still shows its braces.
TEST(TextForm, OneLine) {
  CodecTest::Envelope env;
  env.set_time_stamp(7);
  env.mutable_property()->set_authority(CodecTest::ADMINISTRATOR);
  env.mutable_data()->set_a(-1);
  env.mutable_data()->add_v(0.5);
  env.mutable_data()->add_v(2);
  env.mutable_extra();
  EXPECT_EQ(pbcodec::TextForm(env),
            "property { authority: ADMINISTRATOR } data { a: -1 v: 0.5 v: 2 } extra { } time_stamp: 7");
}

// The same é stays readable in the text field but becomes \303\251 in the bytes field; the lone FF
// in the text becomes \377.
TEST(TextForm, TextKeepsUTF8AndEscapesTheRest) {
  CodecTest::Scalars s;
  s.set_s("机器人 \"x\"\n\xFF");
  s.set_by("é\x01");
  s.set_fl(0.1f);
  s.set_b(true);
  EXPECT_EQ(pbcodec::TextForm(s), "fl: 0.1 b: true s: \"机器人 \\\"x\\\"\\n\\377\" by: \"\\303\\251\\001\"");
}

TEST(TextForm, UnknownFieldsShown) {
  CodecTest::Property p;
  // field 1 = 2 (declared), field 5 = 3 (not in the schema)
  ASSERT_FALSE(pbcodec::Decode(std::string("\x08\x02\x28\x03", 4), &p));
  EXPECT_EQ(pbcodec::TextForm(p), "authority: TP_SIMMULATOR 5: 3");
  EXPECT_EQ(pbcodec::TextForm(CodecTest::Property()), "");
}

}  // namespace
