// Lines of parameter-file text: preparing, checking, building and writing.
#include "cfgtree/cfgtree_param_builder.h"

#include <string>
#include <utility>

#include "builder_messages.h"
#include "number_text.h"

namespace kro_parameter {

namespace {

bool isWhite(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\v' || c == '\f'; }

// Looks at the very first character, so the indent must already be stripped from the text. A
// member whose name begins with "-" counts as an item too.
bool isItem(const YamlLine& line) { return !line.text.empty() && line.text[0] == '-'; }

// Needs the value that analysisYamlLines fills in. A member written as a: "" is no group, since
// its value still holds the two quote characters.
bool isGroup(const YamlLine& line) { return !isItem(line) && line.value.empty(); }

ParamException parseError(const std::string& message) { return ParamException(message, PARAM_PARSE_ERROR); }

ParamException formatError(const YamlLine& a, const YamlLine& b) {
  return parseError(std::string(msg::kFormatError) + "\n" + a.text + "\n" + b.text);
}

ParamException cannotParse(const YamlLine& line) {
  return parseError(std::string(msg::kCannotParse) + line.name + msg::kCannotParseValue + line.value);
}

// Double quotes as the comment cut sees them: a backslash pair (backslash
// or quote after a backslash) toggles nothing, every other double quote
// toggles. Returns the position after the character at `i`.
size_t quoteStep(const std::string& text, size_t i, bool& inside) {
  const char c = text[i];
  if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) return i + 2;
  if (c == '"') inside = !inside;
  return i + 1;
}

// Cuts a comment: the first "#" outside double quotes and all after it.
void cutComment(std::string& text) {
  bool inside = false;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '#' && !inside) {
      // One cut is enough, since everything after it is gone. In a: "x#y" # note the first "#"
      // lies inside quotes and is passed over, so a: "x#y" remains.
      text.erase(i);
      while (!text.empty() && isWhite(text.back())) text.pop_back();
      return;
    }
    i = quoteStep(text, i, inside);
  }
}

// A member name holding an odd number of double quotes leaves the rest of
// its line inside quotes for the comment cut, so a "#" of a string written
// in double quotes after it would cut the line.
bool nameLeavesQuoteOpen(const std::string& name) {
  bool inside = false;
  for (size_t i = 0; i < name.size();) i = quoteStep(name, i, inside);
  return inside;
}

std::string invalidTypeMessage(const ParamValue& value) {
  std::string m = msg::kDumpInvalid;
  numtext::appendInt(m, value.getType());
  return m;
}

}  // namespace

// Drops carriage returns, tabs, vertical tabs and form feeds wherever they stand, quotes included,
// so lines ending in CR LF read like lines ending in LF. A carriage return within a string
// survives a dump and a load only because encodeSpecialcharacters writes it as a visible escape.
void ParamBuilder::cleanYamlString(std::string& text) {
  if (text.empty()) return;
  deleteWhiteSpaceAtBothEnds(text);
  size_t out = 0;
  for (char c : text) {
    if (c == '\r' || c == '\t' || c == '\v' || c == '\f') continue;
    // The write position never passes the character being read, so compacting in place does not
    // disturb the unread rest.
    text[out++] = c;
  }
  text.resize(out);
}

