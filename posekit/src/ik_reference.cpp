// Inverse kinematics nearest a reference joint: each root pair resolved by
// nearness to the reference's geometry joint, with short lines on standard
// output where a root cannot be formed.
#include <cmath>
#include <cstdio>

#include "ik_terms.h"
#include "messages.h"
#include "posekit/kinematics_kvz.h"

namespace mathcore {

namespace {

// The reference form's fixed bound on sines and cosines, whatever tol is.
constexpr double kReferenceBound = 1.000000001;

}  // namespace

bool KinematicsKVZ::nearestRoots(const TransMatrix& pose, const Joint& ref_joint, Joint& joint, const Turn& turn,
                                 double tol, bool reference_form) {
    // A pose that is not finite is not refused up front: it fails the first
    // test its NaN or infinity reaches, with that test's line.
    const ik::Lengths l = ik::lengthsOf(dh_);
    const ik::Target target(pose);
    const Joint g = getGeometryJointByJoint(ref_joint);
    // The reference form bounds m, o, S, C, w and v by a fixed margin and
    // refuses c5 and A beyond 1; the given-turn form admits tol on all and
    // takes c5 and A just past 1 back to 1.
    const double bound = reference_form ? kReferenceBound : 1 + tol;
    // getMostCloseJoint negates its sign when it takes the second root.
    auto secondIsNearer = [this](double first, double second, double ref) {
        int sign = 1;
        getMostCloseJoint(first, second, ref, sign);
        return sign < 0;
    };

    const ik::WristCentre centre(target, l);
    if (!(std::fabs(centre.r) > tol)) {
        std::fputs(POSEKIT_OUT_J1, stdout);
        return false;
    }
    // For r < -tol both roots are NaN and the c5 test below ends the call.
    const ik::Shoulder q1a(centre, l, 1);
    const ik::Shoulder q1b(centre, l, -1);
    const ik::Shoulder& shoulder = secondIsNearer(q1a.q1, q1b.q1, g[0]) ? q1b : q1a;
    joint[0] = shoulder.q1;

    double c5 = ik::c5Of(target, shoulder);
    const bool c5_ok = reference_form ? 1 - c5 * c5 >= 0 : std::fabs(c5) <= 1 + tol;
    if (!c5_ok) {
        std::fputs(POSEKIT_OUT_J5, stdout);
        return false;
    }
    c5 = ik::clampUnit(c5);
    const ik::Wrist q5a(c5, 1);
    const ik::Wrist q5b(c5, -1);
    const ik::Wrist& wrist = secondIsNearer(q5a.q5, q5b.q5, g[4]) ? q5b : q5a;
    joint[4] = wrist.q5;

    if (!(std::fabs(wrist.s5) >= tol)) {
        if (reference_form) {
            std::printf(POSEKIT_OUT_J5_SINGULAR_VALUES, wrist.s5, tol);
        } else {
            std::fputs(POSEKIT_OUT_J5_SINGULAR, stdout);
        }
        return false;
    }

    const ik::WristRoll roll_terms(target, shoulder);
    if (!(std::fabs(roll_terms.m) <= bound && std::fabs(roll_terms.o) <= bound)) {
        std::fputs(POSEKIT_OUT_J6, stdout);
        return false;
    }
    const ik::Roll roll(roll_terms, wrist.s5);
    joint[5] = roll.q6;

    ik::PlanarArm arm(target, l, shoulder, roll);
    const bool a_ok = reference_form ? 1 - arm.A * arm.A >= 0 : std::fabs(arm.A) <= 1 + tol;
    if (!a_ok) {
        std::fputs(POSEKIT_OUT_J2, stdout);
        return false;
    }
    arm.A = ik::clampUnit(arm.A);
    const ik::Elbow q2a(arm, 1);
    const ik::Elbow q2b(arm, -1);
    const ik::Elbow& elbow = secondIsNearer(q2a.q2, q2b.q2, g[1]) ? q2b : q2a;
    joint[1] = elbow.q2;

    const double S = elbow.S(arm, l);
    const double C = elbow.C(arm, l);
    if (!(std::fabs(S) <= bound && std::fabs(C) <= bound)) {
        std::printf(POSEKIT_OUT_J3_VALUES, S, C);
        std::fputs(POSEKIT_OUT_J3, stdout);
        return false;
    }
    double q3 = ik::atan2(S, C) - elbow.q2;
    ik::wrap(q3);
    joint[2] = q3;

    if (!(std::fabs(arm.w) <= bound && std::fabs(arm.v) <= bound)) {
        std::printf(POSEKIT_OUT_J4_VALUES, arm.w, arm.v);
        std::fputs(POSEKIT_OUT_J4, stdout);
        return false;
    }
    double q4 = arm.sum234() - elbow.q2 - q3;
    ik::wrap(q4);
    joint[3] = q4;

    if (!ik::finite(pose)) return false;
    joint = getJointByGeometryJointAndRefJointAndTurn(joint, ref_joint, turn);
    return true;
}

bool KinematicsKVZ::doIK(const PoseEuler& pose, const Joint& ref_joint, Joint& joint, double tol) {
    return doIK(ik::matrixOf(pose), ref_joint, joint, tol);
}

bool KinematicsKVZ::doIK(const PoseQuaternion& pose, const Joint& ref_joint, Joint& joint, double tol) {
    return doIK(ik::matrixOf(pose), ref_joint, joint, tol);
}

bool KinematicsKVZ::doIK(const TransMatrix& pose, const Joint& ref_joint, Joint& joint, double tol) {
    if (!hasLimits()) return false;
    const Turn turn_ref = getTurnByJoint(ref_joint);
    if (!nearestRoots(pose, ref_joint, joint, turn_ref, tol, true)) return false;
    // One turn at most towards the soft limits, not tested again.
    for (int i = 0; i < joint_count_; ++i) {
        const auto k = static_cast<unsigned long>(i);
        joint[k] += ik::kTwoPi * isoutconstrain(joint[k], soft_upper_[k], soft_lower_[k]);
    }
    return ik::finite(joint);
}

bool KinematicsKVZ::doIK_noposturebutwithturn(const PoseEuler& pose, const Joint& ref_joint, Joint& joint,
                                              const Turn& turn, double tol) {
    return doIK_noposturebutwithturn(ik::matrixOf(pose), ref_joint, joint, turn, tol);
}

bool KinematicsKVZ::doIK_noposturebutwithturn(const PoseQuaternion& pose, const Joint& ref_joint, Joint& joint,
                                              const Turn& turn, double tol) {
    return doIK_noposturebutwithturn(ik::matrixOf(pose), ref_joint, joint, turn, tol);
}

bool KinematicsKVZ::doIK_noposturebutwithturn(const TransMatrix& pose, const Joint& ref_joint, Joint& joint,
                                              const Turn& turn, double tol) {
    return nearestRoots(pose, ref_joint, joint, turn, tol, false) && ik::finite(joint);
}

}  // namespace mathcore
