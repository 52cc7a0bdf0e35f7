// Mass matrix, gravity torques, inverse dynamics and the identification
// regressor against Orocos KDL on random joint states.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <kdl/chaindynparam.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainidsolver_recursive_newton_euler.hpp>
#include <kdl/jntspaceinertiamatrix.hpp>

#include "fixture.h"
#include "dynamics_probe.h"
#include "kdl_arm.h"

using inertix_test::DynamicsProbe;
using inertix_test::jnt;
using inertix_test::joint;
using inertix_test::kFs;
using inertix_test::kFv;
using inertix_test::kIm;
using inertix_test::regressorPosition;
using inertix_test::maxAbs;
using inertix_test::RandomStates;

namespace {

// Checks the model's routines against an independent computation by Orocos KDL over seeded random
// joint states. The fixture loads a model from its parameter files, the tests build a KDL chain
// from the same parameters, and both sides are evaluated at each state. What the KDL chain leaves
// out, namely drive inertia and friction, is added to the reference by hand. The regressor is
// checked twice: multiplied by arbitrary parameters against the model torque, and as the matrix of
// a least-squares fit whose result goes back into the model. Tests may overwrite the parameters
// and gravity of model_, as gtest builds a new fixture for each one.
constexpr int kStates = 1000;
// Relative to the largest component of the reference in the same state. A component near zero is
// thus judged on the scale of its neighbours, not on its own size, where cancellation would leave
// few correct digits.
constexpr double kRel = 1e-12;


// The committed fixture arm, set up from its parameter files.
class DynamicsKdl : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs on a model that did
    // not load.
    void SetUp() override {
        ASSERT_TRUE(model_.initInertix(root_.root()));
        ASSERT_TRUE(model_.isValid());
    }
    // Declared before model_, so it is built first and destroyed last: the parameter directory
    // outlives the model that was loaded from it.
    inertix_test::TempRoot root_;
    DynamicsProbe model_;
};

TEST_F(DynamicsKdl, MassMatrixAndGravityAgree) {
    KDL::Chain chain = inertix_test::baseModelChain(model_.base_param_, model_.link_length_);
    // KDL takes the acceleration vector, which points down. The model's gravity_ has the opposite
    // sign, with +9.81 on z for an upright arm.
    KDL::ChainDynParam dyn(chain, KDL::Vector(0, 0, -9.81));
    RandomStates rnd(18);
    for (int n = 0; n < kStates; ++n) {
        double q[6], qd[6], qdd[6];
        rnd.next(q, qd, qdd);
        KDL::JntSpaceInertiaMatrix H(6);
        KDL::JntArray g(6);
        ASSERT_EQ(dyn.JntToMass(jnt(q), H), 0);
        ASSERT_EQ(dyn.JntToGravity(jnt(q), g), 0);
        double M[6][6], G[6], ref_M[36], ref_G[6];
        model_.computeMExpression(joint(q), M);
        model_.computeGExpression(joint(q), G);
        // The chain has no drive inertia, so it is added on the diagonal, for example
        // base_param_[19] for axis 3. Axes 1 and 2 are marked -1 in kIm because they have no such
        // entry of their own.
        for (int i = 0; i < 6; ++i) {
            ref_G[i] = g(i);
            for (int j = 0; j < 6; ++j)
                ref_M[6 * i + j] = H(i, j) + (i == j && kIm[i] >= 0 ? model_.base_param_[kIm[i]] : 0.0);
        }
        // The class parameters of the fixture come from a physical arm: M is
        // positive definite.
        const Eigen::Matrix<double, 6, 6, Eigen::RowMajor> Me =
            Eigen::Map<const Eigen::Matrix<double, 6, 6, Eigen::RowMajor>>(&M[0][0]);
        // The Cholesky factorization succeeds for a positive definite matrix. It reads one
        // triangle only and would miss an asymmetry, which is why the symmetry of M is compared
        // separately below.
        const Eigen::LLT<Eigen::Matrix<double, 6, 6, Eigen::RowMajor>> llt(Me);
        ASSERT_EQ(llt.info(), Eigen::Success) << "state " << n;
        const double scale_M = maxAbs(ref_M, 36), scale_G = maxAbs(ref_G, 6);
        for (int i = 0; i < 6; ++i) {
            ASSERT_NEAR(G[i], ref_G[i], kRel * scale_G) << "state " << n << " axis " << i;
            for (int j = 0; j < 6; ++j) {
                ASSERT_NEAR(M[i][j], ref_M[6 * i + j], kRel * scale_M) << "state " << n << " " << i << "," << j;
                ASSERT_EQ(M[i][j], M[j][i]);
            }
        }
    }
}

