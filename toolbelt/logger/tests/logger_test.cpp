/*
 * Checks the logger's line format, its output switches and the two ways it ends a process. The
 * format tests pass FormatLine a fixed time and compare exact text. The output tests mostly point
 * the shared Default() logger at a temp file through Capture, log, and read the file back. That
 * logger outlives each test, so a test that switches its output off turns it on again. The death
 * tests make the call in a child process and match its exit status and stderr.
 */
#include "toolbelt/logger/log_capture.h"
#include "toolbelt/logger/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
// GCC 12 warns falsely inside <regex> when built with the sanitizers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#include <sstream>
#include <thread>

namespace logger = toolbelt::logger;

// Outside the anonymous namespace so that its name shows in the stack.
[[noreturn]] void startupStepThatPanics() { logger::Panicf("启动失败 %d", 7); }
using namespace std::chrono_literals;

namespace {

// Local time is UTC in this program, so golden lines are fixed.
class UtcEnv : public ::testing::Environment {
 public:
  // Runs before the first test; tzset makes the C library pick up the changed TZ.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};
const auto* kEnv = ::testing::AddGlobalTestEnvironment(new UtcEnv);

std::chrono::system_clock::time_point at(int64_t unixSec, int64_t ns) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(unixSec) + std::chrono::nanoseconds(ns)));
}
constexpr int64_t k20251015_104038 = 1760524838;  // 2025-10-15 10:40:38 UTC

