// The inverse kinematics and the frame conversions are not built yet: every
// operation reports failure.
#include "posekit/kinematics_kvz.h"

namespace mathcore {

// Supplies placeholder bodies for the inverse kinematics and frame conversions, so callers link
// but get a failure at once. The macro carries its own braces, which is why its uses end without a
// semicolon, and it ignores its arguments. Parameters are unnamed, so no input is checked and no
// output is written. Some signatures are also defined in ik_posture.cpp and ik_reference.cpp, and
// a program can link only one definition of each.
#define POSEKIT_PENDING(...) { (void)0; return false; }
// The overloads are told apart by the type of the pose and by what follows it: a posture, a
// posture with a turn, or a reference joint. Here the output joint keeps its old content on
// failure, whereas the solver in ik_posture.cpp may already have written some angles when it
// returns false.
bool KinematicsKVZ::doIK(const PoseEuler&, const Posture&, Joint&, double) POSEKIT_PENDING()
bool KinematicsKVZ::doIK(const PoseQuaternion&, const Posture&, Joint&, double) POSEKIT_PENDING()
bool KinematicsKVZ::doIK(const TransMatrix&, const Posture&, Joint&, double) POSEKIT_PENDING()
bool KinematicsKVZ::doIK(const PoseEuler&, const Posture&, const Turn&, Joint&, double) POSEKIT_PENDING()
bool KinematicsKVZ::doIK(const PoseQuaternion&, const Posture&, const Turn&, Joint&, double) POSEKIT_PENDING()
bool KinematicsKVZ::doIK(const TransMatrix&, const Posture&, const Turn&, Joint&, double) POSEKIT_PENDING()
bool KinematicsKVZ::doIK(const PoseEuler&, const Joint&, Joint&, double) POSEKIT_PENDING()
bool KinematicsKVZ::doIK(const PoseQuaternion&, const Joint&, Joint&, double) POSEKIT_PENDING()
bool KinematicsKVZ::doIK(const TransMatrix&, const Joint&, Joint&, double) POSEKIT_PENDING()
bool KinematicsKVZ::do_best_IK(const PoseEuler&, const Joint&, Joint&, double) POSEKIT_PENDING()
bool KinematicsKVZ::do_best_IK(const PoseQuaternion&, const Joint&, Joint&, double) POSEKIT_PENDING()
bool KinematicsKVZ::do_best_IK(const TransMatrix&, const Joint&, Joint&, double) POSEKIT_PENDING()
bool KinematicsKVZ::doIK_withposturebutnoturn(const PoseEuler&, const Posture&, const Turn&, Joint&, double) POSEKIT_PENDING()
bool KinematicsKVZ::doIK_withposturebutnoturn(const PoseQuaternion&, const Posture&, const Turn&, Joint&, double) POSEKIT_PENDING()
bool KinematicsKVZ::doIK_withposturebutnoturn(const TransMatrix&, const Posture&, const Turn&, Joint&, double) POSEKIT_PENDING()
bool KinematicsKVZ::doIK_noposturebutwithturn(const PoseEuler&, const Joint&, Joint&, const Turn&, double) POSEKIT_PENDING()
bool KinematicsKVZ::doIK_noposturebutwithturn(const PoseQuaternion&, const Joint&, Joint&, const Turn&, double) POSEKIT_PENDING()
bool KinematicsKVZ::doIK_noposturebutwithturn(const TransMatrix&, const Joint&, Joint&, const Turn&, double) POSEKIT_PENDING()
bool KinematicsKVZ::doIK_withRefPosture(const PoseEuler&, const Joint&, Joint&, double) POSEKIT_PENDING()
bool KinematicsKVZ::doIK_withRefPosture(const PoseQuaternion&, const Joint&, Joint&, double) POSEKIT_PENDING()
bool KinematicsKVZ::doIK_withRefPosture(const TransMatrix&, const Joint&, Joint&, double) POSEKIT_PENDING()
bool KinematicsKVZ::getAllIK_inzeroturn(const TransMatrix&, double (*)[9], double) POSEKIT_PENDING()
bool KinematicsKVZ::getAllIK_inzeroturn(const PoseEuler&, double (*)[9], double) POSEKIT_PENDING()
bool KinematicsKVZ::getAllIK_inzeroturn(const PoseQuaternion&, double (*)[9], double) POSEKIT_PENDING()
bool KinematicsKVZ::getAllIK(const TransMatrix&, const Joint&, double) POSEKIT_PENDING()
const double (*KinematicsKVZ::getIKSolutions() const)[6] { return ik_solutions_; }
// The rows are six doubles wide, the same type getIKSolutions() returns, so that table can be
// passed straight in; the nine-wide rows of getAllIK_inzeroturn would not compile here.
bool KinematicsKVZ::selectbestIK(const double (*)[6], Joint&, const Joint&, double) POSEKIT_PENDING()
bool KinematicsKVZ::getInverse(const PoseEuler&, TransMatrix&) POSEKIT_PENDING()
bool KinematicsKVZ::convertPoseFromUserToBase(const PoseEuler&, const PoseEuler&, PoseEuler&) POSEKIT_PENDING()
bool KinematicsKVZ::convertPoseFromBaseToUser(const PoseEuler&, const PoseEuler&, PoseEuler&) POSEKIT_PENDING()
bool KinematicsKVZ::convertFcpToTcp(const PoseEuler&, const PoseEuler&, PoseEuler&) POSEKIT_PENDING()
bool KinematicsKVZ::convertTcpToFcp(const PoseEuler&, const PoseEuler&, PoseEuler&) POSEKIT_PENDING()
std::uint64_t KinematicsKVZ::convertJointToCart(const Joint&, const PoseEuler&, const PoseEuler&, PoseEuler&) { return KINEMATICS_IK_FAILED; }
// Written out instead of using the macro, because the return type is an integer status and the
// macro's false would convert to 0.
std::uint64_t KinematicsKVZ::convertCartToJoint(const PoseAndPosture&, const PoseEuler&, const PoseEuler&, Joint&) { return KINEMATICS_IK_FAILED; }
// The three poses share one type, so the compiler cannot catch them being passed in the wrong
// order. The const joint is input, the last one output.
std::uint64_t KinematicsKVZ::convertCartToJoint(const PoseEuler&, const PoseEuler&, const PoseEuler&, const Joint&, Joint&) { return KINEMATICS_IK_FAILED; }
// Needs a name of its own: its parameter list equals that of the overload above, so the two could
// not be overloads of one name.
std::uint64_t KinematicsKVZ::convertCartToJointwithrefposture(const PoseEuler&, const PoseEuler&, const PoseEuler&, const Joint&, Joint&) { return KINEMATICS_IK_FAILED; }
// The pointer type fixes nine doubles per row but carries no row count.
std::uint64_t KinematicsKVZ::getIKInOneCircle(const PoseEuler&, const PoseEuler&, const PoseEuler&, double (*)[9]) { return KINEMATICS_IK_FAILED; }
// Back to a bool result, so the macro fits again; the matrix is left as the caller passed it.
bool KinematicsKVZ::toFlange(const PoseEuler&, const PoseEuler&, const PoseEuler&, TransMatrix&) POSEKIT_PENDING()

}  // namespace mathcore
