// User-frame and tool-frame conversions and the result codes of the
// Cartesian operations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "ik_fixture.h"

using mathcore::Joint;
using mathcore::PoseEuler;
using mathcore::TransMatrix;
using posekit_test::capture;
using posekit_test::IkModel;

namespace {

// Angles in radians, last three slots unused here. Each lies within (-pi, pi), so its turn is 0,
// and q3 = 0.8 and q5 = 1.0 stay clear of zero, where the elbow and wrist signs change.
const Joint kWorked(0.3, -0.5, 0.8, 0.2, 1.0, -0.4, 0, 0, 0);
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Spelled out rather than taken from the library, so a changed constant there fails the tests.
constexpr std::uint64_t kFailed = 0x0001000400A903E9ULL;

// Compares field by field without wrapping angles: 3.14 and -3.14 count as far apart. A tol of 0
// demands equal values, and a NaN fails.
void expectPoseNear(const PoseEuler& a, const PoseEuler& b, double tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
    EXPECT_NEAR(a.a, b.a, tol);
    EXPECT_NEAR(a.b, b.b, tol);
    EXPECT_NEAR(a.c, b.c, tol);
}

}  // namespace

TEST(ResultCode, IsTheDocumentedNumber) {
    EXPECT_EQ(mathcore::KINEMATICS_IK_FAILED, kFailed);
    EXPECT_EQ(mathcore::KINEMATICS_IK_FAILED, 281492167656425ULL);
}