// Captures the logger's output into a private temp file.
class Capture {
 public:
  Capture() {
    path_ = std::filesystem::temp_directory_path() /
            ("logcap-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0600);
    logger::Default().SetOutputFd(fd_);
  }
  // Detaches the logger before the close, so that it does not keep a descriptor number the system
  // may hand out again. The previous descriptor is not put back, so captures must not be nested.
  ~Capture() {
    logger::Default().SetOutputFd(-1);
    ::close(fd_);
    std::filesystem::remove(path_);
  }
  // Opens the file anew by its path, so reading does not move the offset of the descriptor that
  // the logger writes through.
  std::string text() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
  int fd_ = -1;
};

// Holds the cyan of Info lines; the cases of other levels spell out their own colour.
const std::string kFileKey = "  \x1b[36mfile\x1b[0m=";

TEST(LoggerLine, GoldenLines) {
  const auto t = at(k20251015_104038, 120'000'000);
  struct Case {
    logger::Level lv;
    std::string msg, file, want;
  };
  // Messages are padded to 44 code points: 4 + 40 here, 1 + 43 for the one-letter messages below.
  const std::string pad40(40, ' ');
  // A file value with a colon, a blank or a quote is quoted. The Error case lists punctuation that
  // stays bare, and an empty value stays bare too.
  const Case cases[] = {
      // Chinese text is padded by code points (4 here), not by display width.
      {logger::Level::Info, "中文消息", "a.cpp:12",
       "\x1b[36mINFO\x1b[0m[2025-10-15 10:40:38.12] 中文消息" + pad40 + kFileKey + "\"a.cpp:12\"\n"},
      {logger::Level::Warn, "w", "x.cpp:1",
       "\x1b[33mWARN\x1b[0m[2025-10-15 10:40:38.12] w" + std::string(43, ' ') +
           "  \x1b[33mfile\x1b[0m=\"x.cpp:1\"\n"},
      {logger::Level::Error, "e", "plain-name_1.2/x@^+", "\x1b[31mERRO\x1b[0m[2025-10-15 10:40:38.12] e" +
                                                             std::string(43, ' ') +
                                                             "  \x1b[31mfile\x1b[0m=plain-name_1.2/x@^+\n"},
      {logger::Level::Fatal, "f", "a b\"c", "\x1b[31mFATA\x1b[0m[2025-10-15 10:40:38.12] f" + std::string(43, ' ') +
                                                "  \x1b[31mfile\x1b[0m=\"a b\\\"c\"\n"},
      {logger::Level::Panic, "p", "", "\x1b[31mPANI\x1b[0m[2025-10-15 10:40:38.12] p" + std::string(43, ' ') +
                                          "  \x1b[31mfile\x1b[0m=\n"},
      {logger::Level::Debug, "d", "f.cpp:9", "\x1b[37mDEBU\x1b[0m[2025-10-15 10:40:38.12] d" + std::string(43, ' ') +
                                                 "  \x1b[37mfile\x1b[0m=\"f.cpp:9\"\n"},
      // Longer than 44: written whole, then the separating blank and the field's blank.
      {logger::Level::Info, std::string(60, 'm'), "a.cpp:1",
       "\x1b[36mINFO\x1b[0m[2025-10-15 10:40:38.12] " + std::string(60, 'm') + kFileKey + "\"a.cpp:1\"\n"},
      // One trailing line feed is dropped, a second one stays.
      {logger::Level::Info, "abc\n", "a.cpp:1",
       "\x1b[36mINFO\x1b[0m[2025-10-15 10:40:38.12] abc" + std::string(41, ' ') + kFileKey + "\"a.cpp:1\"\n"},
      {logger::Level::Info, "abc\n\n", "a.cpp:1",
       "\x1b[36mINFO\x1b[0m[2025-10-15 10:40:38.12] abc\n" + std::string(40, ' ') + kFileKey + "\"a.cpp:1\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(logger::FormatLine(c.lv, c.msg, c.file, t), c.want) << c.msg;
}

TEST(LoggerLine, FractionTruncatedTrailingZerosDropped) {
  struct Case {
    int64_t ns;
    std::string stamp;
  };
  // Whole milliseconds are kept, cut and not rounded: 999'999 ns is 0 ms and gives no fraction,
  // 10'000'000 ns is 010 ms and is written as .01.
  const Case cases[] = {
      {0, "[2025-10-15 10:40:38]"},           {999'999, "[2025-10-15 10:40:38]"},
      {100'000'000, "[2025-10-15 10:40:38.1]"}, {10'000'000, "[2025-10-15 10:40:38.01]"},
      {129'999'999, "[2025-10-15 10:40:38.129]"}, {999'999'999, "[2025-10-15 10:40:38.999]"},
      {5'000'000, "[2025-10-15 10:40:38.005]"},
  };
  for (const auto& c : cases) {
    std::string line = logger::FormatLine(logger::Level::Info, "m", "a.cpp:1", at(k20251015_104038, c.ns));
    EXPECT_NE(line.find(c.stamp + " m "), std::string::npos) << line;
  }
}

TEST(LoggerOutput, InfofWritesPaddedMessageAndCaller) {
  Capture cap;
  // This call must stay directly above the __LINE__ line, which subtracts one to get the line
  // number the logger reports.
  logger::Infof("%d items", 3);
  const int line = __LINE__ - 1;
  std::string out = cap.text();
  std::regex re("\x1b\\[36mINFO\x1b\\[0m\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d(\\.\\d{1,3})?\\] (.*)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m, re)) << out;
  EXPECT_EQ(m[2].str(), "3 items" + std::string(37, ' ') + kFileKey + "\"logger_test.cpp:" + std::to_string(line) +
                            "\"");
}

TEST(LoggerOutput, ValuesJoinedLikeGoSprint) {
  Capture cap;
  // A blank goes only between neighbours that are both not strings, so 1 and 2 are parted while
  // the texts join directly.
  logger::Warn("连接", 1, 2, "次", toolbelt::Error::New("超时"));
  EXPECT_NE(cap.text().find("WARN\x1b[0m["), std::string::npos);
  EXPECT_NE(cap.text().find("] 连接1 2次超时 "), std::string::npos) << cap.text();
}

TEST(LoggerOutput, DebugDroppedAtInfoThreshold) {
  Capture cap;
  int evaluated = 0;
  logger::Debugf("x %d", ++evaluated);
  logger::Debug("y");
  EXPECT_EQ(cap.text(), "");
  // Shows that the capture works, so the empty text above means dropped, not lost.
  logger::Errorf("e");
  EXPECT_NE(cap.text().find("ERRO"), std::string::npos);
}

TEST(LoggerOutput, OutputCanBeSwitchedOff) {
  Capture cap;
  logger::Default().SetOutputEnabled(false);
  logger::Info("hidden");
  logger::Default().SetOutputEnabled(true);
  logger::Info("shown");
  EXPECT_EQ(cap.text().find("hidden"), std::string::npos);
  EXPECT_NE(cap.text().find("shown"), std::string::npos);
}

TEST(LoggerOutput, EightThreadsNeverInterleave) {
  Capture cap;
  constexpr int kThreads = 8, kLines = 10000;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([t] {
      // The 0 to 49 letters give messages both shorter and longer than the padding width.
      for (int i = 0; i < kLines; ++i) logger::Infof("线程 %d 行 %d %s", t, i, std::string(static_cast<size_t>(i % 50), 'x'));
    });
  for (auto& th : ts) th.join();
  std::istringstream in(cap.text());
  std::string line;
  // next[t] is the line number expected from thread t. Threads may alternate in the file, but the
  // lines of one thread must be whole and in order.
  std::vector<int> next(kThreads, 0);
  const std::regex re(
      "\x1b\\[36mINFO\x1b\\[0m\\[[-0-9: .]+\\] 线程 (\\d) 行 (\\d+) x* *  \x1b\\[36mfile\x1b\\[0m=\"logger_test\\.cpp:\\d+\"");
  int count = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, re)) << line;
    int t = std::stoi(m[1].str()), i = std::stoi(m[2].str());
    ASSERT_EQ(i, next[t]) << "lines of one thread out of order";
    ++next[t];
    ++count;
  }
  // Catches lines missing at the end of a thread, which the order check cannot notice.
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(LoggerPanic, CaughtPanicCarriesTheEntry) {
  Capture cap;
  try {
    // The entry is both written and thrown: the handler checks the exception, the lines after it
    // check the output.
    logger::Panicf("坏了 %v", toolbelt::Error::Wrap(toolbelt::Error::New("inner"), "outer"));
    FAIL() << "no panic";
  } catch (const logger::PanicError& p) {
    EXPECT_EQ(p.Message(), "坏了 outer: inner");
    EXPECT_EQ(p.entry().level, logger::Level::Panic);
    EXPECT_NE(p.entry().file.find("logger_test.cpp:"), std::string::npos);
    EXPECT_FALSE(p.StackText().empty());
  }
  EXPECT_NE(cap.text().find("PANI\x1b[0m["), std::string::npos);
  EXPECT_NE(cap.text().find("坏了 outer: inner"), std::string::npos);
}

class LoggerDeath : public ::testing::Test {
 protected:
  // The threadsafe style runs the test binary again for the child instead of only forking, as a
  // fork copies just the calling thread.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LoggerDeath, FatalExitsOneWithNothingAfter) {
  // No Capture here, because the pattern is matched against the child's stderr. Its final $ fails
  // the match if the fputs text follows the log line.
  EXPECT_EXIT(
      {
        logger::Fatalf("致命 %s", "x");
        std::fputs("after fatal\n", stderr);
      },
      ::testing::ExitedWithCode(1), "FATA.*致命 x[^\n]*file.*logger_test.cpp:[0-9]+\"\n$");
  EXPECT_EXIT(logger::Fatal("v", 1), ::testing::ExitedWithCode(1), "FATA");
}

TEST_F(LoggerDeath, UncaughtPanicExitsTwoWithStack) {
  // Uncaught on a thread of its own: std::terminate turns it into the report.
  EXPECT_EXIT(std::thread(startupStepThatPanics).join(), ::testing::ExitedWithCode(2),
              "PANI.*启动失败 7.*\npanic: 启动失败 7\n\n.*startupStepThatPanics");
  // Through main's wrapper.
  EXPECT_EXIT(logger::RunMain([]() -> int { startupStepThatPanics(); }), ::testing::ExitedWithCode(2),
              "panic: 启动失败 7\n\n.*startupStepThatPanics");
  // Any other escaping exception also ends with status 2 and a stack.
  EXPECT_EXIT(logger::RunMain([]() -> int { throw std::runtime_error("boom"); }), ::testing::ExitedWithCode(2),
              "panic: boom\n\n\t");
}

}  // namespace

TEST(LogCaptureHook, CapturesClearsAndRestoresTheOutputState) {
  // Starts switched off so that both changes show: LogCapture turns the output on, and its end
  // puts back the state it found.
  toolbelt::logger::Default().SetOutputEnabled(false);
  {
    toolbelt::logger::LogCapture logs;
    EXPECT_TRUE(toolbelt::logger::Default().OutputEnabled());
    toolbelt::logger::Infof("first %d", 1);
    EXPECT_TRUE(logs.Has("first 1"));
    logs.Clear();
    toolbelt::logger::Infof("second");
    std::string text = logs.Text();
    EXPECT_EQ(text.find("first"), std::string::npos);
    EXPECT_EQ(text.find('\0'), std::string::npos);  // written from the start again
    EXPECT_NE(text.find("second"), std::string::npos);
  }
  EXPECT_FALSE(toolbelt::logger::Default().OutputEnabled());
  toolbelt::logger::Default().SetOutputEnabled(true);
}
