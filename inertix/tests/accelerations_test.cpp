// Motor torque curves, direct dynamics and the largest reachable
// accelerations, against KDL's forward dynamics on random states of the
// fixture arm, and their failures.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdlib>
#include <kdl/chainfdsolver_recursive_newton_euler.hpp>
#include <limits>
#include <new>

#include "alloc_count.h"
#include "dynamics_probe.h"
#include "fixture.h"
#include "kdl_arm.h"
#include "logkit/capture.h"

using inertix_test::DynamicsProbe;
using inertix_test::jnt;
using inertix_test::joint;
using inertix_test::kFs;
using inertix_test::kFv;
using inertix_test::kIm;
using inertix_test::torque;
using inertix_test::velocity;
using inertix_test::maxAbs;
using inertix_test::RandomStates;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Has to match the logged text, because FailuresLeaveTheOutputs looks for it in the captured error
// lines. The singular-matrix case is the one that asks for it.
const char kInverseFailed[] = "Failed to compute direct dynamics to get acceleration for invalid inverse M.";

// --- torque curves ----------------------------------------------------------

double curve(mathcore::InertixKVZ& m, int power, double speed, double ratio, double torque) {
    // A start value that no curve can give, since the limits are never negative. A call that
    // leaves its output alone is seen by this number coming back, as for the 500 W motor below.
    double out = -12345.0;
    m.getSingleTorqueFromCurve(power, speed, ratio, torque, out);
    return out;
}

// Joint speed that turns the motor at rpm revolutions per minute.
double speedFor(double rpm, double ratio) { return rpm * M_PI / (30.0 * ratio); }

TEST(TorqueCurve, TableOfCases) {
    // By the table in limits(), the 400 W curve has its knee at 2.5, so 4000 rev/min gives x = 4.0
    // - 2.5 = 1.5. The joint limit is then (0.198 * 2.25 - 1.795 * 1.5 + 3.8) * 81 = 1.553 * 81 =
    // 125.793.
    mathcore::InertixKVZ m;
    // 400 W, 3.8 N m, ratio 81, 4000 rev/min: x = 1.5.
    EXPECT_NEAR(curve(m, 400, speedFor(4000, 81), 81, 3.8), 125.793, 1e-9);
    // The powers that have a curve. With ratio 50 and motor torque 2.0 the flat part below the
    // knee is 2.0 * 50 = 100 for each of them, so the checks can share one number.
    struct Case {
        int power;
        double knee;  // thousands of rev/min
    } powers[] = {{750, 3.5}, {600, 3.5}, {400, 2.5}, {200, 3.0}, {100, 2.7}};
    for (const Case& c : powers) {
        EXPECT_EQ(curve(m, c.power, 0.0, 50, 2.0), 100.0) << c.power;
        // One rev/min short of the knee, so that rounding in the conversion to rad/s cannot push
        // the speed onto the falling part, where the result would no longer be exactly 100.
        EXPECT_EQ(curve(m, c.power, speedFor(c.knee * 1000 - 1, 50), 50, 2.0), 100.0) << c.power;
        // The envelope is symmetric: backwards the same limit as forwards.
        for (double rpm : {0.0, 2000.0, 4000.0, 5000.0, 5900.0})
            EXPECT_EQ(curve(m, c.power, -speedFor(rpm, 50), 50, 2.0), curve(m, c.power, speedFor(rpm, 50), 50, 2.0))
                << c.power << " at " << rpm;
        // The curve ends at 6000 rev/min whatever the polynomial says. At 200 W and x = 3 it would
        // still give (0.0916 * 9 - 0.7917 * 3 + 2.0) * 50 = 22.465, so the zero comes from the end
        // of the speed range.
        EXPECT_NEAR(curve(m, c.power, speedFor(6000, 50), 50, 2.0), 0.0, 1e-6) << c.power;
        EXPECT_EQ(curve(m, c.power, speedFor(6001, 50), 50, 2.0), 0.0) << c.power;
        EXPECT_EQ(curve(m, c.power, speedFor(9000, 50), 50, 2.0), 0.0) << c.power;
        // A NaN speed has to stay visible in the result; a finite limit would turn a bad speed
        // into a plausible torque.
        EXPECT_TRUE(std::isnan(curve(m, c.power, kNaN, 50, 2.0))) << c.power;
        // Between knee and end the limit falls, and never below zero.
        double last = 100.0;
        // Walks the falling part in steps of 100 rev/min, starting from the flat value 100. The
        // 1e-12 allows for rounding between neighbours, while the lower bound of zero is exact.
        for (double rpm = c.knee * 1000; rpm < 6000; rpm += 100) {
            const double t = curve(m, c.power, speedFor(rpm, 50), 50, 2.0);
            EXPECT_LE(t, last + 1e-12) << c.power << " at " << rpm;
            EXPECT_GE(t, 0.0) << c.power << " at " << rpm;
            last = t;
        }
    }
    // A small motor torque would take the fall below zero: the limit stays 0.
    EXPECT_EQ(curve(m, 750, speedFor(4500, 10), 10, 0.1), 0.0);
    // A power without a curve writes nothing.
    EXPECT_EQ(curve(m, 500, 1.0, 50, 2.0), -12345.0);
}

