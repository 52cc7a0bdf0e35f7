// The expression routines of the model object on the worked examples and on
// the structure the model guarantees: what each routine reads and writes,
// which inputs it ignores, and how non-finite inputs spread.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <limits>

#include "alloc_count.h"
#include "dynamics_probe.h"


using inertix_test::DynamicsProbe;
using inertix_test::acceleration;
using inertix_test::joint;
using inertix_test::velocity;

namespace {

// Runs the model's expression routines on fixed joint states and compares them with tabulated
// numbers, closed forms and structural rules. A test usually starts from setWorkedExample, changes
// a few member arrays directly through the probe, calls a routine and reads its output array or
// the members it filled. Two parameter sets are in play: the M, C and G expressions work from
// base_param_, while getTorqueInverseDynamics works from std_param_ and gravity_. Models are local
// to each test, but within a test their parameters persist between calls, so the order of edits
// and calls matters. Exact comparisons mark inputs that must not enter at all, and tolerances mark
// results that carry rounding.
const double kQ[6] = {0.3, -0.5, 0.7, -1.1, 1.3, -1.7};
const double kQd[6] = {0.2, -0.4, 0.6, -0.8, 1.0, -1.2};
const double kQdd[6] = {1, -1, 0.5, -0.5, 2, -2};

// The table is rounded to seven decimals, so the 1e-7 tolerance covers its rounding error of up to
// 5e-8. One entry can be checked by hand: M[5][5] is base_param_[46] + base_param_[49] = 0.47 +
// 0.50 = 0.97.
TEST(WorkedExamples, MassMatrix) {
    const double expected[6][6] = {
        {0.2533599, 0.4156347, 0.4197722, -0.3751875, -0.0859421, 0.1552245},
        {0.4156347, 0.2761624, 0.4339824, -0.1033225, 0.8262123, -0.2684405},
        {0.4197722, 0.4339824, 0.8718023, -0.1527755, 0.9591402, -0.5074693},
        {-0.3751875, -0.1033225, -0.1527755, 0.8019328, -0.1988407, -0.2211752},
        {-0.0859421, 0.8262123, 0.9591402, -0.1988407, 1.3052997, -0.4569957},
        {0.1552245, -0.2684405, -0.5074693, -0.2211752, -0.4569957, 0.9700000}};
    DynamicsProbe m;
    m.setWorkedExample();
    double M[6][6];
    m.computeMExpression(joint(kQ), M);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(M[i][j], expected[i][j], 1e-7) << i << "," << j;
}

// Axis 1 is vertical and carries no weight, hence the zero in front. Axes 2 and 3 differ by link
// 2's moment: 9.81 * (0.09 * cos(-0.5) - 0.10 * sin(-0.5)) is about 1.2451, which is -0.7222800 +
// 1.9674141.
TEST(WorkedExamples, GravityTorque) {
    const double expected[6] = {0, -0.7222800, -1.9674141, 0.4274564, -2.3221893, 5.8586406};
    DynamicsProbe m;
    m.setWorkedExample();
    double G[6];
    m.computeGExpression(joint(kQ), G);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(G[i], expected[i], 1e-7) << i;
}

// Many different matrices give the same product with the velocity vector, so comparing single
// elements pins the particular factorization the routine uses. The matrix is not symmetric, and an
// exchange of rows and columns would show up here.
TEST(WorkedExamples, CoriolisMatrix) {
    const double expected[6][6] = {
        {-1.6659418, 1.5926328, 1.5547757, 1.1887935, 0.1527310, -0.4118771},
        {1.4640540, -0.4237393, -0.2503900, -0.8974322, 0.5412436, -0.2260701},
        {1.1766125, 0.0460763, 0.1616425, -0.5483836, 0.7252784, -0.2412498},
        {1.1598174, -1.3956670, -1.3351622, -0.6349062, 0.5954343, 0.5284103},
        {2.1900855, 0.7641039, 0.8247258, -1.5521414, 0.8890797, -0.4320233},
        {1.0133195, 1.6608593, 1.6177903, -1.0818158, 0.3704499, 0.0000000}};
    DynamicsProbe m;
    m.setWorkedExample();
    double C[6][6];
    m.computeCExpression(joint(kQ), velocity(kQd), C);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(C[i][j], expected[i][j], 1e-7) << i << "," << j;
}

TEST(WorkedExamples, NewtonEulerTorque) {
    struct Case {
        double qd[6];
        double tau[6];
    } cases[] = {
        {{0.2, -0.4, 0.6, -0.8, 1.0, -1.2},
         {7.9956754, 9.6747723, 8.3074586, 5.2800838, 7.9328932, -1.0171065}},
        {{0.005, -0.4, 0.6, -0.8, 1.0, -0.01},
         {5.2885329, 6.8948451, 5.4875012, 2.9189940, 4.9311391, 0.8297943}},
    };
    for (const Case& c : cases) {
        DynamicsProbe m;
        m.setWorkedExample();
        mathcore::JointTorque tau;
        EXPECT_TRUE(m.getTorqueInverseDynamics(joint(kQ), velocity(c.qd), acceleration(kQdd), tau));
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(tau[i], c.tau[i], 1e-7) << i;
    }
}


const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Clears the parameters but leaves link_length_ and gravity_ as they were. Tests rely on this: the
// lengths still scale the moments after a call, and gravity has to be changed separately.
void zeroModel(DynamicsProbe& m) {
    for (double& v : m.base_param_) v = 0.0;
    for (double& v : m.std_param_) v = 0.0;
    for (double& v : m.payload_) v = 0.0;
}

// Slots 6 to 8 of the nine-element joint types hold distinct marker values before the call. A
// routine that copied or cleared all nine slots would overwrite them, in its own members or in the
// caller's tau.
TEST(ExpressionMembers, CopyTheJointsAndLeaveTheRestAlone) {
    DynamicsProbe m;
    m.setWorkedExample();
    const mathcore::Joint q(0.3, -0.5, 0.7, -1.1, 1.3, -1.7, 7, 8, 9);
    const mathcore::JointVelocity qd(1, 2, 3, 4, 5, 6, 7, 8, 9);
    const mathcore::JointAcceleration qdd(-1, -2, -3, -4, -5, -6, 7, 8, 9);
    m.q_ = mathcore::Joint(0, 0, 0, 0, 0, 0, 61, 62, 63);
    m.qd_ = mathcore::JointVelocity(0, 0, 0, 0, 0, 0, 71, 72, 73);
    m.qdd_ = mathcore::JointAcceleration(0, 0, 0, 0, 0, 0, 81, 82, 83);
    mathcore::JointTorque tau(0, 0, 0, 0, 0, 0, -7, -8, -9);
    ASSERT_TRUE(m.getTorqueInverseDynamics(q, qd, qdd, tau));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(m.q_[i], q[i]);
        EXPECT_EQ(m.qd_[i], qd[i]);
        EXPECT_EQ(m.qdd_[i], qdd[i]);
    }
    // The offsets reproduce the markers: 55 + 6 = 61 for q_, 65 + 6 = 71 for qd_, 75 + 6 = 81 for
    // qdd_, and -1 - 6 = -7 for tau. The inputs hold 7, 8, 9 in these slots, so a copy would be
    // noticed.
    for (int i = 6; i < 9; ++i) {
        EXPECT_EQ(m.q_[i], 55 + i);
        EXPECT_EQ(m.qd_[i], 65 + i);
        EXPECT_EQ(m.qdd_[i], 75 + i);
        EXPECT_EQ(tau[i], -1 - i);
    }
    // Link 1 turns about the base z axis: its velocity is (0, 0, qd1).
    EXPECT_EQ(m.torque_work_[0], 0.0);
    EXPECT_EQ(m.torque_work_[1], 0.0);
    EXPECT_EQ(m.torque_work_[2], 1.0);
    // The expected -1 is the value of qdd[0], the acceleration of axis 1 in this state.
    EXPECT_EQ(m.torque_work_[20], -1.0);