TEST_F(IkModel, FrameConversionsInvertEachOther) {
    const PoseEuler user{100, -50, 20, 0.3, -0.2, 0.1};
    const PoseEuler tool{0, 0, 120, 0, 0.5, 0};
    const PoseEuler pose{400, 200, 300, 1.0, 0.2, -0.7};
    PoseEuler base;
    PoseEuler back;
    // The result feeds the opposite conversion, so an error in either direction shows up in back.
    EXPECT_TRUE(model_->convertPoseFromUserToBase(pose, user, base));
    EXPECT_TRUE(model_->convertPoseFromBaseToUser(base, user, back));
    expectPoseNear(back, pose, 1e-9);
    PoseEuler tcp;
    EXPECT_TRUE(model_->convertFcpToTcp(pose, tool, tcp));
    EXPECT_TRUE(model_->convertTcpToFcp(tcp, tool, back));
    expectPoseNear(back, pose, 1e-9);
    TransMatrix inverse;
    EXPECT_TRUE(model_->getInverse(user, inverse));

    // A frame that cannot be inverted: false, output untouched.
    const PoseEuler broken{0, 0, 0, kNaN, 0, 0};
    // The NaN angle spreads into the rotation, which leaves nothing to invert.
    EXPECT_FALSE(model_->getInverse(broken, inverse));
    // Distinct non-zero values make a stray write visible. Both refused calls share this pose, and
    // its first and last fields are checked.
    PoseEuler kept{1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(model_->convertPoseFromBaseToUser(pose, broken, kept));
    EXPECT_FALSE(model_->convertTcpToFcp(pose, broken, kept));
    EXPECT_EQ(kept.x, 1);
    EXPECT_EQ(kept.c, 6);
}

TEST_F(IkModel, JointToCartesianAndBack) {
    const PoseEuler identity;
    PoseEuler out;
    EXPECT_EQ(model_->convertJointToCart(kWorked, identity, identity, out), 0u);
    PoseEuler fk;
    model_->doFK(kWorked, fk, 0, 6);
    // With identity frames the conversion adds nothing to the flange pose, hence the zero
    // tolerance.
    expectPoseNear(out, fk, 0);

    // Round trips through random user and tool frames.
    std::mt19937_64 rng(108);
    std::uniform_real_distribution<double> angle(-1, 1);
    std::uniform_real_distribution<double> length(-200, 200);
    for (int n = 0; n < 50; ++n) {
        // Braces evaluate their elements left to right, so the random draws reach the fields in a
        // fixed order.
        const PoseEuler user{length(rng), length(rng), length(rng), angle(rng), angle(rng), angle(rng)};
        const PoseEuler tool{length(rng) / 4, length(rng) / 4, length(rng) / 2, angle(rng), angle(rng), angle(rng)};
        PoseEuler cart;
        ASSERT_EQ(model_->convertJointToCart(kWorked, user, tool, cart), 0u);
        Joint q;
        std::string printed = capture([&] { EXPECT_EQ(model_->convertCartToJoint(cart, user, tool, kWorked, q), 0u); });
        for (unsigned long i = 0; i < 6; ++i) EXPECT_NEAR(q[i], kWorked[i], 1e-9);
        // The posture taken from kWorked selects its branch here in place of a reference joint.
        // The default turn fits because no angle of kWorked leaves (-pi, pi).
        mathcore::PoseAndPosture target{cart, model_->getPostureByJoint(kWorked, 0.001), mathcore::Turn()};
        EXPECT_EQ(model_->convertCartToJoint(target, user, tool, q), 0u);
        for (unsigned long i = 0; i < 6; ++i) EXPECT_NEAR(q[i], kWorked[i], 1e-9);
        EXPECT_EQ(model_->convertCartToJointwithrefposture(cart, user, tool, kWorked, q), 0u);
        for (unsigned long i = 0; i < 6; ++i) EXPECT_NEAR(q[i], kWorked[i], 1e-9);
        double rows[8][9] = {};
        EXPECT_EQ(model_->getIKInOneCircle(cart, user, tool, rows), 0u);
        // Row 0 must hold the branch of kWorked, so reordering the solutions breaks this check.
        for (unsigned long i = 0; i < 6; ++i) EXPECT_NEAR(rows[0][i], kWorked[i], 1e-9);
    }

    // A user frame without inverse: still 0, output as it was.
    PoseEuler kept{1, 2, 3, 4, 5, 6};
    // Going from base to user needs the inverse of the user frame. The code does not report that
    // failure, so a caller sees it only as an unchanged output.
    EXPECT_EQ(model_->convertJointToCart(kWorked, PoseEuler{0, 0, kNaN, 0, 0, 0}, identity, kept), 0u);
    EXPECT_EQ(kept.x, 1);
}

TEST_F(IkModel, CartesianResultCodes) {
    const PoseEuler identity;
    PoseEuler reachable;
    model_->doFK(kWorked, reachable, 0, 6);
    const PoseEuler out_of_reach{3000, 0, 500, 0, 0, 0};
    const PoseEuler broken_tool{0, 0, 0, 0, kNaN, 0};
    const mathcore::Posture posture = model_->getPostureByJoint(kWorked, 0.001);
    struct Case {
        const char* name;
        PoseEuler pose;
        PoseEuler tool;
        std::uint64_t code;
    } cases[] = {
        {"reachable", reachable, identity, 0},
        {"out of reach", out_of_reach, identity, kFailed},
        {"tool frame without inverse", reachable, broken_tool, kFailed},
    };
    // All four operations must return the same code for a given case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Joint q(1, 2, 3, 4, 5, 6, 7, 8, 9);
        double rows[8][9];
        // No angle of kWorked is -7, so a cell still holding it was not written.
        for (auto& row : rows) {
            for (double& v : row) v = -7;
        }
        const std::string printed = capture([&] {
            EXPECT_EQ(model_->convertCartToJoint(mathcore::PoseAndPosture{c.pose, posture, mathcore::Turn()},
                                                 identity, c.tool, q),
                      c.code);
            EXPECT_EQ(model_->convertCartToJoint(c.pose, identity, c.tool, kWorked, q), c.code);
            EXPECT_EQ(model_->convertCartToJointwithrefposture(c.pose, identity, c.tool, kWorked, q), c.code);
            EXPECT_EQ(model_->getIKInOneCircle(c.pose, identity, c.tool, rows), c.code);
        });
        // Columns 6 to 8 are never written; 0 to 5 only on success.
        EXPECT_EQ(rows[3][6], -7);
        // One comparison covers both outcomes: on success the cell must have changed, on failure
        // it must still be -7. Row 3 also shows that success fills more than the first row.
        EXPECT_EQ(rows[3][0] == -7, c.code != 0);
        // The check is chosen by the case's name, so rename both together.
        if (std::string(c.name) == "tool frame without inverse") {
            EXPECT_EQ(printed, "");  // refused before any solving
            // Still the starting value after three calls that take q as their output.
            EXPECT_EQ(q[0], 1);
        }
    }
}
