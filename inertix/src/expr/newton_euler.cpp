// Recursive Newton-Euler inverse dynamics over the standard parameters.
// Axis 2 carries a fixed quarter turn in this model (theta_2 = q2 + 90 deg),
// the base accelerates with `gravity` (pointing away from the pull), rotor
// inertias act in the moment of their link and so reach the lower axes, and
// friction applies only above 0.01 rad/s.

#include <cmath>

#include "arm_frames.h"
#include "dynamics_expr.h"

namespace inertix_expr {

namespace {

// The 13 standard parameters of one link, in file order.
struct LinkParams {
    double ixx, iyy, izz, ixy, ixz, iyz, mx, my, mz, m, ia, fs, fv;

    explicit LinkParams(const double* v)
        : ixx(v[0]), iyy(v[1]), izz(v[2]), ixy(v[3]), ixz(v[4]), iyz(v[5]), mx(v[6]), my(v[7]),
          mz(v[8]), m(v[9]), ia(v[10]), fs(v[11]), fv(v[12]) {}
};

V3<double> inertiaTimes(const LinkParams& p, const V3<double>& v) {
    return {p.ixx * v.x + p.ixy * v.y + p.ixz * v.z, p.ixy * v.x + p.iyy * v.y + p.iyz * v.z,
            p.ixz * v.x + p.iyz * v.y + p.izz * v.z};
}

void store(double* block, int link, const V3<double>& v) {
    block[3 * link] = v.x;
    block[3 * link + 1] = v.y;
    block[3 * link + 2] = v.z;
}

}  // namespace

void newtonEulerTorque(const double stdp[78], const double L[5], const double gravity[3],
                       const double q[6], const double qd[6], const double qdd[6], double work[90],
                       double tau[6]) {
    double c[6], s[6];
    for (int k = 0; k < 6; ++k) {
        c[k] = std::cos(q[k]);
        s[k] = std::sin(q[k]);
    }
    // theta_2 = q2 + 90 deg, taken exactly.
    const double c2 = c[1];
    c[1] = -s[1];
    s[1] = c2;

    Origin P[6];
    armOrigins(L, P);
    double* w_out = work;
    double* wd_out = work + 18;
    double* a_out = work + 36;
    double* f_out = work + 54;
    double* n_out = work + 72;

    V3<double> F[6], N[6];
    V3<double> w{0.0, 0.0, 0.0}, wd{0.0, 0.0, 0.0};
    V3<double> vd{gravity[0], gravity[1], gravity[2]};
    for (int i = 0; i < 6; ++i) {
        const LinkParams p(stdp + 13 * i);
        const Twist tw = kTwist[i];
        outwardStep(tw, c[i], s[i], P[i], qd[i], qdd[i], w, wd, vd);
        const V3<double> cm{p.mx, p.my, p.mz};
        const V3<double> a = add(add(vd, cross(wd, cm)), cross(w, cross(w, cm)));
        store(w_out, i, w);
        store(wd_out, i, wd);
        store(a_out, i, a);
        F[i] = scale(p.m, a);
        N[i] = add(inertiaTimes(p, wd), cross(w, inertiaTimes(p, w)));
    }

    V3<double> f{0.0, 0.0, 0.0}, n{0.0, 0.0, 0.0};
    for (int i = 5; i >= 0; --i) {
        const LinkParams p(stdp + 13 * i);
        const V3<double> cm{p.mx, p.my, p.mz};
        V3<double> fi = F[i];
        V3<double> ni = add(N[i], cross(cm, F[i]));
        if (i < 5) {
            const Twist tw = kTwist[i + 1];
            const V3<double> fr = rotOut(tw, c[i + 1], s[i + 1], f);
            fi = add(fi, fr);
            ni = add(add(ni, rotOut(tw, c[i + 1], s[i + 1], n)), crossOrigin(P[i + 1], fr));
        }
        ni.z += p.ia * qdd[i];
        f = fi;
        n = ni;
        store(f_out, i, f);
        store(n_out, i, n);
    }

    for (int i = 0; i < 6; ++i) {
        const double fs = stdp[13 * i + 11];
        const double fv = stdp[13 * i + 12];
        const double nz = n_out[3 * i + 2];
        if (std::fabs(qd[i]) > 0.01) {
            tau[i] = fv * qd[i] + (nz + fs * static_cast<double>(frictionSign(qd[i])));
        } else {
            tau[i] = nz;
        }
    }
}

}  // namespace inertix_expr
