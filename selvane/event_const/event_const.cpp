/*
 * Loads a table of alarm codes from a Python source file without running Python. Init opens the
 * unpacked file and hands the stream to ParseAlarmList, which rewrites the assignments as YAML,
 * parses them and fills EventConst. The folder must have been unpacked before Init runs.
 */
#include "selvane/event_const/event_const.h"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "selvane/embed/embed.h"
#include "toolbelt/logger/logger.h"

namespace selvane::event_const {

using toolbelt::Error;

AlarmTable EventConst;

namespace {

constexpr size_t kMaxLine = 64 * 1024;

std::string trimSpace(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

// Trimming removes the class indentation, so all names land in one flat mapping. On error out
// keeps its old content; on success it is replaced, not added to.
Error ParseAlarmList(std::istream& in, AlarmTable& out) {
  std::string text, line;
  while (std::getline(in, line)) {
    if (line.size() > kMaxLine) break;  // the rest is not read; what came before still counts
    std::string t = trimSpace(line);
    if (t.empty() || t[0] == '#') continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    // Only the first = becomes a colon: K = a = b turns into K : a = b, whose value is the text "a
    // = b".
    t[eq] = ':';
    text += t;
    text += '\n';
  }
  AlarmTable parsed;
  try {
    YAML::Node root = YAML::Load(text);
    // A text without assignments is an empty document and gives an empty table.
    if (root.IsNull()) {
      out = std::move(parsed);
      return Error();
    }
    if (!root.IsMap()) return Error::New("yaml: cannot unmarshal the alarm list into map[string]string");
    for (const auto& kv : root) {
      if (!kv.first.IsScalar()) return Error::New("yaml: an alarm name is not a text");
      const YAML::Node& v = kv.second;
      std::string value;
      // A missing value, as in "E =", is null in YAML and is stored as empty text.
      if (v.IsScalar())
        value = v.Scalar();
      else if (!v.IsNull())
        return Error::New(toolbelt::Sprintf("yaml: alarm %s: the code is not a text", kv.first.Scalar()));
      parsed[kv.first.Scalar()] = value;
    }
  } catch (const YAML::Exception& e) {
    return Error::New(toolbelt::Sprintf("yaml: %s", std::string(e.what())));
  }
  out = std::move(parsed);
  return Error();
}

void Init() {
  std::string path = embed::GetEmbedDir("py") + "/event_const.py";
  std::ifstream in(path, std::ios::binary);
  if (!in) toolbelt::logger::Fatal(Error::New(toolbelt::Sprintf("open %s: %s", path, std::strerror(errno))));
  if (Error e = ParseAlarmList(in, EventConst)) toolbelt::logger::Panic(e.Text());
}

}  // namespace selvane::event_const