// Empty lines are left out and the last line needs no line feed: "a: 1\n\nb: 2" gives two lines.
// Only the text is set here; indent, name and value come from later steps.
void ParamBuilder::splitYamlString(const std::string& text, std::vector<YamlLine>& lines) {
  lines.clear();
  size_t start = 0;
  // After a final line feed start equals the size; the search then finds nothing, no line is added
  // and the loop breaks.
  while (start <= text.size()) {
    size_t lf = text.find('\n', start);
    size_t stop = lf == std::string::npos ? text.size() : lf;
    if (stop > start) {
      lines.emplace_back();
      lines.back().text.assign(text, start, stop - start);
    }
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
}

// The count returned is what buildParamFromString stores as the indent of a line.
size_t ParamBuilder::deleteWhiteSpaceInfrontOfString(std::string& text) {
  size_t n = 0;
  while (n < text.size() && isWhite(text[n])) ++n;
  text.erase(0, n);
  return n;
}

size_t ParamBuilder::deleteWhiteSpaceAtEndOfString(std::string& text) {
  size_t keep = text.size();
  while (keep > 0 && isWhite(text[keep - 1])) --keep;
  size_t removed = text.size() - keep;
  text.resize(keep);
  return removed;
}

size_t ParamBuilder::deleteWhiteSpaceAtBothEnds(std::string& text) {
  size_t front = deleteWhiteSpaceInfrontOfString(text);
  deleteWhiteSpaceAtEndOfString(text);
  return front;
}

// Removes blanks (spaces only) on both sides of the character at pos and returns its new position.
// The right side goes first, because erasing there leaves pos valid. For "a  :  1" and pos 3 the
// text becomes "a:1" and the result is 1.
size_t ParamBuilder::deleteSpaceAround(std::string& text, size_t pos) {
  if (pos > text.size()) pos = text.size();
  if (pos < text.size()) {
    size_t after = pos + 1;
    size_t stop = after;
    while (stop < text.size() && text[stop] == ' ') ++stop;
    text.erase(after, stop - after);
  }
  size_t start = pos;
  while (start > 0 && text[start - 1] == ' ') --start;
  text.erase(start, pos - start);
  return start;
}

// True for a blank line and for one whose first visible character is "#". The closing "#END" line
// of a file is dropped by this test too, so the later steps do not see it.
bool ParamBuilder::isDummyLine(const YamlLine& line) {
  for (char c : line.text) {
    if (isWhite(c)) continue;
    return c == '#';
  }
  return true;
}

// Filters into a second vector and keeps the order. buildParamFromString makes the same selection
// in place while it measures the indents, so a change to what counts as a dummy line belongs in
// isDummyLine.
void ParamBuilder::cleanYamlLines(std::vector<YamlLine>& lines) {
  std::vector<YamlLine> kept;
  kept.reserve(lines.size());
  for (YamlLine& line : lines) {
    deleteWhiteSpaceAtEndOfString(line.text);
    if (!isDummyLine(line)) kept.push_back(std::move(line));
  }
  lines.swap(kept);
}

// Follows the quote rules of quoteStep, and they must stay alike. The character at pos itself is
// not counted: on an opening quote the answer is false, on its closing quote true. A position at
// or past the end gives false.
bool ParamBuilder::isInQuotes(std::string text, size_t pos) {
  if (pos >= text.size()) return false;
  bool inside = false;
  for (size_t i = 0; i < pos; ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
      ++i;
    } else if (text[i] == '"') {
      inside = !inside;
    }
  }
  return inside;
}

// Works in two passes: the first cuts comments and splits each line into name and value, the
// second compares the indent of each line with its neighbours. The caller must have set the
// indents, stripped leading white space and removed blank and comment lines, because a text left
// empty by the cut has no ":" and throws.
void ParamBuilder::analysisYamlLines(std::vector<YamlLine>& lines) {
  for (YamlLine& line : lines) {
    cutComment(line.text);
    std::string& t = line.text;
    if (!t.empty() && t[0] == '-') {
      size_t stop = 1;
      while (stop < t.size() && t[stop] == ' ') ++stop;
      // Blanks after the dash go, but a sign stays: "- -5" becomes "--5", and the value is "-5".
      t.erase(1, stop - 1);
      line.name.clear();
      line.value.assign(t, 1, std::string::npos);
      continue;
    }
    // The first ":" separates, so a value may hold more of them: "a: b:c" has the name "a" and the
    // value "b:c". Position 0 would mean a member without a name.
    size_t colon = t.find(':');
    if (colon == std::string::npos || colon == 0) {
      throw parseError(msg::kFormatErrorString + t);
    }
    // Erasing blanks before the ":" moves it, so both cuts below must use the returned position.
    colon = deleteSpaceAround(t, colon);
    line.name.assign(t, 0, colon);
    line.value.assign(t, colon + 1, std::string::npos);
  }

  const size_t n = lines.size();
  for (size_t i = 0; i < n; ++i) {
    const YamlLine& line = lines[i];
    const YamlLine* prev = i > 0 ? &lines[i - 1] : nullptr;
    const YamlLine* next = i + 1 < n ? &lines[i + 1] : nullptr;
    if (isItem(line)) {
      if (!prev) throw parseError(msg::kBeginAsStruct + line.text);
      // An item must align with an item before it, or lie deeper than any other line before it.
      // That other line can only be a group, because a member with a value above a deeper line was
      // already refused on its own turn.
      if (isItem(*prev) ? prev->indent != line.indent : prev->indent >= line.indent) {
        throw formatError(*prev, line);
      }
      // After an item comes an item of the same indent or a shallower line, so lists cannot nest
      // by indentation.
      if (next && (isItem(*next) ? next->indent != line.indent : next->indent >= line.indent)) {
        throw formatError(line, *next);
      }
    } else if (isGroup(line)) {
      if (!next) throw parseError(msg::kGroupAtEnd + line.text);
      // A group has to own at least one deeper line; buildParamFromLines takes its block from
      // that.
      if (next->indent <= line.indent) throw formatError(line, *next);
    } else if (next && next->indent > line.indent) {
      // A member that has a value cannot own a block as well.
      throw formatError(line, *next);
    }
  }
}

