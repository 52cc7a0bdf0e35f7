/*
 * Gives the file tests a scratch folder that goes with its object, raw access to file bytes, and
 * console output in a form that can be compared. normalizedLines cuts captured output into lines
 * and has replaceStamp turn the time stamp and the run time, which differ from run to run, into
 * "T" and "R". infoLine, warnLine and errorLine build the same form from a message, colour codes
 * included, so a test can compare whole lines.
 */
#include "file_helpers.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace cfgtest {

TempDir::TempDir() {
  char tmpl[] = "/tmp/cfgtree_test_XXXXXX";
  path_ = mkdtemp(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form does not throw on a failed removal, which a destructor must not do.
  std::filesystem::remove_all(path_, ec);
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readBytes(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "<missing>";
  if (S_ISDIR(st.st_mode)) return "<folder>";
  std::ifstream f(path, std::ios::binary);
  std::ostringstream os;
  os << f.rdbuf();
  return os.str();
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Replaces "<digits>.<six digits>" that starts at `from` by `with`; false
// when the text there has another form.
bool replaceStamp(std::string& line, size_t from, const std::string& with, char after) {
  size_t i = from;
  while (i < line.size() && isDigit(line[i])) ++i;
  if (i == from || i >= line.size() || line[i] != '.') return false;
  size_t j = i + 1;
  while (j < line.size() && isDigit(line[j])) ++j;
  if (j - i - 1 != 6) return false;
  // A zero `after` accepts whatever follows the digits.
  if (after && (j >= line.size() || line[j] != after)) return false;
  line.replace(from, j - from, with);
  return true;
}

}  // namespace

std::vector<std::string> normalizedLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream is(output);
  std::string line;
  while (std::getline(is, line)) {
    // For example, "[ INFO][12.345678]n=5" becomes "[ INFO][T]n=5".
    size_t stamp = line.find("][");
    if (stamp != std::string::npos) replaceStamp(line, stamp + 2, "T", ']');
    const std::string runtime = "runtime = ";
    size_t r = line.find(runtime);
    if (r != std::string::npos) replaceStamp(line, r + runtime.size(), "R", 0);
    lines.push_back(line);
  }
  return lines;
}

std::string infoLine(const std::string& message) { return "[ INFO][T]" + message; }
std::string warnLine(const std::string& message) { return "\033[33m[ WARN][T]" + message + "\033[0m"; }
std::string errorLine(const std::string& message) { return "\033[31m[ERROR][T]" + message + "\033[0m"; }

}  // namespace cfgtest
