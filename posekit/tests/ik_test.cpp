// Inverse kinematics: the closed form by posture, the turn and reference
// forms, their failures with the exact lines on standard output, and the
// operations that need weights or soft limits on a model without them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "ik_fixture.h"

using mathcore::Joint;
using mathcore::KinematicsKVZ;
using mathcore::Posture;
using mathcore::TransMatrix;
using mathcore::Turn;
using posekit_test::capture;
using posekit_test::IkModel;
using posekit_test::kPi;
using posekit_test::kTwoPi;
using posekit_test::scaledColumn;
using posekit_test::scaledZRow;

namespace {

const Joint kWorked(0.3, -0.5, 0.8, 0.2, 1.0, -0.4, 0, 0, 0);
// sin q5 = 1 and q6 = pi/2: the roll value m is 1 in magnitude.
const Joint kWorkedRoll(0.3, -0.5, 0.8, 0.2, kPi / 2, kPi / 2, 0, 0, 0);
// q2 + q3 + q4 = 0: the value v is 1.
const Joint kStraightWrist(0.3, -0.5, 0.8, -0.3, 1.0, -0.4, 0, 0, 0);
// The elbow stretched (A = 1) with the arm level, so the links point along u.
const Joint kStretched(0.3, 0.0, 0.0, 0.2, 1.0, -0.4, 0, 0, 0);
const double kNaN = std::numeric_limits<double>::quiet_NaN();

void expectJointsNear(const Joint& got, const Joint& want, double tol) {
    for (unsigned long i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], tol) << "joint " << i;
}

}  // namespace

TEST_F(IkModel, WorkedExampleByPostureInAllPoseForms) {
    const TransMatrix t = flange(kWorked);
    const Posture p = model_->getPostureByJoint(kWorked, 0.001);
    ASSERT_EQ(p.arm, 1);
    ASSERT_EQ(p.elbow, -1);
    ASSERT_EQ(p.wrist, -1);
    Joint out(0, 0, 0, 0, 0, 0, 7, 8, 9);
    ASSERT_TRUE(model_->doIK(t, p, out, 1e-9));
    expectJointsNear(out, kWorked, 1e-12);
    EXPECT_EQ(out[6], 7);  // indices 6 to 8 keep what the caller put there
    EXPECT_EQ(out[8], 9);

    mathcore::PoseEuler e;
    t.convertToPoseEuler(e);
    mathcore::PoseQuaternion q;
    t.convertToPoseQuaternion(q);
    Joint from_euler;
    Joint from_quaternion;
    ASSERT_TRUE(model_->doIK(e, p, from_euler, 1e-9));
    ASSERT_TRUE(model_->doIK(q, p, from_quaternion, 1e-9));
    expectJointsNear(from_euler, kWorked, 1e-9);
    expectJointsNear(from_quaternion, kWorked, 1e-9);
}

TEST_F(IkModel, InvalidPostureLeavesTheOutputUntouched) {
    const TransMatrix t = flange(kWorked);
    for (const Posture& p : {Posture{0, 1, 1, 0}, Posture{1, 1, 1, 2}, Posture{1, 0, -1, 0}}) {
        Joint out(1, 2, 3, 4, 5, 6, 7, 8, 9);
        EXPECT_FALSE(model_->doIK(t, p, out, 1e-9));
        for (unsigned long i = 0; i < 9; ++i) EXPECT_EQ(out[i], static_cast<double>(i + 1));
    }
}

namespace {

// A target with the tool axis a = z: the wrist centre is (px, py), r is
// px^2 + py^2 - d4^2.
TransMatrix uprightAt(double px, double py, double pz) {
    TransMatrix t;
    t.translation = mathcore::Point{px, py, pz};
    return t;
}

}  // namespace

