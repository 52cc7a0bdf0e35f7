#pragma once

// Mass matrix of the base-parameter model by the composite-rigid-body
// recursion. Every link mass of the model is zero, so a composite body is an
// inertia about its frame origin and a first moment, and shifting it between
// origins needs no mass term. Templated on the scalar so the Coriolis matrix
// can take exact derivatives through it with dual numbers.

#include "arm_frames.h"

namespace inertix_expr {

template <class T>
struct SymInertia {
    T xx, xy, xz, yy, yz, zz;
};

// R J R^T for R = Rx(a) Rz(theta).
template <class T>
inline SymInertia<T> rotateInertia(Twist a, const T& c, const T& s, const SymInertia<T>& J) {
    const T cc = c * c, ss = s * s, cs = c * s;
    const T two_cs_xy = (cs + cs) * J.xy;
    SymInertia<T> r;
    r.xx = cc * J.xx - two_cs_xy + ss * J.yy;
    r.yy = ss * J.xx + two_cs_xy + cc * J.yy;
    r.xy = cs * (J.xx - J.yy) + (cc - ss) * J.xy;
    r.xz = c * J.xz - s * J.yz;
    r.yz = s * J.xz + c * J.yz;
    r.zz = J.zz;
    switch (a) {
        case Twist::kPlus90:  // rows become (x, -z, y)
            return {r.xx, -r.xz, r.xy, r.zz, -r.yz, r.yy};
        case Twist::kMinus90:  // rows become (x, z, -y)
            return {r.xx, r.xz, -r.xy, r.zz, -r.yz, r.yy};
        default:
            return r;
    }
}

// Index of the first base parameter of link k (0-based) for the seven
// inertial values XX, XY, XZ, YZ, ZZ, MX, MY; link 0 has ZZ alone.
inline constexpr int kLinkFirst[6] = {0, 3, 12, 22, 32, 42};
inline constexpr int kLinkMX[6] = {-1, 8, 17, 27, 37, 47};
// Drive inertia of axis k (0-based), -1 where the model has none.
inline constexpr int kDriveInertia[6] = {-1, -1, 19, 29, 39, 49};

// c[k], s[k]: cosine and sine of axis k+1 (entry 0 is not read).
template <class T>
void massMatrixFromTrig(const T c[6], const T s[6], const double b[52], const double L[5],
                        T M[6][6]) {
    Origin P[6];
    armOrigins(L, P);

    // Composite inertia and first moment of links k..6 in frame k.
    SymInertia<T> J[6];
    V3<T> h[6];
    for (int k = 5; k >= 1; --k) {
        const int f = kLinkFirst[k];
        const int mx = kLinkMX[k];
        // XX, XY, XZ, YZ, ZZ at f..f+4 (YY of the model is zero).
        SymInertia<T> own{T(b[f]), T(b[f + 1]), T(b[f + 2]), T(0.0), T(b[f + 3]), T(b[f + 4])};
        V3<T> own_h{T(b[mx]), T(b[mx + 1]), T(0.0)};
        if (k == 5) {
            J[k] = own;
            h[k] = own_h;
            continue;
        }
        // Child composite k+1 carried into frame k and shifted to origin k.
        const Twist a = kTwist[k + 1];
        const SymInertia<T> r = rotateInertia(a, c[k + 1], s[k + 1], J[k + 1]);
        const V3<T> rh = rotOut(a, c[k + 1], s[k + 1], h[k + 1]);
        const Origin& p = P[k + 1];
        const T hp = p.x * rh.x + p.y * rh.y;
        const T hp2 = hp + hp;
        J[k].xx = own.xx + r.xx + hp2 - 2.0 * (p.x * rh.x);
        J[k].yy = own.yy + r.yy + hp2 - 2.0 * (p.y * rh.y);
        J[k].zz = own.zz + r.zz + hp2;
        J[k].xy = own.xy + r.xy - (p.x * rh.y + p.y * rh.x);
        J[k].xz = own.xz + r.xz - p.x * rh.z;
        J[k].yz = own.yz + r.yz - p.y * rh.z;
        h[k] = add(own_h, rh);
    }
    // Link 1 turns about the vertical axis only: its composite matters
    // through the zz element alone.
    {
        const T zero(0.0);
        const SymInertia<T> r = rotateInertia(kTwist[1], c[1], s[1], J[1]);
        const V3<T> rh = rotOut(kTwist[1], c[1], s[1], h[1]);
        const Origin& p = P[1];
        const T hp = p.x * rh.x + p.y * rh.y;
        J[0] = {zero, zero, zero, zero, zero, T(b[0]) + r.zz + (hp + hp)};
        h[0] = {zero, zero, zero};
    }

    // Column j: unit acceleration of axis j on composite j gives the wrench
    // n = J e_z, f = e_z x h in frame j; carry it inward for rows i < j.
    for (int j = 0; j < 6; ++j) {
        M[j][j] = J[j].zz;
        if (kDriveInertia[j] >= 0) M[j][j] = M[j][j] + T(b[kDriveInertia[j]]);
        V3<T> n{J[j].xz, J[j].yz, J[j].zz};
        V3<T> f{-h[j].y, h[j].x, T(0.0)};
        if (j == 0) continue;
        for (int i = j - 1; i >= 0; --i) {
            const Twist a = kTwist[i + 1];
            f = rotOut(a, c[i + 1], s[i + 1], f);
            n = add(rotOut(a, c[i + 1], s[i + 1], n), crossOrigin(P[i + 1], f));
            M[i][j] = n.z;
            M[j][i] = n.z;
        }
    }
}

}  // namespace inertix_expr
