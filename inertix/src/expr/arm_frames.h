#pragma once

// Geometry shared by the dynamics routines: the modified DH frames of the arm
// (every twist is 0 or +-90 degrees, so the twist rotations are signed
// permutations) and small 3-vector helpers. Templated on the scalar so the
// mass matrix can also run on dual numbers for the Coriolis matrix.

namespace inertix_expr {

enum class Twist { kZero, kPlus90, kMinus90 };

// Twist of frame j (index j-1) about x of frame j-1.
inline constexpr Twist kTwist[6] = {Twist::kZero,   Twist::kPlus90, Twist::kZero,
                                    Twist::kPlus90, Twist::kMinus90, Twist::kPlus90};

template <class T>
struct V3 {
    T x, y, z;
};

// R_j v with R_j = Rx(alpha_j) Rz(theta_j): frame j coordinates to frame j-1.
template <class T>
inline V3<T> rotOut(Twist a, const T& c, const T& s, const V3<T>& v) {
    const T ux = c * v.x - s * v.y;
    const T uy = s * v.x + c * v.y;
    switch (a) {
        case Twist::kPlus90:
            return {ux, -v.z, uy};
        case Twist::kMinus90:
            return {ux, v.z, -uy};
        default:
            return {ux, uy, v.z};
    }
}

// R_j^T v: frame j-1 coordinates to frame j.
template <class T>
inline V3<T> rotIn(Twist a, const T& c, const T& s, const V3<T>& v) {
    T ux = v.x, uy = v.y, uz = v.z;
    if (a == Twist::kPlus90) {
        uy = v.z;
        uz = -v.y;
    } else if (a == Twist::kMinus90) {
        uy = -v.z;
        uz = v.y;
    }
    return {c * ux + s * uy, c * uy - s * ux, uz};
}

template <class T>
inline V3<T> cross(const V3<T>& a, const V3<T>& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

template <class T>
inline V3<T> add(const V3<T>& a, const V3<T>& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

template <class T>
inline V3<T> scale(const T& k, const V3<T>& a) {
    return {k * a.x, k * a.y, k * a.z};
}

// Origin of frame j in frame j-1, P_j = (d_j, -r_j sin alpha_j, r_j cos alpha_j)
// for the arm's table: only x and y are ever nonzero.
struct Origin {
    double x, y;
};

inline void armOrigins(const double L[5], Origin P[6]) {
    P[0] = {0.0, 0.0};
    P[1] = {L[0], 0.0};
    P[2] = {L[1], 0.0};
    P[3] = {L[2], -L[3]};
    P[4] = {0.0, 0.0};
    P[5] = {0.0, -L[4]};
}

// P x v for an origin in the xy-plane.
template <class T>
inline V3<T> crossOrigin(const Origin& p, const V3<T>& v) {
    return {p.y * v.z, -(p.x * v.z), p.x * v.y - p.y * v.x};
}

// Motion of link j from link j-1 (Newton-Euler outward step): the angular
// velocity w, angular acceleration wd and the acceleration vd of the frame
// origin, each in the link's own axes, updated in place. p is the origin of
// frame j in frame j-1.
inline void outwardStep(Twist tw, double c, double s, const Origin& p, double qd, double qdd, V3<double>& w,
                        V3<double>& wd, V3<double>& vd) {
    const V3<double> pv{p.x, p.y, 0.0};
    vd = rotIn(tw, c, s, add(add(vd, cross(wd, pv)), cross(w, cross(w, pv))));
    const V3<double> wr = rotIn(tw, c, s, w);
    w = {wr.x, wr.y, wr.z + qd};
    const V3<double> wdr = rotIn(tw, c, s, wd);
    wd = {wdr.x + wr.y * qd, wdr.y - wr.x * qd, wdr.z + qdd};
}

}  // namespace inertix_expr
