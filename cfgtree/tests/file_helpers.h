#pragma once
// Test helpers for files on disk and console lines.
#include <string>
#include <vector>

namespace cfgtest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void writeBytes(const std::string& path, const std::string& bytes);
// "<missing>" when the path does not exist, "<folder>" for a folder.
std::string readBytes(const std::string& path);

// Console lines with the time stamps and run times replaced by "T" and "R".
std::vector<std::string> normalizedLines(const std::string& output);

std::string infoLine(const std::string& message);
std::string warnLine(const std::string& message);
std::string errorLine(const std::string& message);

}  // namespace cfgtest