    // The calls alternate between q2 and q so that a value left by the previous call cannot
    // satisfy the next check: q_[5] goes from -1.7 to 6 and back to -1.7, and then q_[0] goes from
    // 0.3 to 1.
    const mathcore::Joint q2(1, 2, 3, 4, 5, 6, 0, 0, 0);
    double M[6][6], G[6], T[6];
    m.computeMExpression(q2, M);
    EXPECT_EQ(m.q_[5], 6.0);
    m.computeGExpression(q, G);
    EXPECT_EQ(m.q_[5], -1.7);
    m.computeTauHe(q2, T);
    EXPECT_EQ(m.q_[0], 1.0);
    EXPECT_EQ(m.q_[6], 61.0);
}

// A caller of the regressor reads the result from the object itself, with no
// derived class in between.
TEST(ExpressionMembers, CallersReadTheResultMembersOfThePlainModel) {
    mathcore::InertixKVZ m;
    // No parameters are set on this object. The elements checked below depend on the joint state
    // alone, since the regressor is the factor that the parameters are multiplied by later.
    m.computeMatrixElementInverseDynamics(joint(kQ), velocity(kQd), acceleration(kQdd));
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(m.q_[k], kQ[k]);
        EXPECT_EQ(m.qd_[k], kQd[k]);
        EXPECT_EQ(m.qdd_[k], kQdd[k]);
        // Compared exactly: positions 2k and 2k + 1 must hold the plain cosine and sine of joint
        // k, without any further arithmetic that could round.
        EXPECT_EQ(m.regressor_[2 * k], std::cos(kQ[k]));
        EXPECT_EQ(m.regressor_[2 * k + 1], std::sin(kQ[k]));
    }
    EXPECT_EQ(m.regressor_[119], kQdd[0]);  // link_0/ZZR, joint 1
    EXPECT_EQ(m.regressor_[120], 1.0);      // link_0/FS: sign of qd1
    EXPECT_EQ(m.regressor_[121], kQd[0]);   // link_0/FV
    EXPECT_EQ(m.regressor_[539], kQd[5]);   // link_5/FV
}