TEST_F(IkModel, WristCentreOnOrInsideTheShoulderCylinder) {
    const Posture p{1, -1, -1, 0};
    Joint out;
    for (double tol : {0.0, 1e-9, 0.1}) {
        EXPECT_FALSE(model_->doIK(uprightAt(110, 0, 500), p, out, tol)) << tol;  // r = 0
        EXPECT_FALSE(model_->doIK(uprightAt(50, 30, 500), p, out, tol)) << tol;  // r < 0
    }
    // All rows: |r| equal to tol still goes on; above it, it does not.
    std::string got = capture([&] { model_->getAllIK(uprightAt(110, 0, 300), Joint(), 0.0); });
    EXPECT_EQ(got.find("get j1 is not ok"), std::string::npos) << got;
    got = capture([&] { EXPECT_FALSE(model_->getAllIK(uprightAt(110, 0, 300), Joint(), 1e-9)); });
    EXPECT_EQ(got, "get j1 is not ok\n");
}

TEST_F(IkModel, WristStretchedFailsForPositiveTol) {
    const Joint q(0.3, -0.5, 0.8, 0.2, 0.0, -0.4, 0, 0, 0);
    const TransMatrix t = flange(q);
    Joint out;
    // The computed sin q5 is not 0 but the root of a rounding error of
    // c5 (about 1e-8), so "any tol > 0" holds from tolerances above that.
    for (const Posture& p : {Posture{1, -1, -1, 0}, Posture{1, -1, 1, 0}}) {
        EXPECT_FALSE(model_->doIK(t, p, out, 1e-7));
        EXPECT_FALSE(model_->doIK(t, p, out, 0.1));
    }
}

TEST_F(IkModel, PostureAndTurnForms) {
    const TransMatrix t = flange(kWorked);
    const Posture p = model_->getPostureByJoint(kWorked, 0.001);
    // Soft limit of joint 6 is [-2pi, 2pi]: turn 1 adds 2pi to q6 = -0.4.
    Turn turn;
    turn[5] = 1;
    Joint out;
    ASSERT_TRUE(model_->doIK(t, p, turn, out, 1e-9));
    EXPECT_NEAR(out[5], -0.4 + kTwoPi, 1e-12);
    EXPECT_NEAR(out[0], 0.3, 1e-12);
    EXPECT_EQ(out[6], 0);
    // Turn 2 leaves the upper limit: one turn comes off again.
    turn[5] = 2;
    ASSERT_TRUE(model_->doIK(t, p, turn, out, 1e-9));
    EXPECT_NEAR(out[5], -0.4 + kTwoPi, 1e-12);
    // The same for the other name and for any tol.
    Joint other;
    ASSERT_TRUE(model_->doIK_withposturebutnoturn(t, p, turn, other, 0.1));
    expectJointsNear(other, out, 0);
    ASSERT_TRUE(model_->doIK(t, p, turn, other, 0.5));
    expectJointsNear(other, out, 0);
    // Below the lower limit of joint 2 ([-3, 3]) one turn is added.
    Turn down;
    down[1] = -1;
    ASSERT_TRUE(model_->doIK(t, p, down, out, 1e-9));
    EXPECT_NEAR(out[1], -0.5, 1e-12);
}

TEST_F(IkModel, ReferenceFormFollowsTheReference) {
    const TransMatrix t = flange(kWorked);
    Joint out;
    ASSERT_TRUE(model_->doIK(t, kWorked, out, 0.001));
    expectJointsNear(out, kWorked, 1e-12);

    // A reference a whole turn up on joint 6 keeps that turn; on joint 1 the
    // turn leaves the soft limit 2pi, and one turn comes off again.
    Joint turned = kWorked;
    turned[5] += kTwoPi;
    turned[0] += kTwoPi;
    ASSERT_TRUE(model_->doIK(t, turned, out, 0.001));
    EXPECT_NEAR(out[5], -0.4 + kTwoPi, 1e-12);
    EXPECT_NEAR(out[0], 0.3, 1e-12);

    // A reference near another branch gives that branch.
    ASSERT_TRUE(model_->getAllIK(t, kWorked, 1e-9));
    const double (*rows)[6] = model_->getIKSolutions();
    const Joint row7(rows[7][0], rows[7][1], rows[7][2], rows[7][3], rows[7][4], rows[7][5], 0, 0, 0);
    Joint near7 = row7;
    for (unsigned long i = 0; i < 6; ++i) near7[i] += 0.05;
    ASSERT_TRUE(model_->doIK(t, near7, out, 0.001));
    expectJointsNear(out, row7, 1e-9);
}

