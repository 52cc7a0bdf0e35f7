/*
 * Scans the raw program arguments once for a few shared words and keeps the result for the whole
 * process. SetArgs stores a copy of the given arguments under a mutex, and Instance falls back to
 * the kernel's record of the command line when there is none. SetArgs has to run before the first
 * Instance call to have an effect.
 */
#include "selvane/global_values/global_values.h"

#include <fstream>
#include <iterator>
#include <mutex>

namespace selvane::global_values {
namespace {

std::mutex argsMu;
std::vector<std::string>* givenArgs = nullptr;

std::vector<std::string> procArgs() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    // A zero byte ends each argument, so two in a row yield an empty argument.
    if (all[i] == '\0') {
      out.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < all.size()) out.push_back(all.substr(start));
  return out;
}

}  // namespace

GlobalValues GlobalValues::Scan(const std::vector<std::string>& args) {
  GlobalValues g;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& w = args[i];
    bool hasNext = i + 1 < args.size();
    // A word taken as a value is still examined as a word of its own next.
    if (w == "-l" || w == "--location") {
      // The last occurrence wins, and "-l" as the final word leaves the location unchanged.
      if (hasNext) g.location = args[i + 1];
    } else if (w == "-n" || w == "--name") {
      if (hasNext) g.process = args[i + 1];
    } else if (w == "boot" || w == "sync_time") {
      g.process = w;
    } else if (w == "--enabled-print") {
      g.enabledPrint = true;
    } else if (w == "-sdk") {
      g.sdk = true;
    }
  }
  return g;
}

void SetArgs(int argc, const char* const* argv) {
  std::lock_guard<std::mutex> g(argsMu);
  delete givenArgs;
  givenArgs = new std::vector<std::string>(argv, argv + argc);
}

const GlobalValues& Instance() {
  static const GlobalValues instance = [] {
    std::vector<std::string> args;
    {
      // The lock covers only the copy, so the scan runs without it.
      std::lock_guard<std::mutex> g(argsMu);
      if (givenArgs != nullptr) args = *givenArgs;
    }
    if (args.empty()) args = procArgs();
    return GlobalValues::Scan(args);
  }();
  return instance;
}

}  // namespace selvane::global_values