TEST(ExpressionMembers, ComputingCallsAllocateNothing) {
    DynamicsProbe m;
    m.setWorkedExample();
    const mathcore::Joint q(0.3, -0.5, 0.7, -1.1, 1.3, -1.7, 0, 0, 0);
    const mathcore::JointVelocity qd(0.2, -0.4, 0.6, -0.8, 1.0, -1.2, 0, 0, 0);
    const mathcore::JointAcceleration qdd(1, -1, 0.5, -0.5, 2, -2, 0, 0, 0);
    mathcore::JointTorque tau;
    double M[6][6], C[6][6], G[6], T[6];
    // The count is read after the model, the inputs and the output arrays exist, so that only the
    // loop's calls are measured. Moving a construction below this line would charge its
    // allocations to the routines.
    const long before = inertix_test::allocationCount();
    for (int n = 0; n < 100; ++n) {
        m.getTorqueInverseDynamics(q, qd, qdd, tau);
        m.computeMExpression(q, M);
        m.computeCExpression(q, qd, C);
        m.computeGExpression(q, G);
        m.computeTauHe(q, T);
        m.computeMatrixElementInverseDynamics(q, qd, qdd);
    }
    EXPECT_EQ(inertix_test::allocationCount(), before);
}

// M is linear in the base parameters, so with a single parameter set to 1 the matrix shows the
// coefficient of that parameter. With L0 = 0.05 and q2 = -0.5, index 8 must give 0.1 * cos(-0.5),
// about 0.08776, in M[0][0] and zero elsewhere.
TEST(MassMatrix, SingleParameterShapes) {
    DynamicsProbe m;
    m.setWorkedExample();
    const double q[6] = {0.3, -0.5, 0.7, -1.1, 1.3, -1.7};
    const double L0 = m.link_length_[0], L4 = m.link_length_[4];
    struct Case {
        int index;
        int i, j;  // the one element that is nonzero, upper triangle
        double value;
    } cases[] = {
        {0, 0, 0, 1.0},                        // link_0/ZZR
        {7, 1, 1, 1.0},                        // link_1/ZZR
        {8, 0, 0, 2 * L0 * std::cos(q[1])},    // link_1/MXR
        {9, 0, 0, -2 * L0 * std::sin(q[1])},   // link_1/MY
        {19, 2, 2, 1.0},                       // Im of axis 3
        {29, 3, 3, 1.0},
        {39, 4, 4, 1.0},
        {49, 5, 5, 1.0},
    };
    for (const Case& c : cases) {
        // Clears the parameter of the previous case, which would otherwise add its own shape to
        // this one. The link lengths survive, and cases 8 and 9 need them.
        zeroModel(m);
        m.base_param_[c.index] = 1.0;
        double M[6][6];
        m.computeMExpression(joint(q), M);
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j) {
                // The table names an element of the upper triangle, so its mirror image below the
                // diagonal must carry the same value.
                const bool hit = (i == c.i && j == c.j) || (i == c.j && j == c.i);
                EXPECT_NEAR(M[i][j], hit ? c.value : 0.0, 1e-15) << c.index << ": " << i << "," << j;
            }
    }
    // The wrist block in closed form, for any parameters.
    m.setWorkedExample();
    // The loop left the parameters zeroed, hence the refill before this. The pointer refers to the
    // model's own array, so the closed forms below use the same values as the routine.
    const double* b = m.base_param_;
    double M[6][6];
    m.computeMExpression(joint(q), M);
    const double s5 = std::sin(q[4]), c5 = std::cos(q[4]), s6 = std::sin(q[5]), c6 = std::cos(q[5]);
    EXPECT_NEAR(M[5][5], b[46] + b[49], 1e-15);
    EXPECT_NEAR(M[4][4], b[36] + b[39] + b[42] * s6 * s6 + 2 * b[43] * s6 * c6, 1e-14);
    EXPECT_NEAR(M[4][5], b[44] * s6 + b[45] * c6 - L4 * (b[47] * s6 + b[48] * c6), 1e-14);
    EXPECT_NEAR(M[3][5], b[46] * c5 - b[44] * s5 * c6 + b[45] * s5 * s6 + L4 * s5 * (b[47] * c6 - b[48] * s6),
                1e-14);
}

