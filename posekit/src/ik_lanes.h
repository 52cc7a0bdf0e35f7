#pragma once
// Two doubles side by side in one register, for the all-rows solvers: their
// pairs of rows differ only in a sign, so they form two of them at once and
// make half the divisions and square roots, which are the bulk of their
// time. Each lane makes exactly the operations of the scalar forms in the
// same order (the build contracts nothing into fused multiply-adds), so a
// lane holds the same bits as the scalar form. The formulas themselves are
// written once, in ik_terms.h, for either.
#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "fast_atan2.h"

namespace mathcore::ik {

using Lanes = double __attribute__((vector_size(16)));

inline Lanes both(double v) { return Lanes{v, v}; }

inline double sqrt(double x) { return std::sqrt(x); }

inline Lanes sqrt(Lanes x) {
#if defined(__SSE2__)
    return reinterpret_cast<Lanes>(_mm_sqrt_pd(reinterpret_cast<__m128d>(x)));
#elif defined(__aarch64__)
    return reinterpret_cast<Lanes>(vsqrtq_f64(reinterpret_cast<float64x2_t>(x)));
#else
    return Lanes{std::sqrt(x[0]), std::sqrt(x[1])};
#endif
}

// Lane masks: all bits set where the comparison holds.
using LaneMask = decltype(Lanes{} < Lanes{});

inline bool all(LaneMask m) { return m[0] != 0 && m[1] != 0; }

// Within [-1, 1], written so that NaN is not.
inline LaneMask unit(Lanes x) { return (x >= both(-1)) & (x <= both(1)); }

// |x| on each lane: the sign bit cleared, as std::fabs does.
inline Lanes abs(Lanes x) {
    return reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(x) & LaneMask{0x7fffffffffffffff, 0x7fffffffffffffff});
}

// a with the sign bit of s, for a >= +0: a, or -a where s is negative.
inline Lanes withSignOf(Lanes a, Lanes s) {
    return reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(a) |
                                   (reinterpret_cast<LaneMask>(s) & LaneMask{INT64_MIN, INT64_MIN}));
}

// p < q ? p : q and p > q ? p : q on each lane.
inline Lanes smaller(Lanes p, Lanes q) {
#if defined(__SSE2__)
    return reinterpret_cast<Lanes>(_mm_min_pd(reinterpret_cast<__m128d>(p), reinterpret_cast<__m128d>(q)));
#else
    return p < q ? p : q;
#endif
}

inline Lanes larger(Lanes p, Lanes q) {
#if defined(__SSE2__)
    return reinterpret_cast<Lanes>(_mm_max_pd(reinterpret_cast<__m128d>(p), reinterpret_cast<__m128d>(q)));
#else
    return p > q ? p : q;
#endif
}

// atan2 of fast_atan2.h on each lane.
inline Lanes atan2(Lanes y, Lanes x) {
    const Lanes ax = abs(x);
    const Lanes ay = abs(y);
    const Lanes small = smaller(ax, ay);  // ay > ax ? ax : ay
    const Lanes large = larger(ay, ax);   // ay > ax ? ay : ax
    // Both nonzero and finite: the smaller above zero and the larger finite
    // (a NaN fails one of the two).
    if (!all((small > both(0)) & (large <= both(0x1.fffffffffffffp+1023)))) {
        return Lanes{atan2(y[0], x[0]), atan2(y[1], x[1])};
    }
    const Lanes t = small / large;
    using Whole = int __attribute__((vector_size(8)));
    const Whole k = __builtin_convertvector(t * 64.0 + 0.5, Whole);  // truncated, as static_cast<int>
    const Lanes c = __builtin_convertvector(k, Lanes) / 64.0;
    const Lanes z = (t - c) / (1 + t * c);
    const Lanes z2 = z * z;
    const Lanes series = z - z * z2 * (1 / 3.0 - z2 * (1 / 5.0 - z2 * (1 / 7.0 - z2 * (1 / 9.0))));
    Lanes a = Lanes{kAtanTable[k[0]], kAtanTable[k[1]]} + series;
    a = ay > ax ? (kHalfPiHigh - a) + kHalfPiLow : a;
    a = x < both(0) ? (kPiHigh - a) + kPiLow : a;
    return withSignOf(a, y);  // y < 0 ? -a : a, y being nonzero
}

}  // namespace mathcore::ik
