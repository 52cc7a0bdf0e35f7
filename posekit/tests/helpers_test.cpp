// Forward-kinematics edge cases, posture, turns, geometry joints and the
// one-angle helpers.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>

#include "model_files.h"
#include "posekit/kinematics_kvz.h"

using mathcore::DH;
using mathcore::Joint;
using mathcore::KinematicsKVZ;
using mathcore::TransMatrix;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

class Helpers : public ::testing::Test {
protected:
    Helpers() {
        posekit_test::modelArm(base_, axes_);
        model_ = std::make_unique<KinematicsKVZ>(base_, axes_, false);
    }
    DH base_;
    DH axes_[6];
    std::unique_ptr<KinematicsKVZ> model_;
};

void expectSame(const TransMatrix& a, const TransMatrix& b) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(a.rotation.m[i][j], b.rotation.m[i][j]) << i << "," << j;
    EXPECT_EQ(a.translation.x, b.translation.x);
    EXPECT_EQ(a.translation.y, b.translation.y);
    EXPECT_EQ(a.translation.z, b.translation.z);
}

// The whole-turn walk as written out step by step, for comparison with the
// closed form on ordinary values.
double nearestByWalking(double x, double ref, double upper, double lower) {
    while (x < lower) x += kTwoPi;
    while (x > upper) x -= kTwoPi;
    double best = x;
    double best_distance = std::fabs(x - ref);
    for (double e = x - kTwoPi; e > lower; e -= kTwoPi) {
        if (std::fabs(e - ref) < best_distance) {
            best = e;
            best_distance = std::fabs(e - ref);
        }
    }
    for (double e = x + kTwoPi; e < upper; e += kTwoPi) {
        if (std::fabs(e - ref) < best_distance) {
            best = e;
            best_distance = std::fabs(e - ref);
        }
    }
    return best;
}

}  // namespace

TEST_F(Helpers, ForwardKinematicsEdgeRanges) {
    const Joint q(0.3, -0.5, 0.8, 0.2, 1.0, -0.4, 0, 0, 0);
    TransMatrix t;
    model_->doFK(q, t, 0, 0);
    expectSame(t, TransMatrix(100, 0, 0, 0));  // the base frame
    model_->doFK(q, t, 2, 2);
    expectSame(t, TransMatrix(0, 400, 0, -0.5));  // axis-1 alone, at q2
    model_->doFK(q, t, 4, 1);
    expectSame(t, TransMatrix(110, 0, kPi / 2, 0.2));  // from > to: link `from` alone

    TransMatrix chain = TransMatrix(0, 400, 0, -0.5);
    chain.rightMultiply(TransMatrix(0, 350, 0, 0.8));
    model_->doFK(q, t, 2, 3);
    expectSame(t, chain);

    // The whole chain equals the plain product of TransMatrix links, bit
    // for bit, on random states.
    std::mt19937_64 rng(6);
    std::uniform_real_distribution<double> angle(-7, 7);
    for (int n = 0; n < 200; ++n) {
        Joint r;
        for (unsigned long i = 0; i < 6; ++i) r[i] = angle(rng);
        TransMatrix plain = TransMatrix(base_.d, base_.a, base_.alpha, base_.offset);
        for (unsigned long i = 0; i < 6; ++i) {
            plain.rightMultiply(TransMatrix(axes_[i].d, axes_[i].a, axes_[i].alpha, r[i] + axes_[i].offset));
        }
        model_->doFK(r, t, 0, 6);
        expectSame(t, plain);
    }

    // Beyond the DH table: all three forms leave their output untouched.
    for (auto range : {std::pair<unsigned long, unsigned long>{0, 7}, {7, 7}, {8, 2}, {1, 1000}}) {
        TransMatrix m(1, 2, 3, 4);
        const TransMatrix before = m;
        model_->doFK(q, m, range.first, range.second);
        expectSame(m, before);
        mathcore::PoseEuler e{1, 2, 3, 4, 5, 6};
        model_->doFK(q, e, range.first, range.second);
        EXPECT_EQ(e.x, 1);
        EXPECT_EQ(e.c, 6);
        mathcore::PoseQuaternion pq{1, 2, 3, 0, 1, 0, 0};
        model_->doFK(q, pq, range.first, range.second);
        EXPECT_EQ(pq.qx, 1);
    }
}

