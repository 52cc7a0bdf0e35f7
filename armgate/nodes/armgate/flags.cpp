/*
 * Turns command-line words into values stored in variables the caller owns. Registering a flag
 * writes its default through the caller's pointer at once and keeps the pointer, so the variable
 * must still exist when parsing runs and already holds its default if the flag is not given. Parse
 * walks the words left to right, looks up each name and hands the text to set, which converts it
 * by kind and writes the variable. Usage reads the same flag table.
 */
#include "armgate/nodes/armgate/flags.h"

#include <algorithm>
#include <limits>

namespace armgate {

void FlagSet::String(std::string* target, const std::string& name, std::string def, const std::string& usage) {
  *target = def;
  // The target is stored as void*, so the kind beside it alone tells set which type to cast back
  // to; the two must agree.
  flags_.push_back({name, Kind::Text, target, usage, def});
}

void FlagSet::Int(int64_t* target, const std::string& name, int64_t def, const std::string& usage) {
  *target = def;
  flags_.push_back({name, Kind::Int, target, usage, std::to_string(def)});
}

void FlagSet::Bool(bool* target, const std::string& name, bool def, const std::string& usage) {
  *target = def;
  flags_.push_back({name, Kind::Bool, target, usage, def ? "true" : "false"});
}

// The first flag registered under a name wins. The pointer leads into flags_, so registering
// another flag may invalidate it.
const FlagSet::Flag* FlagSet::find(const std::string& name) const {
  for (const auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Gathers the magnitude unsigned and applies the sign last; *out is written only on success.
// "-0x1F" gives -31.
bool ParseFlagInt(const std::string& s, int64_t* out, bool* outOfRange) {
  *outOfRange = false;
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  if (i >= s.size()) return false;
  int base = 10;
  bool prefixed = false;
  if (s[i] == '0' && i + 1 < s.size()) {
    prefixed = true;
    char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i + 1])));
    if (p == 'x') {
      base = 16;
      i += 2;
    } else if (p == 'o') {
      base = 8;
      i += 2;
    } else if (p == 'b') {
      base = 2;
      i += 2;
    } else {
      // i stays on the 0, so "010" gives 8 and "08" fails the digit test.
      base = 8;  // leading 0: octal, the 0 itself counts as a digit
    }
  }
  uint64_t v = 0;
  bool overflow = false, sawDigit = false;
  // The 'p' lets an underscore follow the prefix directly, as in "0x_1F"; without a prefix "1_000"
  // is refused.
  char prev = prefixed ? 'p' : 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      if (!prefixed || prev == '_') return false;
      prev = '_';
      continue;
    }
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'z') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'Z') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
    sawDigit = true;
    prev = 'd';
    uint64_t ub = static_cast<uint64_t>(base), ud = static_cast<uint64_t>(d);
    // Tested before multiplying, because unsigned arithmetic would wrap silently. Scanning goes on
    // after an overflow, so a bad character further along still counts as a syntax error, not a
    // range error.
    if (v > (std::numeric_limits<uint64_t>::max() - ud) / ub) {
      overflow = true;
    } else {
      v = v * ub + ud;
    }
  }
  if (!sawDigit || prev == '_') return false;
  // A negative magnitude may reach 2^63, one more than a positive one: -9223372036854775808
  // passes, 9223372036854775808 is out of range.
  uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (overflow || v > limit) {
    *outOfRange = true;
    return false;
  }
  *out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

bool FlagSet::set(const Flag& f, const std::string& value, std::string* message) {
  switch (f.kind) {
    case Kind::Text:
      *static_cast<std::string*>(f.target) = value;
      return true;
    case Kind::Int: {
      int64_t v;
      bool range;
      if (!ParseFlagInt(value, &v, &range)) {
        *message = "invalid value \"" + value + "\" for flag -" + f.name + ": " + (range ? "value out of range" : "parse error");
        return false;
      }
      *static_cast<int64_t*>(f.target) = v;
      return true;
    }
    case Kind::Bool: {
      static const char* yes[] = {"1", "t", "T", "TRUE", "true", "True"};
      static const char* no[] = {"0", "f", "F", "FALSE", "false", "False"};
      for (const char* y : yes) {
        if (value == y) { *static_cast<bool*>(f.target) = true; return true; }
      }
      for (const char* n : no) {
        if (value == n) { *static_cast<bool*>(f.target) = false; return true; }
      }
      *message = "invalid boolean value \"" + value + "\" for -" + f.name + ": parse error";
      return false;
    }
  }
  return false;
}

FlagSet::Result FlagSet::Parse(const std::vector<std::string>& args, std::string* message) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty word or a lone "-" also ends the flags and stays among the remaining words.
    if (a.size() < 2 || a[0] != '-') break;
    size_t dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      *message = "bad flag syntax: " + a;
      return Result::Error;
    }
    bool hasValue = false;
    std::string value;
    // Only the first '=' splits, so "-ip=a=b" gives "a=b", and "-ip=" gives an empty value without
    // taking the next word.
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const Flag* f = find(name);
    if (f == nullptr) {
      // Asked only after the lookup fails, so a registered "h" or "help" takes precedence.
      if (name == "help" || name == "h") return Result::Help;
      *message = "flag provided but not defined: -" + name;
      return Result::Error;
    }
    // A switch leaves the next word alone: "-sdk false" sets true, and "false" then ends the
    // flags.
    if (f->kind == Kind::Bool) {
      if (!set(*f, hasValue ? value : "true", message)) return Result::Error;
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        *message = "flag needs an argument: -" + name;
        return Result::Error;
      }
      // Taken whatever it looks like, so "-port -5" gives -5.
      value = args[++i];
    }
    if (!set(*f, value, message)) return Result::Error;
  }
  // Reached only on success; after Help or Error rest_ is unchanged, though flags parsed earlier
  // have already been written.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  return Result::Ok;
}

std::string FlagSet::Usage() const {
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out = "Usage of " + program_ + ":\n";
  for (const Flag* f : sorted) {
    out += "  -" + f->name;
    if (f->kind == Kind::Text) out += " string";
    if (f->kind == Kind::Int) out += " int";
    out += "\n    \t" + f->usage;
    bool zero = f->defText.empty() || f->defText == "0" || f->defText == "false";
    if (!zero) out += f->kind == Kind::Text ? " (default \"" + f->defText + "\")" : " (default " + f->defText + ")";
    out += "\n";
  }
  return out;
}

}  // namespace armgate
