#pragma once
// Seeded random trees within the subset the text format writes and reads
// back unchanged.
#include <random>

#include "cfgtree/cfgtree_param_value.h"

namespace cfgtest {

struct RandomTreeOptions {
  int maxDepth = 3;
  int maxMembers = 6;
  // Peers cannot read our CR/LF escapes nor non-printable bytes.
  bool peerSafeStrings = false;
  // Member names may hold double quotes, single quotes and backslashes.
  bool quoteNames = false;
};

// A tree whose reals already hold what their written text reads back as.
kro_parameter::ParamValue randomTree(std::mt19937_64& rng, const RandomTreeOptions& options);

}  // namespace cfgtest
