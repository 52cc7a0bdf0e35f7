// cfgtree.parse_256k: text of a synthetic 256 KiB parameter file to a tree,
//   against YAML::Load of the same text.
// cfgtree.write_256k: that tree to text, against yaml-cpp's emitter writing
//   its own node tree of the same file.
// cfgtree.load_file: loadParamFile of a 20 KiB file with its backup copy,
//   against YAML::LoadFile of the same file.
#include <benchmark/benchmark.h>
#include <yaml-cpp/yaml.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "cfgtree/cfgtree_param_builder.h"
#include "cfgtree/cfgtree_param_group.h"
#include "bench/common/pair.h"

using kro_parameter::ParamBuilder;
using kro_parameter::ParamValue;

namespace {

// A file shaped like the robot's own: groups of axes with reals, ints,
// flags, names, hex masks and short lists. Seeded, so every run is the same.
std::string syntheticFile(size_t target) {
  std::mt19937_64 rng(256);
  std::uniform_real_distribution<double> real(-500.0, 500.0);
  ParamBuilder b;
  ParamValue root;
  for (int g = 0; ; ++g) {
    ParamValue& group = root["robot_" + std::to_string(g)];
    for (int a = 0; a < 6; ++a) {
      ParamValue& axis = group["axis-" + std::to_string(a)];
      axis["a"] = real(rng);
      axis["alpha"] = real(rng) / 100.0;
      axis["d"] = real(rng);
      axis["offset"] = 0.0;
      axis["enabled"] = (rng() & 1) != 0;
      axis["ratio"] = static_cast<int>(rng() % 200);
      axis["mask"] = static_cast<int>(rng() % 0xFFFF);
      axis["mask"].setTag("HEX");
      axis["name"] = "joint " + std::to_string(a) + " of group " + std::to_string(g);
      axis["limits"][0] = -real(rng);
      axis["limits"][1] = real(rng);
      axis["gains"][0] = static_cast<int>(rng() % 1000);
      axis["gains"][1] = static_cast<int>(rng() % 1000);
      axis["gains"][2] = static_cast<int>(rng() % 1000);
    }
    group["payload"]["mass"] = real(rng) / 50.0;
    group["payload"]["com"][0] = real(rng) / 1000.0;
    group["payload"]["com"][1] = real(rng) / 1000.0;
    group["payload"]["com"][2] = real(rng) / 1000.0;
    std::string text;
    b.dumpParamToString(root, text);
    if (text.size() >= target) return text + "\n#END";
  }
}

}  // namespace

int main(int argc, char** argv) {
  static const std::string text = syntheticFile(256 * 1024);
  static ParamValue tree;
  ParamBuilder().buildParamFromString(text, tree);
  static const YAML::Node node = YAML::Load(text);

  benchpair::add(
      "cfgtree.parse_256k",
      [] {
        ParamBuilder b;
        ParamValue root;
        b.buildParamFromString(text, root);
        benchmark::DoNotOptimize(root);
      },
      [] {
        YAML::Node n = YAML::Load(text);
        benchmark::DoNotOptimize(n);
      });
  benchpair::add(
      "cfgtree.write_256k",
      [] {
        ParamBuilder b;
        std::string out;
        b.dumpParamToString(tree, out);
        benchmark::DoNotOptimize(out);
      },
      [] {
        YAML::Emitter e;
        e << node;
        std::string out = e.c_str();
        benchmark::DoNotOptimize(out);
      });

  // A 20 KiB file and its backup copy, written by the library itself.
  char folder[] = "/tmp/cfgtree_bench_XXXXXX";
  if (!mkdtemp(folder)) return 1;
  static const std::string file = std::string(folder) + "/load.yaml";
  {
    ParamValue small;
    ParamBuilder().buildParamFromString(syntheticFile(20 * 1024), small);
    kro_parameter::ParamGroup g;
    g.setParam("/", small);
    if (!g.dumpParamFile(file)) return 1;
  }
  benchpair::add(
      "cfgtree.load_file",
      [] {
        kro_parameter::ParamGroup g;
        if (!g.loadParamFile(file)) std::abort();  // a failed load would time nothing
        benchmark::DoNotOptimize(g);
      },
      [] {
        YAML::Node n = YAML::LoadFile(file);
        benchmark::DoNotOptimize(n);
      });
  int status = benchpair::run(argc, argv);
  std::filesystem::remove_all(folder);
  return status;
}