TEST_F(IkModel, GivenTurnFormStaysNearTheReferenceOutsideTheLimits) {
    const TransMatrix t = flange(kWorked);
    // Turn zero: each joint nearest the reference among g and g +- 2pi; joint
    // 2 at -0.5 + 2pi is beyond its soft limit 3 and is kept.
    Joint ref = kWorked;
    ref[1] += kTwoPi;
    Joint out;
    ASSERT_TRUE(model_->doIK_noposturebutwithturn(t, ref, out, Turn(), 1e-9));
    EXPECT_NEAR(out[1], -0.5 + kTwoPi, 1e-12);
    EXPECT_NEAR(out[0], 0.3, 1e-12);
    // Given turns are applied where nearest.
    Turn turn;
    turn[0] = 1;
    ref = kWorked;
    ref[0] += kTwoPi;
    ASSERT_TRUE(model_->doIK_noposturebutwithturn(t, ref, out, turn, 1e-9));
    EXPECT_NEAR(out[0], 0.3 + kTwoPi, 1e-12);
    // The reference form moves joint 2 back inside instead.
    ref = kWorked;
    ref[1] += kTwoPi;
    ASSERT_TRUE(model_->doIK(t, ref, out, 0.001));
    EXPECT_NEAR(out[1], -0.5, 1e-12);
}

TEST_F(IkModel, ReferencePostureQuirkIsKept) {
    // The posture's arm reads the frame-3 origin, the roots the wrist centre
    // d5 further on. Here the frame-3 origin is 20 mm ahead of joint 1 and
    // the wrist centre 37 mm behind it: the reference lies on one branch of
    // the roots while its posture names the other.
    Joint ref(0.4, 1.2, 0, 0, 1.0, 0.3, 0, 0, 0);
    ref[2] = std::acos(-(400 * std::cos(ref[1]) - 20) / 350) - ref[1];
    ref[3] = std::asin(-0.6) - ref[1] - ref[2];
    const double frame3 = 400 * std::cos(ref[1]) + 350 * std::cos(ref[1] + ref[2]);
    const double centre = frame3 + 95 * std::sin(ref[1] + ref[2] + ref[3]);
    ASSERT_NEAR(frame3, 20, 1e-9);
    ASSERT_NEAR(centre, -37, 1e-9);
    ASSERT_FALSE(model_->nearSingularPosition(ref));
    ASSERT_EQ(model_->getPostureByJoint(ref, 0.001).arm, 1);

    const TransMatrix t = flange(ref);
    Joint by_reference;
    ASSERT_TRUE(model_->doIK(t, ref, by_reference, 0.001));
    expectJointsNear(by_reference, ref, 1e-9);
    Joint by_posture;
    ASSERT_TRUE(model_->doIK_withRefPosture(t, ref, by_posture, 0.001));
    EXPECT_TRUE(flangeMatches(by_posture, t));
    EXPECT_GT(std::fabs(by_posture[0] - ref[0]), 0.1) << "the posture's branch, not the reference's";
}

TEST_F(IkModel, ReferencePostureOnAnOrdinaryReference) {
    const TransMatrix t = flange(kWorked);
    Joint ref = kWorked;
    ref[3] += kTwoPi;  // 0.2 + 2pi is beyond joint 4's limit 2pi: the shift inside is 0.2
    Joint out(0, 0, 0, 0, 0, 0, 7, 8, 9);
    ASSERT_TRUE(model_->doIK_withRefPosture(t, ref, out, 0.5));
    expectJointsNear(out, kWorked, 1e-12);
    EXPECT_EQ(out[7], 8);
    ref = kWorked;
    ref[5] += kTwoPi;  // joint 6 at -0.4 + 2pi lies within [-2pi, 2pi]
    ASSERT_TRUE(model_->doIK_withRefPosture(t, ref, out, 0.5));
    EXPECT_NEAR(out[5], -0.4 + kTwoPi, 1e-12);
}

