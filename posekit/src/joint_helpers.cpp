// Joint-space helpers: turns, geometry joints, one-angle moves by whole turns.
#include <climits>
#include <cmath>

#include "ik_terms.h"
#include "whole_turns.h"
#include "posekit/kinematics_kvz.h"

namespace mathcore {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Corrections of a closed-form turn count for rounding at a boundary.
constexpr int kNudges = 3;

bool finite(double x) { return std::isfinite(x); }

// std::floor without the library call: a whole number below 2^52 converts
// to an integer and back exactly.
double floorOf(double v) {
    if (!(std::fabs(v) < 0x1p52)) return v;
    const double t = static_cast<double>(static_cast<long long>(v));
    return t - static_cast<double>(t > v);
}

// x + 2*pi*k for a whole number k held as a double, so shifts of any size
// stay exact in k.
double shifted(double x, double k) { return x + kTwoPi * k; }

}  // namespace

bool KinematicsKVZ::isPostureValid(const Posture& posture) {
    return (posture.arm == 1 || posture.arm == -1) && (posture.elbow == 1 || posture.elbow == -1) &&
           (posture.wrist == 1 || posture.wrist == -1) && (posture.flip == 0 || posture.flip == 1);
}

Turn KinematicsKVZ::getTurnByJoint(const Joint& joint) {
    Turn turn;
    for (unsigned long i = 0; i < 6; ++i) {
        const double x = joint[i];
        const double n = std::trunc((std::fabs(x) + kPi) / kTwoPi);
        // A value that is not a number, or whose turns do not fit an int,
        // has no turn count; converting it would be undefined.
        if (!(n <= static_cast<double>(INT_MAX))) continue;
        turn[i] = x >= 0 ? static_cast<int>(n) : -static_cast<int>(n);
    }
    return turn;
}

Joint KinematicsKVZ::getGeometryJointByJoint(const Joint& joint) {
    const Turn turn = getTurnByJoint(joint);
    Joint g;
    for (unsigned long i = 0; i < 6; ++i) g[i] = joint[i] - kTwoPi * turn[i];
    return g;
}

Joint KinematicsKVZ::getJointByGeometryJointAndTurn(const Joint& geometry_joint, const Turn& turn) {
    Joint q;
    for (unsigned long i = 0; i < 6; ++i) q[i] = geometry_joint[i] + kTwoPi * turn[i];
    return q;
}

double KinematicsKVZ::getSingleJointByGeometryJointAndRefJointAndTurn(const double& geometry_joint,
                                                                      const double& ref_joint, const int& turn) {
    const double c = geometry_joint + kTwoPi * turn;
    const double candidates[4] = {geometry_joint, c, c - kTwoPi, c + kTwoPi};
    double best = candidates[0];
    double best_distance = std::fabs(best - ref_joint);
    for (int i = 1; i < 4; ++i) {
        const double distance = std::fabs(candidates[i] - ref_joint);
        if (distance < best_distance) {
            best = candidates[i];
            best_distance = distance;
        }
    }
    return best;
}

Joint KinematicsKVZ::getJointByGeometryJointAndRefJointAndTurn(const Joint& geometry_joint, const Joint& ref_joint,
                                                               const Turn& turn) {
    Joint q;
    for (unsigned long i = 0; i < 6; ++i) {
        q[i] = getSingleJointByGeometryJointAndRefJointAndTurn(geometry_joint[i], ref_joint[i], turn[i]);
    }
    return q;
}

void KinematicsKVZ::scaleResultJoint(double& x) { ik::wrap(x); }

double KinematicsKVZ::getMostCloseJoint(double x1, double x2, double ref, int& sign) {
    double d1 = std::fabs(x1 - ref);
    if (d1 > kPi) d1 = std::fabs(d1 - kTwoPi);
    double d2 = std::fabs(x2 - ref);
    if (d2 > kPi) d2 = std::fabs(d2 - kTwoPi);
    if (d1 > d2) {
        sign = -sign;
        return x2;
    }
    return x1;
}

bool KinematicsKVZ::isoutofconstrain(const double& x, const double& upper, const double& lower) {
    return !(x >= lower && x <= upper);
}

int KinematicsKVZ::isoutconstrain(const double& x, const double& upper, const double& lower) {
    if (x < lower) return 1;
    if (x > upper) return -1;
    return 0;
}

