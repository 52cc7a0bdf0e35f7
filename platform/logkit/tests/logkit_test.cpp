/*
 * Drives Logger with printf-style calls and reads the result back through LogCapture, whose lines
 * carry the level, logger name and finished text. A capture has to be alive when a line is logged,
 * so the tests that use one create it before the call they check. One test leaves the capture out
 * and looks at the standard error stream instead, and the last one logs from four threads into a
 * single capture.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logkit/capture.h"
#include "logkit/logger.h"

using kro_log::CapturedLine;
using kro_log::LogCapture;
using kro_log::Logger;
using kro_log::MessageLevel;

TEST(Logger, LinesReachTheCaptureWithLevelNameAndText) {
    LogCapture capture;
    Logger log;
    log.initLogger("kinematics_kvz");
    // %lf prints six decimals by default, so 12.5 comes back as 12.500000.
    log.info("singular1=%lf", 12.5);
    log.warn("count %d of %d", 3, 9);
    log.error("Failed to load %s", "arm_dh.yaml");

    const std::vector<CapturedLine> lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, MessageLevel::Info);
    EXPECT_EQ(lines[0].text, "singular1=12.500000");
    EXPECT_EQ(lines[1].level, MessageLevel::Warn);
    EXPECT_EQ(lines[1].text, "count 3 of 9");
    EXPECT_EQ(lines[2].level, MessageLevel::Error);
    EXPECT_EQ(lines[2].text, "Failed to load arm_dh.yaml");
    for (const auto& l : lines) EXPECT_EQ(l.logger, "kinematics_kvz");
    EXPECT_TRUE(capture.contains(MessageLevel::Error, "Failed to load arm_dh.yaml"));
    // The text was logged as an error, so asking for it at another level must fail: contains
    // matches level and text together.
    EXPECT_FALSE(capture.contains(MessageLevel::Info, "Failed to load arm_dh.yaml"));
    EXPECT_EQ(capture.count(MessageLevel::Warn), 1u);
}

// Arguments that look like printf or brace placeholders must come out as typed. A second
// formatting pass over the finished text would change them or read missing arguments.
TEST(Logger, OutsideTextInAnArgumentIsKeptVerbatim) {
    LogCapture capture;
    Logger log;
    log.initLogger("inertix_kvz");
    const char* texts[] = {
        "%s",
        "100% done %d %n %lf",
        "{} and {0} and {:>10}",
        "中文 %s {}",
        "",
    };
    for (const char* t : texts) {
        // One capture serves all the texts; without the clear, the second round would find two
        // lines.
        capture.clear();
        log.error("%s", t);
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u) << t;
        EXPECT_EQ(lines[0].text, t);
    }
}

TEST(Logger, LongLinesAreNotCut) {
    LogCapture capture;
    Logger log;
    // The markers around the 10000 characters show that neither end is lost: the closing |7>
    // appears only if the tail survives.
    const std::string big(10000, 'x');
    log.info("<%s|%d>", big.c_str(), 7);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "<" + big + "|7>");
}

TEST(Logger, DisplayThresholdHidesLowerLevels) {
    struct Case {
        int level;  // as read from a settings file
        std::size_t info, warn, error;
    };
    // A line shows when its level is at or above the threshold: 2 hides info and keeps warn and
    // error. Values outside the scale act like its ends, so -3 shows as much as 0 and 99 hides
    // even errors, as 4 does.
    const Case cases[] = {
        {-3, 1, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}, {2, 0, 1, 1},
        {3, 0, 0, 1},  {4, 0, 0, 0}, {99, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // A new capture and logger for each row keep the counts at 0 or 1.
        LogCapture capture;
        Logger log;
        log.initLogger("threshold");
        log.setDisplayLevel(static_cast<MessageLevel>(c.level));
        log.info("i");
        log.warn("w");
        log.error("e");
        EXPECT_EQ(capture.count(MessageLevel::Info), c.info) << "level " << c.level;
        EXPECT_EQ(capture.count(MessageLevel::Warn), c.warn) << "level " << c.level;
        EXPECT_EQ(capture.count(MessageLevel::Error), c.error) << "level " << c.level;
    }
}

TEST(Logger, DefaultThresholdShowsInfo) {
    LogCapture capture;
    Logger log;
    log.info("shown");
    EXPECT_TRUE(capture.contains(MessageLevel::Info, "shown"));
}

TEST(Logger, UnnamedSameNamedAndRenamedLoggersAllWork) {
    LogCapture capture;
    Logger unnamed;
    unnamed.info("before init");
    // Two live loggers may share a name, and renaming b later must not disturb lines already
    // recorded.
    Logger a, b;
    a.initLogger("kinematics_kvz");
    b.initLogger("kinematics_kvz");
    a.info("from a");
    b.info("from b");
    b.initLogger("renamed");
    b.warn("after rename");
    Logger null_name;
    // A null name is accepted and reads back as the empty name, just like a logger that was never
    // named.
    null_name.initLogger(nullptr);
    null_name.error("null name");

    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].logger, "");
    EXPECT_EQ(lines[1].logger, "kinematics_kvz");
    EXPECT_EQ(lines[2].logger, "kinematics_kvz");
    EXPECT_EQ(lines[3].logger, "renamed");
    EXPECT_EQ(lines[4].logger, "");
    EXPECT_EQ(lines[4].text, "null name");
}

TEST(LogCapture, RecordsOnlyWhileAliveAndEveryCaptureGetsTheLine) {
    Logger log;
    log.initLogger("cap");
    LogCapture outer;
    log.info("one");
    {
        LogCapture inner;
        log.info("two");
        EXPECT_EQ(inner.lines().size(), 1u);
        EXPECT_TRUE(inner.contains(MessageLevel::Info, "two"));
    }
    log.info("three");
    const auto lines = outer.lines();
    // The outer capture holds one, two and three: it also received the line logged while the inner
    // one lived, and went on recording after the inner one was destroyed.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].text, "three");
}

TEST(Logger, LinesGoToStandardError) {
    Logger log;
    log.initLogger("to_stderr");
    testing::internal::CaptureStderr();
    log.warn("value %d", 42);
    log.info("%s", "{} stays");
    // Fetching the text also ends the redirection, so the failure messages below reach the real
    // stream.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[to_stderr]"), std::string::npos) << err;
    EXPECT_NE(err.find("value 42"), std::string::npos) << err;
    EXPECT_NE(err.find("{} stays"), std::string::npos) << err;
    EXPECT_NE(err.find("warn"), std::string::npos) << err;
}

TEST(Logger, LoggersOnSeveralThreads) {
    LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied into the lambda because the loop changes its own t while the thread runs.
        threads.emplace_back([t] {
            Logger log;
            log.initLogger("worker");
            for (int i = 0; i < 200; ++i) log.info("thread %d line %d", t, i);
        });
    }
    // All threads must finish before the count: 4 threads times 200 lines gives 800.
    for (auto& th : threads) th.join();
    EXPECT_EQ(capture.count(MessageLevel::Info), 800u);
    EXPECT_TRUE(capture.contains(MessageLevel::Info, "thread 3 line 199"));
}