namespace {

// Moves every flange 10 mm along x: the pose forms of doFK and the posture
// must follow, since they call the matrix form through the table.
class ShiftedModel : public KinematicsKVZ {
public:
    using KinematicsKVZ::KinematicsKVZ;
    using KinematicsKVZ::doFK;
    void doFK(const Joint& q, TransMatrix& out, unsigned long from, unsigned long to) override {
        KinematicsKVZ::doFK(q, out, from, to);
        out.translation.x += 10;
    }
};

}  // namespace

TEST_F(Helpers, PoseFormsAndPostureGoThroughTheMatrixForm) {
    ShiftedModel shifted(base_, axes_, false);
    const Joint q(0.3, -0.5, 0.8, 0.2, 1.0, -0.4, 0, 0, 0);
    mathcore::PoseEuler plain;
    mathcore::PoseEuler moved;
    model_->doFK(q, plain, 0, 6);
    shifted.doFK(q, moved, 0, 6);
    EXPECT_NEAR(moved.x - plain.x, 10, 1e-12);
    mathcore::PoseQuaternion pq;
    shifted.doFK(q, pq, 0, 6);
    EXPECT_NEAR(pq.x - plain.x, 10, 1e-12);

    // The x of doFK (5, 6) is 80 sin q5, here 0.08: wrist -1, and +1 once
    // an override moves it below 0.
    Joint w(0.3, -0.5, 0.8, 0.2, 0.001, 0, 0, 0, 0);
    EXPECT_EQ(model_->getPostureByJoint(w, 0.001).wrist, -1);
    class Negative : public KinematicsKVZ {
    public:
        using KinematicsKVZ::KinematicsKVZ;
        using KinematicsKVZ::doFK;
        void doFK(const Joint& q, TransMatrix& out, unsigned long from, unsigned long to) override {
            KinematicsKVZ::doFK(q, out, from, to);
            out.translation.x -= 1;
        }
    } negative(base_, axes_, false);
    EXPECT_EQ(negative.getPostureByJoint(w, 0.001).wrist, 1);
}

TEST_F(Helpers, PostureOfTheWorkedExampleAndFlip) {
    const Joint q(0.3, -0.5, 0.8, 0.2, 1.0, -0.4, 0, 0, 0);
    const mathcore::Posture p = model_->getPostureByJoint(q, 0.001);
    EXPECT_EQ(p.arm, 1);
    EXPECT_EQ(p.elbow, -1);
    EXPECT_EQ(p.wrist, -1);
    EXPECT_EQ(p.flip, 0);
    KinematicsKVZ flipped(base_, axes_, true);
    EXPECT_EQ(flipped.getPostureByJoint(q, 0.001).flip, 1);

    // Each sign follows its own joint: q3 for the elbow, q5 for the wrist,
    // the shoulder's reach for the arm.
    const Joint elbow_up(0.3, -0.5, -0.8, 0.2, 1.0, -0.4, 0, 0, 0);
    EXPECT_EQ(model_->getPostureByJoint(elbow_up, 0).elbow, 1);
    const Joint wrist_down(0.3, -0.5, 0.8, 0.2, -1.0, -0.4, 0, 0, 0);
    EXPECT_EQ(model_->getPostureByJoint(wrist_down, 0).wrist, 1);
    const Joint reach_back(0.3, -0.5 + kPi, -0.8, 0.2, 1.0, -0.4, 0, 0, 0);
    EXPECT_EQ(model_->getPostureByJoint(reach_back, 0).arm, -1);
}

