#pragma once
// The version text of this program: the compiled-in record, given only when
// the unpacked version file morventa_version_info.py is present and decodes.
#include <cstdint>
#include <string>

#include "selvane/embed/embed.h"
#include "toolbelt/errors/errors.h"

namespace selvane::tp_version {

// The version record; JSON keys primaryVersion, secondaryVersion,
// releaseCandidate, hotfixNumber, gitHash, releaseDate.
struct VersionInfo {
  int64_t PrimaryVersion = 0;
  int64_t SecondaryVersion = 0;
  std::string ReleaseCandidate;
  std::string HotfixNumber;
  std::string GitHash;
  int64_t ReleaseDate = 0;
};

// Decodes a JSON object into a VersionInfo as Go's decoder does (keys matched
// without regard to case, unknown members ignored, null leaves a member alone,
// a value of another kind is an error).
toolbelt::Error DecodeVersionInfo(const std::string& json, VersionInfo& out);

// Checks the version file at path (logging why it fails) and gives the full
// version text of the compiled-in record, or "" on failure. Not memoised.
std::string FullVersionFromFile(const std::string& path);

// FullVersionFromFile of GetEmbedDir("py")/morventa_version_info.py; memoised,
// so the first result, also an empty one, stays.
std::string GetFullVersion();

}  // namespace selvane::tp_version
