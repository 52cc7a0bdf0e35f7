#pragma once
// The quantities of the closed-form inverse kinematics, shared by every
// solver. Only the formulas live here: each solver applies its own bounds
// and tie rules to them, since those differ from solver to solver.
#include <mathcore/joint.h>
#include <mathcore/transform.h>

#include <cmath>

namespace mathcore::ik {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kMarker = 1000000.0;  // a value of the all-rows table that could not be formed

// The six DH values the closed form reads: base lift, the two link lengths
// and the three wrist offsets (mm).
struct Lengths {
    double h, a2, a3, d4, d5, d6;
};

// Target flange transform: rotation columns n, s, a and translation p.
struct Target {
    Point n, s, a, p;

    explicit Target(const TransMatrix& t) {
        t.rotation.getVectorN(n);
        t.rotation.getVectorS(s);
        t.rotation.getVectorA(a);
        p = t.translation;
    }
};

inline bool finite(const TransMatrix& t) {
    for (const auto& row : t.rotation.m) {
        for (double v : row) {
            if (!std::isfinite(v)) return false;
        }
    }
    return std::isfinite(t.translation.x) && std::isfinite(t.translation.y) && std::isfinite(t.translation.z);
}

inline bool finite(const Joint& q) {
    for (unsigned long i = 0; i < 6; ++i) {
        if (!std::isfinite(q[i])) return false;
    }
    return true;
}

// Wrist centre (wx, wy) and r = wx^2 + wy^2 - d4^2; the two q1 roots take
// +sqrt(r) and -sqrt(r).
struct WristCentre {
    double wx, wy, r;

    WristCentre(const Target& t, const Lengths& l)
        : wx(t.p.x - l.d6 * t.a.x), wy(t.p.y - l.d6 * t.a.y), r(wx * wx + wy * wy - l.d4 * l.d4) {}

    double q1(const Lengths& l, double root_sign) const {
        return std::atan2(l.d4, root_sign * std::sqrt(r)) + std::atan2(wy, wx);
    }
};

// cos q5 for a q1.
inline double c5Of(const Target& t, double q1) { return t.a.x * std::sin(q1) - t.a.y * std::cos(q1); }

// q5 from c5, on the side of the sign of its sine.
inline double q5Of(double c5, double root_sign) { return std::atan2(root_sign * std::sqrt(1 - c5 * c5), -c5); }

// m and o for a q1: the sine and cosine of q6 up to the sign of sin q5.
struct WristRoll {
    double m, o;

    WristRoll(const Target& t, double q1)
        : m(-t.s.x * std::sin(q1) + t.s.y * std::cos(q1)), o(t.n.x * std::sin(q1) - t.n.y * std::cos(q1)) {}

    double q6(double q5) const {
        const double sigma = std::sin(q5) < 0 ? -1.0 : 1.0;
        return std::atan2(sigma * m, sigma * o);
    }
};

// The planar arm for q1 and q6: w and v are the sine and cosine of
// q2 + q3 + q4, (u, t) the point the two links must reach, A the sine
// argument of the q2 roots.
struct PlanarArm {
    double w, v, u, t, A;

    PlanarArm(const Target& g, const Lengths& l, double q1, double q6) {
        const double c1 = std::cos(q1), s1 = std::sin(q1);
        const double c6 = std::cos(q6), s6 = std::sin(q6);
        w = (g.n.x * c1 + g.n.y * s1) * s6 + (g.s.x * c1 + g.s.y * s1) * c6;
        v = -g.n.z * s6 - g.s.z * c6;
        u = g.p.x * c1 + g.p.y * s1 - l.d5 * w - l.d6 * (g.a.x * c1 + g.a.y * s1);
        t = g.p.z - g.a.z * l.d6 - l.d5 * (g.n.z * s6 + g.s.z * c6) - l.h;
        A = (l.a2 * l.a2 - l.a3 * l.a3 + u * u + t * t) / (2 * l.a2 * std::sqrt(t * t + u * u));
    }

    // The q2 root taking +sqrt(1 - A^2) for root_sign 1, -sqrt for -1.
    double q2(double root_sign) const { return std::atan2(A, root_sign * std::sqrt(1 - A * A)) - std::atan2(u, t); }

    // S and C: the sine and cosine of q2 + q3.
    double S(const Lengths& l, double q2) const { return (t - l.a2 * std::sin(q2)) / l.a3; }
    double C(const Lengths& l, double q2) const { return (u - l.a2 * std::cos(q2)) / l.a3; }

    double q3(double S, double C, double q2) const { return std::atan2(S, C) - q2; }
    double q4(double q2, double q3) const { return std::atan2(w, v) - q2 - q3; }
};

// A value admitted just past +-1 by a tolerance, taken back to the nearest
// real solution.
inline double clampUnit(double x) {
    if (x > 1) return 1;
    if (x < -1) return -1;
    return x;
}

}  // namespace mathcore::ik

namespace mathcore::ik {

inline Lengths lengthsOf(const DH (&dh)[7]) {
    return Lengths{dh[0].d, dh[2].a, dh[3].a, dh[4].d, dh[5].d, dh[6].d};
}

}  // namespace mathcore::ik
