/*
 * Declares a two-way converter: text is split into YamlLine records, whose indents carry the
 * nesting, and ranges of them fill a ParamValue tree; the dump and append methods turn a tree back
 * into text.
 */
#pragma once
// Reads parameter-file text into a value tree and writes a tree back as text.
// Holds no data; every format error is thrown as ParamException.
#include <cstddef>
#include <string>
#include <vector>

#include "cfgtree/cfgtree_param_value.h"

namespace kro_parameter {

class ParamBuilder {
 public:
  using LineIterator = std::vector<YamlLine>::iterator;

  void buildParamFromString(const std::string& text, ParamValue& root);
  // Reading root through ParamValue's non-const conversion operators can change it: an invalid
  // value read as int becomes 0.
  void dumpParamToString(ParamValue& root, std::string& text);

  // Line steps.
  void cleanYamlString(std::string& text);
  void splitYamlString(const std::string& text, std::vector<YamlLine>& lines);
  size_t deleteWhiteSpaceInfrontOfString(std::string& text);
  size_t deleteWhiteSpaceAtEndOfString(std::string& text);
  size_t deleteWhiteSpaceAtBothEnds(std::string& text);
  size_t deleteSpaceAround(std::string& text, size_t pos);
  bool isDummyLine(const YamlLine& line);
  void cleanYamlLines(std::vector<YamlLine>& lines);
  bool isInQuotes(std::string text, size_t pos);
  void analysisYamlLines(std::vector<YamlLine>& lines);
  // The iterators point into a vector of lines, so adding or erasing lines there while a range is
  // in use can invalidate them.
  void buildParamFromLines(LineIterator first, LineIterator last, ParamValue& target);
  std::string dumpStructToString(ParamValue& value, size_t indent);
  std::string dumpArrayToString(ParamValue& value, size_t indent);

  // Value text.
  ParamValue getParamValueFromString(const std::string& text);
  // Takes a mutable string, so a caller holding const text, such as getParamValueFromString, must
  // pass a copy.
  ParamValue getStructFromString(std::string& text);
  ParamValue getArrayFromString(std::string& text);
  ParamValue getScalarFromString(std::string& text);
  bool isTypeInt(const std::string& text);
  bool isTypeHex(const std::string& text);
  int getHexFromString(const std::string& text);
  std::string decodeSpecialcharacters(const std::string& text);
  std::string encodeSpecialcharacters(const std::string& text);
  std::string dumpScalarToString(ParamValue& value, size_t indent);
  size_t deleteZeroAtEndOfDouble(std::string& text);

 private:
  // Writes to the caller's string, so nested values can share one buffer instead of returning a
  // string per level.
  void appendStruct(ParamValue& value, size_t indent, std::string& out);
  void appendArray(ParamValue& value, size_t indent, std::string& out);
  void appendScalar(ParamValue& value, std::string& out);
};

}  // namespace kro_parameter