TEST(TorqueCurve, SignOfTheFrictionModel) {
    mathcore::InertixKVZ m;
    // The rule matches x >= 0: negative zero compares equal to zero and counts as forwards, while
    // a comparison with NaN is false and gives -1. reference() applies the same rule to its
    // Coulomb term.
    for (double x : {0.0, -0.0, 2.5, kInf}) EXPECT_EQ(m.sign(x), 1) << x;
    for (double x : {-1e-300, -kInf, kNaN}) EXPECT_EQ(m.sign(x), -1) << x;
}

// --- direct dynamics and maximum accelerations -------------------------------

class Accelerations : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs on a model that did not
    // load.
    void SetUp() override {
        ASSERT_TRUE(m_.initInertix(root_.root()));
        ASSERT_TRUE(m_.isValid());
    }

    // KDL's forward dynamics of the base-parameter chain (drive inertias as
    // joint inertias), with friction and payload torques taken off by hand.
    void reference(const double q[6], const double qd[6], const double tau[6], double qdd[6]) {
        // Built anew on each call from the current base parameters, so the reference follows any
        // change a test makes to the model.
        KDL::Chain chain = inertix_test::baseModelChain(m_.base_param_, m_.link_length_);
        KDL::Chain with_drives;
        for (unsigned s = 0; s < chain.getNrOfSegments(); ++s) {
            const KDL::Segment& seg = chain.getSegment(s);
            // The chain has two segments for each axis: segments 0 and 1 belong to axis 0,
            // segments 10 and 11 to axis 5.
            const int axis = static_cast<int>(s / 2);
            // The drive inertia goes on the turning segment only, or it would be counted twice for
            // the axis. A negative kIm entry marks an axis without such a parameter, and its
            // segment is copied as it is. The numbers 1 and 0 are the scale and offset of the KDL
            // joint.
            if (seg.getJoint().getType() == KDL::Joint::RotZ && kIm[axis] >= 0)
                with_drives.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ, 1, 0, m_.base_param_[kIm[axis]]),
                                                    seg.getFrameToTip(), seg.getInertia()));
            else
                with_drives.addSegment(seg);
        }
        KDL::ChainFdSolver_RNE fd(with_drives, KDL::Vector(0, 0, -9.81));
        double he[6];
        m_.computeTauHe(joint(q), he);
        double in[6];
        // KDL's chain knows neither friction nor payload torques, so it gets only the torque left
        // after them. A joint at rest counts as moving forwards and loses the full Fs.
        for (int i = 0; i < 6; ++i)
            in[i] = tau[i] - m_.base_param_[kFv[i]] * qd[i] - m_.base_param_[kFs[i]] * (qd[i] >= 0 ? 1.0 : -1.0) - he[i];
        KDL::JntArray out(6);
        // KDL wants one external wrench for each segment, not for each joint, and returns an error
        // for any other number.
        KDL::Wrenches none(with_drives.getNrOfSegments(), KDL::Wrench::Zero());
        // ASSERT_EQ can only be used in a function that returns void, so the accelerations go out
        // through qdd.
        ASSERT_EQ(fd.CartToJnt(jnt(q), jnt(qd), jnt(in), none, out), 0);
        for (int i = 0; i < 6; ++i) qdd[i] = out(i);
    }

    // The torque limits of the active class, evaluated here from the curve
    // table: symmetric in speed, never below zero.
    void limits(const double qd[6], double out[6]) {
        // Each row holds the power, the knee in thousands of rev/min, the width of the fall, and
        // the quadratic and linear coefficients. Knee and width add up to 6.0 in every row, for
        // example 2.7 + 3.3 at 100 W.
        static const double kTable[][5] = {{750, 3.5, 2.5, 0, -2.56}, {600, 3.5, 2.5, 0, -2.16},
                                           {400, 2.5, 3.5, 0.198, -1.795}, {200, 3.0, 3.0, 0.0916, -0.7917},
                                           {100, 2.7, 3.3, 0.03625, -0.332}};
        // The payload class picks the set of gear ratios, motor torques and powers.
        const int k = static_cast<int>(m_.payload_class_);
        for (int i = 0; i < 6; ++i) {
            // Stays zero if no row has the motor's power; AJointWithoutACurveHasNoTorque relies on
            // it.
            out[i] = 0.0;
            const double r = m_.param_->gear_ratio_[k][i], t = m_.param_->motor_torque_[k][i];
            for (const auto& row : kTable) {
                if (row[0] != m_.param_->motor_power_[k][i]) continue;
                // x is how far the motor is past its knee, in thousands of rev/min. At 750 W and
                // 4500 rev/min x is 1, and a motor torque of 0.1 would give 0.1 - 2.56 = -2.46,
                // which fmax lifts to zero.
                const double x = 30 * std::fabs(qd[i]) * r / M_PI / 1000 - row[1];
                out[i] = x <= 0 ? t * r : x >= row[2] ? 0.0 : std::fmax(0.0, (row[3] * x * x + row[4] * x + t) * r);
            }
        }
    }

    inertix_test::TempRoot root_;
    DynamicsProbe m_;
};