// Fills target from the lines in [first, last) and calls itself for the block under each group, so
// the recursion is as deep as the groups nest. Target is cleared first, which means an empty range
// leaves it invalid without an error. The lines must have gone through analysisYamlLines, which
// sets the names and values read here.
void ParamBuilder::buildParamFromLines(LineIterator first, LineIterator last, ParamValue& target) {
  target.invalidParam();
  LineIterator it = first;
  while (it != last) {
    YamlLine& line = *it;
    if (isItem(line)) {
      if (line.value.empty()) throw cannotParse(line);
      const uint32_t indent = line.indent;
      int index = target.isArray() ? target.size() : 0;
      // The run also stops at an item without a value; the outer loop then meets that item and
      // throws.
      while (it != last && isItem(*it) && !it->value.empty() && it->indent == indent) {
        std::string text = it->value;
        deleteWhiteSpaceInfrontOfString(text);
        target[index++] = getParamValueFromString(text);
        ++it;
      }
    } else if (!line.value.empty()) {
      target[line.name] = getParamValueFromString(line.value);
      ++it;
    } else {
      // The block ends at the first line that is not deeper than the group. Under a group at
      // indent 0, lines at 4 and then at 2 therefore both become its direct members if they carry
      // values.
      LineIterator blockEnd = it + 1;
      while (blockEnd != last && blockEnd->indent > line.indent) ++blockEnd;
      // analysisYamlLines already refuses a group without deeper lines; this keeps the rule for
      // lines that did not pass through it.
      if (blockEnd == it + 1) throw cannotParse(line);
      ParamValue& member = target[line.name];
      buildParamFromLines(it + 1, blockEnd, member);
      it = blockEnd;
    }
  }
}

// Works on a copy, in a fixed order: clean, split, measure indents, analyse, build. An error up to
// the analysis leaves root as it was, while one thrown during the build leaves it partly filled,
// so callers must clear it or build again.
void ParamBuilder::buildParamFromString(const std::string& text, ParamValue& root) {
  std::string copy(text);
  cleanYamlString(copy);
  std::vector<YamlLine> lines;
  splitYamlString(copy, lines);
  size_t kept = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    YamlLine& line = lines[i];
    deleteWhiteSpaceAtEndOfString(line.text);
    // The indent must be taken before analysisYamlLines runs, since this call removes the very
    // blanks it counts.
    line.indent = static_cast<uint32_t>(deleteWhiteSpaceInfrontOfString(line.text));
    if (isDummyLine(line)) continue;
    // Without the test a line would be moved onto itself, after which its strings would have
    // unspecified content.
    if (kept != i) lines[kept] = std::move(line);
    ++kept;
  }
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(kept), lines.end());
  analysisYamlLines(lines);
  buildParamFromLines(lines.begin(), lines.end(), root);
}

// Writes a scalar in a form that getScalarFromString turns back into the same type: a string gets
// quotes, a double keeps its point, and a tagged int its 0x prefix.
void ParamBuilder::appendScalar(ParamValue& value, std::string& out) {
  switch (value.getType()) {
    case ParamValue::TYPE_DOUBLE: {
      size_t start = out.size();
      numtext::appendFixed(out, static_cast<double>(value), 12);
      if (out.back() == '0') {
        // Only the tail belonging to this number is trimmed, so a point or zero in the text before
        // it is not touched.
        std::string real = out.substr(start);
        deleteZeroAtEndOfDouble(real);
        out.replace(start, std::string::npos, real);
      }
      break;
    }
    case ParamValue::TYPE_INT: {
      int& v = value;
      if (value.getTag() == "HEX") {
        // The reader accepts hex only up to 0x7FFFFFFF, so a negative value has no hex form it
        // could load again.
        if (v < 0) {
          std::string m = msg::kDumpHexOverflow;
          numtext::appendInt(m, v);
          throw parseError(m);
        }
        static const char kDigits[] = "0123456789ABCDEF";
        // Eight digits cover a 32-bit value. They are produced lowest first and written out
        // backwards: 26 yields "A", then "1", and appears as 0x1A. The do-while makes zero appear
        // as 0x0.
        char buf[8];
        int n = 0;
        unsigned int u = static_cast<unsigned int>(v);
        do {
          buf[n++] = kDigits[u & 0xF];
          u >>= 4;
        } while (u != 0);
        out += "0x";
        while (n > 0) out += buf[--n];
      } else {
        numtext::appendInt(out, v);
      }
      break;
    }
    case ParamValue::TYPE_STRING: {
      std::string& s = value;
      // The quotes keep the type: a string holding 5 is written as "5" and does not come back as
      // an int.
      out += '"';
      out += encodeSpecialcharacters(s);
      out += '"';
      break;
    }
    case ParamValue::TYPE_BOOL: {
      bool& b = value;
      out += b ? "true" : "false";
      break;
    }
    default: {
      std::string m = msg::kDumpNotScalar;
      numtext::appendInt(m, value.getType());
      throw ParamException(m, PARAM_TYPE_MISMATCH);
    }
  }
}

