// All eight closed-form rows of a target, and the choice of the best one by
// weighted distance to a reference within the soft limits.
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "ik_terms.h"
#include "messages.h"
#include "posekit/kinematics_kvz.h"

namespace mathcore {

namespace {

// do_best_IK's fixed bound on sines and cosines.
constexpr double kBestBound = 1.000000001;
// selectbestIK takes no row costing this much or more.
constexpr double kCostBound = 10000.0;

// Within [-1, 1], written so that NaN is not.
bool unit(double x) { return x >= -1 && x <= 1; }

}  // namespace

const double (*KinematicsKVZ::getIKSolutions() const)[6] { return ik_solutions_; }

bool KinematicsKVZ::fillAllRows(const TransMatrix& pose, double tol, bool print_j2) {
    if (!ik::finite(pose)) return false;
    const ik::Lengths l = ik::lengthsOf(dh_);
    const ik::Target target(pose);
    double (&rows)[8][6] = ik_solutions_;

    const ik::WristCentre centre(target, l);
    if (!(std::fabs(centre.r) >= tol)) {
        std::fputs(POSEKIT_OUT_J1, stdout);
        return false;
    }
    for (int half = 0; half < 2; ++half) {
        double q1 = centre.q1(l, half == 0 ? 1 : -1);
        scaleResultJoint(q1);
        for (int k = 4 * half; k < 4 * half + 4; ++k) rows[k][0] = q1;
    }

    int failures = 0;
    for (int half = 0; half < 2; ++half) {
        const double c5 = ik::c5Of(target, rows[4 * half][0]);
        double q5 = ik::kMarker;
        if (std::fabs(c5) <= 1) {
            q5 = ik::q5Of(c5, 1);
        } else {
            std::fputs(POSEKIT_OUT_J5, stdout);
            ++failures;
        }
        rows[4 * half][4] = rows[4 * half + 1][4] = q5;
        rows[4 * half + 2][4] = rows[4 * half + 3][4] = -q5;
    }
    if (failures == 2) return false;

    int counted = 0;
    for (int j = 0; j < 4; ++j) {
        double* even = rows[2 * j];
        double* odd = rows[2 * j + 1];
        if (!(std::fabs(std::sin(even[4])) >= tol)) {
            std::fputs(POSEKIT_OUT_J5_SINGULAR, stdout);
            ++counted;  // q6 keeps what the table held
            continue;
        }
        const ik::WristRoll roll(target, even[0]);
        if (!(roll.m >= -1 - tol && roll.m <= 1 + tol && roll.o >= -1 - tol && roll.o <= 1 + tol)) {
            ++counted;
            even[5] = odd[5] = ik::kMarker;
            continue;
        }
        even[5] = odd[5] = roll.q6(even[4]);
    }
    if (counted == 4) return false;

    counted = 0;
    for (int j = 0; j < 4; ++j) {
        double* even = rows[2 * j];
        double* odd = rows[2 * j + 1];
        const ik::PlanarArm arm(target, l, even[0], even[5]);
        if (!unit(arm.A)) {
            if (print_j2) std::fputs(POSEKIT_OUT_J2, stdout);
            ++counted;
            even[1] = odd[1] = ik::kMarker;
            continue;
        }
        even[1] = arm.q2(1);
        odd[1] = arm.q2(-1);
        scaleResultJoint(even[1]);
        scaleResultJoint(odd[1]);
    }
    if (counted == 4) return false;

    int q3_failures = 0;
    int q4_failures = 0;
    for (double* row : rows) {
        const ik::PlanarArm arm(target, l, row[0], row[5]);
        const double S = arm.S(l, row[1]);
        const double C = arm.C(l, row[1]);
        if (!(unit(S) && unit(C))) {
            row[2] = ik::kMarker;
            ++q3_failures;
        } else {
            row[2] = arm.q3(S, C, row[1]);
            scaleResultJoint(row[2]);
        }
        if (!(unit(arm.w) && unit(arm.v))) {
            row[3] = ik::kMarker;
            ++q4_failures;
        } else {
            row[3] = arm.q4(row[1], row[2]);
            scaleResultJoint(row[3]);
        }
    }
    return q3_failures < 8 && q4_failures < 8;
}

bool KinematicsKVZ::getAllIK(const TransMatrix& pose, const Joint& ref_joint, double tol) {
    reference_turn_ = getTurnByJoint(ref_joint);
    return fillAllRows(pose, tol, true);
}

bool KinematicsKVZ::getAllIK_inzeroturn(const TransMatrix& pose, double (*out)[9], double tol) {
    if (!fillAllRows(pose, tol, false)) return false;
    for (int k = 0; k < 8; ++k) {
        for (int j = 0; j < 6; ++j) out[k][j] = ik_solutions_[k][j];
    }
    return true;
}

bool KinematicsKVZ::getAllIK_inzeroturn(const PoseEuler& pose, double (*out)[9], double tol) {
    TransMatrix t;
    pose.convertToTransMatrix(t);
    return getAllIK_inzeroturn(t, out, tol);
}

bool KinematicsKVZ::getAllIK_inzeroturn(const PoseQuaternion& pose, double (*out)[9], double tol) {
    TransMatrix t;
    pose.convertToTransMatrix(t);
    return getAllIK_inzeroturn(t, out, tol);
}

bool KinematicsKVZ::selectbestIK(const double (*table)[6], Joint& joint, const Joint& ref_joint, double /*tol*/) {
    if (!hasLimits() || !hasWeights()) return false;
    int chosen = -1;
    double best = kCostBound;
    for (int k = 0; k < 8; ++k) {
        double cost = 0;
        for (unsigned long j = 0; j < 6; ++j) {
            double& value = nearest_solutions_[k][j];
            value = get_nearestJointRefJoint(table[k][j], ref_joint[j], reference_turn_[j], soft_upper_[j],
                                             soft_lower_[j]);
            cost += std::fabs(value - ref_joint[j]) * ik_solution_ratio_[j];
        }
        // A NaN or infinite value (or reference) makes a NaN or infinite
        // cost, which is never taken.
        if (cost < best) {
            best = cost;
            chosen = k;
        }
    }
    if (chosen < 0) {
        std::fputs(POSEKIT_OUT_NO_SOLUTION, stdout);
        return false;
    }
    for (unsigned long j = 0; j < 6; ++j) joint[j] = nearest_solutions_[chosen][j];
    joint[6] = joint[7] = joint[8] = 0;
    return true;
}

bool KinematicsKVZ::do_best_IK(const PoseEuler& pose, const Joint& ref_joint, Joint& joint, double tol) {
    TransMatrix t;
    pose.convertToTransMatrix(t);
    return do_best_IK(t, ref_joint, joint, tol);
}

bool KinematicsKVZ::do_best_IK(const PoseQuaternion& pose, const Joint& ref_joint, Joint& joint, double tol) {
    TransMatrix t;
    pose.convertToTransMatrix(t);
    return do_best_IK(t, ref_joint, joint, tol);
}

bool KinematicsKVZ::do_best_IK(const TransMatrix& pose, const Joint& ref_joint, Joint& joint, double tol) {
    if (!hasLimits() || !hasWeights()) return false;
    if (!ik::finite(pose)) return false;
    const ik::Lengths l = ik::lengthsOf(dh_);
    const ik::Target target(pose);
    double rows[8][6] = {};
    bool valid[8] = {true, true, true, true, true, true, true, true};
    auto anyValid = [&valid] {
        for (bool v : valid) {
            if (v) return true;
        }
        return false;
    };

    const ik::WristCentre centre(target, l);
    for (int half = 0; half < 2; ++half) {
        const double q1 = centre.q1(l, half == 0 ? 1 : -1);  // NaN for r < 0: dropped below
        for (int k = 4 * half; k < 4 * half + 4; ++k) rows[k][0] = q1;
        const double c5 = ik::c5Of(target, q1);
        if (!(1 - c5 * c5 >= 0)) {
            for (int k = 4 * half; k < 4 * half + 4; ++k) valid[k] = false;
            continue;
        }
        const double q5 = ik::q5Of(c5, 1);
        for (int k = 4 * half; k < 4 * half + 4; ++k) rows[k][4] = (k % 4 < 2) ? q5 : -q5;
    }
    if (!anyValid()) return false;

    for (int j = 0; j < 4; ++j) {
        double* even = rows[2 * j];
        double* odd = rows[2 * j + 1];
        if (!valid[2 * j]) continue;
        const ik::WristRoll roll(target, even[0]);
        if (!(std::fabs(std::sin(even[4])) >= tol && std::fabs(roll.m) <= kBestBound &&
              std::fabs(roll.o) <= kBestBound)) {
            valid[2 * j] = valid[2 * j + 1] = false;
            continue;
        }
        even[5] = odd[5] = roll.q6(even[4]);
    }
    if (!anyValid()) return false;

    for (int j = 0; j < 4; ++j) {
        double* even = rows[2 * j];
        double* odd = rows[2 * j + 1];
        if (!valid[2 * j]) continue;
        const ik::PlanarArm arm(target, l, even[0], even[5]);
        if (!(1 - arm.A * arm.A > 0)) {
            valid[2 * j] = valid[2 * j + 1] = false;
            continue;
        }
        even[1] = arm.q2(1);
        odd[1] = arm.q2(-1);
        scaleResultJoint(even[1]);
        scaleResultJoint(odd[1]);
    }
    if (!anyValid()) return false;

    for (int k = 0; k < 8; ++k) {
        if (!valid[k]) continue;
        double* row = rows[k];
        const ik::PlanarArm arm(target, l, row[0], row[5]);
        const double S = arm.S(l, row[1]);
        const double C = arm.C(l, row[1]);
        if (!(std::fabs(S) <= kBestBound && std::fabs(C) <= kBestBound)) {
            valid[k] = false;
            continue;
        }
        row[2] = arm.q3(S, C, row[1]);
        scaleResultJoint(row[2]);
        if (!(std::fabs(arm.w) <= kBestBound && std::fabs(arm.v) <= kBestBound)) {
            valid[k] = false;
            continue;
        }
        row[3] = arm.q4(row[1], row[2]);
        scaleResultJoint(row[3]);
    }
    if (!anyValid()) return false;

    int chosen = -1;
    double best = DBL_MAX;
    for (int k = 0; k < 8; ++k) {
        if (!valid[k]) continue;
        double cost = 0;
        for (unsigned long j = 0; j < 6; ++j) {
            rows[k][j] = getNearestJointFromReference(rows[k][j], ref_joint[j], soft_upper_[j], soft_lower_[j]);
            cost += std::fabs(rows[k][j] - ref_joint[j]) * ik_solution_ratio_[j];
        }
        if (cost < best) {  // a NaN or infinite cost is never taken
            best = cost;
            chosen = k;
        }
    }
    // A reference that is not finite leaves no row to choose: fail quietly,
    // like every other failure of this call.
    if (chosen < 0) return false;

    for (int k = 0; k < 8; ++k) {
        std::printf(POSEKIT_OUT_SOLUTION_ROW, k, rows[k][0], rows[k][1], rows[k][2], rows[k][3], rows[k][4],
                    rows[k][5]);
    }
    for (unsigned long j = 0; j < 6; ++j) joint[j] = rows[chosen][j];
    joint[6] = joint[7] = joint[8] = 0;
    return true;
}

}  // namespace mathcore