// KDL's recursion without rotor inertia and friction; both are added here:
// the rotor term of link j reaches axis k <= j by the cosine of the axes.
void referenceInverseDynamics(const KDL::Chain& chain, const double stdp[78], const double gravity[3],
                              const double q[6], const double qd[6], const double qdd[6], double tau[6]) {
    KDL::ChainIdSolver_RNE rne(chain, KDL::Vector(-gravity[0], -gravity[1], -gravity[2]));
    double qk[6];
    for (int i = 0; i < 6; ++i) qk[i] = q[i];
    // The shifted angles must go to both solvers below. If the forward kinematics used the plain
    // q, the axis directions would belong to another pose than the torques.
    qk[1] += M_PI / 2;  // the quarter turn of axis 2
    KDL::JntArray t(6);
    KDL::Wrenches none(chain.getNrOfSegments(), KDL::Wrench::Zero());
    EXPECT_EQ(rne.CartToJnt(jnt(qk), jnt(qd), jnt(qdd), none, t), 0);
    KDL::ChainFkSolverPos_recursive fk(chain);
    KDL::Vector z[6];
    // The chain is cut after 2a + 2 segments, that is after 2 for the first axis and 12 for the
    // last. The z direction of the frame there is the direction of axis a in base coordinates.
    for (int a = 0; a < 6; ++a) {
        KDL::Frame f;
        fk.JntToCart(jnt(qk), f, 2 * a + 2);
        z[a] = f.M.UnitZ();
    }
    for (int k = 0; k < 6; ++k) {
        tau[k] = t(k);
        // Only drives at or beyond axis k contribute. Parallel axes 2 and 3 have a cosine of 1, so
        // the rotor moment of link 3 reaches axis 2 in full, and perpendicular axes pass nothing
        // on.
        for (int j = k; j < 6; ++j) tau[k] += stdp[13 * j + 10] * qdd[j] * KDL::dot(z[j], z[k]);
        if (std::fabs(qd[k]) > 0.01)
            tau[k] += stdp[13 * k + 12] * qd[k] + stdp[13 * k + 11] * (qd[k] >= 0 ? 1.0 : -1.0);
    }
}

TEST_F(DynamicsKdl, InverseDynamicsAgreesUprightAndTilted) {
    KDL::Chain chain = inertix_test::standardChain(model_.std_param_, model_.link_length_);
    // The tilted vector has components in all three directions and a length of about 9.81, so axis
    // 1 carries weight too and a swapped or dropped component becomes visible.
    const double gravities[][3] = {{0, 0, 9.81}, {4.905, -1.3, 8.39}};
    RandomStates rnd(1818);
    for (const auto& g : gravities) {
        for (int i = 0; i < 3; ++i) model_.gravity_[i] = g[i];
        for (int n = 0; n < kStates; ++n) {
            double q[6], qd[6], qdd[6], ref[6];
            rnd.next(q, qd, qdd);
            // Speeds drawn from -2 to 2 fall within the threshold in about one of 200 draws, so
            // the case is forced. Every tenth state slows one axis, and the axis moves on each
            // time: n = 0 takes axis 1, n = 10 axis 2, n = 60 axis 1 again.
            if (n % 10 == 0) qd[n / 10 % 6] = 0.005;  // below the friction threshold
            referenceInverseDynamics(chain, model_.std_param_, g, q, qd, qdd, ref);
            mathcore::JointTorque tau;
            ASSERT_TRUE(model_.getTorqueInverseDynamics(
                joint(q), mathcore::JointVelocity(qd[0], qd[1], qd[2], qd[3], qd[4], qd[5], 0, 0, 0),
                mathcore::JointAcceleration(qdd[0], qdd[1], qdd[2], qdd[3], qdd[4], qdd[5], 0, 0, 0), tau));
            const double scale = maxAbs(ref, 6);
            for (int i = 0; i < 6; ++i) ASSERT_NEAR(tau[i], ref[i], kRel * scale) << "state " << n << " axis " << i;
        }
    }
}

// Y(q, qd, qdd) as a dense 6x52 matrix read from the regressor array.
Eigen::Matrix<double, 6, 52> regressorMatrix(const double* r) {
    // Starts from zero because the array does not store the structural zeros. Column 3 belongs to
    // link index 1, for example: rows 0 and 1 come from positions 123 and 124, and rows 2 to 5
    // stay zero.
    Eigen::Matrix<double, 6, 52> Y = Eigen::Matrix<double, 6, 52>::Zero();
    for (int i = 0; i < 6; ++i)
        for (int c = 0; c < 52; ++c) {
            const int p = regressorPosition(i, c);
            if (p >= 0) Y(i, c) = r[p];
        }
    return Y;
}

