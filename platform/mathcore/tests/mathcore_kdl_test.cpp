// mathcore against KDL, an independent implementation of frames and
// rotations, on random inputs. KDL works in metres; mathcore here in mm.

#include <cmath>
#include <random>

#include <gtest/gtest.h>
#include <kdl/frames.hpp>

#include "mathcore/mathcore.h"

using namespace mathcore;

namespace {

// Half a turn in rad; the random angle ranges below are built from it.
constexpr double kPi = 3.141592653589793;
constexpr int kRounds = 2000;

// Compares a transform in mm with a KDL frame in m.
void expectSame(const TransMatrix& t, const KDL::Frame& f, double rot_tol = 1e-12, double mm_tol = 1e-9) {
    // A failed ASSERT only leaves this helper, so the loop of the calling test goes on with its
    // next round.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            ASSERT_NEAR(t.rotation.m[i][j], f.M(i, j), rot_tol) << "rotation " << i << "," << j;
        }
    }
    // KDL's metres are scaled to millimetres here, so mm_tol is in millimetres too.
    ASSERT_NEAR(t.translation.x, f.p.x() * 1000.0, mm_tol);
    ASSERT_NEAR(t.translation.y, f.p.y() * 1000.0, mm_tol);
    ASSERT_NEAR(t.translation.z, f.p.z() * 1000.0, mm_tol);
}

// Leaves the translation out, for checks where only the orientation is known on the KDL side.
void expectSameRotation(const TransMatrix& t, const KDL::Rotation& r, double tol = 1e-12) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) ASSERT_NEAR(t.rotation.m[i][j], r(i, j), tol) << i << "," << j;
}

// Copies KDL's entries without any mathcore computation, so that an error in mathcore cannot hide
// in the input of a test.
TransMatrix fromKdl(const KDL::Frame& f) {
    TransMatrix t;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t.rotation.m[i][j] = f.M(i, j);
    t.translation = Point{f.p.x() * 1000.0, f.p.y() * 1000.0, f.p.z() * 1000.0};
    return t;
}

// GoogleTest builds a new fixture object for each test, so each starts from the same seed and does
// not depend on which tests ran before it.
class KdlPeer : public ::testing::Test {
protected:
    std::mt19937_64 rng{20261217};

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

    // A random rotation from KDL itself: a random unit axis and angle.
    KDL::Rotation randomRotation() {
        // The order in which the three arguments are drawn is up to the compiler, so the same seed
        // may give other axes elsewhere; the checks must hold for any axis.
        KDL::Vector axis(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1));
        // Normalize returns the length before scaling. A very short vector has a poorly defined
        // direction and is replaced by the z axis.
        if (axis.Normalize() < 1e-3) axis = KDL::Vector(0, 0, 1);
        return KDL::Rotation::Rot2(axis, uniform(-kPi, kPi));
    }

    KDL::Frame randomFrame() {
        // Up to 2 m on each axis, which becomes 2000 mm after fromKdl.
        return KDL::Frame(randomRotation(), KDL::Vector(uniform(-2, 2), uniform(-2, 2), uniform(-2, 2)));
    }
};

}  // namespace

TEST_F(KdlPeer, DhLinkTransformEqualsStandardDhFrame) {
    for (int i = 0; i < kRounds; ++i) {
        const double d = uniform(-1500, 1500), a = uniform(-1500, 1500);
        // The angles go beyond a full turn on purpose of coverage: joint values need not be
        // reduced to one turn first.
        const double alpha = uniform(-2 * kPi, 2 * kPi), theta = uniform(-4 * kPi, 4 * kPi);
        TransMatrix ours(d, a, alpha, theta);
        // KDL takes a, alpha, d, theta, while the mathcore constructor takes d, a, alpha, theta.
        KDL::Frame peer = KDL::Frame::DH(a / 1000.0, alpha, d / 1000.0, theta);
        expectSame(ours, peer);
    }
}

TEST_F(KdlPeer, ProductsAgree) {
    for (int i = 0; i < kRounds; ++i) {
        const KDL::Frame f1 = randomFrame(), f2 = randomFrame(), f3 = randomFrame();
        const TransMatrix t1 = fromKdl(f1), t2 = fromKdl(f2), t3 = fromKdl(f3);
        TransMatrix out;
        t1.rightMultiply(t2, out);
        expectSame(out, f1 * f2);
        // The second product uses the in-place form, so both forms of rightMultiply are compared
        // with KDL.
        out.rightMultiply(t3);
        expectSame(out, f1 * f2 * f3);
    }
}

TEST_F(KdlPeer, ChainOfDhLinksAgrees) {
    for (int i = 0; i < 200; ++i) {
        // Starts as the identity, the neutral first factor of the chain.
        TransMatrix ours;
        KDL::Frame peer = KDL::Frame::Identity();
        for (int k = 0; k < 7; ++k) {
            const double d = uniform(-500, 500), a = uniform(-500, 500);
            const double alpha = uniform(-kPi, kPi), theta = uniform(-kPi, kPi);
            // Multiplying on the right appends each link in the frame of the one before; the peer
            // must keep the same order.
            ours.rightMultiply(TransMatrix(d, a, alpha, theta));
            peer = peer * KDL::Frame::DH(a / 1000.0, alpha, d / 1000.0, theta);
        }
        expectSame(ours, peer, 1e-12, 1e-9);
    }
}