TEST_F(IkModel, ReferenceFormLinesOnStandardOutput) {
    const Joint ref(0.3, -0.5, 0.8, 0.2, 0.1, -0.4, 0, 0, 0);
    const Joint stretched_q(0.3, -0.5, 0.8, 0.2, 0.0, -0.4, 0, 0, 0);
    struct Case {
        const char* name;
        TransMatrix target;
        double tol;
        std::string lines;
    } cases[] = {
        {"wrist centre on the cylinder", uprightAt(110, 0, 500), 0.001, "get j1 is not ok\n"},
        {"wrist centre inside the cylinder", uprightAt(50, 30, 500), 0.001, "get j5 is not ok\n"},
        {"wrist stretched", flange(stretched_q), 0.001, "j5 singularity: 0.000000,valve=0.001000\n"},
        {"roll out of bounds", scaledColumn(flange(kWorkedRoll), 1, 1.0000001), 0.1, "get j6 is not ok\n"},
        {"out of reach", uprightAt(2000, 0, 500), 0.001, "get j2 is not ok\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Joint out;
        bool ok = true;
        const std::string got = capture([&] { ok = model_->doIK(c.target, ref, out, c.tol); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(got, c.lines);
    }

    // w and v past their bound: both printed with %f, then the line.
    const TransMatrix tall = scaledZRow(flange(kStraightWrist), 1.2);
    Joint out;
    bool ok = true;
    const std::string got = capture([&] { ok = model_->doIK(tall, kStraightWrist, out, 0.001); });
    EXPECT_FALSE(ok);
    double w = 9;
    double v = 9;
    char rest[64] = {};
    ASSERT_EQ(std::sscanf(got.c_str(), "J4 sinj234 , cosj234: %lf,%lf\n%63[^\n]", &w, &v, rest), 3) << got;
    EXPECT_NEAR(w, 0, 1e-6);
    EXPECT_NEAR(v, 1.2, 1e-6);
    EXPECT_EQ(std::string(rest), "get j4 is not ok");
    EXPECT_EQ(got.back(), '\n');
}

TEST_F(IkModel, GivenTurnFormLinesAndBounds) {
    const Joint ref(0.3, -0.5, 0.8, 0.2, 0.1, -0.4, 0, 0, 0);
    Joint out;
    bool ok = true;
    // Its wrist-singularity line carries no values.
    std::string got = capture(
        [&] { ok = model_->doIK_noposturebutwithturn(flange(Joint(0.3, -0.5, 0.8, 0.2, 0, -0.4, 0, 0, 0)), ref, out,
                                                     Turn(), 0.001); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(got, "j5 singularity\n");
    // Its bounds are 1 + tol: the roll just past 1 that the reference form
    // refuses passes with tol 0.1.
    const TransMatrix roll = scaledColumn(flange(kWorkedRoll), 1, 1.0000001);
    got = capture([&] { ok = model_->doIK_noposturebutwithturn(roll, kWorkedRoll, out, Turn(), 0.1); });
    EXPECT_TRUE(ok) << got;
    got = capture([&] { ok = model_->doIK_noposturebutwithturn(roll, kWorkedRoll, out, Turn(), 1e-9); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(got, "get j6 is not ok\n");
    // A just past 1 within tol is taken to 1; the links then cannot close,
    // which the S and C test reports with its values.
    // 40 mm beyond the stretched arm, along its own plane: A = 1.047, then
    // C = 1.114.
    TransMatrix far = flange(kStretched);
    far.translation.x += 40 * std::cos(0.3);
    far.translation.y += 40 * std::sin(0.3);
    got = capture([&] { ok = model_->doIK_noposturebutwithturn(far, ref, out, Turn(), 0.1); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(got.rfind("J3 sinj3s, cosj3t: ", 0), 0u) << got;
    EXPECT_NE(got.find("\nget j3 is not ok\n"), std::string::npos) << got;
    got = capture([&] { ok = model_->doIK_noposturebutwithturn(far, ref, out, Turn(), 1e-9); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(got, "get j2 is not ok\n");
}

TEST_F(IkModel, ReferenceBoundsDoNotFollowTol) {
    // tol reaches only the tests of r and sin q5: the roll just past 1 is
    // refused for every tol.
    const TransMatrix roll = scaledColumn(flange(kWorkedRoll), 1, 1.0000001);
    for (double tol : {1e-9, 0.001, 0.1, 0.5}) {
        Joint out;
        bool ok = true;
        const std::string got = capture([&] { ok = model_->doIK(roll, kWorkedRoll, out, tol); });
        EXPECT_FALSE(ok) << tol;
        EXPECT_EQ(got, "get j6 is not ok\n") << tol;
    }
}

TEST_F(IkModel, ClampedValuesNeverGiveNaN) {
    // Just past 1 within tol: the posture form and the given-turn form take
    // the value back to 1 and return finite joints, or fail.
    // 1e-4 mm beyond the stretched arm: A = 1 + 1.2e-7.
    TransMatrix far = flange(kStretched);
    far.translation.x += 1e-4 * std::cos(0.3);
    far.translation.y += 1e-4 * std::sin(0.3);
    const Posture p = model_->getPostureByJoint(kStretched, 0.001);
    Joint out;
    EXPECT_FALSE(model_->doIK(far, p, out, 1e-9));
    ASSERT_TRUE(model_->doIK(far, p, out, 1e-6));
    for (unsigned long i = 0; i < 6; ++i) EXPECT_NEAR(out[i], kStretched[i], 1e-3) << i;
    std::string got = capture([&] { EXPECT_FALSE(model_->doIK_noposturebutwithturn(far, kStretched, out, Turn(), 1e-9)); });
    EXPECT_EQ(got, "get j2 is not ok\n");
    ASSERT_TRUE(model_->doIK_noposturebutwithturn(far, kStretched, out, Turn(), 1e-6));
    for (unsigned long i = 0; i < 6; ++i) EXPECT_NEAR(out[i], kStretched[i], 1e-3) << i;
    // The reference form refuses A past 1 whatever tol is.
    got = capture([&] { EXPECT_FALSE(model_->doIK(far, kStretched, out, 0.5)); });
    EXPECT_EQ(got, "get j2 is not ok\n");
}

TEST_F(IkModel, NonFinitePosesFailEverywhere) {
    for (int entry = 0; entry < 12; ++entry) {
        for (double bad : {kNaN, std::numeric_limits<double>::infinity()}) {
            TransMatrix t = flange(kWorked);
            if (entry < 9) {
                t.rotation.m[entry / 3][entry % 3] = bad;
            } else {
                (&t.translation.x)[entry - 9] = bad;
            }
            SCOPED_TRACE(testing::Message() << "entry " << entry << " " << bad);
            Joint out(1, 2, 3, 4, 5, 6, 7, 8, 9);
            double table[8][9] = {};
            std::string posture_lines = capture([&] {
                EXPECT_FALSE(model_->doIK(t, Posture{1, -1, -1, 0}, out, 1e-9));
                EXPECT_FALSE(model_->doIK(t, Posture{1, -1, -1, 0}, Turn(), out, 1e-9));
                EXPECT_FALSE(model_->doIK_withRefPosture(t, kWorked, out, 1e-3));
                EXPECT_FALSE(model_->do_best_IK(t, kWorked, out, 1e-9));
            });
            EXPECT_EQ(posture_lines, "");
            // These print the line of the test that the NaN or infinity fails.
            capture([&] {
                EXPECT_FALSE(model_->doIK(t, kWorked, out, 1e-3));
                EXPECT_FALSE(model_->doIK_noposturebutwithturn(t, kWorked, out, Turn(), 1e-3));
                EXPECT_FALSE(model_->getAllIK(t, kWorked, 1e-9));
                EXPECT_FALSE(model_->getAllIK_inzeroturn(t, table, 1e-9));
            });
            EXPECT_EQ(table[0][0], 0);
        }
    }
}

TEST_F(IkModel, NonFinitePosesPrintTheLineOfTheTestTheyFail) {
    struct Case {
        const char* name;
        int entry;  // 0-8 the rotation row by row, 9-11 the translation
        const char* reference;
        const char* given_turn;
        const char* all_rows;
        const char* all_rows_zero_turn;
    } cases[] = {
        // r is NaN: the shoulder test.
        {"translation y", 10, "get j1 is not ok\n", "get j1 is not ok\n", "get j1 is not ok\n", "get j1 is not ok\n"},
        // o is NaN: q6; the all-rows table marks every pair's q6 without a line.
        {"n x", 0, "get j6 is not ok\n", "get j6 is not ok\n", "", ""},
        // t and so A are NaN: q2, four pairs in the all-rows table.
        {"s z", 7, "get j2 is not ok\n", "get j2 is not ok\n",
         "get j2 is not ok\nget j2 is not ok\nget j2 is not ok\nget j2 is not ok\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransMatrix t = flange(kWorked);
        if (c.entry < 9) {
            t.rotation.m[c.entry / 3][c.entry % 3] = kNaN;
        } else {
            (&t.translation.x)[c.entry - 9] = kNaN;
        }
        Joint out;
        double table[8][9] = {};
        EXPECT_EQ(capture([&] { EXPECT_FALSE(model_->doIK(t, kWorked, out, 1e-3)); }), c.reference);
        EXPECT_EQ(capture([&] { EXPECT_FALSE(model_->doIK_noposturebutwithturn(t, kWorked, out, Turn(), 1e-3)); }),
                  c.given_turn);
        EXPECT_EQ(capture([&] { EXPECT_FALSE(model_->getAllIK(t, kWorked, 1e-9)); }), c.all_rows);
        EXPECT_EQ(capture([&] { EXPECT_FALSE(model_->getAllIK_inzeroturn(t, table, 1e-9)); }),
                  c.all_rows_zero_turn);
    }
}

TEST_F(IkModel, WithoutWeightsOrLimitsTheOperationsThatNeedThemFail) {
    mathcore::DH base;
    mathcore::DH axes[6];
    posekit_test::modelArm(base, axes);
    KinematicsKVZ bare(base, axes, false);
    const TransMatrix t = flange(kWorked);
    const Posture p{1, -1, -1, 0};
    Joint out(1, 2, 3, 4, 5, 6, 7, 8, 9);
    const std::string got = capture([&] {
        EXPECT_FALSE(bare.doIK(t, p, Turn(), out, 1e-9));
        EXPECT_FALSE(bare.doIK_withposturebutnoturn(t, p, Turn(), out, 1e-9));
        EXPECT_FALSE(bare.doIK(t, kWorked, out, 1e-3));
        EXPECT_FALSE(bare.doIK_withRefPosture(t, kWorked, out, 1e-3));
        EXPECT_FALSE(bare.do_best_IK(t, kWorked, out, 1e-9));
        ASSERT_TRUE(bare.getAllIK(t, kWorked, 1e-9));  // needs neither
        EXPECT_FALSE(bare.selectbestIK(bare.getIKSolutions(), out, kWorked, 0));
    });
    for (unsigned long i = 0; i < 9; ++i) EXPECT_EQ(out[i], static_cast<double>(i + 1));
    // The operations that need neither still work.
    EXPECT_TRUE(bare.doIK(t, p, out, 1e-9));
    EXPECT_TRUE(bare.doIK_noposturebutwithturn(t, kWorked, out, Turn(), 1e-3));
    expectJointsNear(out, kWorked, 1e-12);

    // The same after an init that left the weights short.
    posekit_test::ModelFolder folder;
    folder.write("ikSolution_ratio.yaml", "ikSolution_ratio: [1, 1, 1, 1, 1, 1, 1, 1]\n#END\n");
    KinematicsKVZ short_weights(folder.path(), false);
    ASSERT_FALSE(short_weights.isValid());
    EXPECT_FALSE(short_weights.do_best_IK(t, kWorked, out, 1e-9));
    EXPECT_TRUE(short_weights.doIK(t, kWorked, out, 1e-3));  // limits are there
}

namespace {

// Counts the calls that reach the matrix forms.
class CountingModel : public KinematicsKVZ {
public:
    using KinematicsKVZ::KinematicsKVZ;
    using KinematicsKVZ::do_best_IK;
    using KinematicsKVZ::doIK;
    using KinematicsKVZ::doIK_noposturebutwithturn;
    using KinematicsKVZ::doIK_withRefPosture;
    using KinematicsKVZ::getAllIK_inzeroturn;
    int calls = 0;
    bool doIK(const TransMatrix& pose, const Posture& posture, Joint& joint, double tol) override {
        ++calls;
        return KinematicsKVZ::doIK(pose, posture, joint, tol);
    }
    bool doIK(const TransMatrix& pose, const Joint& ref, Joint& joint, double tol) override {
        ++calls;
        return KinematicsKVZ::doIK(pose, ref, joint, tol);
    }
    bool do_best_IK(const TransMatrix& pose, const Joint& ref, Joint& joint, double tol) override {
        ++calls;
        return KinematicsKVZ::do_best_IK(pose, ref, joint, tol);
    }
    bool doIK_noposturebutwithturn(const TransMatrix& pose, const Joint& ref, Joint& joint, const Turn& turn,
                                   double tol) override {
        ++calls;
        return KinematicsKVZ::doIK_noposturebutwithturn(pose, ref, joint, turn, tol);
    }
    bool doIK_withRefPosture(const TransMatrix& pose, const Joint& ref, Joint& joint, double tol) override {
        ++calls;
        return KinematicsKVZ::doIK_withRefPosture(pose, ref, joint, tol);
    }
    bool getAllIK_inzeroturn(const TransMatrix& pose, double (*out)[9], double tol) override {
        ++calls;
        return KinematicsKVZ::getAllIK_inzeroturn(pose, out, tol);
    }
};

}  // namespace

TEST_F(IkModel, PoseFormsCallTheMatrixFormThroughTheTable) {
    posekit_test::ModelFolder folder;
    CountingModel model(folder.path(), false);
    ASSERT_TRUE(model.isValid());
    mathcore::PoseEuler e;
    flange(kWorked).convertToPoseEuler(e);
    mathcore::PoseQuaternion q;
    flange(kWorked).convertToPoseQuaternion(q);
    const Posture p{1, -1, -1, 0};
    Joint out;
    double table[8][9];
    capture([&] {
        EXPECT_TRUE(model.doIK(e, p, out, 1e-9));
        EXPECT_TRUE(model.doIK(q, p, out, 1e-9));
        EXPECT_TRUE(model.doIK(e, p, Turn(), out, 1e-9));  // the turn form through the posture form
        EXPECT_TRUE(model.doIK(q, p, Turn(), out, 1e-9));
        EXPECT_TRUE(model.doIK_withposturebutnoturn(e, p, Turn(), out, 1e-9));
        EXPECT_TRUE(model.doIK(e, kWorked, out, 1e-3));
        EXPECT_TRUE(model.doIK(q, kWorked, out, 1e-3));
        EXPECT_TRUE(model.do_best_IK(e, kWorked, out, 1e-9));
        EXPECT_TRUE(model.do_best_IK(q, kWorked, out, 1e-9));
        EXPECT_TRUE(model.doIK_noposturebutwithturn(e, kWorked, out, Turn(), 1e-3));
        EXPECT_TRUE(model.doIK_noposturebutwithturn(q, kWorked, out, Turn(), 1e-3));
        EXPECT_TRUE(model.doIK_withRefPosture(e, kWorked, out, 1e-3));  // and that through the posture form
        EXPECT_TRUE(model.doIK_withRefPosture(q, kWorked, out, 1e-3));
        EXPECT_TRUE(model.getAllIK_inzeroturn(e, table, 1e-9));
        EXPECT_TRUE(model.getAllIK_inzeroturn(q, table, 1e-9));
    });
    EXPECT_EQ(model.calls, 5 + 2 + 2 + 2 + 2 * 2 + 2);
}

TEST_F(IkModel, TargetsWithoutSolutionFail) {
    // Out of reach, wrist centre inside the shoulder cylinder, not finite: no
    // operation finds anything.
    TransMatrix not_finite = flange(kWorked);
    not_finite.translation.y = kNaN;
    const Posture p{1, -1, -1, 0};
    for (const auto& [name, target] : {std::pair<const char*, TransMatrix>{"out of reach", uprightAt(3000, 0, 500)},
                                       {"inside the cylinder", uprightAt(50, 30, 500)},
                                       {"not finite", not_finite}}) {
        SCOPED_TRACE(name);
        Joint out;
        double rows[8][9];
        bool any = false;
        capture([&] {
            any |= model_->doIK(target, p, out, 0.01);
            any |= model_->doIK(target, p, Turn(), out, 0.01);
            any |= model_->doIK_withposturebutnoturn(target, p, Turn(), out, 0.01);
            any |= model_->doIK(target, kWorked, out, 0.01);
            any |= model_->doIK_noposturebutwithturn(target, kWorked, out, Turn(), 0.01);
            any |= model_->doIK_withRefPosture(target, kWorked, out, 0.01);
            any |= model_->do_best_IK(target, kWorked, out, 0.01);
            any |= model_->getAllIK_inzeroturn(target, rows, 0.01);
        });
        EXPECT_FALSE(any);
    }

    // On the cylinder (r = 0) every operation that tests r fails; do_best_IK
    // does not test it.
    const TransMatrix on = uprightAt(110, 0, 500);
    Joint out;
    double rows[8][9];
    capture([&] {
        EXPECT_FALSE(model_->doIK(on, p, out, 0.0));
        EXPECT_FALSE(model_->doIK(on, p, Turn(), out, 0.01));
        EXPECT_FALSE(model_->doIK(on, kWorked, out, 0.01));
        EXPECT_FALSE(model_->doIK_noposturebutwithturn(on, kWorked, out, Turn(), 0.01));
        EXPECT_FALSE(model_->getAllIK_inzeroturn(on, rows, 0.01));
    });

    // The wrist stretched on one branch: the operations bound to that branch
    // (its posture, or a reference on it) fail; the other arm branch keeps
    // the all-rows operations going.
    const Joint stretched(0.3, -0.5, 0.8, 0.2, 0.0, -0.4, 0, 0, 0);
    const TransMatrix t = flange(stretched);
    const Posture own = model_->getPostureByJoint(stretched, 0.001);
    capture([&] {
        EXPECT_FALSE(model_->doIK(t, own, out, 0.01));
        EXPECT_FALSE(model_->doIK(t, own, Turn(), out, 0.01));
        EXPECT_FALSE(model_->doIK(t, stretched, out, 0.01));
        EXPECT_FALSE(model_->doIK_noposturebutwithturn(t, stretched, out, Turn(), 0.01));
        EXPECT_FALSE(model_->doIK_withRefPosture(t, stretched, out, 0.01));
    });
}

TEST_F(IkModel, ElbowExactlyStretchedKeptByReferenceDroppedByBest) {
    // With q3 = 0 the computed A lands on 1 exactly for some states: the
    // reference form takes 1 - A^2 = 0 as a solution, do_best_IK (which
    // wants 1 - A^2 > 0) drops the pair: either its printed row 0 holds no
    // q2, q3, q4, or no pair is left and the call fails.
    int found = 0;
    for (int n = 0; n < 400 && found < 3; ++n) {
        const Joint q(0.3, -1.2 + 0.006 * n, 0.0, 0.4, 1.1, -0.4, 0, 0, 0);
        const TransMatrix t = flange(q);
        Joint by_reference;
        bool reference_ok = false;
        capture([&] { reference_ok = model_->doIK(t, q, by_reference, 0.001); });
        if (!reference_ok) continue;  // A came out just above 1
        Joint best;
        bool best_ok = false;
        const std::string printed = capture([&] { best_ok = model_->do_best_IK(t, q, best, 0.001); });
        if (!best_ok) {
            EXPECT_EQ(printed, "");
            ++found;
            continue;
        }
        char expected[64];
        std::snprintf(expected, sizeof expected, "numbur 0 solution: %f, 0.000000, 0.000000, 0.000000", q[0]);
        if (printed.rfind(expected, 0) == 0) ++found;
    }
    EXPECT_GT(found, 0) << "no state with A exactly 1 among the candidates";
}