TEST(MassMatrix, IgnoresAxisOneFrictionAndPayload) {
    DynamicsProbe m;
    m.setWorkedExample();
    double q[6] = {0.3, -0.5, 0.7, -1.1, 1.3, -1.7};
    double ref[6][6], M[6][6], G[6], refG[6];
    m.computeMExpression(joint(q), ref);
    m.computeGExpression(joint(q), refG);
    // NaN survives arithmetic, so a single use of q1 would spoil an element. The indices on the
    // next line are the friction entries of the six axes, listed as kFs and kFv in the probe
    // header.
    q[0] = kNaN;
    for (int k : {1, 2, 10, 11, 20, 21, 30, 31, 40, 41, 50, 51}) m.base_param_[k] = 1e6;
    for (double& v : m.payload_) v = 5.0;
    m.gravity_[0] = 3.0;
    m.computeMExpression(joint(q), M);
    m.computeGExpression(joint(q), G);
    // The comparison is by bytes, which is stricter than a tolerance: even a changed last bit or a
    // flipped sign of zero fails. An ignored input must not take part in the arithmetic at all.
    EXPECT_EQ(std::memcmp(M, ref, sizeof M), 0);
    EXPECT_EQ(std::memcmp(G, refG, sizeof G), 0);
}

TEST(MassMatrix, NonFiniteAngleReachesOnlyTheElementsItEnters) {
    DynamicsProbe m;
    m.setWorkedExample();
    // q3 enters rows and columns 0 and 1 only: the block of axes 3..6
    // depends on the axes beyond it.
    const double q[6] = {0.3, -0.5, kNaN, -1.1, 1.3, -1.7};
    double M[6][6];
    m.computeMExpression(joint(q), M);
    // Rows and columns 0 and 1 make up 20 of the 36 elements, and all of them must be NaN. The
    // remaining 4x4 block must stay free of it, so a term in q3 that cancels on paper may not be
    // left in the code there.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) EXPECT_EQ(std::isnan(M[i][j]), i < 2 || j < 2) << i << "," << j;
}

