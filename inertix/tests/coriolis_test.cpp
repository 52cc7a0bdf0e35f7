// The Coriolis/centrifugal matrix: C qd against KDL, the column rule and its
// table of velocities that can enter each element, the elements the model
// gives in closed form, and the relations with the mass matrix.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <kdl/chaindynparam.hpp>
#include <limits>

#include "dynamics_probe.h"
#include "fixture.h"
#include "kdl_arm.h"

using inertix_test::DynamicsProbe;
using inertix_test::jnt;
using inertix_test::joint;
using inertix_test::velocity;
using inertix_test::maxAbs;
using inertix_test::RandomStates;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// No angle is a multiple of pi/2, so no single sine or cosine vanishes and makes an element zero
// that the table says is reached.
const double kQ[6] = {0.3, -0.5, 0.7, -1.1, 1.3, -1.7};
const double kQd[6] = {0.2, -0.4, 0.6, -0.8, 1.0, -1.2};

// Velocities (axes 1..6) that can enter C[i][j]; every other one has a zero
// coefficient for every q and every parameter set.
const char* const kEnters[6][6] = {
    {"23456", "23456", "3456", "456", "56", "6"},   {"1456", "3456", "3456", "456", "56", "6"},
    {"1456", "2456", "456", "456", "56", "6"},      {"12356", "2356", "356", "56", "56", "6"},
    {"12346", "2346", "346", "46", "6", "6"},       {"12345", "2345", "345", "45", "5", ""},
};

// axis counts from 0 while the table counts from 1, hence '1' + axis. For C[0][0] and axis 0 it
// looks for '1' in "23456" and finds nothing.
bool enters(int i, int j, int axis) { return std::strchr(kEnters[i][j], '1' + axis) != nullptr; }

void productWith(const double C[6][6], const double v[6], double out[6]) {
    for (int i = 0; i < 6; ++i) {
        out[i] = 0.0;
        for (int j = 0; j < 6; ++j) out[i] += C[i][j] * v[j];
    }
}

// dM/dt along qd by a central difference.
void massMatrixRate(DynamicsProbe& m, const double q[6], const double qd[6], double out[6][6]) {
    // A compromise: the error of the central difference falls with h squared, but rounding in M
    // grows as 1/h, to about 1e-10 here. The tolerances on rates below have to stay above that.
    const double h = 1e-6;
    double qp[6], qm[6], Mp[6][6], Mm[6][6];
    // All axes move together in proportion to their speeds, so one difference gives the whole sum
    // of dM/dq_k * qd_k.
    for (int k = 0; k < 6; ++k) {
        qp[k] = q[k] + h * qd[k];
        qm[k] = q[k] - h * qd[k];
    }
    m.computeMExpression(joint(qp), Mp);
    m.computeMExpression(joint(qm), Mm);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) out[i][j] = (Mp[i][j] - Mm[i][j]) / (2 * h);
}

TEST(Coriolis, VelocityTorquesAgreeWithKdl) {
    inertix_test::TempRoot root;
    DynamicsProbe m;
    ASSERT_TRUE(m.initInertix(root.root()));
    RandomStates rnd(8101);
    // Set 0 uses the loaded parameters, set 1 random ones, so that terms which are zero or cancel
    // in the loaded model are tested too.
    for (int set = 0; set < 2; ++set) {
        if (set == 1)
            for (double& b : m.base_param_) b = rnd.uniform(-1.0, 1.0);
        // Has to follow the change of parameters, because the chain is built from them.
        KDL::Chain chain = inertix_test::baseModelChain(m.base_param_, m.link_length_);
        KDL::ChainDynParam dyn(chain, KDL::Vector(0, 0, -9.81));
        for (int n = 0; n < 1000; ++n) {
            double q[6], qd[6], qdd[6], C[6][6], cqd[6], ref[6];
            rnd.next(q, qd, qdd);
            m.computeCExpression(joint(q), velocity(qd), C);
            // Many matrices C give the same torques, and KDL returns only the torques. So the
            // product is compared here, and the split into columns is tested separately below.
            productWith(C, qd, cqd);
            KDL::JntArray k(6);
            ASSERT_EQ(dyn.JntToCoriolis(jnt(q), jnt(qd), k), 0);
            for (int i = 0; i < 6; ++i) ref[i] = k(i);
            const double scale = maxAbs(ref, 6);
            for (int i = 0; i < 6; ++i) ASSERT_NEAR(cqd[i], ref[i], 1e-12 * scale) << "set " << set << " state " << n;
        }
    }
}

