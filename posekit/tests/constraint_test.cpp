// Joint-range boxes: count, masks, in-limit and cover tests, and the box the
// model builds from its soft limits.
#include <gtest/gtest.h>

#include <limits>

#include "posekit/joint_constraint.h"

using kro_mc::Constraint;
using kro_mc::JointConstraint;
using mathcore::Joint;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Joint i limited to [-(i + 1), i + 1].
Constraint box(unsigned int n) {
    Joint lower;
    Joint upper;
    for (unsigned long i = 0; i < 9; ++i) {
        lower[i] = -static_cast<double>(i + 1);
        upper[i] = static_cast<double>(i + 1);
    }
    Constraint c;
    EXPECT_TRUE(c.initConstraint(lower, upper, n));
    return c;
}

}  // namespace

TEST(Constraint, StartsEmptyAndHoldsEverything) {
    Constraint c;
    EXPECT_EQ(c.getNumberOfJoint(), 0u);
    const Joint far(1e9, -1e9, kNaN, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(c.findJointOutConstraint(far, 0), 0u);
    EXPECT_TRUE(c.isJointInConstraint(far, 0));
    JointConstraint zero;
    for (unsigned long i = 0; i < 9; ++i) {
        EXPECT_EQ(zero.upper[i], 0);
        EXPECT_EQ(zero.lower[i], 0);
        EXPECT_EQ(c.upper()[i], 0);
    }
}

TEST(Constraint, InitUpToNineJoints) {
    Constraint c = box(9);
    EXPECT_EQ(c.getNumberOfJoint(), 9u);
    const Joint lower(-5, -5, -5, -5, -5, -5, -5, -5, -5);
    const Joint upper(5, 5, 5, 5, 5, 5, 5, 5, 5);
    EXPECT_FALSE(c.initConstraint(lower, upper, 10));
    EXPECT_EQ(c.getNumberOfJoint(), 9u);
    EXPECT_EQ(c.upper()[8], 9.0);  // old box kept

    // Values beyond n keep what they held; getConstraint zeroes them.
    JointConstraint jc;
    jc.lower = lower;
    jc.upper = upper;
    EXPECT_TRUE(c.initConstraint(jc, 3));
    EXPECT_EQ(c.upper()[2], 5.0);
    EXPECT_EQ(c.upper()[3], 4.0);
    Joint got_lower(7, 7, 7, 7, 7, 7, 7, 7, 7);
    Joint got_upper = got_lower;
    c.getConstraint(got_lower, got_upper);
    EXPECT_EQ(got_lower[2], -5.0);
    EXPECT_EQ(got_upper[3], 0.0);
    EXPECT_EQ(got_upper[8], 0.0);

    // setConstraint copies the first count values only.
    c.setConstraint(Joint(-1, -1, -1, -1, -1, -1, -1, -1, -1), Joint(1, 1, 1, 1, 1, 1, 1, 1, 1));
    EXPECT_EQ(c.upper()[2], 1.0);
    EXPECT_EQ(c.upper()[3], 4.0);
    JointConstraint out;
    c.getConstraint(out);
    EXPECT_EQ(out.lower[0], -1.0);
    EXPECT_EQ(out.lower[5], 0.0);
}

TEST(Constraint, InLimitTestsAreStrictAndRefuseNaN) {
    const Constraint c = box(6);  // joint 2 (index 1) is [-2, 2]
    struct Case {
        double x;
        double tol;
        unsigned int out;
    } cases[] = {
        {0.0, 0.0, 0},  {1.999, 0.0, 0}, {2.0, 0.0, 2},   {-2.0, 0.0, 2},  {2.05, 0.1, 0},
        {2.1, 0.1, 2},  {-2.1, 0.1, 2},  {kNaN, 0.0, 2},  {kNaN, 1e9, 2},  {1e300, 0.0, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.x << " tol " << k.tol);
        const Joint q(0, k.x, 0, 0, 0, 0, 0, 0, 0);
        EXPECT_EQ(c.findJointOutConstraint(q, k.tol), k.out);
        EXPECT_EQ(c.isJointInConstraint(q, k.tol), k.out == 0);
    }
    // The first joint outside is reported; joints past the count are ignored.
    EXPECT_EQ(c.findJointOutConstraint(Joint(0, 0, 9, 0, 9, 0, 99, 99, 99), 0), 3u);
    EXPECT_EQ(c.findJointOutConstraint(Joint(0, 0, 0, 0, 0, 0, 99, 99, 99), 0), 0u);
}

TEST(Constraint, MaskedJointsAreLeftOut) {
    Constraint c = box(6);
    c.setMask(2);
    EXPECT_TRUE(c.isMask(2));
    EXPECT_TRUE(c.isJointInConstraint(Joint(0, 0, 1e9, 0, 0, 0, 0, 0, 0), 0));
    EXPECT_TRUE(c.isJointInConstraint(Joint(0, 0, kNaN, 0, 0, 0, 0, 0, 0), 0));
    EXPECT_EQ(c.findJointOutConstraint(Joint(0, 0, 1e9, 9, 0, 0, 0, 0, 0), 0), 4u);
    c.resetMask(2);
    EXPECT_FALSE(c.isMask(2));
    EXPECT_FALSE(c.isJointInConstraint(Joint(0, 0, 1e9, 0, 0, 0, 0, 0, 0), 0));

    // Indices at or past the count change nothing.
    c.setMask(6);
    c.setMask(9);
    EXPECT_FALSE(c.isMask(6));
    EXPECT_FALSE(c.isMask(9));
    c.initConstraint(c.lower(), c.upper(), 9);
    EXPECT_FALSE(c.isMask(6));  // the mask was never set
}

TEST(Constraint, CoverTests) {
    const Constraint six = box(6);
    EXPECT_TRUE(six.isCoverConstaint(six, 1e-9));
    EXPECT_FALSE(six.isCoverConstaint(six, 0));
    EXPECT_TRUE(six.isCoveredByConstaint(six, 1e-9));
    EXPECT_FALSE(six.isCoveredByConstaint(six, 0));
    EXPECT_FALSE(six.isCoverConstaint(box(5), 1.0));  // joint counts differ
    EXPECT_FALSE(six.isCoveredByConstaint(box(7), 1.0));

    // A narrower box on joint 4.
    Constraint narrow = box(6);
    narrow.lower()[3] = -3.5;
    narrow.upper()[3] = 3.5;
    EXPECT_TRUE(six.isCoverConstaint(narrow, 1e-9));
    EXPECT_FALSE(narrow.isCoverConstaint(six, 1e-9));
    EXPECT_FALSE(narrow.isCoverConstaint(six, 0.5));  // the limit widened by tol is outside
    EXPECT_TRUE(narrow.isCoverConstaint(six, 0.51));
    EXPECT_TRUE(narrow.isCoveredByConstaint(six, 1e-9));
    EXPECT_FALSE(six.isCoveredByConstaint(narrow, 1e-9));

    // Masks play no part.
    Constraint masked = narrow;
    masked.setMask(3);
    EXPECT_FALSE(masked.isCoverConstaint(six, 1e-9));

    // The JointConstraint forms test count_ joints without the count test.
    JointConstraint jc;
    for (unsigned long i = 0; i < 6; ++i) {
        jc.lower[i] = -0.5;
        jc.upper[i] = 0.5;
    }
    jc.lower[8] = -1e9;  // past the count: ignored
    EXPECT_TRUE(six.isCoverConstaint(jc, 0));
    EXPECT_FALSE(six.isCoveredByConstaint(jc, 0));
    jc.upper[5] = kNaN;
    EXPECT_FALSE(six.isCoverConstaint(jc, 0));
    EXPECT_FALSE(six.isCoverConstaint(jc, 1e9));
}
