/*
 * Checks common.json handling from raw text up to the finished controller addresses. The table
 * test hands texts straight to the decoder, while the fixture tests put a real file in a private
 * directory and judge the manager by its returned error, its log and its timing. Cases that may
 * end in a panic, and those of the process-wide manager, run in child processes judged by exit
 * status and stderr. Each child sets the arguments and the constants before it asks for an
 * address, because the ports are looked up in those constants.
 */
#include "selvane/common_json_mgr/common_json_mgr.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "selvane/nettools/tests/netns.h"
#include "selvane/common/common.h"
#include "selvane/global_values/global_values.h"
#include "toolbelt/logger/log_capture.h"
#include "toolbelt/logger/logger.h"

namespace fs = std::filesystem;
using namespace selvane;
using namespace selvane::common_json_mgr;

namespace {

const char* kFile = R"({
  "service_deployment_location": {"armgate": "tp", "teach_log": "controller"},
  "deployment_location_config": {
    "tp": {"communication_partner_ip": {"tp": "127.0.0.1", "controller": "10.0.0.9", "pc": ""}},
    "controller": {"communication_partner_ip": {"tp": "10.0.0.2", "controller": "10.0.0.7", "pc": "10.0.0.3"}},
    "pc": {"communication_partner_ip": {"tp": "10.0.0.2", "controller": "10.0.0.5", "pc": "127.0.0.1"}}
  },
  "application_setting_debug": true,
  "unknown_member": [1, 2]
})";

// The two ports differ, so a request URL built with the subscription port, or the other way round,
// would show in the comparisons.
void fillConstants() {
  common::CommonConst["CONTROLLER"] = common::ConstValue::Text("CONTROLLER");
  common::CommonConst["COMMON_JSON"] = common::ConstValue::Text("common.json");
  common::NetConfig["CONTROLLER_REQ_PORT"] = common::ConstValue::Int(5600);
  common::NetConfig["CONTROLLER_SUB_PORT"] = common::ConstValue::Int(5601);
}

class Tmp : public ::testing::Test {
 protected:
  void SetUp() override {
    // In this style the child runs the test program anew and repeats the test body up to its own
    // EXPECT_EXIT. SetUp and every write or remove before that point therefore run again in the
    // child, on a directory named after the child's pid.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    dir_ = fs::temp_directory_path() / ("cjm-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "app_server" / "tp_config");
    // The path below dir_ matters to the Instance tests: they set HOME to dir_ and expect the file
    // to be found here.
    path_ = dir_ / "app_server" / "tp_config" / "common.json";
    fillConstants();
  }
  void TearDown() override {
    fs::remove_all(dir_);
  }
  std::string log() { return logs_.Text(); }
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before the caller goes on. Earlier content is truncated.
  void write(const std::string& s) { std::ofstream(path_, std::ios::binary) << s; }
  fs::path dir_, path_;
  toolbelt::logger::LogCapture logs_;
};

TEST(CommonJsonDecode, Table) {
  struct Case {
    std::string text;
    bool ok;
    std::string pcController;
  };
  // An empty or blank text is an error, but "null" and "{}" succeed and leave the address empty.
  // The last four rows are well-formed JSON with a member of the wrong kind.
  const Case cases[] = {
      {kFile, true, "10.0.0.5"},
      {R"({"Deployment_Location_Config": {"PC": {"Communication_Partner_IP": {"Controller": "1.2.3.4"}}}})", true,
       "1.2.3.4"},
      {R"({"deployment_location_config": {"pc": null}})", true, ""},
      {"null", true, ""},
      {"{}", true, ""},
      {"", false, ""},
      {"   ", false, ""},
      {"{", false, ""},
      {"[]", false, ""},
      {R"({"application_setting_debug": "yes"})", false, ""},
      {R"({"service_deployment_location": {"a": 1}})", false, ""},
      {R"({"deployment_location_config": {"pc": {"communication_partner_ip": {"controller": 5}}}})", false, ""},
      {R"({"deployment_location_config": []})", false, ""},
  };
  for (const auto& c : cases) {
    // A fresh record for each row keeps an address decoded by an earlier row from satisfying a
    // later one.
    CommonJson cj;
    toolbelt::Error e = DecodeCommonJson(c.text, cj);
    EXPECT_EQ(e.IsNil(), c.ok) << c.text << " -> " << e.Text();
    if (c.ok) {
      EXPECT_EQ(cj.deployment_location_config.pc.communication_partner_ip.controller, c.pcController);
    }
  }
  CommonJson cj;
  ASSERT_TRUE(DecodeCommonJson(kFile, cj).IsNil());
  EXPECT_TRUE(cj.application_setting_debug);
  EXPECT_EQ(cj.service_deployment_location.at("armgate"), "tp");
  // Map entries are expected in key order, and an empty string prints as nothing, hence "Pc:}" in
  // the Tp entry.
  EXPECT_EQ(FormatCommonJson(cj),
            "{ServiceDeploymentLocation:map[armgate:tp teach_log:controller] DeploymentLocationConfig:{"
            "Tp:{CommunicationPartnerIp:{Tp:127.0.0.1 Controller:10.0.0.9 Pc:}} "
            "Controller:{CommunicationPartnerIp:{Tp:10.0.0.2 Controller:10.0.0.7 Pc:10.0.0.3}} "
            "Pc:{CommunicationPartnerIp:{Tp:10.0.0.2 Controller:10.0.0.5 Pc:127.0.0.1}}} ApplicationSettingDebug:true}");
}

