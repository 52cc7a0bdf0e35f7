// Forward kinematics and the singularity tests against Orocos KDL: the same
// DH chain built as KDL segments (millimetres to metres), on random joints.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <kdl/chain.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <kdl/frames.hpp>
#include <kdl/jacobian.hpp>
#include <kdl/jntarray.hpp>

#include <cmath>
#include <random>
#include <string>

#include "kdl_chain.h"
#include "model_files.h"
#include "posekit/kinematics_kvz.h"

using mathcore::Joint;
using mathcore::KinematicsKVZ;
using mathcore::TransMatrix;
using posekit_test::ModelFolder;

namespace {

constexpr double kPi = 3.141592653589793;

void expectAgree(const TransMatrix& ours, const KDL::Frame& kdl, const std::string& where) {
    SCOPED_TRACE(where);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) ASSERT_NEAR(ours.rotation.m[i][j], kdl.M(i, j), 1e-12) << i << "," << j;
    }
    ASSERT_NEAR(ours.translation.x, kdl.p.x() * 1000, 1e-9);
    ASSERT_NEAR(ours.translation.y, kdl.p.y() * 1000, 1e-9);
    ASSERT_NEAR(ours.translation.z, kdl.p.z() * 1000, 1e-9);
}

}  // namespace

class KdlForward : public ::testing::TestWithParam<const char*> {};

TEST_P(KdlForward, ThousandRandomJointsAgreeWithKdl) {
    ModelFolder folder(GetParam());
    KinematicsKVZ model(folder.path(), false);
    ASSERT_TRUE(model.isValid());
    const KDL::Chain chain = posekit_test::kdlChain(model);
    KDL::ChainFkSolverPos_recursive solver(chain);

    std::mt19937_64 rng(1515);
    std::uniform_real_distribution<double> angle(-2 * kPi, 2 * kPi);
    KDL::JntArray q_kdl(6);
    for (int n = 0; n < 1000; ++n) {
        Joint q;
        for (unsigned int i = 0; i < 6; ++i) {
            q[i] = angle(rng);
            q_kdl(i) = q[i];
        }
        TransMatrix ours;
        model.doFK(q, ours, 0, 6);
        KDL::Frame kdl;
        ASSERT_GE(solver.JntToCart(q_kdl, kdl), 0);
        expectAgree(ours, kdl, "flange, state " + std::to_string(n));

        // Sub-chains: from 1 drops the base segment, to k stops after it.
        model.doFK(q, ours, 1, 4);
        KDL::Frame base_to_4;
        ASSERT_GE(solver.JntToCart(q_kdl, base_to_4, 5), 0);
        expectAgree(ours, chain.getSegment(0).pose(0).Inverse() * base_to_4, "links 1..4");

        // The pose forms are the same transform converted.
        mathcore::PoseEuler euler;
        model.doFK(q, euler, 0, 6);
        TransMatrix back;
        euler.convertToTransMatrix(back);
        expectAgree(back, kdl, "Euler form");
        mathcore::PoseQuaternion quaternion;
        model.doFK(q, quaternion, 0, 6);
        quaternion.convertToTransMatrix(back);
        expectAgree(back, kdl, "quaternion form");
    }
}

INSTANTIATE_TEST_SUITE_P(TwoArms, KdlForward, ::testing::Values("model_arm", "offset_arm"));

// |det J| of the arm is a2 a3 |sin q3| |sin q5| |shoulder reach| (lengths in
// m): its three factors are exactly the three singularity tests. On random
// states near each singularity KDL's Jacobian must vanish exactly where the
// test says so.
TEST(KdlSingularity, TestsFollowTheJacobianDeterminant) {
    ModelFolder folder;
    KinematicsKVZ model(folder.path(), false);
    ASSERT_TRUE(model.isValid());
    const KDL::Chain chain = posekit_test::kdlChain(model);
    KDL::ChainJntToJacSolver jacobian_solver(chain);
    const double a2 = 0.4, a3 = 0.35, d5 = 0.095;
    const double threshold_m = 0.020;  // singularity.yaml: 20 mm
    const double sine_bound = 0.0436193873653363;

    std::mt19937_64 rng(77);
    std::uniform_real_distribution<double> angle(-kPi, kPi);
    std::uniform_real_distribution<double> near(-0.08, 0.08);
    int singular_seen = 0;
    int regular_seen = 0;
    for (int n = 0; n < 3000; ++n) {
        Joint q;
        for (unsigned int i = 0; i < 6; ++i) q[i] = angle(rng);
        switch (n % 3) {
            case 0: q[4] = near(rng) + (n % 2 ? kPi : 0); break;  // wrist
            case 1: q[2] = near(rng); break;                       // elbow
            default: {
                // Shoulder: solve q4 so the reach is a few mm either side of 0.
                const double rest = a2 * std::cos(q[1]) + a3 * std::cos(q[1] + q[2]);
                const double target = near(rng) * 0.5;  // up to 40 mm
                const double s = (target - rest) / d5;
                if (!(s >= -1 && s <= 1)) continue;
                q[3] = std::asin(s) - q[1] - q[2];
            }
        }
        KDL::JntArray q_kdl(6);
        for (unsigned int i = 0; i < 6; ++i) q_kdl(i) = q[i];
        KDL::Jacobian jac(6);
        ASSERT_GE(jacobian_solver.JntToJac(q_kdl, jac), 0);
        const double det = std::fabs(jac.data.determinant());

        const double s3 = std::fabs(std::sin(q[2]));
        const double s5 = std::fabs(std::sin(q[4]));
        const double reach = std::fabs(a2 * std::cos(q[1]) + a3 * std::cos(q[1] + q[2]) +
                                       d5 * std::sin(q[1] + q[2] + q[3]));
        ASSERT_NEAR(det, a2 * a3 * s3 * s5 * reach, 1e-12) << "state " << n;

        // Factors 0 wrist, 1 elbow, 2 shoulder. Where the two factors that
        // were not aimed at are clear of their bounds, divide them out of
        // KDL's determinant and apply the bound to what is left.
        const double factor[3] = {s5, s3, reach};
        const double bound[3] = {sine_bound, sine_bound, threshold_m};
        const int aimed = n % 3;
        double others = a2 * a3;
        bool others_clear = true;
        for (int k = 0; k < 3; ++k) {
            if (k == aimed) continue;
            others *= factor[k];
            others_clear = others_clear && factor[k] >= bound[k];
        }
        if (!others_clear) continue;  // two singularities at once
        const bool kdl_singular = !(det / others >= bound[aimed]);
        EXPECT_EQ(model.nearSingularPosition(q), kdl_singular) << "state " << n << " factor " << aimed;
        (kdl_singular ? singular_seen : regular_seen)++;
    }
    EXPECT_GT(singular_seen, 300);
    EXPECT_GT(regular_seen, 300);
}
