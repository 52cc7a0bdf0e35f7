// Gravity torques of the base-parameter model. With every link mass zero only
// the first moments weigh: the torque of axis k is the moment of the composite
// first moment of links k..6 about axis k in the gravity field.

#include <cmath>

#include "arm_frames.h"
#include "dynamics_expr.h"
#include "mass_matrix_impl.h"

namespace inertix_expr {

void gravityTorque(const double b[52], const double q[6], double G[6]) {
    double c[6], s[6];
    for (int k = 1; k < 6; ++k) {
        c[k] = std::cos(q[k]);
        s[k] = std::sin(q[k]);
    }
    // Upward 9.81 m/s^2 in the axes of each frame; axis 1 is vertical.
    V3<double> g[6];
    g[0] = {0.0, 0.0, 9.81};
    for (int k = 1; k < 6; ++k) g[k] = rotIn(kTwist[k], c[k], s[k], g[k - 1]);

    V3<double> h{0.0, 0.0, 0.0};
    for (int k = 5; k >= 0; --k) {
        if (k < 5) h = rotOut(kTwist[k + 1], c[k + 1], s[k + 1], h);
        if (k >= 1) {
            h.x += b[kLinkMX[k]];
            h.y += b[kLinkMX[k] + 1];
        }
        // z component of h x g: the holding torque about axis k+1.
        G[k] = h.x * g[k].y - h.y * g[k].x;
    }
}

}  // namespace inertix_expr
