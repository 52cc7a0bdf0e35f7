// Joint-range box: limits, masks, in-limit and cover tests.
#include "posekit/joint_constraint.h"

namespace kro_mc {

namespace {

// Keeps a lower and an upper limit per joint and tests joint vectors or other boxes against them.
// The joint count starts at zero and is set by initConstraint, which must come first: until then
// setConstraint and setMask store nothing, and a joint test passes because there is nothing to
// examine. Masks affect the joint test alone, not the cover tests. This maximum matches the nine
// mask entries.
constexpr unsigned int kMaxJoints = 9;

// Strict on both sides and written as the passing condition, so a value
// that is not a number is never within.
bool within(double x, double lower, double upper, double tol) { return lower - tol < x && x < upper + tol; }

// Box a (widened by tol) holds box b on the first n joints.
bool holds(const JointConstraint& a, const JointConstraint& b, unsigned int n, double tol) {
    // Strict comparisons mean that with tol 0 a box does not hold an equal one: -1 > -1 is false.
    // With tol 0.01, -1 > -1.01 passes.
    for (unsigned long i = 0; i < n; ++i) {
        if (!(b.lower[i] > a.lower[i] - tol && b.upper[i] < a.upper[i] + tol)) return false;
    }
    return true;
}

}  // namespace

JointConstraint::JointConstraint() : upper(), lower() {}

Constraint::Constraint() : count_(0), mask_{0, 0, 0, 0, 0, 0, 0, 0, 0}, limits_() {}

Constraint::~Constraint() = default;

bool Constraint::initConstraint(const mathcore::Joint& lower, const mathcore::Joint& upper, unsigned int n) {
    // Refused before anything is written, so the earlier count and limits survive a failed call.
    if (n > kMaxJoints) return false;
    // Mask flags are not touched here, so those set earlier still apply after a second
    // initialisation.
    count_ = n;
    for (unsigned long i = 0; i < n; ++i) {
        limits_.lower[i] = lower[i];
        limits_.upper[i] = upper[i];
    }
    return true;
}

bool Constraint::initConstraint(const JointConstraint& c, unsigned int n) { return initConstraint(c.lower, c.upper, n); }

unsigned int Constraint::getNumberOfJoint() const { return count_; }

// The index counts from 0, while findJointOutConstraint reports from 1: a joint reported as 3 is
// masked with setMask(2).
void Constraint::setMask(unsigned int i) {
    if (i < count_) mask_[i] = 1;
}

void Constraint::resetMask(unsigned int i) {
    if (i < count_) mask_[i] = 0;
}

bool Constraint::isMask(unsigned int i) { return i < count_ && mask_[i] == 1; }

void Constraint::setConstraint(const mathcore::Joint& lower, const mathcore::Joint& upper) {
    for (unsigned long i = 0; i < count_; ++i) {
        limits_.lower[i] = lower[i];
        limits_.upper[i] = upper[i];
    }
}

void Constraint::setConstraint(const JointConstraint& c) { setConstraint(c.lower, c.upper); }

// Fills all nine entries, with zeros past the count, so nothing stale stays in the caller's
// joints.
void Constraint::getConstraint(mathcore::Joint& lower, mathcore::Joint& upper) const {
    for (unsigned long i = 0; i < kMaxJoints; ++i) {
        lower[i] = i < count_ ? limits_.lower[i] : 0.0;
        upper[i] = i < count_ ? limits_.upper[i] : 0.0;
    }
}

void Constraint::getConstraint(JointConstraint& c) const { getConstraint(c.lower, c.upper); }

// These references reach the stored limits directly, so writes through them bypass the joint
// count.
mathcore::Joint& Constraint::upper() { return limits_.upper; }
const mathcore::Joint& Constraint::upper() const { return limits_.upper; }
mathcore::Joint& Constraint::lower() { return limits_.lower; }
const mathcore::Joint& Constraint::lower() const { return limits_.lower; }

// Returns the first unmasked joint outside its limits, counted from 1, so 0 is free to mean none.
// With limits -1 and 1 and tol 0.1, 1.05 passes and 1.2 fails.
unsigned int Constraint::findJointOutConstraint(const mathcore::Joint& q, double tol) const {
    for (unsigned int i = 0; i < count_; ++i) {
        if (mask_[i] != 0) continue;
        if (!within(q[i], limits_.lower[i], limits_.upper[i], tol)) return i + 1;
    }
    return 0;
}

bool Constraint::isJointInConstraint(const mathcore::Joint& q, double tol) const {
    return findJointOutConstraint(q, tol) == 0;
}

// Boxes with different joint counts never cover each other.
bool Constraint::isCoverConstaint(const Constraint& other, double tol) const {
    if (other.count_ != count_) return false;
    return holds(limits_, other.limits_, count_, tol);
}

// A bare JointConstraint has no count, so this object's own count decides how many joints are
// compared.
bool Constraint::isCoverConstaint(const JointConstraint& c, double tol) const { return holds(limits_, c, count_, tol); }

// The roles are swapped, so tol now widens the other box instead of this one.
bool Constraint::isCoveredByConstaint(const Constraint& other, double tol) const {
    if (other.count_ != count_) return false;
    return holds(other.limits_, limits_, count_, tol);
}

bool Constraint::isCoveredByConstaint(const JointConstraint& c, double tol) const {
    return holds(c, limits_, count_, tol);
}

}  // namespace kro_mc
