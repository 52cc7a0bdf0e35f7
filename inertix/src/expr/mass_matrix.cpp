// Mass matrix of the base-parameter model, evaluated on doubles.

#include <cmath>

#include "dynamics_expr.h"
#include "mass_matrix_impl.h"

namespace inertix_expr {

void massMatrix(const double base[52], const double L[5], const double q[6], double M[6][6]) {
    double c[6], s[6];
    c[0] = 1.0;  // axis 1 does not enter the mass matrix
    s[0] = 0.0;
    for (int k = 1; k < 6; ++k) {
        c[k] = std::cos(q[k]);
        s[k] = std::sin(q[k]);
    }
    massMatrixFromTrig<double>(c, s, base, L, M);
}

}  // namespace inertix_expr
