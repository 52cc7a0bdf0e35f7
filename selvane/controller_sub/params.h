#pragma once
// The parameter records of the four subscription commands, their decoding
// from the command's "param" value and their rules.
//
// Keys of "param" match field names without regard to case; unknown keys are
// ignored; missing keys leave a field 0 or empty; null (or a missing "param")
// gives the all-zero record. A number goes to a 32-bit field with its fraction
// dropped, and is refused when it does not fit the signed 32-bit range
// (wrapping it would let one client name another client's topic).
//
//   AddRegTopicParam p;
//   if (auto err = DecodeParam(param, &p)) ...          // the decoder's own text
//   if (auto err = ValidateParam(p)) ...                // validator lines, see below
//
// Validation failures, one line per failed field, joined by "\n":
//   Key: 'AddIoTopicParam.SubList[0].IoId' Error:Field validation for 'IoId' failed on the 'gt' tag
// Rules: `gt` (above 0), `min` (at least one element, or an id not below 0),
// `required` (not empty), `max` (a register or I/O id must fit the 16 index
// bits of an element hash, so at most 65535).
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "toolbelt/errors/errors.h"

namespace controller_sub {

struct IoSubItem {
  std::string IoType;
  int32_t IoId = 0;
};

struct AddTopicParam {
  int32_t TopicHash = 0;
  int32_t SubscribeFrequency = 0;
  std::vector<std::string> SubPaths;
};

struct AddRegTopicParam {
  int32_t TopicHash = 0;
  int32_t SubscribeFrequency = 0;
  std::string RegType;
  std::vector<int32_t> RegIds;
};

struct AddIoTopicParam {
  int32_t TopicHash = 0;
  int32_t SubscribeFrequency = 0;
  std::vector<IoSubItem> SubList;
};

struct AddTrackingTopicParam {
  int32_t TopicHash = 0;
  int32_t SubscribeFrequency = 0;
  std::vector<int32_t> TrackingIds;
};

// Largest register or I/O index an element hash can carry.
inline constexpr int32_t kMaxElementIndex = 0xFFFF;

toolbelt::Error DecodeParam(const nlohmann::json& param, AddTopicParam* out);
toolbelt::Error DecodeParam(const nlohmann::json& param, AddRegTopicParam* out);
toolbelt::Error DecodeParam(const nlohmann::json& param, AddIoTopicParam* out);
toolbelt::Error DecodeParam(const nlohmann::json& param, AddTrackingTopicParam* out);

toolbelt::Error ValidateParam(const AddTopicParam& p);
toolbelt::Error ValidateParam(const AddRegTopicParam& p);
toolbelt::Error ValidateParam(const AddIoTopicParam& p);
toolbelt::Error ValidateParam(const AddTrackingTopicParam& p);

// Kind numbers of the schema's enumerations by name (exact, upper case); -1
// when the name is no kind.
int RegKindOf(const std::string& name);
int IoKindOf(const std::string& name);
// Names by kind number; "" when the number names no kind.
std::string RegKindName(int kind);
std::string IoKindName(int kind);

// Upper-cased ASCII text.
std::string Upper(std::string s);

}  // namespace controller_sub
