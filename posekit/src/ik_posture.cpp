// Inverse kinematics by posture: the closed form for one branch, and the
// posture-and-turn and reference-posture forms built on it.
#include <cmath>

#include "ik_terms.h"
#include "posekit/kinematics_kvz.h"

namespace mathcore {

namespace {

constexpr double kInnerTol = 1e-6;  // the turn and reference-posture forms pass this, not the caller's tol

}  // namespace

bool KinematicsKVZ::doIK(const PoseEuler& pose, const Posture& posture, Joint& joint, double tol) {
    return doIK(ik::matrixOf(pose), posture, joint, tol);
}

bool KinematicsKVZ::doIK(const PoseQuaternion& pose, const Posture& posture, Joint& joint, double tol) {
    return doIK(ik::matrixOf(pose), posture, joint, tol);
}

bool KinematicsKVZ::doIK(const TransMatrix& pose, const Posture& posture, Joint& joint, double tol) {
    if (!isPostureValid(posture)) return false;
    if (!ik::finite(pose)) return false;
    const ik::Lengths l = ik::lengthsOf(dh_);
    const ik::Target target(pose);

    // Each angle goes to the output as soon as it is known; every test is
    // written as the condition to go on, so a NaN stops the call.
    const ik::WristCentre centre(target, l);
    if (!(centre.r >= 0 && std::fabs(centre.r) > tol)) return false;
    const ik::Shoulder shoulder(centre, l, posture.arm);
    joint[0] = shoulder.q1;

    const double c5 = ik::c5Of(target, shoulder);
    if (!(1 - c5 * c5 >= 0)) return false;
    const ik::Wrist wrist(c5, -posture.wrist);
    joint[4] = wrist.q5;
    if (!(std::fabs(wrist.s5) >= tol)) return false;

    const ik::WristRoll roll_terms(target, shoulder);
    if (!(std::fabs(roll_terms.m) <= 1 + tol && std::fabs(roll_terms.o) <= 1 + tol)) return false;
    const ik::Roll roll(roll_terms, wrist.s5);
    joint[5] = roll.q6;

    ik::PlanarArm arm(target, l, shoulder, roll);
    if (!(std::fabs(arm.A) <= 1 + tol)) return false;
    arm.A = ik::clampUnit(arm.A);
    const ik::Elbow elbow(arm, -posture.elbow);
    joint[1] = elbow.q2;

    const double S = elbow.S(arm, l);
    const double C = elbow.C(arm, l);
    if (!(std::fabs(S) <= 1 + tol && std::fabs(C) <= 1 + tol)) return false;
    double q3 = ik::atan2(S, C) - elbow.q2;
    ik::wrap(q3);
    joint[2] = q3;

    if (!(std::fabs(arm.w) <= 1 + tol && std::fabs(arm.v) <= 1 + tol)) return false;
    double q4 = arm.sum234() - elbow.q2 - q3;
    ik::wrap(q4);
    joint[3] = q4;
    return ik::finite(joint);
}

template <typename Pose>
bool KinematicsKVZ::postureAndTurn(const Pose& pose, const Posture& posture, const Turn& turn, Joint& joint) {
    if (!hasLimits()) return false;
    if (!doIK(pose, posture, joint, kInnerTol)) return false;
    joint = getJointByGeometryJointAndTurn(joint, turn);
    // One turn at most towards the soft limits, not tested again.
    for (int i = 0; i < joint_count_; ++i) {
        const auto k = static_cast<unsigned long>(i);
        joint[k] += ik::kTwoPi * isoutconstrain(joint[k], soft_upper_[k], soft_lower_[k]);
    }
    return ik::finite(joint);
}

bool KinematicsKVZ::doIK(const PoseEuler& pose, const Posture& posture, const Turn& turn, Joint& joint,
                         double /*tol*/) {
    return postureAndTurn(pose, posture, turn, joint);
}

bool KinematicsKVZ::doIK(const PoseQuaternion& pose, const Posture& posture, const Turn& turn, Joint& joint,
                         double /*tol*/) {
    return postureAndTurn(pose, posture, turn, joint);
}

bool KinematicsKVZ::doIK(const TransMatrix& pose, const Posture& posture, const Turn& turn, Joint& joint,
                         double /*tol*/) {
    return postureAndTurn(pose, posture, turn, joint);
}

bool KinematicsKVZ::doIK_withposturebutnoturn(const PoseEuler& pose, const Posture& posture, const Turn& turn,
                                              Joint& joint, double /*tol*/) {
    return postureAndTurn(pose, posture, turn, joint);
}

bool KinematicsKVZ::doIK_withposturebutnoturn(const PoseQuaternion& pose, const Posture& posture,
                                              const Turn& turn, Joint& joint, double /*tol*/) {
    return postureAndTurn(pose, posture, turn, joint);
}

bool KinematicsKVZ::doIK_withposturebutnoturn(const TransMatrix& pose, const Posture& posture, const Turn& turn,
                                              Joint& joint, double /*tol*/) {
    return postureAndTurn(pose, posture, turn, joint);
}

bool KinematicsKVZ::doIK_withRefPosture(const PoseEuler& pose, const Joint& ref_joint, Joint& joint, double tol) {
    return doIK_withRefPosture(ik::matrixOf(pose), ref_joint, joint, tol);
}

bool KinematicsKVZ::doIK_withRefPosture(const PoseQuaternion& pose, const Joint& ref_joint, Joint& joint,
                                        double tol) {
    return doIK_withRefPosture(ik::matrixOf(pose), ref_joint, joint, tol);
}

bool KinematicsKVZ::doIK_withRefPosture(const TransMatrix& pose, const Joint& ref_joint, Joint& joint,
                                        double /*tol*/) {
    if (!hasLimits()) return false;
    // The posture comes from the reference's own geometry, the roots from
    // the target's wrist centre: near the shoulder singularity the two can
    // name different branches, and the branch the posture names wins.
    const Turn turn = getTurnByJoint(ref_joint);
    const Posture posture = getPostureByJoint(ref_joint, 0.001);
    if (!doIK(pose, posture, joint, kInnerTol)) return false;
    for (unsigned long i = 0; i < 6; ++i) {
        joint[i] = get_nearestJointRefJoint(joint[i], ref_joint[i], turn[i], soft_upper_[i], soft_lower_[i]);
    }
    return ik::finite(joint);
}

}  // namespace mathcore
