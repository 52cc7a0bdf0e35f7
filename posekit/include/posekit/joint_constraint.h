#pragma once

// A box of joint limits for up to nine joints, with a mask that takes single
// joints out of the in-limit tests. Only the first getNumberOfJoint() entries
// of the limits and masks take part in any operation. Every in-limit test is
// strict and fails for a value that is not a number.

#include <mathcore/joint.h>

#include "posekit/export.h"

namespace kro_mc {

// The pair of limit vectors a box holds. Both start at zero.
struct POSEKIT_API JointConstraint {
    mathcore::Joint upper;
    mathcore::Joint lower;

    JointConstraint();
};

class POSEKIT_API Constraint {
public:
    Constraint();
    ~Constraint();

    // n above 9 is refused and changes nothing. Masks and the values beyond n
    // keep what they held.
    bool initConstraint(const mathcore::Joint& lower, const mathcore::Joint& upper, unsigned int n);
    bool initConstraint(const JointConstraint& c, unsigned int n);
    unsigned int getNumberOfJoint() const;

    // A masked joint (1) is left out of findJointOutConstraint and
    // isJointInConstraint. Indices at or above the joint count are ignored.
    void setMask(unsigned int i);
    void resetMask(unsigned int i);
    bool isMask(unsigned int i);

    void setConstraint(const mathcore::Joint& lower, const mathcore::Joint& upper);
    void setConstraint(const JointConstraint& c);
    // Values from the joint count to 8 of the outputs are set to 0.
    void getConstraint(mathcore::Joint& lower, mathcore::Joint& upper) const;
    void getConstraint(JointConstraint& c) const;

    mathcore::Joint& upper();
    const mathcore::Joint& upper() const;
    mathcore::Joint& lower();
    const mathcore::Joint& lower() const;

    // x is within joint i when lower[i] - tol < x < upper[i] + tol.
    // Returns i + 1 for the first unmasked joint outside, 0 when none is.
    unsigned int findJointOutConstraint(const mathcore::Joint& q, double tol) const;
    bool isJointInConstraint(const mathcore::Joint& q, double tol) const;

    // Whether this box (widened by tol) holds the other one. The Constraint
    // forms first require equal joint counts; masks play no part.
    bool isCoverConstaint(const Constraint& other, double tol) const;
    bool isCoverConstaint(const JointConstraint& c, double tol) const;
    // Whether the other box (widened by tol) holds this one.
    bool isCoveredByConstaint(const Constraint& other, double tol) const;
    bool isCoveredByConstaint(const JointConstraint& c, double tol) const;

private:
    unsigned int count_;
    int mask_[9];
    JointConstraint limits_;
};

}  // namespace kro_mc