// Writes one line per scalar member and a "name:" line followed by a deeper block for structs and
// arrays. The step of 4 satisfies the rule of analysisYamlLines that a block lies deeper than its
// group.
void ParamBuilder::appendStruct(ParamValue& value, size_t indent, std::string& out) {
  for (auto& member : value) {
    ParamValue& v = member.second;
    if (v.isStruct() || v.isArray()) {
      out.append(indent, ' ');
      out += member.first;
      out += ":\n";
      if (v.isStruct()) {
        appendStruct(v, indent + 4, out);
      } else {
        appendArray(v, indent + 4, out);
      }
    } else if (v.isScalar()) {
      out.append(indent, ' ');
      out += member.first;
      out += ": ";
      if (v.isString() && nameLeavesQuoteOpen(member.first)) {
        // Single quotes (same escapes) keep the string inside the quotes
        // that the name opened, so the line reads back whole.
        out += '\'';
        out += encodeSpecialcharacters(v);
        out += '\'';
      } else {
        appendScalar(v, out);
      }
      out += '\n';
    } else {
      throw ParamException(invalidTypeMessage(v), PARAM_TYPE_MISMATCH);
    }
  }
}

// All items get the same indent, which the caller chose deeper than the name line, as
// analysisYamlLines demands.
void ParamBuilder::appendArray(ParamValue& value, size_t indent, std::string& out) {
  const int n = value.size();
  for (int i = 0; i < n; ++i) {
    ParamValue& v = value[i];
    // Inline text such as [[1, 2]] can put arrays or structs inside an array, but the item lines
    // have no form for them, so such a tree loads and cannot be dumped.
    if (v.isStruct()) throw ParamException(msg::kDumpStructInArray, PARAM_TYPE_MISMATCH);
    if (v.isArray()) throw ParamException(msg::kDumpArrayInArray, PARAM_TYPE_MISMATCH);
    if (!v.isScalar()) throw ParamException(invalidTypeMessage(v), PARAM_TYPE_MISMATCH);
    out.append(indent, ' ');
    out += "- ";
    appendScalar(v, out);
    out += '\n';
  }
}

std::string ParamBuilder::dumpStructToString(ParamValue& value, size_t indent) {
  std::string out;
  appendStruct(value, indent, out);
  return out;
}

std::string ParamBuilder::dumpArrayToString(ParamValue& value, size_t indent) {
  std::string out;
  appendArray(value, indent, out);
  return out;
}

std::string ParamBuilder::dumpScalarToString(ParamValue& value, size_t /*indent*/) {
  std::string out;
  appendScalar(value, out);
  return out;
}

void ParamBuilder::dumpParamToString(ParamValue& root, std::string& text) {
  text.clear();
  // Collected aside and swapped in at the end, so an exception leaves the caller with an empty
  // text and not with half a dump.
  std::string out;
  if (root.isStruct()) {
    appendStruct(root, 0, out);
  } else if (root.isArray()) {
    appendArray(root, 0, out);
  } else if (root.isScalar()) {
    appendScalar(root, out);
  } else {
    throw ParamException(invalidTypeMessage(root), PARAM_TYPE_MISMATCH);
  }
  text.swap(out);
}

// Keeps one digit after the point, so "2.500000000000" becomes "2.5" and "2.000000000000" becomes
// "2.0", which still reads back as a double because isTypeInt refuses the point. A text without a
// point is emptied, so pass only numbers that have one.
size_t ParamBuilder::deleteZeroAtEndOfDouble(std::string& text) {
  size_t point = text.rfind('.');
  if (point == std::string::npos) {
    size_t n = text.size();
    text.clear();
    return n;
  }
  size_t keep = text.size();
  while (keep > point + 2 && text[keep - 1] == '0') --keep;
  size_t removed = text.size() - keep;
  text.resize(keep);
  return removed;
}

}  // namespace kro_parameter
