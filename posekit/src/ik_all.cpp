// All eight closed-form rows of a target, and the choice of the best one by
// weighted distance to a reference within the soft limits.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fixed_text.h"
#include "ik_terms.h"
#include "messages.h"
#include "whole_turns.h"
#include "posekit/kinematics_kvz.h"

namespace mathcore {

namespace {

// do_best_IK's fixed bound on sines and cosines.
constexpr double kBestBound = 1.000000001;
// selectbestIK takes no row costing this much or more.
constexpr double kCostBound = 10000.0;



// The eight lines of do_best_IK, each "numbur %d solution: %f, %f, %f, %f,
// %f, %f \n", formed here (fixedText gives printf's %f text) and written to
// standard output in as few writes as the buffer allows.
void printSolutionRows(const double (*rows)[6]) {
    constexpr size_t kLineLimit = 6 * 330 + 40;  // six %f of the largest double, with the words
    char text[4096];
    char* p = text;
    char* const end = text + sizeof text;
    auto put = [&p](const auto& words) {  // a string literal, its length known here
        std::memcpy(p, words, sizeof words - 1);
        p += sizeof words - 1;
    };
    for (int k = 0; k < 8; ++k) {
        if (static_cast<size_t>(end - p) < kLineLimit) {
            std::fwrite(text, 1, static_cast<size_t>(p - text), stdout);
            p = text;
        }
        put("numbur ");
        *p++ = static_cast<char>('0' + k);
        put(" solution: ");
        for (int j = 0; j < 6; ++j) {
            if (j > 0) put(", ");
            p = fixedText(p, end, rows[k][j]);
        }
        put(" \n");
    }
    std::fwrite(text, 1, static_cast<size_t>(p - text), stdout);
}

// The eight rows of fillAllRows. Processors with AVX2 run a copy compiled
// for it, whose three-operand forms and blends make the two-lane code
// shorter: the same operations either way, so the same bits. GCC only:
// clang 16 leaves the header's inline helpers that the copy calls undefined.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
bool fillRows(const ik::Lengths& l, const TransMatrix& pose, double tol, bool print_j2, double (&rows)[8][6]) {
    // A pose that is not finite is not refused up front: it fails the first
    // test its NaN or infinity reaches, with that test's line.
    const ik::Target target(pose);

    const ik::WristCentre centre(target, l);
    if (!(std::fabs(centre.r) >= tol)) {
        std::fputs(POSEKIT_OUT_J1, stdout);
        return false;
    }
    // Rows 0-3 take the q1 root of +sqrt(r), rows 4-7 that of -sqrt(r).
    const ik::Shoulder shoulders[2] = {ik::Shoulder(centre, l, 1), ik::Shoulder(centre, l, -1)};
    for (int k = 0; k < 8; ++k) rows[k][0] = shoulders[k / 4].q1;

    // q5 of each q1 root, negated in the second pair of its four rows.
    int failures = 0;
    double s5[2];
    for (int half = 0; half < 2; ++half) {
        const double c5 = ik::c5Of(target, shoulders[half]);
        double q5 = ik::kMarker;
        if (std::fabs(c5) <= 1) {
            const ik::Wrist wrist(c5, 1);
            q5 = wrist.q5;
            s5[half] = wrist.s5;
        } else {
            std::fputs(POSEKIT_OUT_J5, stdout);
            s5[half] = std::sin(q5);
            ++failures;
        }
        rows[4 * half][4] = rows[4 * half + 1][4] = q5;
        rows[4 * half + 2][4] = rows[4 * half + 3][4] = -q5;
    }
    if (failures == 2) return false;

    // Pair j holds rows 2j and 2j + 1: q1 root j / 2, q5 negated for odd j.
    // Its q6 as the table then holds it goes on to the arm below. The two
    // pairs of a q1 root share their tests and are formed side by side.
    int counted = 0;
    ik::Roll rolls[4] = {ik::Roll(0, 0, 1), ik::Roll(0, 0, 1), ik::Roll(0, 0, 1), ik::Roll(0, 0, 1)};
    for (int half = 0; half < 2; ++half) {
        if (!(std::fabs(s5[half]) >= tol)) {
            for (int j = 2 * half; j < 2 * half + 2; ++j) {
                std::fputs(POSEKIT_OUT_J5_SINGULAR, stdout);
                ++counted;  // q6 keeps what the table held
                rolls[j] = ik::Roll::ofAngle(rows[2 * j][5]);
            }
            continue;
        }
        const ik::WristRoll roll(target, shoulders[half]);
        if (!(roll.m >= -1 - tol && roll.m <= 1 + tol && roll.o >= -1 - tol && roll.o <= 1 + tol)) {
            for (int j = 2 * half; j < 2 * half + 2; ++j) {
                ++counted;
                rows[2 * j][5] = rows[2 * j + 1][5] = ik::kMarker;
                rolls[j] = ik::Roll::ofAngle(ik::kMarker);
            }
            continue;
        }
        const ik::Rolls pair_rolls(roll, s5[half]);
        for (int lane = 0; lane < 2; ++lane) {
            const int j = 2 * half + lane;
            rolls[j] = ik::Roll(pair_rolls.q6[lane], pair_rolls.s6[lane], pair_rolls.c6[lane]);
            rows[2 * j][5] = rows[2 * j + 1][5] = pair_rolls.q6[lane];
        }
    }
    if (counted == 4) return false;

    counted = 0;
    int q3_failures = 0;
    int q4_failures = 0;
    for (int half = 0; half < 2; ++half) {
        // The arms of pairs 2 half and 2 half + 1.
        const ik::Roll& first = rolls[2 * half];
        const ik::Roll& second = rolls[2 * half + 1];
        const ik::PlanarArms arms(target, l, shoulders[half], ik::Lanes{first.s6, second.s6},
                                  ik::Lanes{first.c6, second.c6});
        const ik::Lanes sum234 = arms.sum234();
        const ik::LaneMask reached = ik::unit(arms.A);
        const ik::LaneMask q4_formed = ik::unit(arms.w) & ik::unit(arms.v);

        // A pair whose arm cannot reach keeps marker elbows.
        ik::Lanes marker_s2 = ik::both(0), marker_c2 = ik::both(0);
        for (int lane = 0; lane < 2; ++lane) {
            if (reached[lane]) continue;
            if (print_j2) std::fputs(POSEKIT_OUT_J2, stdout);
            ++counted;
            const ik::Elbow marker = ik::Elbow::ofAngle(ik::kMarker);
            marker_s2[lane] = marker.s2;
            marker_c2[lane] = marker.c2;
        }
        const ik::Lanes elbow_root = arms.elbowRoot();
        // ik::Elbow with e = 1 for the even rows, -1 for the odd ones; then
        // q3 and q4 of those rows.
        for (int side = 0; side < 2; ++side) {
            ik::Elbows elbows(arms, side == 0 ? elbow_root : -elbow_root);
            elbows.s2 = reached ? elbows.s2 : marker_s2;
            elbows.c2 = reached ? elbows.c2 : marker_c2;
            const ik::Lanes q2 = reached ? ik::atan2(elbows.s2, elbows.c2) : ik::both(ik::kMarker);
            const ik::Lanes S = elbows.S(arms, l);
            const ik::Lanes C = elbows.C(arms, l);
            const ik::LaneMask q3_formed = ik::unit(S) & ik::unit(C);
            const ik::Lanes q3 = q3_formed ? ik::wrap(ik::atan2(S, C) - q2) : ik::both(ik::kMarker);
            const ik::Lanes q4 = q4_formed ? ik::wrap(sum234 - q2 - q3) : ik::both(ik::kMarker);
            for (int lane = 0; lane < 2; ++lane) {
                double* row = rows[2 * (2 * half + lane) + side];
                row[1] = q2[lane];
                row[2] = q3[lane];
                row[3] = q4[lane];
                q3_failures += q3_formed[lane] ? 0 : 1;
                q4_failures += q4_formed[lane] ? 0 : 1;
            }
        }
    }
    if (counted == 4) return false;
    return q3_failures < 8 && q4_failures < 8 && ik::finite(pose);
}

}  // namespace

const double (*KinematicsKVZ::getIKSolutions() const)[6] { return ik_solutions_; }

bool KinematicsKVZ::fillAllRows(const TransMatrix& pose, double tol, bool print_j2) {
    return fillRows(ik::lengthsOf(dh_), pose, tol, print_j2, ik_solutions_);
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
    return getAllIK_inzeroturn(ik::matrixOf(pose), out, tol);
}

bool KinematicsKVZ::getAllIK_inzeroturn(const PoseQuaternion& pose, double (*out)[9], double tol) {
    return getAllIK_inzeroturn(ik::matrixOf(pose), out, tol);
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
    return do_best_IK(ik::matrixOf(pose), ref_joint, joint, tol);
}

bool KinematicsKVZ::do_best_IK(const PoseQuaternion& pose, const Joint& ref_joint, Joint& joint, double tol) {
    return do_best_IK(ik::matrixOf(pose), ref_joint, joint, tol);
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

    // r is not tested: for r < 0 the roots are NaN and the c5 test drops them.
    const ik::WristCentre centre(target, l);
    // This solver leaves q1 as the sum of its two angles; the whole-turn
    // move below takes it into the limits, and a dropped row prints it so.
    const double towards_centre = ik::atan2(centre.wy, centre.wx);
    const ik::Shoulder shoulders[2] = {ik::Shoulder::unwrapped(centre, l, 1, towards_centre),
                                       ik::Shoulder::unwrapped(centre, l, -1, towards_centre)};
    double s5[2] = {0, 0};
    for (int half = 0; half < 2; ++half) {
        for (int k = 4 * half; k < 4 * half + 4; ++k) rows[k][0] = shoulders[half].q1;
        const double c5 = ik::c5Of(target, shoulders[half]);
        if (!(1 - c5 * c5 >= 0)) {
            for (int k = 4 * half; k < 4 * half + 4; ++k) valid[k] = false;
            continue;
        }
        const ik::Wrist wrist(c5, 1);
        s5[half] = wrist.s5;
        for (int k = 4 * half; k < 4 * half + 4; ++k) rows[k][4] = (k % 4 < 2) ? wrist.q5 : -wrist.q5;
    }
    if (!anyValid()) return false;

    // The two pairs of a q1 root share their tests and are formed side by
    // side; a row dropped on the way keeps what it had until then.
    for (int half = 0; half < 2; ++half) {
        if (!valid[4 * half]) continue;
        const ik::WristRoll terms(target, shoulders[half]);
        if (!(std::fabs(s5[half]) >= tol && std::fabs(terms.m) <= kBestBound && std::fabs(terms.o) <= kBestBound)) {
            for (int k = 4 * half; k < 4 * half + 4; ++k) valid[k] = false;
            continue;
        }
        const ik::Rolls pair_rolls(terms, s5[half]);
        for (int j = 2 * half; j < 2 * half + 2; ++j) rows[2 * j][5] = rows[2 * j + 1][5] = pair_rolls.q6[j % 2];
        const ik::PlanarArms arms(target, l, shoulders[half], pair_rolls.s6, pair_rolls.c6);
        const ik::LaneMask reached = 1 - arms.A * arms.A > 0;
        const ik::LaneMask q4_bounded = (ik::abs(arms.w) <= kBestBound) & (ik::abs(arms.v) <= kBestBound);
        const ik::Lanes sum234 = arms.sum234();
        const ik::Lanes elbow_root = arms.elbowRoot();
        for (int side = 0; side < 2; ++side) {
            const ik::Elbows elbows(arms, side == 0 ? elbow_root : -elbow_root);
            const ik::Lanes q2 = ik::atan2(elbows.s2, elbows.c2);
            const ik::Lanes S = elbows.S(arms, l);
            const ik::Lanes C = elbows.C(arms, l);
            const ik::LaneMask q3_bounded = (ik::abs(S) <= kBestBound) & (ik::abs(C) <= kBestBound);
            const ik::Lanes q3 = ik::wrap(ik::atan2(S, C) - q2);
            const ik::Lanes q4 = ik::wrap(sum234 - q2 - q3);
            for (int lane = 0; lane < 2; ++lane) {
                const int k = 2 * (2 * half + lane) + side;
                if (!reached[lane]) {
                    valid[k] = false;
                    continue;
                }
                rows[k][1] = q2[lane];
                if (!q3_bounded[lane]) {
                    valid[k] = false;
                    continue;
                }
                rows[k][2] = q3[lane];
                if (!q4_bounded[lane]) {
                    valid[k] = false;
                    continue;
                }
                rows[k][3] = q4[lane];
            }
        }
    }
    if (!anyValid()) return false;

    int chosen = -1;
    double best = DBL_MAX;
    for (int k = 0; k < 8; ++k) {
        if (!valid[k]) continue;
        double cost = 0;
        for (unsigned long j = 0; j < 6; ++j) {
            rows[k][j] = ik::nearestShift(rows[k][j], ref_joint[j], soft_upper_[j], soft_lower_[j]);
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

    printSolutionRows(rows);
    for (unsigned long j = 0; j < 6; ++j) joint[j] = rows[chosen][j];
    joint[6] = joint[7] = joint[8] = 0;
    return true;
}

}  // namespace mathcore
