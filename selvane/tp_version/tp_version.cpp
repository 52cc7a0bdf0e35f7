/*
 * Reads a Python version file, rewrites it as JSON text and decodes it, then returns the
 * compiled-in version text if all of that worked. FullVersionFromFile does the rewriting and logs
 * each failure before giving an empty text; DecodeVersionInfo reports its failures as an Error,
 * which tests true when set. GetFullVersion puts a memo around the same path for the unpacked
 * file.
 */
#include "selvane/tp_version/tp_version.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "toolbelt/cache/cache.h"
#include "toolbelt/logger/logger.h"
#include "toolbelt/stringutil/stringutil.h"

namespace selvane::tp_version {

using toolbelt::Error;
namespace logger = toolbelt::logger;

namespace {

// The limit applies to the raw line before trimming: 65536 bytes pass, 65537 fail.
constexpr size_t kMaxLine = 64 * 1024;

std::string trimSpace(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// The directory is asked for when this runs, so the one in force at the first GetFullVersion call
// is the one that counts.
std::string computeFullVersion() {
  return FullVersionFromFile(embed::GetEmbedDir("py") + "/morventa_version_info.py");
}

}  // namespace

Error DecodeVersionInfo(const std::string& json, VersionInfo& out) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    return Error::New(e.what());
  }
  // JSON null counts as success and leaves out untouched.
  if (j.is_null()) return Error();
  if (!j.is_object()) return Error::New(toolbelt::Sprintf("json: cannot unmarshal %s into Go value of type tp_version.VersionInfo", std::string(j.type_name())));
  struct IntField {
    const char* key;
    int64_t* dst;
  };
  struct TextField {
    const char* key;
    std::string* dst;
  };
  const IntField ints[] = {{"primaryVersion", &out.PrimaryVersion},
                           {"secondaryVersion", &out.SecondaryVersion},
                           {"releaseDate", &out.ReleaseDate}};
  const TextField texts[] = {{"releaseCandidate", &out.ReleaseCandidate},
                             {"hotfixNumber", &out.HotfixNumber},
                             {"gitHash", &out.GitHash}};
  // Members are stored as they are met, so after an error out may already hold some of the new
  // values.
  for (auto it = j.begin(); it != j.end(); ++it) {
    const auto& v = it.value();
    if (v.is_null()) continue;
    for (const auto& f : ints) {
      if (!toolbelt::stringutil::EqualFold(it.key(), f.key)) continue;
      // A number written with a fraction is refused even when it is whole: 2025.0 fails like
      // 2025.5.
      if (!v.is_number_integer())
        return Error::New(toolbelt::Sprintf("json: cannot unmarshal %s into Go struct field VersionInfo.%s of type int",
                                            v.dump(), std::string(f.key)));
      *f.dst = v.get<int64_t>();
    }
    for (const auto& f : texts) {
      if (!toolbelt::stringutil::EqualFold(it.key(), f.key)) continue;
      if (!v.is_string())
        return Error::New(toolbelt::Sprintf(
            "json: cannot unmarshal %s into Go struct field VersionInfo.%s of type string", std::string(v.type_name()),
            std::string(f.key)));
      *f.dst = v.get<std::string>();
    }
  }
  return Error();
}

std::string FullVersionFromFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    logger::Errorf("Failed to locate file: %s", path);
    return "";
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    logger::Errorf("Error opening file: %v", Error::New(toolbelt::Sprintf("open %s: %s", path, std::strerror(errno))));
    return "";
  }
  std::string kept, line;
  while (std::getline(in, line)) {
    if (line.size() > kMaxLine) {
      logger::Errorf("Error reading file: %v", Error::New("bufio.Scanner: token too long"));
      return "";
    }
    std::string t = trimSpace(line);
    if (!t.empty() && t[0] == '#') continue;
    kept += t;
    kept += '\n';
  }
  // getline ends the loop at end of file and on a read error alike; only bad() tells the error
  // apart.
  if (in.bad()) {
    logger::Errorf("Error reading file: %v", Error::New(toolbelt::Sprintf("read %s: %s", path, std::strerror(errno))));
    return "";
  }
  // Only the first name and the first equals sign go: "morventa_version_info = {'gitHash': 'a'}"
  // becomes {"gitHash": "a"} with blanks in front. Any other text outside the braces stays and
  // makes the decoding fail.
  size_t p = kept.find("morventa_version_info");
  if (p != std::string::npos) kept.erase(p, std::strlen("morventa_version_info"));
  p = kept.find('=');
  if (p != std::string::npos) kept.erase(p, 1);
  for (char& c : kept)
    if (c == '\'') c = '"';
  // v is dropped afterwards; decoding serves only as the check.
  VersionInfo v;
  if (Error e = DecodeVersionInfo(kept, v)) {
    logger::Errorf("Error parsing JSON content: %v", e);
    return "";
  }
  return embed::FormatFullVersion(embed::CompiledVersion());
}

std::string GetFullVersion() { return toolbelt::cache::Memoize(&computeFullVersion); }

}  // namespace selvane::tp_version
