// Parameter records: key matching, conversion and its refusals, rule texts.
#include <gtest/gtest.h>

#include "selvane/controller_sub/params.h"

using namespace controller_sub;
using json = nlohmann::json;

namespace {

// Conversion alone, without the validation rules. An empty result means the text was accepted.
template <class P>
std::string DecodeErr(const char* text) {
  P p;
  auto err = DecodeParam(json::parse(text), &p);
  return err ? err.Text() : "";
}

// Conversion followed by validation, the two steps a command's parameters go through. The 'decode:
// ' prefix keeps a conversion refusal from passing for a rule text in the expected strings.
template <class P>
std::string Check(const char* text) {
  P p;
  auto err = DecodeParam(json::parse(text), &p);
  if (err) return "decode: " + err.Text();
  err = ValidateParam(p);
  return err ? err.Text() : "";
}

}  // namespace

TEST(Params, KeysMatchWithoutRegardToCase) {
  AddIoTopicParam p;
  // The unknown key 'other' is ignored without an error, and matching by case also applies inside
  // list items.
  ASSERT_FALSE(DecodeParam(json::parse(R"({"TOPICHASH":7,"subscribefrequency":200.9,"SubList":[{"iotype":"di","IOID":3}],"other":1})"), &p));
  EXPECT_EQ(p.TopicHash, 7);
  EXPECT_EQ(p.SubscribeFrequency, 200);  // fraction dropped
  ASSERT_EQ(p.SubList.size(), 1u);
  // Only keys are matched loosely; the value keeps its spelling, and upper-casing is left to the
  // callers.
  EXPECT_EQ(p.SubList[0].IoType, "di");
  EXPECT_EQ(p.SubList[0].IoId, 3);

  // The exact name wins over another spelling.
  AddTopicParam t;
  ASSERT_FALSE(DecodeParam(json::parse(R"({"TopicHash":1,"topicHash":2})"), &t));
  EXPECT_EQ(t.TopicHash, 1);
  // Truncation goes toward zero: -2.7 becomes -2, where rounding down would give -3. A negative
  // hash is no conversion error; the 'gt' rule refuses it later.
  ASSERT_FALSE(DecodeParam(json::parse(R"({"topichash":-2.7})"), &t));
  EXPECT_EQ(t.TopicHash, -2);
}

TEST(Params, NullOrMissingParamIsTheZeroRecord) {
  AddRegTopicParam p;
  // Set beforehand to show that decoding resets the record and does not merge into old values.
  p.TopicHash = 9;
  ASSERT_FALSE(DecodeParam(json(), &p));
  EXPECT_EQ(p.TopicHash, 0);
  EXPECT_TRUE(p.RegType.empty());
  // A null field counts as a missing one and gives the empty value, though a wrong type such as 5
  // for 'regIds' is refused.
  ASSERT_FALSE(DecodeParam(json::parse(R"({"regIds":null,"regType":null})"), &p));
  EXPECT_TRUE(p.RegIds.empty());
}

// Each text names the field by its path, with an index for list items, and numbers are called
// 'float64' even when written as integers. The range check looks at the value without its
// fraction: 2147483647.9 becomes 2147483647 and fits, while 2147483648 is one too many.
TEST(Params, ConversionRefusals) {
  struct Case {
    const char* param;
    const char* want;
  } cases[] = {
      {R"([1,2])", "'' expected a map, got 'slice'"},
      {R"("x")", "'' expected a map, got 'string'"},
      {R"({"topicHash":"5"})", "'TopicHash' expected type 'int32', got unconvertible type 'string', value: '\"5\"'"},
      {R"({"topicHash":true})", "'TopicHash' expected type 'int32', got unconvertible type 'bool', value: 'true'"},
      {R"({"regIds":5})", "'RegIds': source data must be an array or slice, got float64"},
      {R"({"regIds":[1,"a"]})", "'RegIds[1]' expected type 'int32', got unconvertible type 'string', value: '\"a\"'"},
      {R"({"regType":3})", "'RegType' expected type 'string', got unconvertible type 'float64', value: '3'"},
      // Outside the signed 32-bit range: refused, never wrapped.
      {R"({"topicHash":4294967297})", "'TopicHash' value 4294967297 does not fit the signed 32-bit range"},
      {R"({"topicHash":2147483648})", "'TopicHash' value 2147483648 does not fit the signed 32-bit range"},
      {R"({"topicHash":-2147483649})", "'TopicHash' value -2147483649 does not fit the signed 32-bit range"},
      {R"({"subscribeFrequency":1e300})", "'SubscribeFrequency' value 1e+300 does not fit the signed 32-bit range"},
      {R"({"regIds":[4294967296]})", "'RegIds[0]' value 4294967296 does not fit the signed 32-bit range"},
  };
  // This record has integer, string and list fields, so one type covers all the cases. Wrapping
  // would turn 4294967297 (2^32 + 1) into a valid-looking hash of 1, and 4294967296 into register
  // 0.
  for (const auto& c : cases) EXPECT_EQ(DecodeErr<AddRegTopicParam>(c.param), c.want) << c.param;

  // Errors in nested records carry the whole path, list index included.
  EXPECT_EQ(DecodeErr<AddIoTopicParam>(R"({"subList":[{"ioId":4294967296}]})"),
            "'SubList[0].IoId' value 4294967296 does not fit the signed 32-bit range");
  EXPECT_EQ(DecodeErr<AddIoTopicParam>(R"({"subList":[3]})"), "'SubList[0]' expected a map, got 'float64'");
  // The edges themselves fit.
  EXPECT_EQ(DecodeErr<AddTopicParam>(R"({"topicHash":2147483647.9,"subscribeFrequency":-2147483648})"), "");
}

