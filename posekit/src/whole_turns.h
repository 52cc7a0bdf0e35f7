#pragma once
// The whole-turn shift of one joint value nearest a reference within the
// soft limits. do_best_IK makes 48 of them per call, nearly all with the
// value already inside the limits and the reference within a turn of it:
// that case is inline and free of branches on the data; every other case
// goes to the closed form in joint_helpers.cpp, which also handles this one
// the same way, bit for bit.
#include <bit>
#include <cmath>
#include <cstdint>

#include "ik_terms.h"

namespace mathcore::ik {

// c ? a : b without a branch, bit for bit.
inline double pick(bool c, double a, double b) {
    const std::uint64_t mask = 0 - static_cast<std::uint64_t>(c);
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) | (std::bit_cast<std::uint64_t>(b) & ~mask));
}

// First guesses of turn counts; the closed form nudges them to exact ones.
inline constexpr double kTurnsPerRadian = 1 / kTwoPi;

// Any value, reference and limits (non-finite ones give x back).
double nearestShiftAnyRange(double x, double ref, double upper, double lower);

inline double nearestShift(double x, double ref, double upper, double lower) {
    if (std::isfinite(x) && std::isfinite(ref) && std::isfinite(upper) && std::isfinite(lower) && x >= lower &&
        x <= upper) {
        // floor((ref - x) / 2*pi) is -1 or 0 exactly when v lies in [-1, 1).
        const double v = (ref - x) * kTurnsPerRadian;
        if (v >= -1 && v < 1) {
            // The one shift to weigh is a turn towards ref (2*floor(v) + 1
            // turns: -1 or 1); being one step from x, it is inside exactly
            // when it is within both limits. A tie keeps x.
            // (v + 0.0 is +0 for v = -0, whose floor is 0.)
            const double shift = x + std::copysign(kTwoPi, v + 0.0);
            const bool take = (shift > lower) & (shift < upper) & (std::fabs(shift - ref) < std::fabs(x - ref));
            return pick(take, shift, x);
        }
    }
    return nearestShiftAnyRange(x, ref, upper, lower);
}

}  // namespace mathcore::ik