double KinematicsKVZ::get_nearestJointRefJoint(const double& x, const double& ref, const int& turn,
                                               const double& upper, const double& lower) {
    if (!finite(x) || !finite(ref) || !finite(upper) || !finite(lower)) return x;
    const double c = x + kTwoPi * turn;
    const double candidates[3] = {c, c - kTwoPi, c + kTwoPi};
    double best = c;
    double best_score = 0;
    for (int i = 0; i < 3; ++i) {
        const double score =
            isoutofconstrain(candidates[i], upper, lower) ? 100000.0 : std::fabs(candidates[i] - ref);
        if (i == 0 || score < best_score) {
            best = candidates[i];
            best_score = score;
        }
    }
    return best;
}

double KinematicsKVZ::getNearestJointFromReference(double x, double ref, double upper, double lower) {
    return ik::nearestShift(x, ref, upper, lower);
}

double ik::nearestShiftAnyRange(double x, double ref, double upper, double lower) {
    if (!std::isfinite(x) || !std::isfinite(ref) || !std::isfinite(upper) || !std::isfinite(lower)) return x;

    // Whole turns up until x is not below lower, then down until it is not
    // above upper: the counts in closed form, each nudged by a step or two
    // where rounding put the boundary on the wrong side. The nudges are
    // bounded, so limits so far apart that 2*pi is lost in rounding cannot
    // make the call loop.
    if (x < lower) {
        double k = std::ceil((lower - x) * kTurnsPerRadian);
        for (int n = 0; n < kNudges && k > 1 && shifted(x, k - 1) >= lower; ++n) k -= 1;
        for (int n = 0; n < kNudges && shifted(x, k) < lower; ++n) k += 1;
        x = shifted(x, k);
    }
    if (x > upper) {
        double k = std::ceil((x - upper) * kTurnsPerRadian);
        for (int n = 0; n < kNudges && k > 1 && shifted(x, -(k - 1)) <= upper; ++n) k -= 1;
        for (int n = 0; n < kNudges && shifted(x, -k) > upper; ++n) k += 1;
        x = shifted(x, -k);
    }

    // The other shifts x + 2*pi*i that stay strictly inside form a run of
    // i from -below to above. Their distance to ref falls, then rises, so
    // the nearest is the shift closest to (ref - x) / 2*pi, held within the
    // run; a tie goes to the shift that a walk outwards from x (down first,
    // then up) meets first: the one with the smaller |i|. The ends of the
    // run are only worked out when the nearest shift lies beyond one.
    auto below = [&] {
        double n = std::ceil((x - lower) * kTurnsPerRadian) - 1;
        if (!(n > 0)) n = 0;
        for (int k = 0; k < kNudges && n > 0 && !(shifted(x, -n) > lower); ++k) n -= 1;
        for (int k = 0; k < kNudges && shifted(x, -(n + 1)) > lower; ++k) n += 1;
        return n;
    };
    auto above = [&] {
        double n = std::ceil((upper - x) * kTurnsPerRadian) - 1;
        if (!(n > 0)) n = 0;
        for (int k = 0; k < kNudges && n > 0 && !(shifted(x, n) < upper); ++k) n -= 1;
        for (int k = 0; k < kNudges && shifted(x, n + 1) < upper; ++k) n += 1;
        return n;
    };
    auto inside = [&](double i) { return i < 0 ? shifted(x, i) > lower : shifted(x, i) < upper; };

    const double ideal = floorOf((ref - x) * kTurnsPerRadian);
    if (ideal == -1 || ideal == 0) {
        // ref within a turn of x (nearestShift takes this case inline when x
        // starts inside the limits): the one shift to weigh is a turn towards
        // ref; being one step from x, it is inside exactly when it is within
        // both limits. A tie keeps x.
        const double shift = x + kTwoPi * (2 * ideal + 1);
        const bool take = (shift > lower) & (shift < upper) & (std::fabs(shift - ref) < std::fabs(x - ref));
        return take ? shift : x;
    }
    double best_i = 0;
    double best_distance = std::fabs(x - ref);
    for (double i : {ideal, ideal + 1}) {
        if (i == 0) continue;
        if (!inside(i)) i = i < 0 ? -below() : above();
        if (i == 0) continue;
        const double distance = std::fabs(shifted(x, i) - ref);
        if (distance < best_distance || (distance == best_distance && std::fabs(i) < std::fabs(best_i))) {
            best_i = i;
            best_distance = distance;
        }
    }
    return best_i == 0 ? x : shifted(x, best_i);
}

}  // namespace mathcore