TEST_F(DynamicsKdl, RegressorTimesParametersIsTheModelTorque) {
    RandomStates rnd(7106);
    double b[52];
    // The values need not describe a physical arm. The torque is linear in the parameters, so the
    // identity has to hold for any of them. The same b must reach both the KDL chain and the
    // model.
    for (double& v : b) v = rnd.uniform(-1.0, 1.0);
    KDL::Chain chain = inertix_test::baseModelChain(b, model_.link_length_);
    KDL::ChainDynParam dyn(chain, KDL::Vector(0, 0, -9.81));
    for (int i = 0; i < 52; ++i) model_.base_param_[i] = b[i];
    const Eigen::Map<const Eigen::Matrix<double, 52, 1>> bv(b);
    for (int n = 0; n < kStates; ++n) {
        double q[6], qd[6], qdd[6];
        rnd.next(q, qd, qdd);
        // An exact zero practically never comes up at random. For n = 7 it is axis 2 that rests,
        // and its friction must enter with the sign +1.
        if (n % 7 == 0) qd[n % 6] = 0.0;  // friction sign +1 at rest
        model_.computeMatrixElementInverseDynamics(
            joint(q), mathcore::JointVelocity(qd[0], qd[1], qd[2], qd[3], qd[4], qd[5], 0, 0, 0),
            mathcore::JointAcceleration(qdd[0], qdd[1], qdd[2], qdd[3], qdd[4], qdd[5], 0, 0, 0));
        const Eigen::Matrix<double, 6, 1> yb = regressorMatrix(model_.regressor_) * bv;
        double M[6][6], G[6];
        model_.computeMExpression(joint(q), M);
        model_.computeGExpression(joint(q), G);
        KDL::JntArray cqd(6);
        ASSERT_EQ(dyn.JntToCoriolis(jnt(q), jnt(qd), cqd), 0);
        double ref[6];
        for (int i = 0; i < 6; ++i) {
            // KDL supplies only the velocity product here, while G and M come from the model and
            // already include the drive inertia. Friction has no dead band, matching the regressor
            // and not getTorqueInverseDynamics.
            ref[i] = cqd(i) + G[i] + b[kFv[i]] * qd[i] + b[kFs[i]] * (qd[i] >= 0 ? 1.0 : -1.0);
            for (int j = 0; j < 6; ++j) ref[i] += M[i][j] * qdd[j];
        }
        const double scale = maxAbs(ref, 6);
        for (int i = 0; i < 6; ++i) ASSERT_NEAR(yb(i), ref[i], kRel * scale) << "state " << n << " axis " << i;
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(model_.regressor_[2 * k], std::cos(q[k]));
            EXPECT_EQ(model_.regressor_[2 * k + 1], std::sin(q[k]));
        }
    }
}

