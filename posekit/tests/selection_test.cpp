// Choosing among the eight rows: selectbestIK's weights, turns, ties, limits
// and cost bound; do_best_IK's choice and its eight printed lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ik_fixture.h"

using mathcore::Joint;
using mathcore::KinematicsKVZ;
using mathcore::TransMatrix;
using posekit_test::capture;
using posekit_test::IkModel;
using posekit_test::kTwoPi;

namespace {

const Joint kWorked(0.3, -0.5, 0.8, 0.2, 1.0, -0.4, 0, 0, 0);

using Rows = double[8][6];

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

TEST_F(IkModel, SelectBestFromAGivenTable) {
    // The fixture's weights are 1, 1, 1, 0.5, 0.5, 0.5; the reference is 0
    // with no turns (a fresh model has noted none). Unset rows are all 1.0.
    struct Case {
        const char* name;
        std::function<void(Rows&)> fill;
        int chosen;
    } cases[] = {
        {"cheapest row", [](Rows& r) { for (double& v : r[5]) v = 0.1; }, 5},
        {"tie goes to the lower row",
         [](Rows& r) {
             for (int k : {6, 3}) {
                 for (double& v : r[k]) v = 0;
                 r[k][0] = 0.2;
             }
         },
         3},
        {"weights decide",
         [](Rows& r) {
             for (int k : {0, 1}) {
                 for (double& v : r[k]) v = 0;
             }
             r[0][0] = 0.5;  // cost 0.5
             r[1][3] = 0.6;  // cost 0.3
         },
         1},
        {"marker rows are never chosen",
         [](Rows& r) {
             for (auto& row : r) row[0] = 1000000;
             r[2][4] = -1000000;
             r[2][0] = 0;
             r[6][0] = 1.5;  // the only row without a marker
         },
         6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rows rows;
        for (auto& row : rows) {
            for (double& v : row) v = 1.0;
        }
        c.fill(rows);
        Joint out(9, 9, 9, 9, 9, 9, 9, 9, 9);
        ASSERT_TRUE(model_->selectbestIK(rows, out, Joint(), 0));
        for (unsigned long j = 0; j < 6; ++j) EXPECT_EQ(out[j], rows[c.chosen][j]) << j;
        EXPECT_EQ(out[6], 0);
        EXPECT_EQ(out[8], 0);
    }
}

TEST_F(IkModel, SelectBestMovesIntoTheLimitsAndKeepsTheCostBound) {
    // Joint 2 is limited to [-3, 3]: -3.5 moves a turn up.
    Rows rows = {};
    rows[0][1] = -3.5;
    for (int k = 1; k < 8; ++k) rows[k][0] = 3.0;  // costs 3 against 2.78
    Joint out;
    ASSERT_TRUE(model_->selectbestIK(rows, out, Joint(), 0));
    EXPECT_DOUBLE_EQ(out[1], -3.5 + kTwoPi);

    // Every row costs 10000 or more: no choice, one line, output untouched.
    Rows expensive = {};
    for (auto& row : expensive) row[0] = 10000;
    Joint kept(1, 2, 3, 4, 5, 6, 7, 8, 9);
    bool ok = true;
    const std::string got = capture([&] { ok = model_->selectbestIK(expensive, kept, Joint(), 0); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(got, "无合适逆解\n");
    for (unsigned long i = 0; i < 9; ++i) EXPECT_EQ(kept[i], static_cast<double>(i + 1));
    // Just below the bound is taken.
    expensive[4][0] = 9999.0;
    ASSERT_TRUE(model_->selectbestIK(expensive, kept, Joint(), 0));
    EXPECT_EQ(kept[0], 9999.0);
}

TEST_F(IkModel, SelectBestAfterAllRowsUsesTheReferenceTurns) {
    TransMatrix t;
    model_->doFK(kWorked, t, 0, 6);
    // The reference carries a turn on joint 6: the chosen row does too.
    Joint ref = kWorked;
    ref[5] += kTwoPi;
    capture([&] { ASSERT_TRUE(model_->getAllIK(t, ref, 1e-9)); });
    Joint out;
    ASSERT_TRUE(model_->selectbestIK(model_->getIKSolutions(), out, ref, 0));
    for (unsigned long j = 0; j < 6; ++j) EXPECT_NEAR(out[j], ref[j], 1e-12) << j;
    // The rows themselves stay in [-pi, pi].
    EXPECT_NEAR(model_->getIKSolutions()[0][5], -0.4, 1e-12);
}

TEST_F(IkModel, BestInOneCallPrintsEightRowsAndChoosesTheNearest) {
    TransMatrix t;
    model_->doFK(kWorked, t, 0, 6);
    Joint ref = kWorked;
    ref[5] += kTwoPi;  // within joint 6's limits: kept
    Joint out(0, 0, 0, 0, 0, 0, 7, 8, 9);
    bool ok = false;
    const std::string got = capture([&] { ok = model_->do_best_IK(t, ref, out, 1e-9); });
    ASSERT_TRUE(ok);
    for (unsigned long j = 0; j < 6; ++j) EXPECT_NEAR(out[j], ref[j], 1e-12) << j;
    EXPECT_EQ(out[6], 0);
    EXPECT_EQ(out[8], 0);

    const std::vector<std::string> printed = lines(got);
    ASSERT_EQ(printed.size(), 8u) << got;
    for (int k = 0; k < 8; ++k) {
        int index = -1;
        double v[6];
        ASSERT_EQ(std::sscanf(printed[static_cast<size_t>(k)].c_str(),
                              "numbur %d solution: %lf, %lf, %lf, %lf, %lf, %lf ", &index, &v[0], &v[1], &v[2],
                              &v[3], &v[4], &v[5]),
                  7)
            << printed[static_cast<size_t>(k)];
        EXPECT_EQ(index, k);
        EXPECT_EQ(printed[static_cast<size_t>(k)].back(), ' ');
    }
    // Row 0 is the reference's own branch, moved a turn up on joint 6.
    char row0[160];
    std::snprintf(row0, sizeof row0, "numbur 0 solution: %f, %f, %f, %f, %f, %f ", ref[0], ref[1], ref[2], ref[3],
                  ref[4], ref[5]);
    EXPECT_EQ(printed[0], row0);
}

// The eight lines are formed without printf but must be printf's bytes, in
// their place among whatever else goes to standard output, whatever its
// buffering: unbuffered, by line, or by blocks smaller than one line. The
// rows are worked out independently: the zero-turn rows, each value moved
// by whole turns nearest the reference within the fixture's soft limits.
TEST_F(IkModel, BestInOneCallWritesPrintfBytesInOrderWithOtherOutput) {
    const double upper[6] = {kTwoPi, 3.0, 2.8, kTwoPi, kTwoPi, kTwoPi};
    const double lower[6] = {-kTwoPi, -3.0, -2.8, -kTwoPi, -kTwoPi, -kTwoPi};
    std::mt19937_64 rng(1607);
    std::uniform_real_distribution<double> angle(-3.1, 3.1);
    std::uniform_real_distribution<double> nudge(-0.05, 0.05);
    int tested = 0;
    while (tested < 30) {
        Joint q, ref;
        for (unsigned long j = 0; j < 6; ++j) {
            q[j] = angle(rng);
            ref[j] = q[j] + nudge(rng);
        }
        const TransMatrix t = flange(q);
        double zero_turn[8][9];
        ASSERT_TRUE(model_->getAllIK_inzeroturn(t, zero_turn, 1e-9));
        // Regular poses only, with no row near a stretched elbow or wrist
        // (where the two solvers' bounds differ): there both form every row.
        bool regular = true;
        for (int k = 0; k < 8; ++k) {
            const double* row = zero_turn[k];
            regular = regular && std::fabs(std::sin(row[2])) >= 0.15 && std::fabs(std::sin(row[4])) >= 0.15 &&
                      std::fabs(row[1] - zero_turn[k ^ 1][1]) >= 0.15;  // the pair's two elbows apart
        }
        if (!regular) continue;
        std::string expected = "before\n";
        for (int k = 0; k < 8; ++k) {
            double v[6];
            for (unsigned long j = 0; j < 6; ++j) {
                v[j] = model_->getNearestJointFromReference(zero_turn[k][j], ref[j], upper[j], lower[j]);
            }
            char line[400];
            std::snprintf(line, sizeof line, "numbur %d solution: %f, %f, %f, %f, %f, %f \n", k, v[0], v[1], v[2], v[3],
                          v[4], v[5]);
            expected += line;
        }
        expected += "after 1";

        for (int mode : {_IONBF, _IOLBF, _IOFBF}) {
            SCOPED_TRACE(testing::Message() << "buffering " << mode << ", input " << tested);
            FILE* file = std::tmpfile();
            ASSERT_NE(file, nullptr);
            char buffer[64];  // smaller than one line
            ASSERT_EQ(std::setvbuf(file, mode == _IONBF ? nullptr : buffer, mode, sizeof buffer), 0);
            FILE* terminal = stdout;
            stdout = file;
            std::printf("before\n");
            Joint out;
            const bool ok = model_->do_best_IK(t, ref, out, 1e-9);
            std::printf("after %d", ok ? 1 : 0);
            std::fflush(stdout);
            stdout = terminal;
            std::string got;
            std::rewind(file);
            for (int c; (c = std::fgetc(file)) != EOF;) got += static_cast<char>(c);
            std::fclose(file);
            ASSERT_EQ(got, expected);
        }
        ++tested;
    }
}

TEST_F(IkModel, BestInOneCallFailsWithoutLines) {
    TransMatrix far;
    far.translation = mathcore::Point{3000, 0, 500};
    Joint out(1, 2, 3, 4, 5, 6, 7, 8, 9);
    bool ok = true;
    std::string got = capture([&] { ok = model_->do_best_IK(far, kWorked, out, 1e-9); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(got, "");
    for (unsigned long i = 0; i < 9; ++i) EXPECT_EQ(out[i], static_cast<double>(i + 1));
    // A reference that is not finite leaves no row to choose.
    TransMatrix t;
    model_->doFK(kWorked, t, 0, 6);
    Joint bad = kWorked;
    bad[2] = std::numeric_limits<double>::quiet_NaN();
    got = capture([&] { ok = model_->do_best_IK(t, bad, out, 1e-9); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(got, "");
    EXPECT_EQ(out[0], 1.0);
}

TEST_F(IkModel, BestInOneCallWeightsAndTies) {
    TransMatrix t;
    model_->doFK(kWorked, t, 0, 6);
    // All weights zero: every row costs 0 and the first valid row wins.
    folder_.write("ikSolution_ratio.yaml", "ikSolution_ratio: [0, 0, 0, 0, 0, 0, 0, 0, 0]\n#END\n");
    KinematicsKVZ flat(folder_.path(), false);
    ASSERT_TRUE(flat.isValid());
    capture([&] { ASSERT_TRUE(model_->getAllIK(t, kWorked, 1e-9)); });
    const double (*rows)[6] = model_->getIKSolutions();
    ASSERT_LT(std::fabs(rows[6][0]), 1000);  // branch 6 exists for this target
    const Joint far_ref(rows[6][0], rows[6][1], rows[6][2], rows[6][3], rows[6][4], rows[6][5], 0, 0, 0);
    Joint out;
    capture([&] { ASSERT_TRUE(flat.do_best_IK(t, far_ref, out, 1e-9)); });
    // Row 0, the first valid row, moved a turn down on joint 1 towards the
    // reference's -3.14.
    EXPECT_NEAR(out[0], 0.3 - kTwoPi, 1e-12);
    EXPECT_NEAR(out[2], 0.8, 1e-12);
    // With weights, the same reference picks its own branch.
    capture([&] { ASSERT_TRUE(model_->do_best_IK(t, far_ref, out, 1e-9)); });
    for (unsigned long j = 0; j < 6; ++j) EXPECT_NEAR(out[j], far_ref[j], 1e-12) << j;
    // Only joint 4 weighed: the row nearest the reference on joint 4 wins.
    folder_.write("ikSolution_ratio.yaml", "ikSolution_ratio: [0, 0, 0, 1, 0, 0, 0, 0, 0]\n#END\n");
    KinematicsKVZ wrist_only(folder_.path(), false);
    Joint ref4 = kWorked;
    ref4[3] = rows[1][3];  // branch 1's joint 4
    capture([&] { ASSERT_TRUE(wrist_only.do_best_IK(t, ref4, out, 1e-9)); });
    EXPECT_NEAR(out[3], rows[1][3], 1e-12);
    EXPECT_NEAR(out[1], rows[1][1], 1e-12);
}

TEST_F(IkModel, BestInOneCallPrintsDroppedRowsWithTheSumOfTheTwoAngles) {
    // do_best_IK leaves q1 = atan2(d4, +-sqrt(r)) + atan2(wy, wx) as it is:
    // a row dropped before its whole-turn move prints that sum, here beyond
    // pi for the second root, whose rows 4 and 5 are dropped.
    const Joint cases[] = {
        Joint(0.69574887870595425, -0.68864269889588181, 0.15334632230414558, 0.02945663300046597,
              2.6209189008533249, 0.78851347259256688, 0, 0, 0),
        Joint(1.9567376635422011, -1.7846845828599389, 1.0847974426298288, 1.4727018451624527, 1.5697927995813119,
              -2.0719218613038493, 0, 0, 0),
    };
    for (const Joint& q : cases) {
        const TransMatrix t = flange(q);
        const double wx = t.translation.x - 80 * t.rotation.m[0][2];
        const double wy = t.translation.y - 80 * t.rotation.m[1][2];
        const double root = std::sqrt(wx * wx + wy * wy - 110.0 * 110.0);
        const double q1b = std::atan2(110.0, -root) + std::atan2(wy, wx);
        ASSERT_GT(q1b, posekit_test::kPi);
        Joint out;
        bool ok = false;
        const std::string got = capture([&] { ok = model_->do_best_IK(t, q, out, 1e-9); });
        ASSERT_TRUE(ok);
        const std::vector<std::string> printed = lines(got);
        ASSERT_EQ(printed.size(), 8u) << got;
        for (size_t k : {4, 5}) {
            char start[64];
            std::snprintf(start, sizeof start, "numbur %zu solution: %f, 0.000000, 0.000000, 0.000000, ", k, q1b);
            EXPECT_EQ(printed[k].rfind(start, 0), 0u) << printed[k];
        }
        for (unsigned long j = 0; j < 6; ++j) EXPECT_NEAR(out[j], q[j], 1e-9) << j;
    }
}
