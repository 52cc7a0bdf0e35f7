#pragma once

// Kinematics of a six-axis arm whose axes 2, 3 and 4 are parallel and whose
// wrist is offset: DH model and its parameter files, forward kinematics,
// closed-form inverse kinematics with eight branches, frame conversions.
//
// Lengths in millimetres, angles in radians. One caller thread at a time per
// object: most operations write working tables of the object. Nothing
// throws; failures are bool results or the result code below, log lines of
// init and, during inverse kinematics, short lines on standard output.
//
// libcfgtree is not among this library's needed libraries: the host loads it
// into the process first.

#include <cfgtree/cfgtree_param_group.h>
#include <mathcore/kinematics.h>

#include <cstdint>
#include <string>
#include <vector>

#include "posekit/export.h"
#include "posekit/joint_constraint.h"

namespace kro_log {
class Logger;
}

namespace mathcore {

// Result code of the Cartesian conversions: 0 on success, this on failure.
constexpr std::uint64_t KINEMATICS_IK_FAILED = 0x0001000400A903E9ULL;

class POSEKIT_API KinematicsKVZ : public Kinematics {
public:
    // Invalid until init succeeds; no file is read.
    KinematicsKVZ();
    // Valid, from DH values alone: base and six axes. No weights, no soft
    // limits: the operations that need them return false.
    KinematicsKVZ(const DH& base, const DH* axes, bool flip);
    // Loads the four parameter files of folder, which ends in "/".
    KinematicsKVZ(std::string folder, bool flip);
    ~KinematicsKVZ() override;
    KinematicsKVZ(const KinematicsKVZ&) = delete;
    KinematicsKVZ& operator=(const KinematicsKVZ&) = delete;

    // Reads arm_dh.yaml, singularity.yaml, ikSolution_ratio.yaml and
    // soft_constraint.yaml from folder (names joined without a separator).
    void init(std::string folder, bool flip);

    bool isValid() override;
    bool getDH(DH& base, DH* axes) override;
    // Writes the values to the DH file first; adopts them only when the file
    // was written. base and axes are only read.
    bool setDH(DH& base, DH* axes) override;

    // Product of the link transforms from..to (0 is the base, k the link of
    // axis k - 1 at q[k - 1]); from > to gives link from alone. from or to
    // above 6 leaves the output untouched. The pose forms call the
    // TransMatrix form.
    void doFK(const Joint& joint, PoseEuler& pose, unsigned long from, unsigned long to) override;
    void doFK(const Joint& joint, PoseQuaternion& pose, unsigned long from, unsigned long to) override;
    void doFK(const Joint& joint, TransMatrix& pose, unsigned long from, unsigned long to) override;

    // Closed form for one posture.
    bool doIK(const PoseEuler& pose, const Posture& posture, Joint& joint, double tol) override;
    bool doIK(const PoseQuaternion& pose, const Posture& posture, Joint& joint, double tol) override;
    bool doIK(const TransMatrix& pose, const Posture& posture, Joint& joint, double tol) override;

    // Closed form for one posture, moved by whole turns, then one turn at
    // most into the soft limits.
    bool doIK(const PoseEuler& pose, const Posture& posture, const Turn& turn, Joint& joint,
              double tol) override;
    bool doIK(const PoseQuaternion& pose, const Posture& posture, const Turn& turn, Joint& joint,
              double tol) override;
    bool doIK(const TransMatrix& pose, const Posture& posture, const Turn& turn, Joint& joint,
              double tol) override;

    // Each root chosen nearest the reference, then the reference's turns and
    // the soft limits.
    bool doIK(const PoseEuler& pose, const Joint& ref_joint, Joint& joint, double tol) override;
    bool doIK(const PoseQuaternion& pose, const Joint& ref_joint, Joint& joint, double tol) override;
    bool doIK(const TransMatrix& pose, const Joint& ref_joint, Joint& joint, double tol) override;

    Posture getPostureByJoint(const Joint& joint, double tol) override;
    Turn getTurnByJoint(const Joint& joint) override;
    Joint getGeometryJointByJoint(const Joint& joint) override;
    Joint getJointByGeometryJointAndTurn(const Joint& geometry_joint, const Turn& turn) override;
    Joint getJointByGeometryJointAndRefJointAndTurn(const Joint& geometry_joint, const Joint& ref_joint,
                                                    const Turn& turn) override;
    // Wrist, elbow, then shoulder singularity. A joint value that is not a
    // number counts as singular.
    bool nearSingularPosition(const Joint& joint) override;

    // All eight rows, weighted choice nearest the reference within the soft
    // limits; prints the eight rows on success.
    virtual bool do_best_IK(const PoseEuler& pose, const Joint& ref_joint, Joint& joint, double tol);
    virtual bool do_best_IK(const PoseQuaternion& pose, const Joint& ref_joint, Joint& joint, double tol);
    virtual bool do_best_IK(const TransMatrix& pose, const Joint& ref_joint, Joint& joint, double tol);

    // Same as the posture-and-turn form of doIK.
    virtual bool doIK_withposturebutnoturn(const PoseEuler& pose, const Posture& posture, const Turn& turn,
                                           Joint& joint, double tol);
    virtual bool doIK_withposturebutnoturn(const PoseQuaternion& pose, const Posture& posture,
                                           const Turn& turn, Joint& joint, double tol);
    virtual bool doIK_withposturebutnoturn(const TransMatrix& pose, const Posture& posture, const Turn& turn,
                                           Joint& joint, double tol);

