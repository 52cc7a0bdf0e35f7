// Inverse kinematics against Orocos KDL on random non-singular poses of two
// arms: every closed-form row reproduces the target under KDL's forward
// kinematics, KDL's numeric solver seeded near a row converges to it, and
// from random seeds it only ever finds rows we have.
#include <gtest/gtest.h>

#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainiksolverpos_nr.hpp>
#include <kdl/chainiksolvervel_pinv.hpp>
#include <kdl/jntarray.hpp>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ik_fixture.h"
#include "kdl_chain.h"

using mathcore::Joint;
using mathcore::KinematicsKVZ;
using mathcore::TransMatrix;
using posekit_test::capture;
using posekit_test::kPi;
using posekit_test::kTwoPi;
using posekit_test::ModelFolder;

namespace {

constexpr int kPoses = 2000;
constexpr int kNumericPoses = 200;
// KDL's Newton-Raphson stops about 1e-6 rad short of the exact row; distinct
// branches lie tenths of a radian apart.
constexpr double kNumericTol = 1e-5;

struct Pose {
    Joint q;
    TransMatrix target;
};

// Angle difference folded into [-pi, pi].
double angleGap(double a, double b) {
    double d = std::fmod(a - b, kTwoPi);
    if (d > kPi) d -= kTwoPi;
    if (d < -kPi) d += kTwoPi;
    return std::fabs(d);
}

bool sameJoints(const double* row, const KDL::JntArray& q, double tol) {
    for (unsigned int i = 0; i < 6; ++i) {
        if (!(angleGap(row[i], q(i)) <= tol)) return false;
    }
    return true;
}

bool hasMarker(const double* row) {
    for (int i = 0; i < 6; ++i) {
        if (!(std::fabs(row[i]) < 1000)) return true;
    }
    return false;
}

class KdlInverse : public ::testing::TestWithParam<const char*> {
protected:
    KdlInverse()
        : folder_(GetParam()),
          model_(folder_.path(), false),
          chain_(posekit_test::kdlChain(model_)),
          fk_(chain_) {}

    // Random joints away from the three singularities, with the elbow bent
    // enough that every branch is well conditioned.
    std::vector<Pose> poses(int count, unsigned seed) {
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> angle(-kPi, kPi);
        mathcore::DH base;
        mathcore::DH axes[6];
        model_.getDH(base, axes);
        std::vector<Pose> out;
        while (static_cast<int>(out.size()) < count) {
            Joint q;
            for (unsigned long i = 0; i < 6; ++i) q[i] = angle(rng);
            const double reach = axes[1].a * std::cos(q[1]) + axes[2].a * std::cos(q[1] + q[2]) +
                                 axes[4].d * std::sin(q[1] + q[2] + q[3]);
            if (std::fabs(std::sin(q[2])) < 0.15 || std::fabs(std::sin(q[4])) < 0.15 || std::fabs(reach) < 60) continue;
            TransMatrix t;
            model_.doFK(q, t, 0, 6);
            out.push_back(Pose{q, t});
        }
        return out;
    }

    TransMatrix kdlFlange(const double* row) {
        KDL::JntArray q(6);
        for (unsigned int i = 0; i < 6; ++i) q(i) = row[i];
        KDL::Frame f;
        EXPECT_GE(fk_.JntToCart(q, f), 0);
        TransMatrix t;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) t.rotation.m[i][j] = f.M(i, j);
        }
        t.translation = mathcore::Point{f.p.x() * 1000, f.p.y() * 1000, f.p.z() * 1000};
        return t;
    }

    // Branch k's posture: k = 4 (arm = -1) + 2 (wrist = +1) + (elbow = +1).
    static mathcore::Posture postureOf(int k) {
        return mathcore::Posture{(k & 4) ? -1 : 1, (k & 1) ? 1 : -1, (k & 2) ? 1 : -1, 0};
    }

    ModelFolder folder_;
    KinematicsKVZ model_;
    KDL::Chain chain_;
    KDL::ChainFkSolverPos_recursive fk_;
};

}  // namespace

