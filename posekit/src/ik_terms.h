#pragma once
// The quantities of the closed-form inverse kinematics, shared by every
// solver. Only the formulas live here: each solver applies its own bounds
// and tie rules to them, since those differ from solver to solver.
//
// An angle found as atan2(y, x) has sine and cosine y and x over their
// length, so the sines and cosines the next steps need are formed from the
// atan2 arguments instead of by sin and cos of the angle: the same values to
// rounding, at a fraction of the cost; the angles themselves come from the
// table-driven atan2 of fast_atan2.h. Every solver uses these same helpers,
// the all-rows solvers on two lanes at once (ik_lanes.h), so one branch comes
// out bit for bit the same from each of them.
#include <mathcore/joint.h>
#include <mathcore/transform.h>

#include <cmath>

#include "ik_lanes.h"

namespace mathcore::ik {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kMarker = 1000000.0;  // a value of the all-rows table that could not be formed

// The six DH values the closed form reads: base lift, the two link lengths
// and the three wrist offsets (mm).
struct Lengths {
    double h, a2, a3, d4, d5, d6;
};

inline Lengths lengthsOf(const DH (&dh)[7]) { return Lengths{dh[0].d, dh[2].a, dh[3].a, dh[4].d, dh[5].d, dh[6].d}; }

// The transform of a pose given as Euler angles or a quaternion.
template <typename Pose>
TransMatrix matrixOf(const Pose& pose) {
    TransMatrix t;
    pose.convertToTransMatrix(t);
    return t;
}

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

// Wrist centre (wx, wy) and r = wx^2 + wy^2 - d4^2.
struct WristCentre {
    double wx, wy, r;

    WristCentre(const Target& t, const Lengths& l)
        : wx(t.p.x - l.d6 * t.a.x), wy(t.p.y - l.d6 * t.a.y), r(wx * wx + wy * wy - l.d4 * l.d4) {}
};

// One root q1 = atan2(d4, e sqrt(r)) + atan2(wy, wx), e = +-1, with its sine
// and cosine. For r < 0 everything is NaN, which every later test refuses.
struct Shoulder {
    double q1, s1, c1;

    // q1 taken into [-pi, pi].
    Shoulder(const WristCentre& w, const Lengths& l, double e) : Shoulder(w, l, e, 0.0) { q1 = atan2(s1, c1); }

    // q1 as the sum itself, not taken into [-pi, pi]: anywhere in (-2pi,
    // 2pi]. do_best_IK keeps its q1 in this form; towards_centre is
    // atan2(wy, wx).
    static Shoulder unwrapped(const WristCentre& w, const Lengths& l, double e, double towards_centre) {
        Shoulder sh(w, l, e, 0.0);
        sh.q1 = atan2(l.d4, e * std::sqrt(w.r)) + towards_centre;
        return sh;
    }

private:
    Shoulder(const WristCentre& w, const Lengths& l, double e, double) : q1(0) {
        const double root = e * std::sqrt(w.r);
        const double inverse_length2 = 1 / (w.wx * w.wx + w.wy * w.wy);  // 1 / (d4^2 + r)
        s1 = (l.d4 * w.wx + root * w.wy) * inverse_length2;
        c1 = (root * w.wx - l.d4 * w.wy) * inverse_length2;
    }
};

// cos q5 for a q1, up to sign: c5 = ax sin q1 - ay cos q1.
inline double c5Of(const Target& t, const Shoulder& sh) { return t.a.x * sh.s1 - t.a.y * sh.c1; }

// One root q5 = atan2(e sqrt(1 - c5^2), -c5) and its sine.
struct Wrist {
    double q5, s5;

    Wrist(double c5, double e) {
        const double root = e * std::sqrt(1 - c5 * c5);
        q5 = atan2(root, -c5);
        s5 = root / std::sqrt(root * root + c5 * c5);
    }
};

// m and o for a q1: the sine and cosine of q6 up to the sign of sin q5.
struct WristRoll {
    double m, o;

    WristRoll(const Target& t, const Shoulder& sh) : m(-t.s.x * sh.s1 + t.s.y * sh.c1), o(t.n.x * sh.s1 - t.n.y * sh.c1) {}
};

// q6 = atan2(sigma m, sigma o), sigma the sign of sin q5, with its sine and
// cosine.
struct Roll {
    double q6, s6, c6;

    // A q6 given as a value (a marker, or what a table held before).
    static Roll ofAngle(double q6) { return Roll(q6, std::sin(q6), std::cos(q6)); }
    Roll(double q6_, double s6_, double c6_) : q6(q6_), s6(s6_), c6(c6_) {}