// Identification as the regressor is meant for: torques of the physical arm
// (KDL over the standard parameters, rotor inertia on its own axis, friction
// at every speed, no quarter turn) are fitted by the 52 base parameters. The
// fit must be exact, and the identified set must give KDL's mass matrix,
// symmetric and positive definite.
TEST_F(DynamicsKdl, IdentifiedBaseParametersReproduceThePhysicalArm) {
    KDL::Chain chain = inertix_test::standardChain(model_.std_param_, model_.link_length_);
    KDL::ChainIdSolver_RNE rne(chain, KDL::Vector(0, 0, -9.81));
    KDL::ChainDynParam dyn(chain, KDL::Vector(0, 0, -9.81));
    const double* s = model_.std_param_;
    // Six torques per state give 480 equations for 52 unknowns, so the system is well
    // overdetermined and an error in the regressor would leave a residual.
    constexpr int kFit = 80;
    Eigen::MatrixXd A(6 * kFit, 52);
    Eigen::VectorXd t(6 * kFit);
    RandomStates rnd(52);
    KDL::Wrenches none(chain.getNrOfSegments(), KDL::Wrench::Zero());
    for (int n = 0; n < kFit; ++n) {
        double q[6], qd[6], qdd[6];
        rnd.next(q, qd, qdd);
        KDL::JntArray tk(6);
        ASSERT_EQ(rne.CartToJnt(jnt(q), jnt(qd), jnt(qdd), none, tk), 0);
        model_.computeMatrixElementInverseDynamics(
            joint(q), mathcore::JointVelocity(qd[0], qd[1], qd[2], qd[3], qd[4], qd[5], 0, 0, 0),
            mathcore::JointAcceleration(qdd[0], qdd[1], qdd[2], qdd[3], qdd[4], qdd[5], 0, 0, 0));
        A.block<6, 52>(6 * n, 0) = regressorMatrix(model_.regressor_);
        // The rotor term goes to its own axis without the cosine coupling used in
        // referenceInverseDynamics, and friction applies at every speed. The base parameters can
        // express just this form, and the coupled form would not be fitted exactly.
        for (int i = 0; i < 6; ++i)
            t(6 * n + i) = tk(i) + s[13 * i + 10] * qdd[i] + s[13 * i + 12] * qd[i] +
                           s[13 * i + 11] * (qd[i] >= 0 ? 1.0 : -1.0);
    }
    Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(A);
    // Column pivoting reveals the numerical rank. With all 52 columns independent the solution is
    // unique, and a duplicated or empty regressor column would fail here before the fit is used.
    ASSERT_EQ(qr.rank(), 52) << "the 52 base parameters are identifiable";
    const Eigen::VectorXd b = qr.solve(t);
    EXPECT_LT((A * b - t).cwiseAbs().maxCoeff(), 1e-9 * t.cwiseAbs().maxCoeff());

    for (int i = 0; i < 52; ++i) model_.base_param_[i] = b(i);
    // The generator carries on from the fitting states, so the identified parameters are tested on
    // poses that did not take part in the fit.
    for (int n = 0; n < 200; ++n) {
        double q[6], qd[6], qdd[6];
        rnd.next(q, qd, qdd);
        double M[6][6];
        model_.computeMExpression(joint(q), M);
        KDL::JntSpaceInertiaMatrix H(6);
        ASSERT_EQ(dyn.JntToMass(jnt(q), H), 0);
        Eigen::Matrix<double, 6, 6> Me;
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j) {
                Me(i, j) = M[i][j];
                // All six rotor inertias are added here, since the reference uses the standard
                // parameters. For axes 1 and 2 the fit has to absorb them into other base
                // parameters, as these axes have no drive inertia entry.
                const double ref = H(i, j) + (i == j ? s[13 * i + 10] : 0.0);
                ASSERT_NEAR(M[i][j], ref, 1e-9 * H.data.cwiseAbs().maxCoeff()) << n << " " << i << "," << j;
            }
        EXPECT_EQ(Me, Me.transpose());
        const Eigen::LLT<Eigen::Matrix<double, 6, 6>> llt(Me);
        EXPECT_EQ(llt.info(), Eigen::Success) << "state " << n;
    }
}

// The payload torque is the holding torque of a point mass at the payload's
// centre of mass on the built-in arm: KDL's gravity torques of that chain.
TEST_F(DynamicsKdl, PayloadTorqueIsTheWeightOfAPointMassOnTheBuiltInArm) {
    const double built_in[5] = {0.03, 0.3402313, 0.034853, 0.3502763, 0.265788};
    RandomStates rnd(7104);
    for (int n = 0; n < kStates; ++n) {
        double q[6], qd[6], qdd[6];
        rnd.next(q, qd, qdd);
        const double mass = rnd.uniform(0.0, 10.0);
        const double lc[3] = {rnd.uniform(-0.2, 0.2), rnd.uniform(-0.2, 0.2), rnd.uniform(-0.2, 0.2)};
        // The links start with zero inertia and just the last one receives a mass, so the chain's
        // gravity torques come from the load alone.
        KDL::RigidBodyInertia links[6];
        // The offset places the load point on the last link. At q = 0 the built-in lengths add up
        // to 0.03 + 0.3402313 + 0.034853 = 0.4050843 m, and minus 0.065275 this gives the
        // 0.3398093 m used in the worked payload test.
        links[5] = KDL::RigidBodyInertia(mass, KDL::Vector(-0.065275 + lc[0], -0.000017 + lc[1], lc[2]));
        KDL::Chain chain = inertix_test::chainOf(links, built_in);
        KDL::ChainDynParam dyn(chain, KDL::Vector(0, 0, -9.81));
        KDL::JntArray g(6);
        ASSERT_EQ(dyn.JntToGravity(jnt(q), g), 0);
        // The six entries after the centre of mass are nonzero on purpose: the reference is a
        // point mass, so any influence of them would appear as a difference.
        const double payload[10] = {mass, lc[0], lc[1], lc[2], 1, 2, 3, 4, 5, 6};
        for (int i = 0; i < 10; ++i) model_.payload_[i] = payload[i];
        double tau[6], ref[6];
        model_.computeTauHe(joint(q), tau);
        for (int i = 0; i < 6; ++i) ref[i] = g(i);
        const double scale = maxAbs(ref, 6);
        // The mass can come close to zero, and the relative tolerance shrinks with it. The
        // constant term keeps a minimum margin in that case.
        for (int i = 0; i < 6; ++i) ASSERT_NEAR(tau[i], ref[i], kRel * scale + 1e-15) << "state " << n << " axis " << i;
    }
}

}  // namespace