// Every broken rule adds a line, in field order, joined by newlines with none at the end. Limits
// differ by kind: register ids run from 0 to 65535, while IO ids start at 1, so 0 is refused
// there. A null list item becomes an empty record and then fails both of its rules.
TEST(Params, ValidationTexts) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Check<AddTopicParam>(R"({"topicHash":1,"subscribeFrequency":200,"subPaths":["/a"]})"), ""},
      {Check<AddTopicParam>(R"({})"),
       "Key: 'AddTopicParam.TopicHash' Error:Field validation for 'TopicHash' failed on the 'gt' tag\n"
       "Key: 'AddTopicParam.SubscribeFrequency' Error:Field validation for 'SubscribeFrequency' failed on the 'gt' tag\n"
       "Key: 'AddTopicParam.SubPaths' Error:Field validation for 'SubPaths' failed on the 'min' tag"},
      {Check<AddTopicParam>(R"({"topicHash":0,"subscribeFrequency":1,"subPaths":[]})"),
       "Key: 'AddTopicParam.TopicHash' Error:Field validation for 'TopicHash' failed on the 'gt' tag\n"
       "Key: 'AddTopicParam.SubPaths' Error:Field validation for 'SubPaths' failed on the 'min' tag"},
      {Check<AddRegTopicParam>(R"({"topicHash":1,"subscribeFrequency":-1,"regType":"","regIds":[]})"),
       "Key: 'AddRegTopicParam.SubscribeFrequency' Error:Field validation for 'SubscribeFrequency' failed on the 'gt' tag\n"
       "Key: 'AddRegTopicParam.RegType' Error:Field validation for 'RegType' failed on the 'required' tag\n"
       "Key: 'AddRegTopicParam.RegIds' Error:Field validation for 'RegIds' failed on the 'min' tag"},
      // Register ids must fit the 16 index bits of an element hash.
      {Check<AddRegTopicParam>(R"({"topicHash":1,"subscribeFrequency":1,"regType":"R","regIds":[0,65535,-1,65536]})"),
       "Key: 'AddRegTopicParam.RegIds[2]' Error:Field validation for 'RegIds[2]' failed on the 'min' tag\n"
       "Key: 'AddRegTopicParam.RegIds[3]' Error:Field validation for 'RegIds[3]' failed on the 'max' tag"},
      {Check<AddIoTopicParam>(R"({"topicHash":1,"subscribeFrequency":1,"subList":[]})"),
       "Key: 'AddIoTopicParam.SubList' Error:Field validation for 'SubList' failed on the 'min' tag"},
      {Check<AddIoTopicParam>(
           R"({"topicHash":1,"subscribeFrequency":1,"subList":[{"ioType":"DI","ioId":1},{"ioType":"","ioId":0},{"ioType":"DO","ioId":65536},{"ioType":"DO","ioId":65535}]})"),
       "Key: 'AddIoTopicParam.SubList[1].IoType' Error:Field validation for 'IoType' failed on the 'required' tag\n"
       "Key: 'AddIoTopicParam.SubList[1].IoId' Error:Field validation for 'IoId' failed on the 'gt' tag\n"
       "Key: 'AddIoTopicParam.SubList[2].IoId' Error:Field validation for 'IoId' failed on the 'max' tag"},
      {Check<AddIoTopicParam>(R"({"topicHash":1,"subscribeFrequency":1,"subList":[null]})"),
       "Key: 'AddIoTopicParam.SubList[0].IoType' Error:Field validation for 'IoType' failed on the 'required' tag\n"
       "Key: 'AddIoTopicParam.SubList[0].IoId' Error:Field validation for 'IoId' failed on the 'gt' tag"},
      {Check<AddTrackingTopicParam>(R"({"topicHash":1,"subscribeFrequency":1})"),
       "Key: 'AddTrackingTopicParam.TrackingIds' Error:Field validation for 'TrackingIds' failed on the 'min' tag"},
      // The tracking rules proper (one id, not -1) are the command's own.
      {Check<AddTrackingTopicParam>(R"({"topicHash":1,"subscribeFrequency":1,"trackingIds":[-1,4]})"), ""},
  };
  // The `got` texts were computed while the table was being built, so this loop only compares.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Params, KindNames) {
  // These numbers are the upper half of an element hash: 'R' is 4, so register 1 is published as 4
  // * 65536 + 1 = 262145.
  EXPECT_EQ(RegKindOf("R"), 4);
  EXPECT_EQ(RegKindOf("PL"), 7);
  EXPECT_EQ(RegKindOf("r"), -1);  // callers upper-case first
  EXPECT_EQ(RegKindOf("XX"), -1);
  EXPECT_EQ(IoKindOf("AO"), 17);
  // 0 is a real kind, so an unknown name has to be recognised by -1 and not by a zero result.
  EXPECT_EQ(IoKindOf("DI"), 0);
  EXPECT_EQ(IoKindName(16), "AI");
  // In this direction an unknown kind gives an empty name; 18 is just past 'AO' at 17.
  EXPECT_EQ(IoKindName(18), "");
  EXPECT_EQ(RegKindName(8), "");
  // Characters that are not letters pass through unchanged.
  EXPECT_EQ(Upper("di-x"), "DI-X");
}
