// A process killed at any moment of a loop of moves never loses the payload:
// both slots go out in one write, and each file is replaced whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "fixture.h"
#include "logkit/logger.h"

using inertix_test::TempRoot;
using mathcore::PayloadInfo;

TEST(PayloadCrash, KilledDuringMovesNeverLosesThePayload) {
    TempRoot t;
    {
        // Seed the work copy once, as a first start does.
        inertix_test::Probe model;
        ASSERT_TRUE(model.initInertix(t.root()));
    }
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> delayMicros(2000, 30000);
    int moves = 0;
    const int rounds = 16;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        std::fflush(stdout);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            kro_log::Logger logger;
            logger.setDisplayLevel(kro_log::MessageLevel::Off);
            mathcore::InertixPayload table(&logger);
            if (!table.init(t.root())) ::_exit(3);
            // The kill is timed from here, so it lands among the moves
            // however long the set-up took.
            if (::write(ready[1], "r", 1) != 1) ::_exit(5);
            for (;;) {
                PayloadInfo slot;
                table.getPayloadInfoById(2, slot);
                const int from = slot.is_valid ? 2 : 7;
                if (table.movePayload(from == 2 ? 7 : 2, from) != 0) ::_exit(4);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        const bool started = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (started) std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << WEXITSTATUS(status);

        // A fresh table reads the files as the next start would.
        kro_log::Logger logger;
        logger.setDisplayLevel(kro_log::MessageLevel::Off);
        mathcore::InertixPayload table(&logger);
        ASSERT_TRUE(table.init(t.root()));
        PayloadInfo a, b, gripper;
        ASSERT_EQ(table.getPayloadInfoById(2, a), 0u);
        ASSERT_EQ(table.getPayloadInfoById(7, b), 0u);
        ASSERT_EQ(table.getPayloadInfoById(1, gripper), 0u);
        ASSERT_NE(a.is_valid, b.is_valid);
        const PayloadInfo& torch = a.is_valid ? a : b;
        EXPECT_STREQ(torch.comment, "welding torch");
        EXPECT_EQ(torch.m, 5.5);
        EXPECT_EQ(torch.lcz, 0.12);
        EXPECT_EQ(torch.Ixz, 0.001);
        EXPECT_TRUE(gripper.is_valid);
        EXPECT_EQ(gripper.m, 2.0);
        moves += a.is_valid ? 0 : 1;
    }
    // The kills landed at different points of the loop.
    EXPECT_GT(moves, 0);
    EXPECT_LT(moves, rounds);
}