TEST_F(Accelerations, DirectDynamicsAgreesWithKdl) {
    RandomStates rnd(6107);
    for (int n = 0; n < 1000; ++n) {
        double q[6], qd[6], qdd[6], tau[6], ref[6];
        rnd.next(q, qd, qdd);
        // Random speeds practically never hit exactly zero, where the Coulomb sign is decided.
        // States 0, 5, 10, 15, 20 and 25 stop axes 0, 5, 4, 3, 2 and 1, so each axis gets its
        // turn.
        if (n % 5 == 0) qd[n % 6] = 0.0;
        for (double& t : tau) t = rnd.uniform(-100.0, 100.0);
        reference(q, qd, tau, ref);
        mathcore::JointAcceleration acc;
        ASSERT_TRUE(m_.getAccDirectDynamics(joint(q), velocity(qd),
                                            mathcore::JointTorque(tau[0], tau[1], tau[2], tau[3], tau[4], tau[5], 0, 0, 0),
                                            acc));
        // The tolerance follows the largest acceleration, because the solve couples the axes and a
        // small component carries rounding from the large ones.
        const double scale = maxAbs(ref, 6);
        for (int i = 0; i < 6; ++i) ASSERT_NEAR(acc[i], ref[i], 1e-10 * scale) << "state " << n << " axis " << i;
    }
}

// The torques of the same model (regressor times the class parameters, plus
// the payload torques) give back the accelerations they were made from.
TEST_F(Accelerations, DirectDynamicsInvertsTheModelTorques) {
    RandomStates rnd(19);
    for (int n = 0; n < 1000; ++n) {
        double q[6], qd[6], qdd[6];
        rnd.next(q, qd, qdd);
        const mathcore::JointAcceleration wanted(qdd[0], qdd[1], qdd[2], qdd[3], qdd[4], qdd[5], 0, 0, 0);
        // Fills the member regressor_, which regressorTimes reads below, so this call has to come
        // first.
        m_.computeMatrixElementInverseDynamics(joint(q), velocity(qd), wanted);
        double he[6];
        m_.computeTauHe(joint(q), he);
        double yb[6];
        inertix_test::regressorTimes(m_.regressor_, m_.base_param_, yb);
        mathcore::JointTorque tau = torque(yb);
        for (int i = 0; i < 6; ++i) tau[i] += he[i];
        mathcore::JointAcceleration acc;
        ASSERT_TRUE(m_.getAccDirectDynamics(joint(q), velocity(qd), tau, acc));
        for (int i = 0; i < 6; ++i) ASSERT_NEAR(acc[i], qdd[i], 1e-9 * std::fmax(1.0, std::fabs(qdd[i]))) << n << " " << i;
    }
}

