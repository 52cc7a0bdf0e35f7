/*
 * Builds random parameter trees for the round-trip tests. The draws come from the caller's
 * generator, so within one build the same seed and options give the same tree, and adding or
 * reordering a draw changes the trees after it. A recursive group builder mixes scalars, short
 * lists and nested groups, and the leaf builders avoid values that the text form cannot give back
 * unchanged.
 */
#include "random_tree.h"

#include <cmath>
#include <cstring>
#include <string>

#include "cfgtree/cfgtree_param_builder.h"

namespace cfgtest {

using kro_parameter::ParamValue;

namespace {

// Yields 2 to 9 characters: the fixed k, one letter, then up to seven more.
std::string randomName(std::mt19937_64& rng, bool quoteNames) {
  static const char kFirst[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static const char kRest[] = "abcdefghijklmnopqrstuvwxyz0123456789_-";
  static const char kQuotes[] = "\"\\'";
  std::string name = "k";
  name += kFirst[rng() % (sizeof kFirst - 1)];
  int len = static_cast<int>(rng() % 8);
  for (int i = 0; i < len; ++i) {
    if (quoteNames && rng() % 3 == 0) {
      name += kQuotes[rng() % (sizeof kQuotes - 1)];
    } else {
      name += kRest[rng() % (sizeof kRest - 1)];
    }
  }
  return name;
}

std::string randomString(std::mt19937_64& rng, bool peerSafe) {
  std::string s;
  int len = static_cast<int>(rng() % 14);
  for (int i = 0; i < len; ++i) {
    if (peerSafe) {
      int pick = static_cast<int>(rng() % 20);
      if (pick == 0) {
        s += "\xC3\xBC";  // u umlaut
      } else if (pick == 1) {
        s += "\xE4\xB8\xAD";  // a CJK character
      } else {
        s += static_cast<char>(0x20 + rng() % 95);
      }
    } else {
      char c;
      // Draws from 1 to 255, so NUL cannot occur, and redraws tab, vertical tab and form feed.
      do {
        c = static_cast<char>(1 + rng() % 255);
      } while (c == '\t' || c == '\v' || c == '\f');
      s += c;
    }
  }
  return s;
}

double randomReal(std::mt19937_64& rng) {
  double d;
  switch (rng() % 5) {
    case 0:
      // The signed cast comes before the subtraction, which would wrap in unsigned arithmetic. The
      // range is -1000 to 1000 in steps of 0.001.
      d = static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) / 1000.0;
      break;
    case 1: {
      std::uniform_real_distribution<double> u(-1.0, 1.0);
      d = u(rng);
      break;
    }
    case 2: {
      std::uniform_real_distribution<double> u(-1e6, 1e6);
      d = u(rng);
      break;
    }
    case 3: {
      std::uniform_real_distribution<double> e(-15.0, 40.0);
      d = std::pow(10.0, e(rng)) * ((rng() & 1) ? -1 : 1);
      break;
    }
    default:
      d = static_cast<double>(static_cast<int>(rng() % 100));
      break;
  }
  // Keep what the written text reads back as.
  kro_parameter::ParamBuilder b;
  // Reals are written with twelve decimals, so a draw such as 1e-13 already becomes 0.0 here.
  ParamValue v(d);
  std::string text = b.dumpScalarToString(v, 0);
  return static_cast<double>(b.getParamValueFromString(text));
}

ParamValue randomScalar(std::mt19937_64& rng, bool peerSafe) {
  switch (rng() % 5) {
    case 0:
      return ParamValue((rng() & 1) != 0);
    case 1: {
      ParamValue v(static_cast<int>(static_cast<uint32_t>(rng())));
      if (rng() % 4 == 0) {
        // The mask clears the sign bit because the writer refuses a negative HEX value. The tag
        // must follow the assignment, which drops it.
        v = static_cast<int>(static_cast<uint32_t>(rng()) & 0x7FFFFFFFu);
        v.setTag("HEX");
      }
      return v;
    }
    case 2:
      return ParamValue(randomReal(rng));
    default:
      return ParamValue(randomString(rng, peerSafe));
  }
}

// maxMembers must be at least 1, as it is the modulus. Groups and lists get at least one entry,
// since {} fails to parse and [] reads back invalid. A repeated name overwrites the earlier
// member.
ParamValue randomStruct(std::mt19937_64& rng, const RandomTreeOptions& o, int depth) {
  ParamValue v;
  int n = 1 + static_cast<int>(rng() % static_cast<uint64_t>(o.maxMembers));
  for (int i = 0; i < n; ++i) {
    std::string name = randomName(rng, o.quoteNames);
    int kind = static_cast<int>(rng() % 6);
    if (kind == 0 && depth < o.maxDepth) {
      v[name] = randomStruct(rng, o, depth + 1);
    } else if (kind == 1) {
      int len = 1 + static_cast<int>(rng() % 5);
      ParamValue list;
      for (int k = 0; k < len; ++k) list[k] = randomScalar(rng, o.peerSafeStrings);
      v[name] = list;
    } else {
      v[name] = randomScalar(rng, o.peerSafeStrings);
    }
  }
  return v;
}

}  // namespace

ParamValue randomTree(std::mt19937_64& rng, const RandomTreeOptions& options) {
  return randomStruct(rng, options, 0);
}

}  // namespace cfgtest