TEST_F(Helpers, PostureValidity) {
    struct Case {
        mathcore::Posture p;
        bool valid;
    } cases[] = {
        {{1, 1, 1, 0}, true},    {{-1, -1, -1, 1}, true}, {{0, 1, 1, 0}, false}, {{1, 2, 1, 0}, false},
        {{1, 1, -2, 0}, false}, {{1, 1, 1, 2}, false},  {{1, 1, 1, -1}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(model_->isPostureValid(c.p), c.valid);
}

TEST_F(Helpers, TurnsAndGeometryJoints) {
    struct Case {
        double x;
        int turn;
        double geometry;
    } cases[] = {
        {0.0, 0, 0.0},
        {-0.0, 0, 0.0},
        {3.0, 0, 3.0},
        {kPi, 1, -kPi},
        {-kPi, -1, kPi},
        {3 * kPi - 0.001, 1, 3 * kPi - 0.001 - kTwoPi},
        {3 * kPi + 0.001, 2, 3 * kPi + 0.001 - 2 * kTwoPi},
        {-7.0, -1, -7.0 + kTwoPi},
        {kNaN, 0, kNaN},
        {kInf, 0, kInf},
        {1e300, 0, 1e300},  // no int holds its turns
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        Joint q(c.x, c.x, c.x, c.x, c.x, c.x, 5, 5, 5);
        const mathcore::Turn t = model_->getTurnByJoint(q);
        const Joint g = model_->getGeometryJointByJoint(q);
        for (unsigned long i = 0; i < 6; ++i) {
            EXPECT_EQ(t[i], c.turn);
            if (std::isnan(c.geometry)) {
                EXPECT_TRUE(std::isnan(g[i]));
            } else {
                EXPECT_DOUBLE_EQ(g[i], c.geometry);
            }
        }
        for (unsigned long i = 6; i < 9; ++i) {
            EXPECT_EQ(t[i], 0);
            EXPECT_EQ(g[i], 0);
        }
    }
    // Random values: g in [-pi, pi] and x = g + 2*pi*turn.
    std::mt19937_64 rng(15);
    std::uniform_real_distribution<double> any(-40, 40);
    for (int n = 0; n < 1000; ++n) {
        Joint q(any(rng), any(rng), any(rng), any(rng), any(rng), any(rng), 0, 0, 0);
        const mathcore::Turn t = model_->getTurnByJoint(q);
        const Joint g = model_->getGeometryJointByJoint(q);
        const Joint back = model_->getJointByGeometryJointAndTurn(g, t);
        for (unsigned long i = 0; i < 6; ++i) {
            EXPECT_TRUE(g[i] >= -kPi - 1e-12 && g[i] <= kPi + 1e-12) << g[i];
            EXPECT_NEAR(back[i], q[i], 1e-12);
        }
    }
}

TEST_F(Helpers, JointFromGeometryReferenceAndTurn) {
    struct Case {
        double g, ref;
        int t;
        double expected;
    } cases[] = {
        {0.5, 0.4, 0, 0.5},                            // g itself
        {0.5, 0.5 + kTwoPi, 1, 0.5 + kTwoPi},          // g + 2*pi*t
        {0.5, 0.5 + 2 * kTwoPi, 1, 0.5 + 2 * kTwoPi},  // that + 2*pi
        {0.5, 0.5 - kTwoPi, 0, 0.5 - kTwoPi},          // that - 2*pi
        {-3.0, 3.2, 0, -3.0 + kTwoPi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ref);
        EXPECT_DOUBLE_EQ(model_->getSingleJointByGeometryJointAndRefJointAndTurn(c.g, c.ref, c.t), c.expected);
    }
    // A tie keeps the earlier candidate: g before c + 2*pi.
    EXPECT_EQ(model_->getSingleJointByGeometryJointAndRefJointAndTurn(-kPi / 2, kPi / 2, 0), -kPi / 2);

    Joint g(0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 9, 9, 9);
    Joint ref(0.1 + kTwoPi, 0.2, 0.3 - kTwoPi, 0.4, 0.5, 0.6, 9, 9, 9);
    mathcore::Turn t;
    t[0] = 1;
    const Joint q = model_->getJointByGeometryJointAndRefJointAndTurn(g, ref, t);
    EXPECT_DOUBLE_EQ(q[0], 0.1 + kTwoPi);
    EXPECT_DOUBLE_EQ(q[2], 0.3 - kTwoPi);
    EXPECT_EQ(q[6], 0);
    EXPECT_EQ(q[8], 0);
}

TEST_F(Helpers, WrapOneStep) {
    struct Case {
        double x, expected;
    } cases[] = {
        {0.5, 0.5}, {kPi, kPi}, {-kPi, -kPi}, {kPi + 0.5, kPi + 0.5 - kTwoPi},
        {-kPi - 0.5, -kPi - 0.5 + kTwoPi}, {10.0, 10.0 - kTwoPi},  // one step only: still above pi
    };
    for (const Case& c : cases) {
        double x = c.x;
        model_->scaleResultJoint(x);
        EXPECT_EQ(x, c.expected);
    }
    double nan = kNaN;
    model_->scaleResultJoint(nan);
    EXPECT_TRUE(std::isnan(nan));
}

TEST_F(Helpers, NearerOfTwoRoots) {
    struct Case {
        double x1, x2, ref;
        double expected;
        int sign_after;
    } cases[] = {
        {0.1, -0.1, 0.0, 0.1, 1},               // tie keeps x1 and the sign
        {0.3, 0.1, 0.0, 0.1, -1},               // x2 nearer: sign negated
        {3.0, -3.0, -3.1, -3.0, -1},
        {3.1, -2.0, -3.1, 3.1, 1},              // across the wrap 3.1 is 0.083 from -3.1
        {kNaN, 0.5, 0.0, kNaN, 1},              // a NaN distance is never the larger: x1 kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x1);
        int sign = 1;
        const double got = model_->getMostCloseJoint(c.x1, c.x2, c.ref, sign);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got));
        } else {
            EXPECT_EQ(got, c.expected);
        }
        EXPECT_EQ(sign, c.sign_after);
    }
}

