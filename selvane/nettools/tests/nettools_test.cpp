/*
 * Checks the address search against a stub hostname script and, where a network namespace can be
 * made, against an eth0 with a known address. The fixture puts a temp folder first on PATH so that
 * the spawned command is the stub, and restores PATH afterwards. The namespace tests call
 * GetLocalIp in a forked child, which keeps the memoised address and the changed environment out
 * of the test process.
 */
#include "selvane/nettools/nettools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "selvane/nettools/tests/netns.h"
#include "toolbelt/logger/logger.h"

namespace fs = std::filesystem;
using namespace selvane::nettools;

namespace {

// A stub `hostname` first on PATH; its script gets "-I" as $1.
class HostnameStub : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("hoststub-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    const char* p = std::getenv("PATH");
    oldPath_ = p ? p : "";
    // The old PATH stays behind the stub folder, because a stub script may itself need commands
    // such as cat.
    setenv("PATH", (dir_.string() + ":" + oldPath_).c_str(), 1);
    toolbelt::logger::Default().SetOutputEnabled(false);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    toolbelt::logger::Default().SetOutputEnabled(true);
    fs::remove_all(dir_);
  }
  void stub(const std::string& body) {
    fs::path f = dir_ / "hostname";
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is run.
    std::ofstream(f) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(f, fs::perms::owner_all);
  }
  fs::path dir_;
  std::string oldPath_;
};

TEST_F(HostnameStub, DefaultIpTable) {
  struct Case {
    std::string script;
    std::string want;  // "" means an error
    std::string errText;
  };
  // The last case prints a usable address but exits with 3: the status is checked before the
  // output is searched, so the call fails.
  const Case cases[] = {
      {"[ \"$1\" = -I ] && echo '10.1.2.3 192.168.3.4 '", "192.168.3.4", ""},
      {"printf '  192.168.0.7\\n\\t192.168.9.9\\n'", "192.168.0.7", ""},
      {"echo '10.1.2.3 fd00::2'", "", "未获取到本地有用的ip地址"},
      {"echo '1921 192.1'", "192.1", ""},  // longer than 4 characters and begins with 192
      {"echo '192.'", "", "未获取到本地有用的ip地址"},
      {"echo ''", "", "未获取到本地有用的ip地址"},
      {"echo 192.168.1.1; exit 3", "", "exit status 3"},
  };
  for (const auto& c : cases) {
    stub(c.script);
    std::string ip;
    toolbelt::Error e = getDefaultIP(ip);
    if (c.want.empty()) {
      ASSERT_FALSE(e.IsNil()) << c.script;
      EXPECT_EQ(e.Text(), c.errText);
    } else {
      ASSERT_TRUE(e.IsNil()) << c.script << ": " << e.Text();
      EXPECT_EQ(ip, c.want);
    }
  }
}

TEST_F(HostnameStub, MissingCommandIsAnError) {
  setenv("PATH", dir_.c_str(), 1);  // no hostname in it
  std::string ip;
  toolbelt::Error e = getDefaultIP(ip);
  ASSERT_FALSE(e.IsNil());
  EXPECT_NE(e.Text().find("executable file not found"), std::string::npos);
}

TEST_F(HostnameStub, SearchGoesOnPassAfterPass) {
  // Only a 10.x address for the first four runs (the whole first pass and
  // one try of the second), then a usable one.
  fs::path count = dir_ / "count";
  // Each run of the stub is a new process, so the count is kept in a file. Runs 1 to 3 fill the
  // first pass, run 4 fails in the second, and run 5 prints the usable address.
  stub("n=$(cat '" + count.string() + "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + count.string() +
       "'; if [ $n -le 4 ]; then echo 10.1.2.3; else echo 10.1.2.3 192.168.3.4; fi");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(FindLocalIp("nosuchif0"), "192.168.3.4");
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  std::ifstream in(count);
  int n = 0;
  in >> n;
  EXPECT_EQ(n, 5);
  EXPECT_GE(ms, 800);  // 3 + 3 + 2 waits of 100 ms
}

TEST(Interface, MissingInterfaceError) {
  std::string ip;
  toolbelt::Error e = getIPFromInterface("nosuchif0", ip);
  ASSERT_FALSE(e.IsNil());
  EXPECT_EQ(e.Text(), "没有发现对应名称的网络接口： nosuchif0");
  // The entries of lo carry the loopback flag and are skipped, so the interface counts as not
  // found.
  e = getIPFromInterface("lo", ip);  // loopback only
  EXPECT_FALSE(e.IsNil());
}

TEST(Interface, Eth0InNetworkNamespace) {
  auto ns = TestNetNs::Make(true);
  if (!ns) GTEST_SKIP() << "cannot make a network namespace here (needs root and ip netns)";
  auto out = ns->Run([] {
    std::string ip;
    toolbelt::Error e = getIPFromInterface("eth0", ip);
    std::string second;
    // Names are compared with case, so "Eth0" must not match "eth0".
    toolbelt::Error e2 = getIPFromInterface("Eth0", second);
    toolbelt::logger::Default().SetOutputEnabled(false);
    // The child can hand back only one string, so the three results are joined with "|" and
    // compared together.
    return (e ? "err:" + e.Text() : ip) + "|" + (e2 ? "err" : second) + "|" + GetLocalIp();
  });
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "192.168.1.10|err|192.168.1.10");
}

TEST(Interface, NoEth0FallsBackToCommand) {
  auto ns = TestNetNs::Make(false);
  if (!ns) GTEST_SKIP() << "cannot make a network namespace here (needs root and ip netns)";
  fs::path dir = fs::temp_directory_path() / ("hoststub-ns-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The namespace separates only the network, so the child still sees this folder and its script.
  std::ofstream(dir / "hostname") << "#!/bin/sh\necho 10.1.2.3 192.168.3.4\n";
  fs::permissions(dir / "hostname", fs::perms::owner_all);
  auto out = ns->Run([&] {
    setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);
    toolbelt::logger::Default().SetOutputEnabled(false);
    return GetLocalIp();
  });
  // Removed before the assertions, so a failed check leaves no folder behind.
  fs::remove_all(dir);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "192.168.3.4");
}

}  // namespace