TEST(GravityTorque, ChecksOfTheModel) {
    DynamicsProbe m;
    zeroModel(m);
    const double zero[6] = {0, 0, 0, 0, 0, 0};
    double G[6];
    // With the moment of 1 along the horizontal link and cos(0) = 1, axis 2 carries the full 9.81.
    // Axis 3 gets nothing, because the moment belongs to the link before it.
    m.base_param_[8] = 1.0;  // link_1/MXR
    m.computeGExpression(joint(zero), G);
    const double up[6] = {0, 9.81, 0, 0, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(G[i], up[i], 1e-15);
    zeroModel(m);
    // This moment enters axis 2 as -9.81 * sin(q2), so it needs the quarter turn to show: -9.81 at
    // pi / 2 and nothing at zero.
    m.base_param_[9] = 1.0;  // link_1/MY
    const double q2[6] = {0, M_PI / 2, 0, 0, 0, 0};
    m.computeGExpression(joint(q2), G);
    EXPECT_NEAR(G[1], -9.81, 1e-14);
    m.computeGExpression(joint(zero), G);
    for (double g : G) EXPECT_NEAR(g, 0.0, 1e-15);

    // Axis 4 vertical when q2 + q3 is a multiple of pi; axis 6 too when q5 = 0.
    m.setWorkedExample();
    m.link_length_[1] = 123.0;  // lengths do not enter
    // Here q2 + q3 comes to pi only up to rounding, so G[3] and G[5] get a tolerance. G[0] is
    // compared exactly, since it must be zero whatever the angles are.
    const double vertical[6] = {0.4, 0.9, M_PI - 0.9, 0.7, 0.0, -1.2};
    m.computeGExpression(joint(vertical), G);
    EXPECT_EQ(G[0], 0.0);
    EXPECT_NEAR(G[3], 0.0, 1e-14);
    EXPECT_NEAR(G[5], 0.0, 1e-14);
    // Axes 2 and 3 differ by the moment of link 2 alone.
    const double q[6] = {0.3, -0.5, 0.7, -1.1, 1.3, -1.7};
    m.computeGExpression(joint(q), G);
    EXPECT_NEAR(G[1] - G[2], 9.81 * (m.base_param_[8] * std::cos(q[1]) - m.base_param_[9] * std::sin(q[1])),
                1e-14);
}

TEST(PayloadTorque, WeightAtTheBuiltInLoadPoint) {
    DynamicsProbe m;
    m.setWorkedExample();
    const double zero[6] = {0, 0, 0, 0, 0, 0};
    double T[6];
    // At q = 0 the load point is (0.3398093, 0.000017, -0.6160643) and axes
    // 2, 3 and 5 point along -y: the torques are the weight's lever arms.
    m.payload_[0] = 1.0;
    m.computeTauHe(joint(zero), T);
    // Each entry is 9.81 times the horizontal distance from the axis to the load. For axis 5 that
    // is 0.3398093 - 0.4050843 = -0.065275 m, or about -0.640. The axis positions come from the
    // built-in lengths, not from the link_length_ values of the worked example.
    const double at_zero[6] = {0, 9.81 * (0.3398093 - 0.03), 9.81 * (0.3398093 - 0.3702313), 0,
                               9.81 * (0.3398093 - 0.4050843), 0};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(T[i], at_zero[i], 1e-12) << i;
    // The centre of mass 0.1 m further along the flange axis hangs on the
    // same vertical; 0.1 m along the flange x axis (base +x at q = 0) moves
    // it outward.
    m.payload_[0] = 2.0;
    m.payload_[3] = 0.1;
    m.computeTauHe(joint(zero), T);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(T[i], 2 * at_zero[i], 1e-12) << i;
    m.payload_[3] = 0.0;
    m.payload_[1] = 0.1;
    m.computeTauHe(joint(zero), T);
    // The shift lengthens the three lever arms equally because the axes are parallel: each torque
    // grows by 2 * 9.81 * 0.1 = 1.962.
    for (int i : {1, 2, 4}) EXPECT_NEAR(T[i], 2 * at_zero[i] + 2 * 9.81 * 0.1, 1e-12) << i;

    // Only the payload's mass and centre of mass enter.
    const double q[6] = {0.3, -0.5, 0.7, -1.1, 1.3, -1.7};
    double ref[6];
    m.computeTauHe(joint(q), ref);
    // Everything the routine should ignore is now overwritten, including the six payload entries
    // after the centre of mass, and the result must keep its exact bytes. A use of link_length_ in
    // place of the built-in lengths would fail here.
    for (int k = 4; k < 10; ++k) m.payload_[k] = 7.0;
    for (double& v : m.link_length_) v = 9.0;
    for (double& v : m.base_param_) v = 9.0;
    for (double& v : m.std_param_) v = 9.0;
    m.gravity_[0] = 9.0;
    m.computeTauHe(joint(q), T);
    EXPECT_EQ(std::memcmp(T, ref, sizeof T), 0);
    zeroModel(m);
    m.computeTauHe(joint(q), T);
    for (double t : T) EXPECT_EQ(t, 0.0);
}

// Each case runs the same state twice, with the axis's two friction parameters at zero and then at
// 1 and 100. The difference isolates that axis, because the friction of the others is equal in
// both runs. A speed of 0.010001 gives 1 + 100 * 0.010001 = 2.0001, while exactly 0.01 still gives
// nothing.
TEST(NewtonEuler, FrictionAboveTheThresholdOnly) {
    struct Case {
        double qd;
        double friction;  // in units: Fs = 1, Fv = 100
    } cases[] = {{0.0, 0.0}, {0.01, 0.0}, {-0.01, 0.0}, {0.010001, 1 + 1.0001}, {-0.02, -1 - 2.0}, {0.5, 1 + 50}};
    for (const Case& c : cases) {
        for (int axis = 0; axis < 6; ++axis) {
            DynamicsProbe m;
            m.setWorkedExample();
            const double q[6] = {0.3, -0.5, 0.7, -1.1, 1.3, -1.7};
            mathcore::JointVelocity qd(0.2, -0.4, 0.6, -0.8, 1.0, -1.2, 0, 0, 0);
            qd[axis] = c.qd;
            const mathcore::JointAcceleration qdd(1, -1, 0.5, -0.5, 2, -2, 0, 0, 0);
            // The standard parameters come in blocks of 13 per link, with Coulomb friction at
            // offset 11 and viscous friction at 12. Both are cleared first because
            // setWorkedExample fills them with nonzero values.
            m.std_param_[13 * axis + 11] = 0.0;
            m.std_param_[13 * axis + 12] = 0.0;
            mathcore::JointTorque without, with;
            m.getTorqueInverseDynamics(joint(q), qd, qdd, without);
            m.std_param_[13 * axis + 11] = 1.0;
            m.std_param_[13 * axis + 12] = 100.0;
            m.getTorqueInverseDynamics(joint(q), qd, qdd, with);
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(with[i] - without[i], i == axis ? c.friction : 0.0, 1e-12) << c.qd << " axis " << axis;
        }
    }
}

TEST(NewtonEuler, RotorInertiaTravelsInwardWithTheMoments) {
    DynamicsProbe m;
    m.setWorkedExample();
    const double q[6] = {0.3, -0.5, 0.7, -1.1, 1.3, -1.7};
    const mathcore::JointVelocity qd(0.2, -0.4, 0.6, -0.8, 1.0, -1.2, 0, 0, 0);
    const mathcore::JointAcceleration qdd(1, -1, 0.5, -0.5, 2, -2, 0, 0, 0);
    mathcore::JointTorque ref, tau;
    m.getTorqueInverseDynamics(joint(q), qd, qdd, ref);
    // The added 0.4 at qdd[2] = 0.5 makes a moment of 0.2. It appears on axis 3 and, as axis 2 is
    // parallel, in full on axis 2 as well.
    m.std_param_[13 * 2 + 10] += 0.4;  // IA of link 3
    m.getTorqueInverseDynamics(joint(q), qd, qdd, tau);
    EXPECT_NEAR(tau[1] - ref[1], 0.4 * qdd[2], 1e-12);
    EXPECT_NEAR(tau[2] - ref[2], 0.4 * qdd[2], 1e-12);
    EXPECT_NEAR(tau[0] - ref[0], 0.0, 1e-12);  // axis 3 is perpendicular to axis 1
    // The first change has to be undone so that the next difference shows link 2 alone. Its moment
    // is 0.4 * -1 = -0.4 and stays on axis 2, since axis 1 is perpendicular.
    m.std_param_[13 * 2 + 10] -= 0.4;
    m.std_param_[13 * 1 + 10] += 0.4;  // IA of link 2
    m.getTorqueInverseDynamics(joint(q), qd, qdd, tau);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(tau[i] - ref[i], i == 1 ? 0.4 * qdd[1] : 0.0, 1e-12) << i;
}

TEST(NewtonEuler, GravityAloneAtRestAndNothingWithoutParameters) {
    DynamicsProbe m;
    m.setWorkedExample();
    const mathcore::JointVelocity rest;
    const mathcore::JointAcceleration still;
    mathcore::JointTorque tau, again;
    // Upright gravity: axis 1 turns freely, so q1 changes nothing.
    const mathcore::Joint a(0.3, -0.5, 0.7, -1.1, 1.3, -1.7, 0, 0, 0);
    const mathcore::Joint b(2.1, -0.5, 0.7, -1.1, 1.3, -1.7, 0, 0, 0);
    m.getTorqueInverseDynamics(a, rest, still, tau);
    m.getTorqueInverseDynamics(b, rest, still, again);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(tau[i], again[i], 1e-12);
    // Tilted gravity: it does.
    m.gravity_[0] = 3.0;
    m.getTorqueInverseDynamics(a, rest, still, tau);
    m.getTorqueInverseDynamics(b, rest, still, again);
    EXPECT_GT(std::fabs(tau[0] - again[0]), 1e-3);
    // Without gravity and motion no term is left: friction is also absent, because the speeds are
    // below its threshold. The zeros are therefore exact.
    m.gravity_[0] = m.gravity_[2] = 0.0;
    m.getTorqueInverseDynamics(a, rest, still, tau);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(tau[i], 0.0);
    zeroModel(m);
    // zeroModel does not touch gravity, which is still zero from the step before. It is switched
    // on again so that the zero torques follow from the missing parameters and not from missing
    // weight.
    m.gravity_[2] = 9.81;
    m.getTorqueInverseDynamics(a, mathcore::JointVelocity(1, 2, 3, 4, 5, 6, 0, 0, 0),
                               mathcore::JointAcceleration(1, 2, 3, 4, 5, 6, 0, 0, 0), tau);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(tau[i], 0.0);
}

TEST(Regressor, StructureOfTheElements) {
    DynamicsProbe m;
    m.setWorkedExample();
    const mathcore::Joint q(0.3, -0.5, 0.7, -1.1, 1.3, -1.7, 0, 0, 0);
    // At rest: inertia, drive and viscous elements vanish, Coulomb ones are +1.
    m.computeMatrixElementInverseDynamics(q, mathcore::JointVelocity(), mathcore::JointAcceleration());
    // First positions of the inertia columns of links 2 to 6, five per link. Each column stores
    // one element per joint up to its own link, which is why rows holds 2 for the first five and 6
    // for the last five.
    const int inertia_first[] = {123, 129, 135, 141, 144, 157, 166, 175, 184, 190, 217, 229, 241, 253, 262,
                                 304, 319, 334, 349, 361, 414, 432, 450, 468, 483};
    const int rows[] = {2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6};
    for (int c = 0; c < 25; ++c)
        for (int r = 0; r < rows[c]; ++r) EXPECT_EQ(m.regressor_[inertia_first[c] + r], 0.0) << inertia_first[c];
    for (int p : {119, 121, 153, 209, 211, 294, 296, 402, 404, 537, 539}) EXPECT_EQ(m.regressor_[p], 0.0) << p;
    for (int p : {120, 152, 210, 295, 403, 538}) EXPECT_EQ(m.regressor_[p], 1.0) << p;
    // First moments hold gravity alone; axis 1 is vertical.
    for (int p : {147, 150, 198, 206, 276, 290, 380, 397, 507, 531}) EXPECT_NEAR(m.regressor_[p], 0.0, 1e-14) << p;
    // Position 148 is the axis 2 row of link 2's first moment, whose gravity part has the size
    // 9.81 * cos(-0.5), about 8.61. It shows that the zeros above are not due to missing gravity.
    EXPECT_GT(std::fabs(m.regressor_[148]), 1.0);

    // Moving: own-axis elements, equal rows of the parallel axes 2 and 3,
    // no dead band in the Coulomb sign, NaN counted as negative.
    const mathcore::JointVelocity qd(0.2, -0.001, kNaN, -0.8, 0.0, -1.2, 0, 0, 0);
    const mathcore::JointAcceleration qdd(1, -1, 0.5, -0.5, 2, -2, 0, 0, 0);
    m.computeMatrixElementInverseDynamics(q, qd, qdd);
    EXPECT_EQ(m.regressor_[119], 1.0);
    const int fs[6] = {120, 152, 210, 295, 403, 538};
    const int sign[6] = {1, -1, -1, -1, 1, -1};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(m.regressor_[fs[k]], sign[k]) << k;
        // The viscous element of axis 3 is its speed, here NaN, which compares unequal even to
        // itself.
        if (k != 2) {
            EXPECT_EQ(m.regressor_[fs[k] + 1], qd[k]) << k;
        }
    }
    const int im[4] = {209, 294, 402, 537};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(m.regressor_[im[k]], qdd[k + 2]);
    }
    // The state is computed again without the NaN, which would make the equality check below fail.
    // From column 10 on, offsets 1 and 2 are the rows of axes 2 and 3, for example positions 218
    // and 219 for the column that starts at 217.
    m.computeMatrixElementInverseDynamics(q, mathcore::JointVelocity(0.2, -0.4, 0.6, -0.8, 1.0, -1.2, 0, 0, 0),
                                          qdd);
    for (int c = 10; c < 25; ++c) EXPECT_EQ(m.regressor_[inertia_first[c] + 1], m.regressor_[inertia_first[c] + 2]);

    // Axis 1's angle changes only the first two positions.
    double before[540];
    std::memcpy(before, m.regressor_, sizeof before);
    m.computeMatrixElementInverseDynamics(mathcore::Joint(2.0, -0.5, 0.7, -1.1, 1.3, -1.7, 0, 0, 0),
                                          mathcore::JointVelocity(0.2, -0.4, 0.6, -0.8, 1.0, -1.2, 0, 0, 0), qdd);
    EXPECT_NE(m.regressor_[0], before[0]);
    // Starts at 2 because positions 0 and 1 hold the cosine and sine of q1. ASSERT stops at the
    // first difference instead of reporting hundreds of them.
    for (int p = 2; p < 540; ++p) ASSERT_EQ(m.regressor_[p], before[p]) << p;
}

}  // namespace