TEST_P(KdlInverse, EveryBranchReproducesTheTargetUnderKdl) {
    ASSERT_TRUE(model_.isValid());
    int rows_seen = 0;
    int poses_with_all_eight = 0;
    std::string printed;
    for (const Pose& pose : poses(kPoses, 16)) {
        SCOPED_TRACE(testing::Message() << "q " << pose.q[0] << " " << pose.q[1] << " " << pose.q[2] << " "
                                        << pose.q[3] << " " << pose.q[4] << " " << pose.q[5]);
        bool ok = false;
        printed += capture([&] { ok = model_.getAllIK(pose.target, pose.q, 1e-9); });
        ASSERT_TRUE(ok);
        const double (*rows)[6] = model_.getIKSolutions();
        bool found_own = false;
        int valid = 0;
        for (int k = 0; k < 8; ++k) {
            Joint by_posture;
            const bool posture_ok = model_.doIK(pose.target, postureOf(k), by_posture, 1e-9);
            if (hasMarker(rows[k])) continue;
            ++valid;
            ASSERT_TRUE(posture_ok) << "row " << k;
            for (unsigned long i = 0; i < 6; ++i) ASSERT_EQ(by_posture[i], rows[k][i]) << "row " << k << " joint " << i;
            ASSERT_TRUE(posekit_test::sameFrame(kdlFlange(rows[k]), pose.target)) << "row " << k;
            KDL::JntArray own(6);
            for (unsigned int i = 0; i < 6; ++i) own(i) = pose.q[i];
            found_own = found_own || sameJoints(rows[k], own, 1e-9);
        }
        EXPECT_TRUE(found_own);
        rows_seen += valid;
        poses_with_all_eight += valid == 8;
    }
    // Most poses of a well-bent arm have all eight branches.
    EXPECT_GT(rows_seen, kPoses * 5);
    EXPECT_GT(poses_with_all_eight, kPoses / 4);
    std::printf("%s: %d rows on %d poses, %d poses with all eight\n", GetParam(), rows_seen, kPoses,
                poses_with_all_eight);
}

TEST_P(KdlInverse, NumericSolverAgreesWithTheRows) {
    KDL::ChainIkSolverVel_pinv velocity(chain_);
    KDL::ChainIkSolverPos_NR numeric(chain_, fk_, velocity, 200, 1e-11);
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> nudge(-0.05, 0.05);
    std::uniform_real_distribution<double> angle(-kPi, kPi);
    int near_runs = 0;
    int random_converged = 0;
    for (const Pose& pose : poses(kNumericPoses, 17)) {
        capture([&] { ASSERT_TRUE(model_.getAllIK(pose.target, pose.q, 1e-9)); });
        const double (*rows)[6] = model_.getIKSolutions();
        KDL::Frame target;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) target.M(i, j) = pose.target.rotation.m[i][j];
        }
        target.p = KDL::Vector(pose.target.translation.x / 1000, pose.target.translation.y / 1000,
                               pose.target.translation.z / 1000);

        // Seeded near each of our rows, it converges to that row. Another
        // branch of a regular pose may sit near a singularity, where the
        // numeric solver stops short: those rows are left out.
        for (int k = 0; k < 8; ++k) {
            if (hasMarker(rows[k])) continue;
            const Joint row(rows[k][0], rows[k][1], rows[k][2], rows[k][3], rows[k][4], rows[k][5], 0, 0, 0);
            if (model_.nearSingularPosition(row)) continue;
            KDL::JntArray seed(6);
            KDL::JntArray result(6);
            for (unsigned int i = 0; i < 6; ++i) seed(i) = rows[k][i] + nudge(rng);
            ASSERT_GE(numeric.CartToJnt(seed, target, result), 0) << "row " << k;
            EXPECT_TRUE(sameJoints(rows[k], result, kNumericTol))
                << "row " << k << ": " << rows[k][0] << " " << rows[k][1] << " " << rows[k][2] << " " << rows[k][3]
                << " " << rows[k][4] << " " << rows[k][5] << " KDL " << result(0) << " " << result(1) << " "
                << result(2) << " " << result(3) << " " << result(4) << " " << result(5);
            ++near_runs;
        }
        // From random seeds, wherever it converges, it lands on one of ours.
        for (int s = 0; s < 4; ++s) {
            KDL::JntArray seed(6);
            KDL::JntArray result(6);
            for (unsigned int i = 0; i < 6; ++i) seed(i) = angle(rng);
            if (numeric.CartToJnt(seed, target, result) < 0) continue;
            ++random_converged;
            bool ours = false;
            for (int k = 0; k < 8 && !ours; ++k) ours = !hasMarker(rows[k]) && sameJoints(rows[k], result, kNumericTol);
            EXPECT_TRUE(ours) << "KDL found a solution we do not have";
        }
    }
    EXPECT_GT(near_runs, kNumericPoses * 5);
    EXPECT_GT(random_converged, kNumericPoses);
}

INSTANTIATE_TEST_SUITE_P(TwoArms, KdlInverse, ::testing::Values("model_arm", "second_arm"));