    // Roots nearest the reference, then the caller's turns; no soft limits.
    virtual bool doIK_noposturebutwithturn(const PoseEuler& pose, const Joint& ref_joint, Joint& joint,
                                           const Turn& turn, double tol);
    virtual bool doIK_noposturebutwithturn(const PoseQuaternion& pose, const Joint& ref_joint, Joint& joint,
                                           const Turn& turn, double tol);
    virtual bool doIK_noposturebutwithturn(const TransMatrix& pose, const Joint& ref_joint, Joint& joint,
                                           const Turn& turn, double tol);

    // The reference's posture and turns, each joint nearest the reference
    // within the soft limits.
    virtual bool doIK_withRefPosture(const PoseEuler& pose, const Joint& ref_joint, Joint& joint, double tol);
    virtual bool doIK_withRefPosture(const PoseQuaternion& pose, const Joint& ref_joint, Joint& joint,
                                     double tol);
    virtual bool doIK_withRefPosture(const TransMatrix& pose, const Joint& ref_joint, Joint& joint, double tol);

    // The eight closed-form rows without turns, into columns 0 to 5 of out
    // (only on success).
    virtual bool getAllIK_inzeroturn(const TransMatrix& pose, double (*out)[9], double tol);
    virtual bool getAllIK_inzeroturn(const PoseEuler& pose, double (*out)[9], double tol);
    virtual bool getAllIK_inzeroturn(const PoseQuaternion& pose, double (*out)[9], double tol);

    // Eight rows into the object's table (marker 1000000 where a value
    // cannot be formed); notes the reference's turns for selectbestIK.
    bool getAllIK(const TransMatrix& pose, const Joint& ref_joint, double tol);
    // The rows of the last getAllIK (or getAllIK_inzeroturn), read only.
    const double (*getIKSolutions() const)[6];
    // Cheapest row of table after whole-turn moves; false when none costs
    // less than 10000.
    bool selectbestIK(const double (*table)[6], Joint& joint, const Joint& ref_joint, double tol);

    // Joint-space helpers.
    bool isPostureValid(const Posture& posture);
    double getSingleJointByGeometryJointAndRefJointAndTurn(const double& geometry_joint, const double& ref_joint,
                                                           const int& turn);
    void scaleResultJoint(double& x);
    double getMostCloseJoint(double x1, double x2, double ref, int& sign);
    bool isoutofconstrain(const double& x, const double& upper, const double& lower);
    int isoutconstrain(const double& x, const double& upper, const double& lower);
    // Non-finite arguments give x back unchanged.
    double get_nearestJointRefJoint(const double& x, const double& ref, const int& turn, const double& upper,
                                    const double& lower);
    double getNearestJointFromReference(double x, double ref, double upper, double lower);

    // Frames: user frame to base, flange to tool centre point.
    bool getInverse(const PoseEuler& frame, TransMatrix& out);
    bool convertPoseFromUserToBase(const PoseEuler& pose, const PoseEuler& user, PoseEuler& out);
    bool convertPoseFromBaseToUser(const PoseEuler& pose, const PoseEuler& user, PoseEuler& out);
    bool convertFcpToTcp(const PoseEuler& fcp, const PoseEuler& tool, PoseEuler& out);
    bool convertTcpToFcp(const PoseEuler& tcp, const PoseEuler& tool, PoseEuler& out);
    std::uint64_t convertJointToCart(const Joint& joint, const PoseEuler& user, const PoseEuler& tool,
                                     PoseEuler& out);
    std::uint64_t convertCartToJoint(const PoseAndPosture& target, const PoseEuler& user, const PoseEuler& tool,
                                     Joint& joint);
    std::uint64_t convertCartToJoint(const PoseEuler& pose, const PoseEuler& user, const PoseEuler& tool,
                                     const Joint& ref_joint, Joint& joint);
    std::uint64_t convertCartToJointwithrefposture(const PoseEuler& pose, const PoseEuler& user,
                                                   const PoseEuler& tool, const Joint& ref_joint, Joint& joint);
    std::uint64_t getIKInOneCircle(const PoseEuler& pose, const PoseEuler& user, const PoseEuler& tool,
                                   double (*out)[9]);

private:
    void resetFrames();
    void resetLinkCache();
    bool hasWeights() const;
    bool hasLimits() const;
    bool toFlange(const PoseEuler& pose, const PoseEuler& user, const PoseEuler& tool, PoseEuler& flange);
    template <typename Pose>
    bool postureAndTurn(const Pose& pose, const Posture& posture, const Turn& turn, Joint& joint);
    bool nearestRoots(const TransMatrix& pose, const Joint& ref_joint, Joint& joint, const Turn& turn, double tol,
                      bool reference_form);
    bool fillAllRows(const TransMatrix& pose, double tol, bool print_j2);

    DH dh_[7];
    TransMatrix base_frame_;
    TransMatrix base_frame_inverse_;
    int flip_;
    kro_parameter::ParamGroup dh_group_;
    bool is_valid_;
    std::string dh_file_path_;
    std::string singularity_file_path_;
    std::string soft_constraint_file_path_;
    kro_mc::Constraint constraint_;
    kro_log::Logger* logger_;  // owned
    int joint_count_;
    double singularity_threshold_;
    double ik_solutions_[8][6];
    double nearest_solutions_[8][6];
    std::vector<double> ik_solution_ratio_;
    std::vector<double> soft_upper_;
    std::vector<double> soft_lower_;
    Turn reference_turn_;
    // cos and sin of each entry's alpha, kept with dh_ so that forward
    // kinematics computes only the joint angles' sines.
    double alpha_cos_[7];
    double alpha_sin_[7];
};

}  // namespace mathcore