TEST_F(Tmp, ReadCases) {
  CommonJsonMgr m("pc", path_.string());
  // Missing: no retry.
  auto t0 = std::chrono::steady_clock::now();
  toolbelt::Error e = m.ReadCommonJson();
  ASSERT_FALSE(e.IsNil());
  EXPECT_NE(e.Text().find("open " + path_.string() + ": no such file or directory"), std::string::npos) << e.Text();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));  // a retry waits a second
  // Good content at the first read.
  write(kFile);
  ASSERT_TRUE(m.ReadCommonJson().IsNil());
  EXPECT_NE(log().find("等待第1次读取common.json数据成功"), std::string::npos);
  EXPECT_NE(log().find("读取common.json成功"), std::string::npos);
  EXPECT_NE(log().find("ApplicationSettingDebug:true"), std::string::npos);
  EXPECT_EQ(m.config.deployment_location_config.pc.communication_partner_ip.controller, "10.0.0.5");
  // Not JSON: the wrapped decoder message.
  write("{not json");
  e = m.ReadCommonJson();
  ASSERT_FALSE(e.IsNil());
  // Finding the prefix at position 0 is a starts-with check; the decoder's own wording after it is
  // left open.
  EXPECT_EQ(e.Text().rfind("读取文件" + path_.string() + "失败,原因: ", 0), 0u) << e.Text();
}

int openFds() {
  // The directory iterator holds a descriptor of its own while it counts. It is included in both
  // the earlier and the later count, so comparing the two still works.
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(Tmp, EmptyFileReadSixTimesThenFails) {
  write("");
  CommonJsonMgr m("pc", path_.string());
  int before = openFds();
  auto t0 = std::chrono::steady_clock::now();
  toolbelt::Error e = m.ReadCommonJson();
  auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_FALSE(e.IsNil());
  EXPECT_EQ(e.Text(), "读取文件" + path_.string() + "失败,原因: unexpected end of JSON input");
  // Six waits of one second give about 6.0; the bound leaves a tenth of a second for rounding.
  EXPECT_GE(secs, 5.9);
  EXPECT_LT(secs, 15.0);  // six waits of a second, not seven (also checked in the log below)
  for (int n = 1; n <= 6; ++n)
    EXPECT_NE(log().find("等待第" + std::to_string(n) + "次读取common.json数据失败"), std::string::npos) << n;
  EXPECT_NE(log().find("等待第6次读取common.json数据失败"), std::string::npos);
  EXPECT_EQ(log().find("等待第7次"), std::string::npos);
  EXPECT_NE(log().find("试6秒还是没有内容"), std::string::npos);
  EXPECT_EQ(openFds(), before);  // every handle closed
}

TEST_F(Tmp, ContentArrivingLateIsReadAtFourthAttempt) {
  write("");
  CommonJsonMgr m("pc", path_.string());
  // The content arrives as soon as the third read has closed the empty file,
  // a second before the fourth: the reads are counted as they happen.
  int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch must stand before the first read, or a close would be missed. Only closes of handles
  // not open for writing are reported, so writing a file does not count as a read.
  ASSERT_GE(::inotify_add_watch(watch, path_.parent_path().c_str(), IN_CLOSE_NOWRITE), 0);
  std::thread writer([&] {
    // Events are read in place through a cast, so the buffer needs the alignment of inotify_event.
    alignas(inotify_event) char buf[4096];
    for (int reads = 0; reads < 3;) {
      pollfd p{watch, POLLIN, 0};
      // If no event comes for 30 seconds the loop ends and the content is written anyway, so the
      // join below cannot wait forever.
      if (::poll(&p, 1, 30000) <= 0) break;
      ssize_t n = ::read(watch, buf, sizeof buf);
      // One read may deliver several events of varying size. Each is a fixed header followed by
      // len bytes of name, so the step is the sum of both.
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len > 0 && path_.filename() == e->name) ++reads;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    // The content goes to a second file that is then renamed over the empty one. The rename is
    // atomic, so the fourth read finds the whole text, never a part of it.
    std::ofstream(path_.string() + ".new") << kFile;
    fs::rename(path_.string() + ".new", path_);
  });
  toolbelt::Error e = m.ReadCommonJson();
  // Joined before the first assertion that can return, since destroying a thread that is still
  // joinable terminates the program.
  writer.join();
  ::close(watch);
  ASSERT_TRUE(e.IsNil()) << e.Text();
  EXPECT_NE(log().find("等待第3次读取common.json数据失败"), std::string::npos);
  EXPECT_NE(log().find("等待第4次读取common.json数据成功"), std::string::npos);
}

// Runs in a child: prints both addresses for the raw location word.
void printUrls(const char* location) {
  toolbelt::logger::Default().SetOutputFd(-1);
  const char* argv[] = {"armgate", "boot", "-l", location};
  global_values::SetArgs(4, argv);
  fillConstants();
  CommonJsonMgr m(location, "");
  // Status 5 matches none of the expected exits, so a failed decode cannot pass for an address
  // result or for a panic.
  if (DecodeCommonJson(kFile, m.config)) std::exit(5);
  toolbelt::logger::RunMain([&] {
    std::fprintf(stderr, "%s %s\n", m.GetControllerReqUrl().c_str(), m.GetControllerSubUrl().c_str());
    return 0;
  });
  std::exit(0);
}

TEST_F(Tmp, ControllerAddressPerLocation) {
  // The anchors make this one line the whole of stderr. "Pc" gives the same answer as "pc", while
  // "TP" further down is refused.
  EXPECT_EXIT(printUrls("pc"), ::testing::ExitedWithCode(0), "^ws://10.0.0.5:5600 ws://10.0.0.5:5601\n$");
  EXPECT_EXIT(printUrls("Pc"), ::testing::ExitedWithCode(0), "^ws://10.0.0.5:5600 ws://10.0.0.5:5601\n$");
  EXPECT_EXIT(printUrls("tp"), ::testing::ExitedWithCode(0), "^ws://10.0.0.9:5600 ws://10.0.0.9:5601\n$");
  // Capital C is not the word "controller": the file's entry answers.
  EXPECT_EXIT(printUrls("Controller"), ::testing::ExitedWithCode(0), "^ws://10.0.0.7:5600 ws://10.0.0.7:5601\n$");
  // No member answers "TP": a clear panic report, exit status 2.
  EXPECT_EXIT(printUrls("TP"), ::testing::ExitedWithCode(2),
              "PANI.*location 参数 \"TP\" 无效.*tp, controller, pc.*\npanic: ");
}

TEST_F(Tmp, ControllerLocationUsesEth0) {
  auto ns = TestNetNs::Make(true);
  if (!ns) GTEST_SKIP() << "cannot make a network namespace here (needs root and ip netns)";
  auto out = ns->Run([] {
    const char* argv[] = {"armgate", "-l", "controller"};
    global_values::SetArgs(3, argv);
    toolbelt::logger::Default().SetOutputEnabled(false);
    CommonJsonMgr m("controller", "");
    // The failure is returned as text, which cannot equal the expected URLs, so the comparison
    // outside reports it.
    if (DecodeCommonJson(kFile, m.config)) return std::string("decode failed");
    return m.GetControllerReqUrl() + " " + m.GetControllerSubUrl();
  });
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "ws://192.168.1.10:5600 ws://192.168.1.10:5601");
}