TEST_F(Helpers, OutOfLimitTests) {
    struct Case {
        double x;
        bool out;
        int turns;
    } cases[] = {
        {0.0, false, 0}, {1.0, false, 0}, {-1.0, false, 0}, {1.5, true, -1},
        {-1.5, true, 1}, {kNaN, true, 0}, {kInf, true, -1}, {-kInf, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(model_->isoutofconstrain(c.x, 1.0, -1.0), c.out);
        EXPECT_EQ(model_->isoutconstrain(c.x, 1.0, -1.0), c.turns);
    }
}

TEST_F(Helpers, NearestOfThreeShiftsWithinLimits) {
    struct Case {
        double x, ref;
        int t;
        double upper, lower;
        double expected;
    } cases[] = {
        {4.0, 0.0, 0, 1.0, -1.0, 4.0},           // all three outside: c
        {4.0, 0.0, 0, 3.0, -3.0, 4.0 - kTwoPi},  // only c - 2*pi inside
        {0.5, 0.4, 1, 10.0, -10.0, 0.5},         // c - 2*pi is nearest
        {0.5, 13.0, 1, 20.0, -20.0, 0.5 + 2 * kTwoPi},
        {0.5, 13.0, 1, 10.0, -10.0, 0.5 + kTwoPi},  // c + 2*pi beyond the limit
        {0.0, kPi, 0, 10.0, -10.0, 0.0},         // tie between c and c + 2*pi: c first
        {0.0, -kPi, 0, 10.0, -10.0, 0.0},        // tie with c - 2*pi: c first
        {kNaN, 0.0, 0, 1.0, -1.0, kNaN},         // not finite: the input back
        {0.5, kNaN, 3, 1.0, -1.0, 0.5},
        {0.5, 0.0, 3, kInf, -1.0, 0.5},
        {0.5, 0.0, 3, 1.0, -kInf, 0.5},
        {0.5, 0.0, 3, 1.0, kNaN, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " ref " << c.ref << " [" << c.lower << ", " << c.upper << "]");
        const double got = model_->get_nearestJointRefJoint(c.x, c.ref, c.t, c.upper, c.lower);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got));
        } else {
            EXPECT_DOUBLE_EQ(got, c.expected);
        }
    }
}

TEST_F(Helpers, NearestWholeTurnShiftFromReference) {
    struct Case {
        double x, ref, upper, lower;
        double expected;
    } cases[] = {
        {0.0, 0.0, 2.0, 1.0, 0.0},                  // no shift fits: below the lower limit
        {0.1, 6.2, 10.0, -10.0, 0.1 + kTwoPi},
        {0.1, -20.0, 30.0, -30.0, 0.1 - 3 * kTwoPi},
        {-20.0, 0.0, 3.0, -3.0, -20.0 + 3 * kTwoPi},  // brought up into the limits
        {20.0, 0.0, 3.0, -3.0, 20.0 - 3 * kTwoPi},    // brought down
        {0.0, kPi, 10.0, -10.0, 0.0},               // tie with +2*pi: x kept
        {0.0, -kPi, 10.0, -10.0, 0.0},              // tie with -2*pi: x kept
        {0.5, 1e9, 1e12, -1e12, 0.5 + 159154943 * kTwoPi},  // huge limits: no walk
        {0.5, -1e9, 1e12, -1e12, 0.5 - 159154943 * kTwoPi},
        {0.5, 0.0, 1e300, -1e300, 0.5},             // limits past all precision
        {kNaN, 0.0, 1.0, -1.0, kNaN},               // not finite: the input back
        {kInf, 0.0, 1.0, -1.0, kInf},
        {0.5, kNaN, 1.0, -1.0, 0.5},
        {7.0, 0.0, kInf, -1.0, 7.0},
        {-7.0, 0.0, 1.0, -kInf, -7.0},
        {7.0, 0.0, 1.0, kNaN, 7.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " ref " << c.ref << " [" << c.lower << ", " << c.upper << "]");
        const double got = model_->getNearestJointFromReference(c.x, c.ref, c.upper, c.lower);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got));
        } else if (std::isinf(c.expected)) {
            EXPECT_EQ(got, c.expected);
        } else {
            EXPECT_NEAR(got, c.expected, 1e-9 * std::fmax(1.0, std::fabs(c.expected)));
        }
    }
}

