#pragma once
// Two doubles side by side in one register, for the all-rows solver: its
// pairs of rows differ only in a sign, so it forms two of them at once and
// makes half the divisions and square roots, which are the bulk of its time.
// Each lane makes exactly the operations of the scalar formulas in the same
// order (the build contracts nothing into fused multiply-adds), so a lane
// holds the same bits as the scalar form.
#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "ik_terms.h"

namespace mathcore::ik {

using Lanes = double __attribute__((vector_size(16)));

inline Lanes both(double v) { return Lanes{v, v}; }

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

// One step of 2*pi towards [-pi, pi] on each lane, as wrap() does.
inline Lanes wrap(Lanes x) {
    constexpr double kPi = 3.141592653589793;
    return x > both(kPi) ? x - kTwoPi : (x < both(-kPi) ? x + kTwoPi : x);
}

// ik::Roll of the two pairs of a q1 root: sine5 is s5 for the first, -s5
// for the second.
struct Rolls {
    Lanes q6, s6, c6;

    Rolls(const WristRoll& r, double s5) {
        const Lanes sigma = {s5 < 0 ? -1.0 : 1.0, -s5 < 0 ? -1.0 : 1.0};
        const Lanes y = sigma * r.m;
        const Lanes x = sigma * r.o;
        q6 = atan2(y, x);
        const Lanes length = sqrt(x * x + y * y);
        const Lanes inverse = 1 / length;
        s6 = y * inverse;
        c6 = x * inverse;
        for (int lane = 0; lane < 2; ++lane) {
            if (!(length[lane] > 0)) {  // atan2(0, 0)
                s6[lane] = std::sin(q6[lane]);
                c6[lane] = std::cos(q6[lane]);
            }
        }
    }
};

// ik::PlanarArm of the two pairs of a q1 root, from their q6.
struct PlanarArms {
    Lanes w, v, u, t, inverse_reach, A;

    PlanarArms(const Target& g, const Lengths& l, const Shoulder& sh, Lanes s6, Lanes c6) {
        const double c1 = sh.c1, s1 = sh.s1;
        w = (g.n.x * c1 + g.n.y * s1) * s6 + (g.s.x * c1 + g.s.y * s1) * c6;
        v = -g.n.z * s6 - g.s.z * c6;
        u = g.p.x * c1 + g.p.y * s1 - l.d5 * w - l.d6 * (g.a.x * c1 + g.a.y * s1);
        t = g.p.z - g.a.z * l.d6 - l.d5 * (g.n.z * s6 + g.s.z * c6) - l.h;
        const Lanes reach = sqrt(t * t + u * u);
        inverse_reach = 1 / reach;
        A = (l.a2 * l.a2 - l.a3 * l.a3 + u * u + t * t) / (2 * l.a2 * reach);
    }

    // atan2(w, v): q2 + q3 + q4.
    Lanes sum234() const { return atan2(w, v); }
    // sqrt(1 - A^2), the elbows' root up to its sign.
    Lanes elbowRoot() const { return sqrt(1 - A * A); }
};

// ik::Elbow of the two pairs, root being +-elbowRoot().
struct Elbows {
    Lanes s2, c2;

    Elbows(const PlanarArms& arm, Lanes root)
        : s2((arm.A * arm.t - root * arm.u) * arm.inverse_reach), c2((root * arm.t + arm.A * arm.u) * arm.inverse_reach) {}

    Lanes q2() const { return atan2(s2, c2); }
    // The sines and cosines of q2 + q3.
    Lanes S(const PlanarArms& arm, const Lengths& l) const { return (arm.t - l.a2 * s2) / l.a3; }
    Lanes C(const PlanarArms& arm, const Lengths& l) const { return (arm.u - l.a2 * c2) / l.a3; }
};

}  // namespace mathcore::ik