// The unit velocity of axis k gives the centrifugal torques of axis k, and
// only the velocities of the table reach an element, with an exact zero.
TEST(Coriolis, ColumnRuleAndItsTable) {
    DynamicsProbe m;
    m.setWorkedExample();
    inertix_test::TempRoot root;
    DynamicsProbe fixture;
    ASSERT_TRUE(fixture.initInertix(root.root()));
    KDL::Chain chain = inertix_test::baseModelChain(m.base_param_, m.link_length_);
    KDL::ChainDynParam dyn(chain, KDL::Vector(0, 0, -9.81));
    for (int axis = 0; axis < 6; ++axis) {
        // With a single unit speed, an element is non-zero only if that speed has a coefficient in
        // it, which isolates one digit of the table at a time.
        double e[6] = {0, 0, 0, 0, 0, 0};
        e[axis] = 1.0;
        double C[6][6], ce[6];
        m.computeCExpression(joint(kQ), velocity(e), C);
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j) {
                if (enters(i, j, axis)) {
                    EXPECT_NE(C[i][j], 0.0) << i << "," << j << " qd" << axis + 1;
                } else {
                    // Exact on purpose: a term that merely cancels to within rounding would fail.
                    EXPECT_EQ(C[i][j], 0.0) << i << "," << j << " qd" << axis + 1;
                }
            }
        productWith(C, e, ce);
        KDL::JntArray k(6);
        ASSERT_EQ(dyn.JntToCoriolis(jnt(kQ), jnt(e), k), 0);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(ce[i], k(i), 1e-13) << "axis " << axis;
    }
}

TEST(Coriolis, InputsThatDoNotEnter) {
    DynamicsProbe m;
    m.setWorkedExample();
    double ref[6][6], C[6][6];
    m.computeCExpression(joint(kQ), velocity(kQd), ref);
    double q[6];
    std::memcpy(q, kQ, sizeof q);
    // NaN spreads through any sum or product it enters, so an unchanged result shows that the
    // first joint angle has no influence.
    q[0] = kNaN;
    // Parameters M holds only as constants, friction, payload and the rest.
    for (int k : {0, 1, 2, 7, 10, 11, 16, 19, 20, 21, 29, 30, 31, 39, 40, 41, 49, 50, 51}) m.base_param_[k] = 1e3 + k;
    for (double& v : m.payload_) v = 3.0;
    for (double& v : m.std_param_) v = 3.0;
    m.gravity_[0] = 2.0;
    m.computeCExpression(joint(q), velocity(kQd), C);
    // Compares bits, so even a change in the last digit or in the sign of a zero counts.
    EXPECT_EQ(std::memcmp(C, ref, sizeof C), 0);

    // No velocity, or no parameter: no velocity torque.
    const double zero[6] = {0, 0, 0, 0, 0, 0};
    // Run 0 has real parameters and no speed, run 1 real speeds and no parameters; either way each
    // term has a zero factor.
    for (int run = 0; run < 2; ++run) {
        if (run == 1)
            for (double& b : m.base_param_) b = 0.0;
        m.computeCExpression(joint(kQ), velocity(run == 0 ? zero : kQd), C);
        for (auto& row : C)
            for (double v : row) EXPECT_EQ(v, 0.0) << "run " << run;
    }
}

TEST(Coriolis, NonFiniteAndScaledVelocities) {
    DynamicsProbe m;
    m.setWorkedExample();
    double ref[6][6], C[6][6];
    m.computeCExpression(joint(kQ), velocity(kQd), ref);
    double qd[6];
    std::memcpy(qd, kQd, sizeof qd);
    // In the table '6' stands in every element of rows 1 to 5 and in none of row 6. One NaN in the
    // last speed must therefore spoil the first five rows completely and leave the last row
    // exactly as it was.
    qd[5] = kNaN;
    m.computeCExpression(joint(kQ), velocity(qd), C);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 6; ++j) EXPECT_TRUE(std::isnan(C[i][j])) << i << "," << j;
    for (int j = 0; j < 6; ++j) EXPECT_EQ(C[5][j], ref[5][j]) << j;
    for (double& v : qd) v = kNaN;
    m.computeCExpression(joint(kQ), velocity(qd), C);
    // No speed enters this element, so it stays zero even when all of them are NaN.
    EXPECT_EQ(C[5][5], 0.0);

    // C is linear in the speeds and doubling is exact in binary floating point, so the results can
    // be compared without a tolerance. The shift by 2 pi below is itself rounded and needs one.
    for (int k = 0; k < 6; ++k) qd[k] = 2 * kQd[k];
    m.computeCExpression(joint(kQ), velocity(qd), C);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) EXPECT_EQ(C[i][j], 2 * ref[i][j]) << i << "," << j;
    double q[6];
    for (int k = 0; k < 6; ++k) q[k] = kQ[k] + 2 * M_PI;
    m.computeCExpression(joint(q), velocity(kQd), C);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(C[i][j], ref[i][j], 1e-13);
    // The member keeps the speeds of the latest call, not the doubled ones from before.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(m.qd_[i], kQd[i]);
}