// Runs in a child: the whole first-use path of Instance.
void startInstance(const fs::path& home, const char* location) {
  toolbelt::logger::Default().SetOutputFd(-1);
  setenv("HOME", home.c_str(), 1);
  // A null location leaves out the -l option altogether instead of passing an empty word.
  if (location == nullptr) {
    const char* argv[] = {"armgate", "boot"};
    global_values::SetArgs(2, argv);
  } else {
    const char* argv[] = {"armgate", "boot", "-l", location};
    global_values::SetArgs(4, argv);
  }
  fillConstants();
  toolbelt::logger::RunMain([] {
    std::fprintf(stderr, "%s\n", Instance().GetControllerReqUrl().c_str());
    return 0;
  });
  std::exit(0);
}

// Instance() keeps its one manager for the life of the process, so each start condition needs a
// process of its own.
TEST_F(Tmp, InstanceLoadsOnceOrAbortsClearly) {
  write(kFile);
  // Log lines may come first here, so the pattern asks only that the URL be the last line, not the
  // whole output.
  EXPECT_EXIT(startInstance(dir_, "pc"), ::testing::ExitedWithCode(0), "\nws://10.0.0.5:5600\n$");
  EXPECT_EXIT(startInstance(dir_, nullptr), ::testing::ExitedWithCode(2),
              "PANI.*CommonJsonMgr\\(\\) location 参数为空，可能导致读写配置文件失败.*\npanic: ");
  fs::remove(path_);
  EXPECT_EXIT(startInstance(dir_, "pc"), ::testing::ExitedWithCode(2),
              "PANI.*open .*common.json: no such file or directory.*\npanic: ");
  // "[1]" is valid JSON, but an array where an object is needed, so this reaches the decoding
  // error and not the error of opening the file.
  write("[1]");
  EXPECT_EXIT(startInstance(dir_, "pc"), ::testing::ExitedWithCode(2), "PANI.*读取文件.*失败,原因: .*\npanic: ");
}

}  // namespace