TEST_F(Helpers, NearestShiftAgreesWithTheWalkOnRandomValues) {
    std::mt19937_64 rng(16);
    std::uniform_real_distribution<double> value(-60, 60);
    std::uniform_real_distribution<double> width(0.1, 40);
    for (int n = 0; n < 20000; ++n) {
        const double lower = value(rng);
        const double upper = lower + width(rng);
        const double x = value(rng);
        const double ref = value(rng);
        const double walked = nearestByWalking(x, ref, upper, lower);
        const double got = model_->getNearestJointFromReference(x, ref, upper, lower);
        ASSERT_NEAR(got, walked, 1e-12) << x << " ref " << ref << " [" << lower << ", " << upper << "]";
    }
}

// Limits less than two turns wide leave the walk at most one step each way,
// the same single addition the closed form makes: there the two must agree
// bit for bit, ties, exact multiples of 2*pi and signed zeros included.
TEST_F(Helpers, NearestShiftIsTheWalkBitForBitWithinOneTurn) {
    auto same = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); };
    auto check = [&](double x, double ref, double upper, double lower) {
        const double walked = nearestByWalking(x, ref, upper, lower);
        const double got = model_->getNearestJointFromReference(x, ref, upper, lower);
        return same(got, walked) ? testing::AssertionSuccess()
                                 : testing::AssertionFailure() << std::hexfloat << x << " ref " << ref << " [" << lower
                                                               << ", " << upper << "]: " << got << " walked " << walked;
    };
    const double limits[][2] = {{kTwoPi, -kTwoPi}, {3.0, -3.0}, {2.8, -2.8}, {kPi, -kPi}, {3.0, -2.8},
                                {0.5, -0.5},       {0.0, -0.0}, {kTwoPi, 0.0}, {12.5, 0.0}};
    const double tiny = std::nextafter(0.0, 1.0);
    for (const auto& limit : limits) {
        const double upper = limit[0], lower = limit[1];
        const double xs[] = {0.0, -0.0, kPi, -kPi, kTwoPi, -kTwoPi, upper, lower, std::nextafter(upper, 0.0),
                             std::nextafter(lower, 0.0), tiny, -tiny, kPi / 2, -kPi / 2};
        for (double x : xs) {
            if (!(x >= lower && x <= upper)) continue;
            const double refs[] = {0.0, -0.0, x, x + kPi, x - kPi, x + kTwoPi, x - kTwoPi,
                                   std::nextafter(x + kPi, 1e9), std::nextafter(x - kPi, -1e9), upper, lower,
                                   3.15, -3.15, tiny, -tiny};
            for (double ref : refs) EXPECT_TRUE(check(x, ref, upper, lower));
        }
    }
    std::mt19937_64 rng(1605);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int n = 0; n < 200000; ++n) {
        const double lower = -kTwoPi * unit(rng);
        const double upper = lower + 4 * kPi * unit(rng) * 0.999999;
        double x = lower + (upper - lower) * unit(rng);
        double ref = x + (unit(rng) - 0.5) * 4.5 * kPi;
        if (n % 4 == 1) ref = x + ((n & 8) ? kPi : -kPi);  // halfway between two shifts
        if (n % 4 == 2) x = kPi / 2 * std::round(x / (kPi / 2));  // a multiple of pi / 2
        if (!(x >= lower && x <= upper)) continue;
        ASSERT_TRUE(check(x, ref, upper, lower));
    }
}

TEST_F(Helpers, SingularityTests) {
    // The DH constructor loads no threshold: the shoulder test is off (0).
    struct Case {
        double q2, q3, q4, q5;
        bool singular;
    } cases[] = {
        {-0.5, 0.8, 0.2, 1.0, false},
        {-0.5, 0.8, 0.2, 0.0, true},     // q5 = 0, whatever the rest
        {-0.5, 0.8, 0.2, kPi, true},
        {-0.5, 0.8, 0.2, 0.0436, true},  // just under 2.5 degrees
        {-0.5, 0.8, 0.2, 0.0437, false},
        {-0.5, 0.0, 0.2, 1.0, true},     // elbow stretched
        {-0.5, -0.04, 0.2, 1.0, true},
        {-0.5, 0.8, 0.2, kNaN, true},    // not a number: never a safe position
        {kNaN, 0.8, 0.2, 1.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.q3 << " " << c.q5);
        EXPECT_EQ(model_->nearSingularPosition(Joint(0.3, c.q2, c.q3, c.q4, c.q5, 0, 0, 0, 0)), c.singular);
    }
}