TEST_F(KdlPeer, InverseAgrees) {
    for (int i = 0; i < kRounds; ++i) {
        const KDL::Frame f = randomFrame();
        TransMatrix inv;
        // A rotation has determinant 1, far above the limit of 0.001, so refusal here is an error.
        ASSERT_TRUE(fromKdl(f).inverse(inv, 0.001));
        expectSame(inv, f.Inverse());
    }
}

TEST_F(KdlPeer, EulerAnglesMatchKdlZyx) {
    for (int i = 0; i < kRounds; ++i) {
        // b stays within a quarter turn either way, the range in which z-y-x angles are unique
        // apart from the poles.
        const double a = uniform(-kPi, kPi), b = uniform(-kPi / 2, kPi / 2), c = uniform(-kPi, kPi);
        const double x = uniform(-2000, 2000), y = uniform(-2000, 2000), z = uniform(-2000, 2000);
        TransMatrix ours;
        PoseEuler{x, y, z, a, b, c}.convertToTransMatrix(ours);
        expectSame(ours, KDL::Frame(KDL::Rotation::EulerZYX(a, b, c), KDL::Vector(x, y, z) / 1000.0));

        // Pose from KDL's rotation, and back.
        const KDL::Rotation r = randomRotation();
        TransMatrix t = fromKdl(KDL::Frame(r, KDL::Vector(0.1, 0.2, 0.3)));
        PoseEuler e;
        t.convertToPoseEuler(e);
        double ka, kb, kc;
        r.GetEulerZYX(ka, kb, kc);
        // Angles can be compared one by one because both libraries return b between -pi/2 and
        // pi/2; otherwise a second triple would describe the same rotation.
        ASSERT_NEAR(e.a, ka, 1e-9);
        ASSERT_NEAR(e.b, kb, 1e-9);
        ASSERT_NEAR(e.c, kc, 1e-9);
        ASSERT_NEAR(e.x, 100, 1e-12);
        TransMatrix back;
        e.convertToTransMatrix(back);
        expectSameRotation(back, r);
        expectSameRotation(back, KDL::Rotation::EulerZYX(e.a, e.b, e.c));
    }
}

TEST_F(KdlPeer, EulerRoundTripNearGimbalLock) {
    for (int i = 0; i < kRounds; ++i) {
        // The sign alternates, and the distance to the pole runs from 1 rad down to 1e-15 rad,
        // spread evenly over the powers of ten.
        const double b = (i % 2 ? 1 : -1) * (kPi / 2 - std::pow(10.0, -uniform(0, 15)));
        const KDL::Rotation r = KDL::Rotation::EulerZYX(uniform(-kPi, kPi), b, uniform(-kPi, kPi));
        TransMatrix t = fromKdl(KDL::Frame(r));
        PoseEuler e;
        t.convertToPoseEuler(e);
        ASSERT_LE(std::fabs(e.b), kPi / 2);
        // Only the rebuilt rotation is compared: close to the pole, different pairs of a and c
        // give nearly the same matrix.
        expectSameRotation(t, KDL::Rotation::EulerZYX(e.a, e.b, e.c), 1e-12);
    }
}

TEST_F(KdlPeer, QuaternionsMatchKdl) {
    for (int i = 0; i < kRounds; ++i) {
        KDL::Rotation r = randomRotation();
        if (i % 10 == 0) {
            // Half turns: the trace is near -1, where the plain formula breaks.
            KDL::Vector axis(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1));
            axis.Normalize();
            r = KDL::Rotation::Rot2(axis, kPi - uniform(0, 1e-6));
        }
        TransMatrix t = fromKdl(KDL::Frame(r, KDL::Vector(-0.5, 0.25, 1.0)));
        PoseQuaternion q;
        t.convertToPoseQuaternion(q);
        double kx, ky, kz, kw;
        r.GetQuaternion(kx, ky, kz, kw);
        // The dot product of two unit quaternions is 1 or -1 exactly when they are the same
        // rotation, so its absolute value ignores the sign choice.
        const double dot = q.qw * kw + q.qx * kx + q.qy * ky + q.qz * kz;
        ASSERT_NEAR(std::fabs(dot), 1.0, 1e-12);
        ASSERT_GE(q.qw, 0.0);
        ASSERT_NEAR(q.x, -500, 1e-12);

        // Back to a matrix, compared with KDL's matrix of the same quaternion.
        TransMatrix back;
        q.convertToTransMatrix(back);
        // KDL expects the scalar part last, mathcore stores it first.
        expectSame(back, KDL::Frame(KDL::Rotation::Quaternion(q.qx, q.qy, q.qz, q.qw), KDL::Vector(-0.5, 0.25, 1.0)));
        expectSameRotation(back, r);
    }
}

TEST_F(KdlPeer, SingularOrNanMatrixHasNoInverse) {
    for (int i = 0; i < 200; ++i) {
        TransMatrix t = fromKdl(randomFrame());
        // Make the third column a combination of the first two.
        const double u = uniform(-2, 2), v = uniform(-2, 2);
        TransMatrix singular = t;
        // Dependent columns make the determinant zero up to rounding, well below the 0.001 passed
        // to inverse.
        for (auto& row : singular.rotation.m) row[2] = u * row[0] + v * row[1];
        TransMatrix out;
        EXPECT_FALSE(singular.inverse(out, 0.001));

        TransMatrix with_nan = t;
        // Walks through all nine entries as i grows: i = 5 puts the NaN in row 2, column 1.
        with_nan.rotation.m[i % 3][(i / 3) % 3] = std::nan("");
        EXPECT_FALSE(with_nan.inverse(out, 0.001));
    }
}
