// A process killed at any moment of a loop of moves never loses the payload:
// both slots go out in one write, and each file is replaced whole.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "fixture.h"
#include "logkit/logger.h"

using inertix_test::TempRoot;
using mathcore::PayloadInfo;

namespace {

// Reads the child's one-byte reports of finished moves until it has made
// `count` of them; false when it ends or stays silent for a minute first.
bool awaitMoves(int fd, int count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int seen = 0; seen < count;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[64];
        const ssize_t n = ::read(fd, buf, std::min<size_t>(sizeof buf, static_cast<size_t>(count - seen)));
        if (n <= 0) return false;
        seen += static_cast<int>(n);
    }
    return true;
}

}  // namespace

TEST(PayloadCrash, KilledDuringMovesNeverLosesThePayload) {
    TempRoot t;
    {
        // Seed the work copy once, as a first start does.
        inertix_test::Probe model;
        ASSERT_TRUE(model.initInertix(t.root()));
    }
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> movesBeforeKill(1, 4);
    std::uniform_int_distribution<int> delayMicros(0, 3000);
    int inSeven = 0;
    bool wasInSeven = false;
    const int rounds = 16;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        // Even rounds kill a child that keeps moving, at a random point of
        // its loop once it has made a few moves; odd rounds let it make an
        // odd number of moves and kill it at rest, so the payload must have
        // changed slots.
        const bool atRest = round % 2 == 1;
        const int wanted = atRest ? 1 + 2 * (round % 3) : movesBeforeKill(rng);
        int moved[2];
        ASSERT_EQ(::pipe(moved), 0);
        std::fflush(stdout);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(moved[0]);
            kro_log::Logger logger;
            logger.setDisplayLevel(kro_log::MessageLevel::Off);
            mathcore::InertixPayload table(&logger);
            if (!table.init(t.root())) ::_exit(3);
            for (int n = 0; !atRest || n < wanted; ++n) {
                PayloadInfo slot;
                table.getPayloadInfoById(2, slot);
                const int from = slot.is_valid ? 2 : 7;
                if (table.movePayload(from == 2 ? 7 : 2, from) != 0) ::_exit(4);
                if (::write(moved[1], "m", 1) != 1) ::_exit(5);
            }
            for (;;) ::pause();
        }
        ::close(moved[1]);
        const bool started = awaitMoves(moved[0], wanted);
        if (started && !atRest) std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(rng)));
        ::kill(pid, SIGKILL);
        ::close(moved[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << WEXITSTATUS(status);
        ASSERT_TRUE(started) << "the child made no move within a minute";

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
        const bool nowInSeven = !a.is_valid;
        if (atRest) {
            EXPECT_NE(nowInSeven, wasInSeven) << "an odd number of finished moves left the payload in place";
        }
        wasInSeven = nowInSeven;
        inSeven += nowInSeven ? 1 : 0;
    }
    // The rounds ended with the payload in either slot.
    EXPECT_GT(inSeven, 0);
    EXPECT_LT(inSeven, rounds);
}
