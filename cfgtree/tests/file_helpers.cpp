#include "file_helpers.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace cfgtest {

TempDir::TempDir() {
  char tmpl[] = "/tmp/cfgtree_test_XXXXXX";
  path_ = mkdtemp(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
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

std::vector<std::string> normalizedLines(const std::string& output) {
  static const std::regex stamp(R"(\]\[\d+\.\d{6}\])");
  static const std::regex runtime(R"(runtime = \d+\.\d{6})");
  std::vector<std::string> lines;
  std::istringstream is(output);
  std::string line;
  while (std::getline(is, line)) {
    line = std::regex_replace(line, stamp, "][T]");
    line = std::regex_replace(line, runtime, "runtime = R");
    lines.push_back(line);
  }
  return lines;
}

std::string infoLine(const std::string& message) { return "[ INFO][T]" + message; }
std::string warnLine(const std::string& message) { return "\033[33m[ WARN][T]" + message + "\033[0m"; }
std::string errorLine(const std::string& message) { return "\033[31m[ERROR][T]" + message + "\033[0m"; }

}  // namespace cfgtest
