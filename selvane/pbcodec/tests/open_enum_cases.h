/*
 * Holds a table of hand-written wire encodings and the hex helpers needed to use them. A row gives
 * input bytes, the record JSON expected after decoding, and the bytes expected on encoding again.
 * FromHex turns the readable byte text into a string to decode, and ToHex renders an encoding in
 * the same spaced, upper-case style, so it can be compared with a row as text. Many rows turn on
 * order: a later singular value replaces an earlier one, and lists keep arrival order.
 */
#pragma once
// Encodings of CodecTest.EnumTree whose enumeration fields carry declared and
// undeclared numbers, with what decoding them must give. Shared by the unit
// test and the peer test.
#include <string>
#include <string_view>

namespace open_enum_cases {

// Spaces are skipped and two digits make a byte, so "1A 04" gives 0x1A, 0x04. A lone final digit
// is ignored, and std::stoi throws on a pair it cannot parse, such as zz.
inline std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

inline std::string ToHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Reading as unsigned char keeps bytes from 0x80 up positive; 0xFE could otherwise index before
  // kDigits.
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// FunctionType declares COIL = 1 and HOLDING = 3; 0, 2 and 9 are undeclared.
// Field numbers of EnumTree: e 1, re 2, leaf 3, leaves 4, pick: pe 5, pi 6,
// pleaf 7; of EnumLeaf: e 1, re 2, pick: pe 3, pi 4.
struct OpenEnumCase {
  const char* name;
  const char* in;      // CodecTest.EnumTree on the wire
  // Keys do not follow arrival order, and an unset pick still shows as null.
  const char* record;  // record JSON
  // Can differ from in: fields go out in number order, a singular one once, and packed lists
  // unpacked.
  const char* out;     // encoded again
};

// A tag byte is the field number times 8 plus the wire type: 28 is pe as a varint and 3A is pleaf
// with a length. So 3A 02 08 03 28 09 3A 00 sets pleaf with e 3, switches to pe 9, then to a fresh
// empty pleaf, and encodes as 3A 00.
inline const OpenEnumCase kOpenEnumCases[] = {
    {"singular: declared, then undeclared", "08 03 08 09", R"({"e":9,"pick":null})", "08 09"},
    {"singular: undeclared, then declared", "08 09 08 03", R"({"e":3,"pick":null})", "08 03"},
    {"singular: two undeclared", "08 09 08 00", R"({"e":0,"pick":null})", "08 00"},
    {"singular: negative", "08 09 08 FE FF FF FF FF FF FF FF FF 01", R"({"e":-2,"pick":null})",
     "08 FE FF FF FF FF FF FF FF FF 01"},
    {"list: undeclared, then declared", "10 09 10 01", R"({"re":[9,1],"pick":null})", "10 09 10 01"},
    {"list: declared, undeclared, declared", "10 01 10 09 10 03", R"({"re":[1,9,3],"pick":null})",
     "10 01 10 09 10 03"},
    {"list: packed", "12 03 09 01 03", R"({"re":[9,1,3],"pick":null})", "10 09 10 01 10 03"},
    {"list: packed and unpacked mixed", "10 03 12 02 09 01 10 00", R"({"re":[3,9,1,0],"pick":null})",
     "10 03 10 09 10 01 10 00"},
    {"list and singular interleaved", "10 09 08 01 10 03 08 02", R"({"e":2,"re":[9,3],"pick":null})",
     "08 02 10 09 10 03"},
    {"sub-message", "1A 04 08 09 08 03", R"({"leaf":{"e":3,"pick":null},"pick":null})", "1A 02 08 03"},
    {"sub-message sent in two pieces", "1A 04 10 09 08 01 1A 04 10 01 08 09",
     R"({"leaf":{"e":9,"re":[9,1],"pick":null},"pick":null})", "1A 06 08 09 10 09 10 01"},
    {"list of messages", "22 04 08 09 08 01 22 02 08 09 22 00 22 04 10 09 10 01",
     R"({"leaves":[{"e":1,"pick":null},{"e":9,"pick":null},{"pick":null},{"re":[9,1],"pick":null}],"pick":null})",
     "22 02 08 01 22 02 08 09 22 00 22 04 10 09 10 01"},
    {"oneof: undeclared replaced by another member", "28 09 30 05", R"({"pick":{"Pi":5}})", "30 05"},
    {"oneof: undeclared replaces another member", "30 05 28 09", R"({"pick":{"Pe":9}})", "28 09"},
    {"oneof: declared after undeclared", "28 09 28 03", R"({"pick":{"Pe":3}})", "28 03"},
    {"oneof: undeclared after declared", "28 03 28 09", R"({"pick":{"Pe":9}})", "28 09"},
    {"oneof: message member after undeclared", "28 09 3A 04 08 09 08 01",
     R"({"pick":{"Pleaf":{"e":1,"pick":null}}})", "3A 02 08 01"},
    {"oneof: message member's earlier piece is dropped", "3A 02 10 01 30 05 3A 02 10 09",
     R"({"pick":{"Pleaf":{"re":[9],"pick":null}}})", "3A 02 10 09"},
    {"oneof: message member's pieces around an undeclared member", "3A 02 08 03 28 09 3A 00",
     R"({"pick":{"Pleaf":{"pick":null}}})", "3A 00"},
    {"oneof inside a list of messages", "22 04 18 09 20 05 22 04 20 05 18 09",
     R"({"leaves":[{"pick":{"Pi":5}},{"pick":{"Pe":9}}],"pick":null})", "22 02 20 05 22 02 18 09"},
    {"other unknown fields stay at the end", "40 07 08 09", R"({"e":9,"pick":null})", "08 09 40 07"},
    {"enumeration number with another wire type stays unknown", "0D 01 00 00 00 08 09",
     R"({"e":9,"pick":null})", "08 09 0D 01 00 00 00"},
};

}  // namespace open_enum_cases