// Without velocity the Coriolis and viscous terms vanish, which leaves M qdd = tau - Fs - G - he.
// Fs is subtracted even where the torque is negative: axis 2 gets -20 - Fs, not -20 + Fs.
TEST_F(Accelerations, AtRestTheFullCoulombTermEnters) {
    const double q[6] = {0.3, -0.5, 0.7, -1.1, 1.3, -1.7};
    const double rest[6] = {0, 0, 0, 0, 0, 0};
    const double tau[6] = {10, -20, 30, -5, 4, -3};
    double M[6][6], G[6], he[6];
    m_.computeMExpression(joint(q), M);
    m_.computeGExpression(joint(q), G);
    m_.computeTauHe(joint(q), he);
    Eigen::Matrix<double, 6, 6> Me;
    Eigen::Matrix<double, 6, 1> rhs;
    for (int i = 0; i < 6; ++i) {
        rhs(i) = tau[i] - m_.base_param_[kFs[i]] - G[i] - he[i];
        for (int j = 0; j < 6; ++j) Me(i, j) = M[i][j];
    }
    const Eigen::Matrix<double, 6, 1> ref = Me.fullPivLu().solve(rhs);
    mathcore::JointAcceleration acc;
    ASSERT_TRUE(m_.getAccDirectDynamics(joint(q), velocity(rest),
                                        mathcore::JointTorque(tau[0], tau[1], tau[2], tau[3], tau[4], tau[5], 0, 0, 0), acc));
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(acc[i], ref(i), 1e-10 * ref.cwiseAbs().maxCoeff());
}

TEST_F(Accelerations, MaximumAccelerationsAreDirectDynamicsAtTheTorqueLimits) {
    RandomStates rnd(6106);
    // The factor scales the finished accelerations, not the torques. With a limit of 100, a load
    // of 40 and an inertia of 1, factor 0.5 gives 0.5 * 60 = 30, while halving the torque would
    // give 50 - 40 = 10.
    for (double scale_factor : {1.0, 0.5}) {
        m_.acc_scale_factor_ = scale_factor;
        for (int n = 0; n < 500; ++n) {
            double q[6], qd[6], qdd[6], up[6], low[6], ref_up[6], ref_low[6];
            rnd.next(q, qd, qdd);
            limits(qd, up);
            // Only the torque limits are mirrored. Gravity, friction and payload keep their sign,
            // so the lower accelerations are not the negated upper ones and need a reference of
            // their own.
            for (int i = 0; i < 6; ++i) low[i] = -up[i];
            reference(q, qd, up, ref_up);
            reference(q, qd, low, ref_low);
            mathcore::JointAcceleration acc_max, acc_min;
            ASSERT_TRUE(m_.getAccMax(joint(q), velocity(qd), acc_max, acc_min));
            const double scale = maxAbs(ref_up, 6) + maxAbs(ref_low, 6);
            for (int i = 0; i < 6; ++i) {
                ASSERT_NEAR(acc_max[i], scale_factor * ref_up[i], 1e-10 * scale) << n << " " << i;
                ASSERT_NEAR(acc_min[i], scale_factor * ref_low[i], 1e-10 * scale) << n << " " << i;
            }
        }
    }
}

TEST_F(Accelerations, AJointWithoutACurveHasNoTorque) {
    const int k = static_cast<int>(m_.payload_class_);
    // 500 W has no row in the curve table; the change is made in the active class so that it takes
    // effect.
    m_.param_->motor_power_[k][2] = 500;
    const double q[6] = {0.3, -0.5, 0.7, -1.1, 1.3, -1.7};
    const double qd[6] = {0.2, -0.4, 0.6, -0.8, 1.0, -1.2};
    double up[6], ref[6];
    limits(qd, up);
    EXPECT_EQ(up[2], 0.0);
    reference(q, qd, up, ref);
    mathcore::JointAcceleration acc_max, acc_min;
    ASSERT_TRUE(m_.getAccMax(joint(q), velocity(qd), acc_max, acc_min));
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(acc_max[i], ref[i], 1e-10 * maxAbs(ref, 6));
    // The sevens show which entries are written. The curve call leaves joint 3 alone, so the zero
    // torque that getAccMax uses for it does not come from this call.
    mathcore::JointTorque t(7, 7, 7, 7, 7, 7, 7, 7, 7);
    m_.getTorqueFromCurve(velocity(qd), t);
    EXPECT_EQ(t[2], 7.0);
    EXPECT_NE(t[1], 7.0);
}

