#pragma once
// Fills any message of the schema with random content through reflection, so
// that peers can be checked on every type rather than on hand-picked samples.
#include <cstdint>
#include <random>
#include <string>

#include <google/protobuf/message.h>

namespace schema_test {

// Sets every required field, about half of the optional ones (at most one
// oneof member), and zero to three elements of each repeated field. Numbers
// stay finite; texts are valid UTF-8; enumerations take declared values.
void RandomFill(google::protobuf::Message* msg, std::mt19937_64& rng);

// A fresh temporary folder; removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs a shell command; returns its exit status (-1 if it could not run).
int RunCommand(const std::string& command);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// Quotes a word for /bin/sh.
std::string ShellQuote(const std::string& word);

}  // namespace schema_test
