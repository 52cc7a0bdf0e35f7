// Coriolis and centrifugal torques C(q, qd) qd of the base-parameter model by
// one Newton-Euler pass without accelerations and gravity: the product that
// direct dynamics needs, without forming the matrix.

#include <cmath>

#include "arm_frames.h"
#include "dynamics_expr.h"
#include "mass_matrix_impl.h"

namespace inertix_expr {

void velocityTorque(const double b[52], const double L[5], const double q[6], const double qd[6],
                    double tau[6]) {
    double c[6], s[6];
    for (int k = 1; k < 6; ++k) {
        c[k] = std::cos(q[k]);
        s[k] = std::sin(q[k]);
    }
    Origin P[6];
    armOrigins(L, P);

    // Outward: link 1 turns about the base z axis, its origin stays put.
    V3<double> w[6], wd[6], vd[6];
    w[0] = {0.0, 0.0, qd[0]};
    wd[0] = {0.0, 0.0, 0.0};
    vd[0] = {0.0, 0.0, 0.0};
    for (int j = 1; j < 6; ++j) {
        w[j] = w[j - 1];
        wd[j] = wd[j - 1];
        vd[j] = vd[j - 1];
        outwardStep(kTwist[j], c[j], s[j], P[j], qd[j], 0.0, w[j], wd[j], vd[j]);
    }

    // Inward: massless links with inertia J about the origin and first
    // moment h: F = wd x h + w x (w x h), N = J wd + w x (J w) + h x vd.
    V3<double> f{0.0, 0.0, 0.0}, n{0.0, 0.0, 0.0};
    for (int j = 5; j >= 0; --j) {
        V3<double> F{0.0, 0.0, 0.0}, N{0.0, 0.0, 0.0};
        if (j >= 1) {
            const int k = kLinkFirst[j];
            const double xx = b[k], xy = b[k + 1], xz = b[k + 2], yz = b[k + 3], zz = b[k + 4];
            const V3<double> h{b[kLinkMX[j]], b[kLinkMX[j] + 1], 0.0};
            const V3<double>& wj = w[j];
            const V3<double>& wdj = wd[j];
            const V3<double> Jw{xx * wj.x + xy * wj.y + xz * wj.z, xy * wj.x + yz * wj.z, xz * wj.x + yz * wj.y + zz * wj.z};
            const V3<double> Jwd{xx * wdj.x + xy * wdj.y + xz * wdj.z, xy * wdj.x + yz * wdj.z,
                                 xz * wdj.x + yz * wdj.y + zz * wdj.z};
            F = add(cross(wdj, h), cross(wj, cross(wj, h)));
            N = add(add(Jwd, cross(wj, Jw)), cross(h, vd[j]));
        } else {
            N = {0.0, 0.0, b[0] * wd[0].z};
        }
        if (j < 5) {
            const Twist tw = kTwist[j + 1];
            const V3<double> fr = rotOut(tw, c[j + 1], s[j + 1], f);
            n = add(add(N, rotOut(tw, c[j + 1], s[j + 1], n)), crossOrigin(P[j + 1], fr));
            f = add(F, fr);
        } else {
            n = N;
            f = F;
        }
        tau[j] = n.z;
    }
}

}  // namespace inertix_expr
