#pragma once
// The folder "py" carried inside the program and unpacked at start into
// GetEmbedDir("py"), and the compiled-in version record.
//
// Start-up: Init() unpacks "py" (a failure is a fatal line, exit status 1).
// The unpack folder and its parents from "kvz_tmp" down are trusted only when
// they are real folders (not links) owned by the effective user and not
// writable by group or others; anything else there is removed and made afresh
// (folders 0755, files 0644, links never followed). A non-folder entry named
// after the full version text in a trusted unpack folder skips the unpacking.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolbelt/errors/errors.h"

namespace selvane::embed {

struct File {
  std::string_view name;
  std::string_view data;
};

// The entries of an embedded folder in name order; an error for an unknown folder.
toolbelt::Error ReadFolder(std::string_view folder, std::vector<File>& out);

// TMPDIR, or "/tmp" when it is empty or unset.
std::string TmpBase();
// TmpBase() joined with "kvz_tmp", "selvane_embed" and the name, cleaned.
std::string GetEmbedDir(std::string_view name);

// The version record of the build.
struct VersionRecord {
  int64_t PrimaryVersion;
  int64_t SecondaryVersion;
  std::string ReleaseCandidate;
  std::string HotfixNumber;
  std::string GitHash;
  int64_t ReleaseDate;
};
const VersionRecord& CompiledVersion();
// "%d.%d.%s.%s(%d.%s)": 6.8.9.0(20250928.<hash>).
std::string FormatFullVersion(const VersionRecord& v);
// The full version text of the compiled-in record; memoised.
std::string GetFullVersion();

// Unpacks the embedded folder into base/kvz_tmp/selvane_embed/<folder>, unless
// a trusted unpack folder holds a non-folder entry named skipMarker.
toolbelt::Error UnpackTo(std::string_view folder, const std::string& base, std::string_view skipMarker);
// UnpackTo(folder, TmpBase(), GetFullVersion()).
toolbelt::Error InitEmbed(std::string_view folder);
// Start-up step for "py"; a failure is a fatal line (exit status 1).
void Init();

}  // namespace selvane::embed
