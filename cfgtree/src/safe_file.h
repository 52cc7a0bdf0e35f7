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
// new content: a temporary file in the same folder is written, flushed,
// synced and renamed over the target, then the folder is synced. Keeps the
// permission bits and writes through a symbolic link to its target. False,
// with the old content in place, when any step fails.
bool writeReplacing(const std::string& path, const std::string& text);

}  // namespace fileio
}  // namespace kro_parameter
