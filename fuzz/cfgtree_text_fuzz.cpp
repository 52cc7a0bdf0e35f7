// Parameter-file text: reading never crashes, and a tree that was read and
// lies in the subset the format promises to keep is written and read back
// unchanged (the second writing is byte for byte the first).
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cfgtree/cfgtree_param_builder.h"
#include "cfgtree/cfgtree_param_group.h"
#include "fuzz/fuzz_check.h"

using kro_parameter::ParamBuilder;
using kro_parameter::ParamException;
using kro_parameter::ParamGroup;
using kro_parameter::ParamValue;

namespace {

// Names the format cannot carry ("#" starts a comment, "-" an item) and reals
// whose written text does not read back.
bool keepsRoundTrip(ParamValue& v) {
  if (v.isDouble()) {
    const double d = v;
    if (!std::isfinite(d)) return false;
    ParamBuilder b;
    std::string text = b.dumpScalarToString(v, 0);
    return b.getScalarFromString(text) == v;
  }
  if (v.isArray()) {
    for (int i = 0; i < v.size(); ++i) {
      if (!keepsRoundTrip(v[i])) return false;
    }
    return true;
  }
  if (v.isStruct()) {
    for (auto& m : v) {
      if (m.first.find('#') != std::string::npos || m.first[0] == '-') return false;
      if (!keepsRoundTrip(m.second)) return false;
    }
  }
  return true;
}

// The typed accessors over every path that the tree lists.
void walkPaths(const ParamValue& tree) {
  ParamGroup g;
  if (!g.setParam("/", tree)) return;
  std::vector<std::string> paths;
  g.getParamList(paths);
  for (const auto& p : paths) {
    double d;
    std::string s;
    std::vector<double> list;
    std::vector<std::string> texts;
    ParamValue copy;
    g.getParam(p, d);
    g.getParam(p, s);
    g.getParam(p, list);
    g.getParam(p, texts);
    g.getParam(p, copy);
    g.hasParam(p);
  }
  if (!paths.empty()) g.deleteParam(paths.front());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ParamBuilder b;
  try {
    b.getParamValueFromString(text);
  } catch (const ParamException&) {
  }

  ParamValue tree;
  try {
    b.buildParamFromString(text, tree);
  } catch (const ParamException&) {
    return 0;
  }
  walkPaths(tree);

  std::string written;
  try {
    b.dumpParamToString(tree, written);
  } catch (const ParamException&) {
    return 0;  // lists in lists, empty lists and the like cannot be written
  }
  if (!keepsRoundTrip(tree)) return 0;

  ParamValue back;
  try {
    b.buildParamFromString(written + "\n#END", back);
  } catch (const ParamException& e) {
    FUZZ_CHECK(false, "written text does not read back: " + e.getMessage() + "\n" + written);
  }
  FUZZ_CHECK(back == tree, written);
  std::string again;
  b.dumpParamToString(back, again);
  FUZZ_CHECK(again == written, written + "\n----\n" + again);
  return 0;
}
