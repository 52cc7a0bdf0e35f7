/*
 * Fixed texts from which the builder composes its exceptions. A text ending in "string=", "value="
 * or "Type = " expects the throwing code to append the offending text or number, while the others
 * stand as complete sentences.
 */
#pragma once
// Texts of the format errors, kept together so they can be checked at a glance.
namespace kro_parameter {
namespace msg {

inline constexpr char kFormatErrorString[] = "Format error, string=";
inline constexpr char kFormatError[] = "Format error:";
inline constexpr char kBeginAsStruct[] = "A valid config file should begin as a struct, string=";
inline constexpr char kGroupAtEnd[] = "Format error, group without members at the end of the text, string=";
inline constexpr char kCannotParse[] = "Cannot parse YAML string, name=";
// Second half of kCannotParse: cannotParse() writes the name, this text and then the value, so the
// leading blank keeps the two apart.
inline constexpr char kCannotParseValue[] = " value=";
inline constexpr char kDumpInvalid[] = "Dump error, type of param is invalid. Type = ";
inline constexpr char kDumpStructInArray[] =
    "Dump error, struct inside an array detected, which is not supportted by current version of ParamBuilder.";
inline constexpr char kDumpArrayInArray[] =
    "Dump error, array inside an array detected, which is not supportted by current version of ParamBuilder.";
inline constexpr char kDumpNotScalar[] = "Dump error, type of param is not a scalar. Type = ";
inline constexpr char kDumpHexOverflow[] = "Dump HEX to string error, ParamValue(type = int) overflow, value=";
inline constexpr char kEmptyValue[] = "Parse error, try to build a ParamValue from empty string";
inline constexpr char kParseErrorString[] = "Parse error, string=";
inline constexpr char kEmptyScalar[] = "Parse error, scalar string is empty.";
// Ends in "0x" because the digits arrive without their prefix, so the input 0x80000000 is reported
// as value=0x80000000.
inline constexpr char kHexOverflow[] = "Parse HEX-string to ParamValue, ParamValue(type = int) overflow, value=0x";

}  // namespace msg
}  // namespace kro_parameter
