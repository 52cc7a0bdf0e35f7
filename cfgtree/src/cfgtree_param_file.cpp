// Parameter files on disk: names, base folder, load with reconcile and
// restore, dump, console lines.
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>
#include <cstdarg>
#include <cstdio>

#include "cfgtree/cfgtree_param_builder.h"
#include "cfgtree/cfgtree_param_group.h"
#include "group_messages.h"
#include "safe_file.h"

namespace kro_parameter {

namespace {

// Longest prefix and message together; what goes beyond is cut off. Colour codes and the line end
// are written separately and do not count.
constexpr size_t kLineLimit = 253;

void consoleLine(const char* color, const char* level, const char* format, va_list args) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  char line[kLineLimit + 1];
  int n = std::snprintf(line, sizeof line, "[%s][%ld.%06ld]", level, static_cast<long>(tv.tv_sec),
                        static_cast<long>(tv.tv_usec));
  // Skips the message if the prefix failed or left no room, since the size passed below is
  // unsigned and must not wrap.
  if (n >= 0 && static_cast<size_t>(n) < kLineLimit) {
    std::vsnprintf(line + n, sizeof line - static_cast<size_t>(n), format, args);
  }
  if (color) {
    std::fputs(color, stdout);
    std::fputs(line, stdout);
    std::fputs("\033[0m\n", stdout);
  } else {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
}

// CPU time of the process, not clock time, so the seconds logged after a load leave out time spent
// waiting for the disk.
long long cpuMicros() {
  struct timespec ts;
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0;
  return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

double secondsSince(long long startMicros) { return static_cast<double>(cpuMicros() - startMicros) / 1000000.0; }

// The folder two levels above the one holding the running program.
bool baseFolder(std::string& base) {
  char exe[1024] = {0};
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  // readlink adds no terminating zero; the zeroed buffer supplies it as long as one byte stays
  // free. A completely filled buffer may also hold a shortened path, so it is refused.
  if (n < 0 || static_cast<size_t>(n) >= sizeof exe) return false;
  // For a program /a/b/c/run the three steps give /a/b/c, /a/b and /a.
  base = boost::filesystem::path(exe).parent_path().parent_path().parent_path().string();
  return true;
}

// A relative name is taken from the program's base folder and not from the working directory.
bool fullPathOf(const std::string& name, std::string& full) {
  if (!name.empty() && name[0] == '/') {
    full = name;
    return true;
  }
  std::string base;
  if (!baseFolder(base)) return false;
  full = base + "/" + name;
  return true;
}

// The marker must be the last "#" of the text and begin its own line, so a
// file cut short right after a string holding "#END" is not taken as whole.
bool hasEndMark(const std::string& text) {
  size_t pos = text.rfind('#');
  // Only four characters are compared, so text after the mark, such as a final line feed, is
  // accepted as long as it holds no further "#".
  if (pos == std::string::npos || text.compare(pos, 4, "#END") != 0) return false;
  return pos == 0 || text[pos - 1] == '\n';
}

// Needs a name of at least five characters, otherwise the subtraction wraps and substr throws;
// loadParamFile checks the length first. Other mixtures of upper and lower case are refused.
bool hasYamlSuffix(const std::string& name) {
  std::string suffix = name.substr(name.size() - 5);
  return suffix == ".yaml" || suffix == ".YAML" || suffix == ".Yaml";
}

}  // namespace

void ParamGroup::info(const char* format, ...) {
  va_list args;
  va_start(args, format);
  consoleLine(nullptr, " INFO", format, args);
  va_end(args);
}

void ParamGroup::warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  consoleLine("\033[33m", " WARN", format, args);
  va_end(args);
}

void ParamGroup::error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  consoleLine("\033[31m", "ERROR", format, args);
  va_end(args);
}

