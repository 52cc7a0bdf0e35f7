// Identification regressor of the base-parameter model: the torque of every
// joint per unit of each base parameter, by the Newton-Euler recursion in its
// linear form. Each inertial parameter of a link gives that link a wrench
// linear in the link's motion; carried inward it gives the rows of the joints
// below. Drive inertia and friction act on their own axis only, friction at
// every velocity.

#include <cmath>

#include "arm_frames.h"
#include "dynamics_expr.h"

namespace inertix_expr {

namespace {

// Position of the first stored element of each column.
constexpr int kColumnFirst[52] = {119, 120, 121, 123, 129, 135, 141, 144, 147, 150, 152, 153, 157,
                                  166, 175, 184, 190, 198, 206, 209, 210, 211, 217, 229, 241, 253,
                                  262, 276, 290, 294, 295, 296, 304, 319, 334, 349, 361, 380, 397,
                                  402, 403, 404, 414, 432, 450, 468, 483, 507, 531, 537, 538, 539};
// First inertial column (XX) of each link; link 0 has ZZ alone in column 0.
constexpr int kFirstInertial[6] = {0, 3, 12, 22, 32, 42};
// Columns of drive inertia, Coulomb and viscous friction of each axis.
constexpr int kImColumn[6] = {-1, -1, 19, 29, 39, 49};
constexpr int kFsColumn[6] = {1, 10, 20, 30, 40, 50};

struct Wrench {
    V3<double> n, f;
};

// Wrenches of link parameters XX, XY, XZ, YZ, ZZ, MX, MY for unit values.
void parameterWrenches(const V3<double>& w, const V3<double>& wd, const V3<double>& vd,
                       Wrench out[7]) {
    const V3<double> zero{0.0, 0.0, 0.0};
    const double xx = w.x * w.x, yy = w.y * w.y, zz = w.z * w.z;
    const double xy = w.x * w.y, xz = w.x * w.z, yz = w.y * w.z;
    out[0] = {{wd.x, xz, -xy}, zero};
    out[1] = {{wd.y - xz, wd.x + yz, xx - yy}, zero};
    out[2] = {{wd.z + xy, zz - xx, wd.x - yz}, zero};
    out[3] = {{yy - zz, wd.z - xy, wd.y + xz}, zero};
    out[4] = {{yz, -xz, wd.z}, zero};
    out[5] = {{0.0, -vd.z, vd.y}, {-yy - zz, wd.z + xy, xz - wd.y}};
    out[6] = {{vd.z, 0.0, -vd.x}, {xy - wd.z, -xx - zz, wd.x + yz}};
}

}  // namespace

void identificationRegressor(const double L[5], const double q[6], const double qd[6],
                             const double qdd[6], double out[540]) {
    double c[6], s[6];
    for (int k = 0; k < 6; ++k) {
        c[k] = std::cos(q[k]);
        s[k] = std::sin(q[k]);
    }
    for (int i = 0; i < 540; ++i) out[i] = 0.0;
    for (int k = 0; k < 6; ++k) {
        out[2 * k] = c[k];
        out[2 * k + 1] = s[k];
    }
    Origin P[6];
    armOrigins(L, P);

    V3<double> w{0.0, 0.0, 0.0}, wd{0.0, 0.0, 0.0}, vd{0.0, 0.0, 9.81};
    for (int j = 0; j < 6; ++j) {
        outwardStep(kTwist[j], c[j], s[j], P[j], qd[j], qdd[j], w, wd, vd);

        // Own-axis columns: drive inertia and friction.
        if (kImColumn[j] >= 0) out[kColumnFirst[kImColumn[j]]] = qdd[j];
        out[kColumnFirst[kFsColumn[j]]] = static_cast<double>(frictionSign(qd[j]));
        out[kColumnFirst[kFsColumn[j] + 1]] = qd[j];

        if (j == 0) {
            out[kColumnFirst[0]] = wd.z;  // ZZ of link 1
            continue;
        }
        Wrench wr7[7];
        parameterWrenches(w, wd, vd, wr7);
        for (int p = 0; p < 7; ++p) {
            double* col = out + kColumnFirst[kFirstInertial[j] + p];
            V3<double> n = wr7[p].n, f = wr7[p].f;
            col[j] = n.z;
            for (int i = j - 1; i >= 0; --i) {
                const Twist ti = kTwist[i + 1];
                f = rotOut(ti, c[i + 1], s[i + 1], f);
                n = add(rotOut(ti, c[i + 1], s[i + 1], n), crossOrigin(P[i + 1], f));
                col[i] = n.z;
            }
        }
    }
}

}  // namespace inertix_expr
