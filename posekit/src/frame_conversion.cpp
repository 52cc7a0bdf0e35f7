// User-frame and tool-frame conversions, and the Cartesian operations that
// answer with a result code.
#include "posekit/kinematics_kvz.h"

namespace mathcore {

namespace {

// Tolerance of every inversion made through getInverse, so user and tool frames are accepted or
// refused by the same measure.
constexpr double kInverseEps = 0.001;

// out = a * b of two poses, through their transforms.
void product(const PoseEuler& a, const PoseEuler& b, PoseEuler& out) {
    TransMatrix ta;
    TransMatrix tb;
    a.convertToTransMatrix(ta);
    b.convertToTransMatrix(tb);
    // The product replaces ta, so a stays the left factor; swapping the two would apply b's offset
    // in the wrong axes. Both inputs are already converted by now, so out may be the same object
    // as a or b.
    ta.rightMultiply(tb);
    ta.convertToPoseEuler(out);
}

std::uint64_t resultOf(bool ok) { return ok ? 0 : KINEMATICS_IK_FAILED; }

}  // namespace

bool KinematicsKVZ::getInverse(const PoseEuler& frame, TransMatrix& out) {
    TransMatrix t;
    frame.convertToTransMatrix(t);
    return t.inverse(out, kInverseEps);
}

bool KinematicsKVZ::convertPoseFromUserToBase(const PoseEuler& pose, const PoseEuler& user, PoseEuler& out) {
    // The user frame goes on the left because pose is given in its axes: with an unrotated user
    // frame at x = 100, a pose at x = 50 comes out at x = 150.
    product(user, pose, out);
    return true;
}

bool KinematicsKVZ::convertPoseFromBaseToUser(const PoseEuler& pose, const PoseEuler& user, PoseEuler& out) {
    TransMatrix user_inverse;
    if (!getInverse(user, user_inverse)) return false;
    TransMatrix p;
    pose.convertToTransMatrix(p);
    // Inverse on the left undoes convertPoseFromUserToBase: x = 150 in base becomes x = 50 for
    // that same frame at x = 100.
    user_inverse.rightMultiply(p);
    user_inverse.convertToPoseEuler(out);
    return true;
}

bool KinematicsKVZ::convertFcpToTcp(const PoseEuler& fcp, const PoseEuler& tool, PoseEuler& out) {
    product(fcp, tool, out);
    return true;
}

bool KinematicsKVZ::convertTcpToFcp(const PoseEuler& tcp, const PoseEuler& tool, PoseEuler& out) {
    TransMatrix tool_inverse;
    if (!getInverse(tool, tool_inverse)) return false;
    TransMatrix p;
    tcp.convertToTransMatrix(p);
    // The tool is the right factor in convertFcpToTcp, so its inverse must also stand on the right
    // to cancel it.
    p.rightMultiply(tool_inverse);
    p.convertToPoseEuler(out);
    return true;
}

std::uint64_t KinematicsKVZ::convertJointToCart(const Joint& joint, const PoseEuler& user, const PoseEuler& tool,
                                                PoseEuler& out) {
    PoseEuler flange;
    // Starting at link 0 includes base_frame_, so the flange pose is already in the base
    // coordinates that the user-frame step expects.
    doFK(joint, flange, 0, 6);
    PoseEuler tcp;
    convertFcpToTcp(flange, tool, tcp);
    convertPoseFromBaseToUser(tcp, user, out);  // a user frame without inverse leaves out as it was
    return 0;
}

// Forms user * pose * inverse(tool), the reverse of the chain in convertJointToCart. Each solver
// entry point below calls it first and leaves its output untouched when it fails.
bool KinematicsKVZ::toFlange(const PoseEuler& pose, const PoseEuler& user, const PoseEuler& tool,
                             PoseEuler& flange) {
    PoseEuler base;
    convertPoseFromUserToBase(pose, user, base);
    // Without an inverse of the tool frame there is no flange pose to solve.
    return convertTcpToFcp(base, tool, flange);
}

std::uint64_t KinematicsKVZ::convertCartToJoint(const PoseAndPosture& target, const PoseEuler& user,
                                                const PoseEuler& tool, Joint& joint) {
    PoseEuler flange;
    if (!toFlange(target.pose, user, tool, flange)) return KINEMATICS_IK_FAILED;
    // No reference joint here: the requested posture and turn go to the solver instead.
    return resultOf(doIK(flange, target.posture, target.turn, joint, 1e-6));
}

std::uint64_t KinematicsKVZ::convertCartToJoint(const PoseEuler& pose, const PoseEuler& user, const PoseEuler& tool,
                                                const Joint& ref_joint, Joint& joint) {
    PoseEuler flange;
    if (!toFlange(pose, user, tool, flange)) return KINEMATICS_IK_FAILED;
    return resultOf(doIK(flange, ref_joint, joint, 0.001));
}

std::uint64_t KinematicsKVZ::convertCartToJointwithrefposture(const PoseEuler& pose, const PoseEuler& user,
                                                              const PoseEuler& tool, const Joint& ref_joint,
                                                              Joint& joint) {
    PoseEuler flange;
    if (!toFlange(pose, user, tool, flange)) return KINEMATICS_IK_FAILED;
    return resultOf(doIK_withRefPosture(flange, ref_joint, joint, 0.001));
}

std::uint64_t KinematicsKVZ::getIKInOneCircle(const PoseEuler& pose, const PoseEuler& user, const PoseEuler& tool,
                                              double (*out)[9]) {
    PoseEuler flange;
    if (!toFlange(pose, user, tool, flange)) return KINEMATICS_IK_FAILED;
    // Fills columns 0 to 5 of eight rows, so out needs at least eight; columns 6 to 8 are not
    // written, and on failure nothing is.
    return resultOf(getAllIK_inzeroturn(flange, out, 1e-5));
}

}  // namespace mathcore