    Roll(const WristRoll& r, double s5) {
        const double sigma = s5 < 0 ? -1.0 : 1.0;
        const double y = sigma * r.m;
        const double x = sigma * r.o;
        q6 = atan2(y, x);
        const double length = std::sqrt(x * x + y * y);
        if (length > 0) {
            const double inverse = 1 / length;
            s6 = y * inverse;
            c6 = x * inverse;
        } else {  // atan2(0, 0)
            s6 = std::sin(q6);
            c6 = std::cos(q6);
        }
    }
};

// The planar arm for q1 and q6: w and v are the sine and cosine of
// q2 + q3 + q4, (u, t) the point the two links must reach, A the sine
// argument of the q2 roots. V is double, or Lanes for the arms of two q6 at
// once.
template <typename V>
struct PlanarArmOf {
    V w, v, u, t, reach, inverse_reach, A;

    PlanarArmOf(const Target& g, const Lengths& l, const Shoulder& sh, V s6, V c6) {
        const double c1 = sh.c1, s1 = sh.s1;
        w = (g.n.x * c1 + g.n.y * s1) * s6 + (g.s.x * c1 + g.s.y * s1) * c6;
        v = -g.n.z * s6 - g.s.z * c6;
        u = g.p.x * c1 + g.p.y * s1 - l.d5 * w - l.d6 * (g.a.x * c1 + g.a.y * s1);
        t = g.p.z - g.a.z * l.d6 - l.d5 * (g.n.z * s6 + g.s.z * c6) - l.h;
        reach = sqrt(t * t + u * u);
        inverse_reach = 1 / reach;
        A = (l.a2 * l.a2 - l.a3 * l.a3 + u * u + t * t) / (2 * l.a2 * reach);
    }

    // atan2(w, v): q2 + q3 + q4.
    V sum234() const { return atan2(w, v); }
    // sqrt(1 - A^2): the root of the elbows up to its sign.
    V elbowRoot() const { return sqrt(1 - A * A); }
};

struct PlanarArm : PlanarArmOf<double> {
    PlanarArm(const Target& g, const Lengths& l, const Shoulder& sh, const Roll& roll)
        : PlanarArmOf(g, l, sh, roll.s6, roll.c6) {}
};

// The sine and cosine of one root q2 = atan2(A, root) - atan2(u, t) of a
// planar arm, root = e sqrt(1 - A^2), and the S and C that follow from them.
template <typename V>
struct ElbowOf {
    V s2, c2;

    ElbowOf(V s2_, V c2_) : s2(s2_), c2(c2_) {}
    ElbowOf(const PlanarArmOf<V>& arm, V root)
        : s2((arm.A * arm.t - root * arm.u) * arm.inverse_reach), c2((root * arm.t + arm.A * arm.u) * arm.inverse_reach) {}

    // S and C: the sine and cosine of q2 + q3.
    V S(const PlanarArmOf<V>& arm, const Lengths& l) const { return (arm.t - l.a2 * s2) / l.a3; }
    V C(const PlanarArmOf<V>& arm, const Lengths& l) const { return (arm.u - l.a2 * c2) / l.a3; }
};

// One root q2 of a planar arm (taken into [-pi, pi]), with its sine and
// cosine; e = +-1.
struct Elbow : ElbowOf<double> {
    double q2;

    // A q2 given as a value (a marker).
    static Elbow ofAngle(double q2) { return Elbow(q2, std::sin(q2), std::cos(q2)); }
    Elbow(double q2_, double s2_, double c2_) : ElbowOf(s2_, c2_), q2(q2_) {}

    Elbow(const PlanarArm& arm, double e) : ElbowOf(arm, e * std::sqrt(1 - arm.A * arm.A)), q2(atan2(s2, c2)) {}
};

// Two pairs of rows at once: the roll, arm and elbows of the pairs that
// share a q1 root, on two lanes.
using PlanarArms = PlanarArmOf<Lanes>;
using Elbows = ElbowOf<Lanes>;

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

// One step of 2*pi towards [-pi, pi] (scaleResultJoint; inline here for the
// solvers, which wrap up to 16 values per target).
inline void wrap(double& x) {
    constexpr double kPi = 3.141592653589793;
    if (x > kPi) {
        x -= kTwoPi;
    } else if (x < -kPi) {
        x += kTwoPi;
    }
}

// wrap() on each lane.
inline Lanes wrap(Lanes x) {
    constexpr double kPi = 3.141592653589793;
    return x > kPi ? x - kTwoPi : (x < -kPi ? x + kTwoPi : x);
}

// A value admitted just past +-1 by a tolerance, taken back to the nearest
// real solution.
inline double clampUnit(double x) {
    if (x > 1) return 1;
    if (x < -1) return -1;
    return x;
}

}  // namespace mathcore::ik
