#pragma once

// Abstract kinematics of an arm. Lengths in millimetres, angles in rad.
// Outputs are plain references that receive the result; a false result means
// the output must not be used.

#include "mathcore/export.h"
#include "mathcore/joint.h"
#include "mathcore/pose.h"
#include "mathcore/transform.h"

namespace mathcore {

class MATHCORE_API Kinematics {
public:
    virtual ~Kinematics();

    virtual bool isValid() = 0;

    // base: the base link; axes: six links, axis 0 first. setDH takes them
    // non-const like getDH, as implementations written elsewhere declare it:
    // their overrides must match.
    virtual bool getDH(DH& base, DH* axes) = 0;
    virtual bool setDH(DH& base, DH* axes) = 0;

    // Product of the link transforms from..to (0 is the base link).
    virtual void doFK(const Joint& joint, PoseEuler& pose, unsigned long from, unsigned long to) = 0;
    virtual void doFK(const Joint& joint, PoseQuaternion& pose, unsigned long from,
                      unsigned long to) = 0;
    virtual void doFK(const Joint& joint, TransMatrix& pose, unsigned long from,
                      unsigned long to) = 0;

    // Inverse kinematics for one posture.
    virtual bool doIK(const PoseEuler& pose, const Posture& posture, Joint& joint, double tol) = 0;
    virtual bool doIK(const PoseQuaternion& pose, const Posture& posture, Joint& joint,
                      double tol) = 0;
    virtual bool doIK(const TransMatrix& pose, const Posture& posture, Joint& joint,
                      double tol) = 0;

    // Inverse kinematics for one posture and given whole turns.
    virtual bool doIK(const PoseEuler& pose, const Posture& posture, const Turn& turn,
                      Joint& joint, double tol) = 0;
    virtual bool doIK(const PoseQuaternion& pose, const Posture& posture, const Turn& turn,
                      Joint& joint, double tol) = 0;
    virtual bool doIK(const TransMatrix& pose, const Posture& posture, const Turn& turn,
                      Joint& joint, double tol) = 0;

    // Inverse kinematics nearest a reference joint position.
    virtual bool doIK(const PoseEuler& pose, const Joint& ref_joint, Joint& joint, double tol) = 0;
    virtual bool doIK(const PoseQuaternion& pose, const Joint& ref_joint, Joint& joint,
                      double tol) = 0;
    virtual bool doIK(const TransMatrix& pose, const Joint& ref_joint, Joint& joint,
                      double tol) = 0;

    virtual Posture getPostureByJoint(const Joint& joint, double tol) = 0;
    virtual Turn getTurnByJoint(const Joint& joint) = 0;
    virtual Joint getGeometryJointByJoint(const Joint& joint) = 0;
    virtual Joint getJointByGeometryJointAndTurn(const Joint& geometry_joint, const Turn& turn) = 0;
    virtual Joint getJointByGeometryJointAndRefJointAndTurn(const Joint& geometry_joint,
                                                            const Joint& ref_joint,
                                                            const Turn& turn) = 0;
    virtual bool nearSingularPosition(const Joint& joint) = 0;
};

}  // namespace mathcore