// Reads the main file, checks its end mark and parses it; if any of these fails, restoreFromBackup
// takes over. The tree is cleared before the name is checked, so even a bad name empties the
// group. A load rescued by the backup returns true but leaves the code of the first failure in
// lastError_, which is how a caller can tell.
bool ParamGroup::loadParamFile(const std::string& name) {
  const long long start = cpuMicros();
  root_.invalidParam();
  if (name.size() <= 5) {
    error(msg::kBadName);
    lastError_ = PARAM_BAD_NAME;
    return false;
  }
  if (!hasYamlSuffix(name)) {
    error(msg::kNotYaml);
    lastError_ = PARAM_NOT_YAML;
    return false;
  }
  std::string full;
  if (!fullPathOf(name, full)) {
    error(msg::kBadPath);
    lastError_ = PARAM_BAD_PATH;
    return false;
  }
  // Must be set before any restore, which writes to path_. A later dumpParamFile with an empty
  // name uses it too.
  path_ = full;
  const std::string backup = full + ".backup";
  // Dumps killed before their rename leave their temporary files behind.
  fileio::removeStaleTemps(full);
  fileio::removeStaleTemps(backup);

  std::string text;
  if (!fileio::readLimited(full, text)) {
    lastError_ = PARAM_FILE_OPEN_FAILED;
    return restoreFromBackup(backup, start);
  }
  if (!hasEndMark(text)) {
    lastError_ = PARAM_END_MARK_MISSING;
    return restoreFromBackup(backup, start);
  }
  try {
    ParamBuilder().buildParamFromString(text, root_);
  } catch (const ParamException& e) {
    warn("%s", e.getMessage().c_str());
    lastError_ = e.getCode();
    return restoreFromBackup(backup, start);
  }

  // The main file is good from here on and wins: an equal backup is left alone, a different or
  // unreadable one is written anew. If that write fails the result is false, although root_
  // already holds the values.
  std::string backupText;
  if (fileio::readLimited(backup, backupText)) {
    if (backupText == text) return true;
    warn(msg::kMismatch);
    if (!fileio::writeReplacing(backup, text)) {
      error(msg::kUpdateBackupFailed);
      lastError_ = PARAM_FILE_OPEN_FAILED;
      return false;
    }
    return true;
  }
  warn(msg::kCannotReadBackup);
  if (!fileio::writeReplacing(backup, text)) {
    error(msg::kRebackupFailed);
    lastError_ = PARAM_FILE_OPEN_FAILED;
    return false;
  }
  info(msg::kSuccess, secondsSince(start));
  return true;
}

// Puts the backup through the same tests as the main file, and only a text that parses is copied
// over path_ unchanged. A failed copy returns false even though root_ has been filled.
bool ParamGroup::restoreFromBackup(const std::string& backup, long long start) {
  warn(msg::kRestoring);
  std::string text;
  bool built = false;
  if (!fileio::readLimited(backup, text)) {
    warn(msg::kCannotOpenBackup);
    lastError_ = PARAM_FILE_OPEN_FAILED;
  } else if (!hasEndMark(text)) {
    lastError_ = PARAM_END_MARK_MISSING;
  } else {
    try {
      // Parsing the main file may have left part of its values. If the backup then fails its line
      // checks, the builder throws before touching root_, and those values would remain.
      root_.invalidParam();
      ParamBuilder().buildParamFromString(text, root_);
      built = true;
    } catch (const ParamException& e) {
      warn("%s", e.getMessage().c_str());
      lastError_ = e.getCode();
    }
  }
  if (!built) {
    error(msg::kBackupUnusable);
    return false;
  }
  if (!fileio::writeReplacing(path_, text)) {
    error(msg::kCannotRestore);
    lastError_ = PARAM_FILE_OPEN_FAILED;
    return false;
  }
  info(msg::kSuccess, secondsSince(start));
  return true;
}

bool ParamGroup::dumpParamFile(const std::string& name) {
  std::string full;
  if (name.empty()) {
    // An empty name means the file of the last load whose name and path were accepted.
    full = path_;
  } else if (name[0] == '/') {
    full = name;
  } else {
    if (!fullPathOf(name, full)) {
      lastError_ = PARAM_BAD_PATH;
      return false;
    }
    std::printf(msg::kConfigFile, full.c_str());
    std::fflush(stdout);
  }

  // The whole text is built before a file is touched, so a tree that cannot be dumped leaves the
  // disk unchanged.
  std::string text;
  try {
    ParamBuilder().dumpParamToString(root_, text);
  } catch (const ParamException& e) {
    error("%s", e.getMessage().c_str());
    lastError_ = e.getCode();
    return false;
  }
  // hasEndMark wants the mark at the start of a line, and the dump of a lone scalar ends without a
  // line feed. After a struct or array this only adds an empty line, which the reader skips.
  text += "\n#END";

  // The file first, then its backup copy: a crash between the two leaves a
  // good file and a stale backup, which the next load refreshes.
  if (!fileio::writeReplacing(full, text)) {
    error(msg::kFailToOpen, full.c_str());
    lastError_ = PARAM_FILE_OPEN_FAILED;
    return false;
  }
  const std::string backup = full + ".backup";
  if (!fileio::writeReplacing(backup, text)) {
    error(msg::kFailToOpen, backup.c_str());
    lastError_ = PARAM_FILE_OPEN_FAILED;
    return false;
  }
  return true;
}

}  // namespace kro_parameter
