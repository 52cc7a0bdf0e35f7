// Torques that the payload's weight adds. The payload hangs at the arm's
// built-in load point near the flange, its centre of mass offset from there by
// lc in flange axes; its weight m*9.81 acts along -z of the base, so the
// holding torque of axis k is the z component of z_k x (centre - O_k) times
// m*9.81. The geometry of the arm this was identified on is built in.

#include <cmath>

#include "arm_frames.h"
#include "dynamics_expr.h"

namespace inertix_expr {

namespace {

// d_j and r_j of the built-in frames (metres); twists as the model's.
constexpr double kLoadD[6] = {0.0, 0.03, 0.3402313, 0.034853, 0.0, 0.0};
constexpr double kLoadR[6] = {0.0, 0.0, 0.0, 0.3502763, 0.0, 0.265788};
// Load point in frame 6.
constexpr double kLoadPoint[3] = {-0.065275, -0.000017, 0.0};

struct Frame {
    double r[3][3];  // orientation in the base, row-major
    double o[3];     // origin in the base
};

V3<double> apply(const double r[3][3], const V3<double>& v) {
    return {r[0][0] * v.x + r[0][1] * v.y + r[0][2] * v.z,
            r[1][0] * v.x + r[1][1] * v.y + r[1][2] * v.z,
            r[2][0] * v.x + r[2][1] * v.y + r[2][2] * v.z};
}

}  // namespace

void payloadTorque(const double payload[10], const double q[6], double tau[6]) {
    Frame fr[6];
    double prev_r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double prev_o[3] = {0.0, 0.0, 0.0};
    for (int j = 0; j < 6; ++j) {
        const double c = std::cos(q[j]);
        const double s = std::sin(q[j]);
        const Twist a = kTwist[j];
        // Origin: previous origin plus P_j in the previous axes.
        double sa = 0.0, ca = 1.0;
        if (a == Twist::kPlus90) {
            sa = 1.0;
            ca = 0.0;
        } else if (a == Twist::kMinus90) {
            sa = -1.0;
            ca = 0.0;
        }
        const V3<double> p = apply(prev_r, {kLoadD[j], -kLoadR[j] * sa, kLoadR[j] * ca});
        fr[j].o[0] = prev_o[0] + p.x;
        fr[j].o[1] = prev_o[1] + p.y;
        fr[j].o[2] = prev_o[2] + p.z;
        // Orientation: previous orientation times Rx(alpha) Rz(theta), column by column.
        const V3<double> cx = apply(prev_r, rotOut(a, c, s, V3<double>{1.0, 0.0, 0.0}));
        const V3<double> cy = apply(prev_r, rotOut(a, c, s, V3<double>{0.0, 1.0, 0.0}));
        const V3<double> cz = apply(prev_r, rotOut(a, c, s, V3<double>{0.0, 0.0, 1.0}));
        const double cols[3][3] = {{cx.x, cx.y, cx.z}, {cy.x, cy.y, cy.z}, {cz.x, cz.y, cz.z}};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) fr[j].r[r][k] = cols[k][r];
        for (int r = 0; r < 3; ++r) {
            prev_o[r] = fr[j].o[r];
            for (int k = 0; k < 3; ++k) prev_r[r][k] = fr[j].r[r][k];
        }
    }
    const double m = payload[0];
    const V3<double> lp = apply(fr[5].r, {kLoadPoint[0], kLoadPoint[1], kLoadPoint[2]});
    const V3<double> lc = apply(fr[5].r, {payload[1], payload[2], payload[3]});
    // Centre of mass of the payload in the base.
    const double cx = fr[5].o[0] + lp.x + lc.x;
    const double cy = fr[5].o[1] + lp.y + lc.y;
    const double weight = 9.81 * m;
    for (int k = 0; k < 6; ++k) {
        const double zx = fr[k].r[0][2], zy = fr[k].r[1][2];
        tau[k] = weight * (zx * (cy - fr[k].o[1]) - zy * (cx - fr[k].o[0]));
    }
}

}  // namespace inertix_expr
