/*
 * Runs the real start-up and the environment check in a child process, once with an accepted
 * encoding and once with a refused one, and judges them by exit status and stderr.
 */
#include "selvane/process_handle/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "selvane/common/common.h"
#include "selvane/event_const/event_const.h"
#include "selvane/process_handle/process_handle.h"
#include "toolbelt/logger/logger.h"

namespace fs = std::filesystem;

namespace {

// Ends the process instead of returning, so it belongs inside EXPECT_EXIT, where the changed
// environment stays in the child.
void startAndReport(const fs::path& base, const char* lang) {
  setenv("HOME", base.c_str(), 1);
  setenv("TMPDIR", base.c_str(), 1);
  setenv("LANG", lang, 1);
  // LC_ALL would override the LANG set above.
  unsetenv("LC_ALL");
  const char* argv[] = {"armgate", "boot", "-l", "pc"};
  toolbelt::logger::RunMain([&] {
    selvane::process_handle::StartUp(4, argv);
    selvane::process_handle::CheckEnv();
    std::fprintf(stderr, "port=%lld alarms=%zu\n",
                 static_cast<long long>(selvane::common::MustInt(selvane::common::NetConfig, "ARMGATE_PORT")),
                 selvane::event_const::EventConst.size());
    return 0;
  });
  std::exit(0);
}

TEST(StartUp, WholeSequenceThenEnvCheck) {
  // The threadsafe style starts the test program afresh for each child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path base = fs::temp_directory_path() / ("startup-" + std::to_string(getpid()));
  fs::create_directories(base / "app_server");
  EXPECT_EXIT(startAndReport(base, "C.UTF-8"), ::testing::ExitedWithCode(0),
              "INFO.*SELVANE Version: 6\\.8\\.9\\.0\\(20250928\\.[0-9a-f]{9}\\).*Current encoding: UTF-8.*\nport=5609 "
              "alarms=4\n$");
  // The name is reported as UTF8, without the hyphen, and so does not match.
  EXPECT_EXIT(startAndReport(base, "en_US.utf8"), ::testing::ExitedWithCode(1),
              "FATA.*Encoding check failed! Current encoding: UTF8, Expected \\[UTF-8\\]");
  fs::remove_all(base);
}

}  // namespace
