#pragma once
// Words of the raw program arguments shared by the programs of the controller
// line, scanned once (independently of the flag parser):
//   "-l"/"--location" <word>   location
//   "-n"/"--name" <word>       process;  "boot", "sync_time" set process too
//   "--enabled-print"          enabledPrint
//   "-sdk"                     sdk
// The arguments come from /proc/self/cmdline unless main hands them over with
// SetArgs before the first Instance() call.
//
// The common constant tables (CommonConst, NetConfig) live in
// selvane/common/common.h; const_tables.h here forwards to it.
#include <string>
#include <vector>

namespace selvane::global_values {

class GlobalValues {
 public:
  const std::string& GetProcess() const { return process; }
  const std::string& GetLocation() const { return location; }
  bool GetEnabledPrint() const { return enabledPrint; }
  bool GetSdk() const { return sdk; }

  // Scans the words after the program name.
  static GlobalValues Scan(const std::vector<std::string>& args);

  std::string process;
  std::string location;
  bool enabledPrint = false;
  bool sdk = false;
};

// Uses these arguments (argv[0] first) instead of /proc/self/cmdline.
void SetArgs(int argc, const char* const* argv);
// The one record; the first call scans the arguments (thread-safe).
const GlobalValues& Instance();

}  // namespace selvane::global_values
