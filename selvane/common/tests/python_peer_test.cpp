// Debian's Python executes the unpacked files; what it sees must equal what
// the start-up reads from them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "selvane/common/common.h"
#include "selvane/embed/embed.h"
#include "selvane/event_const/event_const.h"
#include "selvane/tp_version/tp_version.h"

namespace fs = std::filesystem;
using namespace selvane;
using nlohmann::json;

namespace {

// Runs the unpacked files in Python and prints one JSON object, the only thing the test expects on
// stdout. Its conv and text helpers repeat the rules of convert and elementText, so a change to
// the conversion in common.cpp needs the same change here. Both test for bool before numbers
// because Python's bool is a subclass of int, and True would otherwise come out as 1.
const char* kScript = R"PY(
import json, math, runpy, sys
d = sys.argv[1]
out = {}
ns = runpy.run_path(d + "/event_const.py")
alarms = ns["ALARMS"]
out["alarm_class"] = type(alarms).__name__
out["alarms"] = {k: getattr(alarms, k) for k in dir(alarms) if not k.startswith("_")}
out["version"] = runpy.run_path(d + "/morventa_version_info.py")["morventa_version_info"]
for f in ("quavel_version_info.py", "lintox_version_info.py"):
    runpy.run_path(d + "/" + f)
with open(d + "/common_constants_def.json") as fh:
    raw = json.load(fh)
def text(v):
    if isinstance(v, bool): return "true" if v else "false"
    if v is None: return "<nil>"
    if isinstance(v, (int, float)): return repr(float(v)) if float(v) != int(v) else str(int(v))
    return v if isinstance(v, str) else json.dumps(v)
def conv(v):
    if isinstance(v, bool) or v is None or isinstance(v, str): return v
    if isinstance(v, (int, float)): return int(math.trunc(v))
    if isinstance(v, list): return [text(e) for e in v]
    return {k: conv(x) for k, x in v.items()}
out["const"] = conv(raw.get("const", {}))
out["net_config"] = conv(raw.get("net_config", {}))
print(json.dumps(out))
)PY";

// Turns a constant back into plain JSON so that it can be compared directly with Python's output.
// An absent value becomes null, matching Python's None.
json toJson(const common::ConstValue& v) {
  using K = common::ConstValue::Kind;
  switch (v.kind()) {
    case K::None: return nullptr;
    case K::Bool: return v.AsBool();
    case K::Int: return v.AsInt();
    case K::Text: return v.AsText();
    case K::List: return v.AsList();
    case K::Table: {
      json o = json::object();
      for (const auto& [k, x] : v.AsTable()) o[k] = toJson(x);
      return o;
    }
  }
  return nullptr;
}

json toJson(const common::ConstTable& t) {
  json o = json::object();
  for (const auto& [k, v] : t) o[k] = toJson(v);
  return o;
}

TEST(PythonPeer, TablesEqualWhatPythonSees) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  // The process id in the name keeps test runs going on at the same time out of each other's
  // folder.
  fs::path base = fs::temp_directory_path() / ("pypeer-" + std::to_string(getpid()));
  fs::create_directories(base);
  // Set before InitEmbed, so temporary paths looked up from here on fall under base, which is
  // removed at the end. The Python child inherits it too.
  setenv("TMPDIR", base.c_str(), 1);
  ASSERT_TRUE(embed::InitEmbed("py").IsNil());
  const std::string dir = embed::GetEmbedDir("py");
  // The temporary stream closes at the end of this statement, so the script is fully written
  // before popen starts Python.
  std::ofstream(base / "peer.py") << kScript;
  std::string cmd = "/usr/bin/python3 " + (base / "peer.py").string() + " " + dir;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  // Output is read to its end before pclose, since a child with much to print could otherwise
  // block on a full pipe. A result of 0 means the script exited normally with status 0.
  ASSERT_EQ(::pclose(p), 0) << out;
  json py = json::parse(out);

  // Alarm names: every class attribute, plus the instance line.
  event_const::Init();
  // Works on a copy, because the ALARMS entry is erased below and the shared table should keep it.
  event_const::AlarmTable ours = event_const::EventConst;
  ASSERT_EQ(ours.count("ALARMS"), 1u);
  // ALARMS maps to the class name followed by parentheses. Python's attribute list has no such
  // entry, so it is checked on its own and removed before the full comparison.
  EXPECT_EQ(ours.at("ALARMS"), py["alarm_class"].get<std::string>() + "()");
  ours.erase("ALARMS");
  EXPECT_EQ(json(ours), py["alarms"]);

  // The version record decodes to the values Python holds.
  tp_version::VersionInfo v;
  EXPECT_NE(tp_version::FullVersionFromFile(dir + "/morventa_version_info.py"), "");
  const json& pv = py["version"];
  // Python's record is written out as JSON again, so the decoder works from the values Python
  // holds and not from the source file.
  std::string text = pv.dump();
  ASSERT_TRUE(tp_version::DecodeVersionInfo(text, v).IsNil());
  EXPECT_EQ(v.PrimaryVersion, pv["primaryVersion"].get<int64_t>());
  EXPECT_EQ(v.SecondaryVersion, pv["secondaryVersion"].get<int64_t>());
  EXPECT_EQ(v.ReleaseCandidate, pv["releaseCandidate"].get<std::string>());
  EXPECT_EQ(v.HotfixNumber, pv["hotfixNumber"].get<std::string>());
  EXPECT_EQ(v.GitHash, pv["gitHash"].get<std::string>());
  EXPECT_EQ(v.ReleaseDate, pv["releaseDate"].get<int64_t>());

  // The constant tables.
  common::Init();
  // toJson makes signed integers where the parser makes unsigned ones, but the JSON library
  // compares numbers by value, so 5609 equals 5609 here.
  EXPECT_EQ(toJson(common::CommonConst), py["const"]);
  EXPECT_EQ(toJson(common::NetConfig), py["net_config"]);
  EXPECT_EQ(common::MustInt(common::NetConfig, "ARMGATE_PORT"), 5609);
  EXPECT_EQ(common::MustText(common::CommonConst, "COMMON_JSON"), "common.json");

  // Cleared so that later code in this process is not pointed at a folder that is about to
  // disappear.
  unsetenv("TMPDIR");
  fs::remove_all(base);
}

}  // namespace
