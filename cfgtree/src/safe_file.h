#pragma once
// File input and output for parameter files.
#include <cstddef>
#include <string>

namespace kro_parameter {
namespace fileio {

// Largest part of a file that is read.
constexpr size_t kReadLimit = 524288;

// Reads at most kReadLimit bytes; the text ends at the first zero byte.
// False when the file cannot be opened or read.
bool readLimited(const std::string& path, std::string& text);

// Replaces the file's content so that a crash leaves either the old or the
// new content: a temporary file ".<name>.tmp-XXXXXX" in the same folder is
// written, flushed, synced and renamed over the target, then the folder is
// synced. Keeps the permission bits and writes through a symbolic link to
// its target. Removes the temporary files that earlier writers of the same
// target left behind. False, with the old content in place, when any step
// fails.
bool writeReplacing(const std::string& path, const std::string& text);

// Removes the temporary files of `path`'s target left by writers that died
// before their rename. A writer holds a lock on its temporary file until the
// rename, so the file of a write in progress (in this or another process)
// is left alone.
void removeStaleTemps(const std::string& path);

}  // namespace fileio
}  // namespace kro_parameter