// A mass matrix that cannot be inverted, or accelerations that are not
// finite, fail with one error line and leave the outputs as they were.
TEST_F(Accelerations, FailuresLeaveTheOutputs) {
    const double q[6] = {0.3, -0.5, 0.7, -1.1, 1.3, -1.7};
    const double qd[6] = {0.2, -0.4, 0.6, -0.8, 1.0, -1.2};
    double nan_qd[6] = {0.2, -0.4, kNaN, -0.8, 1.0, -1.2};
    struct Case {
        const char* name;
        bool zero_model;
        const double* qd;
        const char* line;  // null: any error line
    } cases[] = {
        {"singular mass matrix", true, qd, kInverseFailed},
        {"NaN velocity", false, nan_qd, nullptr},
    };
    // Each case loads its own model, since zeroing the parameters would spoil the next one.
    for (const Case& c : cases) {
        inertix_test::TempRoot root;
        DynamicsProbe m;
        ASSERT_TRUE(m.initInertix(root.root()));
        // With all base parameters zero the mass matrix is zero too, and has no inverse.
        if (c.zero_model)
            for (double& b : m.base_param_) b = 0.0;
        // Capturing begins after loading, so that only lines from the two calls below are counted.
        kro_log::LogCapture log;
        // All nine entries differ, so a partial write shows up, also in the three beyond the six
        // axes.
        mathcore::JointAcceleration a(1, 2, 3, 4, 5, 6, 7, 8, 9), b(1, 2, 3, 4, 5, 6, 7, 8, 9);
        EXPECT_FALSE(m.getAccMax(joint(q), velocity(c.qd), a, b)) << c.name;
        EXPECT_FALSE(m.getAccDirectDynamics(joint(q), velocity(c.qd), mathcore::JointTorque(), a)) << c.name;
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(a[i], i + 1.0) << c.name;
            EXPECT_EQ(b[i], i + 1.0) << c.name;
        }
        // Two failing calls, one error line each.
        EXPECT_EQ(log.count(kro_log::MessageLevel::Error), 2u) << c.name;
        if (c.line != nullptr) {
            EXPECT_TRUE(log.contains(kro_log::MessageLevel::Error, c.line)) << c.name;
        }
    }
}

TEST_F(Accelerations, TheJointMembersHoldTheCallsValues) {
    const mathcore::Joint q(0.3, -0.5, 0.7, -1.1, 1.3, -1.7, 0, 0, 0);
    const mathcore::JointVelocity qd(0.2, -0.4, 0.6, -0.8, 1.0, -1.2, 0, 0, 0);
    mathcore::JointAcceleration a, b;
    ASSERT_TRUE(m_.getAccDirectDynamics(q, qd, mathcore::JointTorque(), a));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(m_.q_[i], q[i]);
        EXPECT_EQ(m_.qd_[i], qd[i]);
    }
    // Differs from qd in each axis, so speeds left over from the first call would be noticed.
    const mathcore::JointVelocity qd2(1, 2, 3, 4, 5, 6, 0, 0, 0);
    ASSERT_TRUE(m_.getAccMax(q, qd2, a, b));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(m_.qd_[i], qd2[i]);
}

TEST_F(Accelerations, SuccessAllocatesNothing) {
    const double q[6] = {0.3, -0.5, 0.7, -1.1, 1.3, -1.7};
    const double qd[6] = {0.2, -0.4, 0.6, -0.8, 1.0, -1.2};
    mathcore::JointAcceleration a, b;
    const mathcore::JointTorque tau(1, 2, 3, 4, 5, 6, 0, 0, 0);
    // Read after loading, which may allocate. The loop also holds the conversion helpers and
    // ASSERT_TRUE, so these must not allocate on success either.
    const long before = inertix_test::allocationCount();
    for (int n = 0; n < 100; ++n) {
        ASSERT_TRUE(m_.getAccMax(joint(q), velocity(qd), a, b));
        ASSERT_TRUE(m_.getAccDirectDynamics(joint(q), velocity(qd), tau, a));
    }
    EXPECT_EQ(inertix_test::allocationCount(), before);
}

}  // namespace