TEST(Coriolis, WristElementsInClosedForm) {
    DynamicsProbe m;
    m.setWorkedExample();
    const double* b = m.base_param_;
    const double L4 = m.link_length_[4];
    const double s4 = std::sin(kQ[3]), c4 = std::cos(kQ[3]), s5 = std::sin(kQ[4]), c5 = std::cos(kQ[4]);
    const double s6 = std::sin(kQ[5]), c6 = std::cos(kQ[5]), s26 = std::sin(2 * kQ[5]), c26 = std::cos(2 * kQ[5]);
    const double qd5 = kQd[4], qd6 = kQd[5];
    double C[6][6];
    m.computeCExpression(joint(kQ), velocity(kQd), C);
    EXPECT_NEAR(C[4][4], qd6 * (2 * b[43] * c26 + b[42] * s26), 1e-14);
    EXPECT_NEAR(C[5][4], -qd5 * (b[43] * c26 + 0.5 * b[42] * s26), 1e-14);
    EXPECT_NEAR(C[4][5], qd6 * ((b[44] - L4 * b[47]) * c6 - (b[45] - L4 * b[48]) * s6), 1e-14);
    EXPECT_NEAR(C[3][5], qd6 * s5 * (b[44] * s6 + b[45] * c6 - L4 * (b[48] * c6 + b[47] * s6)), 1e-14);

    // With one parameter left at 1, each element shrinks to that parameter's coefficient, so an
    // error in one term cannot be hidden by another.
    for (double& v : m.base_param_) v = 0.0;
    m.base_param_[42] = 1.0;  // link_5/XXR alone
    m.computeCExpression(joint(kQ), velocity(kQd), C);
    EXPECT_NEAR(C[4][4], qd6 * s26, 1e-15);
    EXPECT_NEAR(C[5][4], -0.5 * qd5 * s26, 1e-15);
    double rate[6][6];
    massMatrixRate(m, kQ, kQd, rate);
    // M[4][4] changes at the rate qd6 * s26 and C[4][4] has the same value, so the difference is
    // s26 * qd6 * (1 - 2). A skew-symmetric matrix would have zero on its diagonal.
    EXPECT_NEAR(rate[4][4] - 2 * C[4][4], -qd6 * s26, 1e-8);
    // Cleared first, or its terms would mix with those of the next parameter.
    m.base_param_[42] = 0.0;
    m.base_param_[44] = 1.0;  // link_5/XZ alone
    m.computeCExpression(joint(kQ), velocity(kQd), C);
    EXPECT_NEAR(C[3][5], qd6 * s5 * s6, 1e-15);
    EXPECT_NEAR(C[2][5], qd6 * (c4 * c6 - c5 * s4 * s6), 1e-15);
}

// The diagonal is the rate of the mass matrix's diagonal, and the velocity
// torques do no work in the energy balance: qd'(dM/dt - 2C)qd = 0. dM/dt - 2C
// itself is not skew-symmetric: the column rule moves terms between columns.
TEST(Coriolis, RelationsWithTheMassMatrix) {
    inertix_test::TempRoot root;
    DynamicsProbe m;
    ASSERT_TRUE(m.initInertix(root.root()));
    RandomStates rnd(2);
    for (int n = 0; n < 200; ++n) {
        double q[6], qd[6], qdd[6], C[6][6], rate[6][6];
        rnd.next(q, qd, qdd);
        m.computeCExpression(joint(q), velocity(qd), C);
        massMatrixRate(m, q, qd, rate);
        // Both matrices are read as 36 numbers in a row, and their largest elements set the
        // tolerance.
        const double scale = maxAbs(&rate[0][0], 36) + maxAbs(&C[0][0], 36);
        double work = 0.0;
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(C[i][i], rate[i][i], 1e-8 * scale) << n << " " << i;
            // Sums qd'(dM/dt - 2C)qd element by element. Single terms need not vanish, only the
            // total does, and its tolerance is wider because 36 terms with their difference errors
            // add up.
            for (int j = 0; j < 6; ++j) work += qd[i] * (rate[i][j] - 2 * C[i][j]) * qd[j];
        }
        EXPECT_NEAR(work, 0.0, 1e-7 * scale) << n;
    }
}

}  // namespace
