#pragma once
// Conversion between protocol messages and JSON-like maps.
//
// Map is an nlohmann::json object (keys sorted, as the HTTP bodies have always
// had them, and the type the response envelope holds). Numbers keep the JSON
// kind they are (integer, unsigned or double), so a 64-bit value written as a
// JSON integer reaches the message exactly.
//
// MessageToMap writes the canonical JSON mapping with proto field names: every
// field present (an unset singular field as null, an unset repeated field as
// []), except unset oneof members; 32-bit integers as JSON integers; 64-bit
// integers as decimal strings; float and double as JSON numbers ("NaN",
// "Infinity", "-Infinity" when not finite), a float as the double of its
// shortest digits (-977132480f as -9.771325e+08), -0 keeping its sign; enumerations by name (an undeclared
// number as the number); bytes as padded standard base64. Missing required
// fields are no obstacle.
//
// MapToMessage clears the message and fills it from the map: keys may be the
// proto names or the lowerCamel JSON names; unknown keys are ignored; null
// leaves a field unset; 64-bit values as numbers or strings, enumerations as
// names or numbers; a value that does not fit its field (wrong kind, fraction,
// out of range) fails; a float field takes every value that rounds to a finite
// float. Read JSON text into a map with ParseMap (map_text.h), which keeps -0. It then gives every unset singular sub-message an empty
// one and every unset required scalar its default, so the result encodes.
#include <google/protobuf/message.h>

#include <nlohmann/json.hpp>

#include "toolbelt/errors/errors.h"

namespace utility_function {

using Map = nlohmann::json;

// Fails (wrapped "proto转json失败") only where the message cannot be read.
toolbelt::Error MessageToMap(const google::protobuf::Message& msg, Map* out);

// Failures: "map转json失败: ..." for a map that JSON cannot carry (NaN,
// infinity, binary values), "json转proto失败: ..." for a value that does not fit
// the message. A null map counts as an empty one.
toolbelt::Error MapToMessage(const Map& in, google::protobuf::Message* msg);

// The default-filling pass of MapToMessage on its own.
void FillDefaults(google::protobuf::Message* msg);

}  // namespace utility_function
