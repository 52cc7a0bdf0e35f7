// Coriolis/centrifugal matrix from exact derivatives of the mass matrix: the
// mass matrix runs on dual numbers in the directions q2..q6 (it does not
// depend on q1), giving dM/dqk, from which the Christoffel symbols follow.
// Of the quadratic form tau_i = sum_jk c_ijk qdj qdk, the square term of qdj
// and both mixed terms of a pair j < k go to column j.

#include <cmath>

#include "dual.h"
#include "dynamics_expr.h"
#include "mass_matrix_impl.h"

namespace inertix_expr {

namespace {

using D5 = Dual<5>;

// Joint velocities that can enter element C[i][j] (bit k for axis k+1); every
// other coefficient vanishes identically for this arm, so it is not summed and
// the element stays free of rounding residue and of the other velocities.
constexpr unsigned char kVelocityMask[6][6] = {
    {0x3e, 0x3e, 0x3c, 0x38, 0x30, 0x20}, {0x39, 0x3c, 0x3c, 0x38, 0x30, 0x20},
    {0x39, 0x3a, 0x38, 0x38, 0x30, 0x20}, {0x37, 0x36, 0x34, 0x30, 0x30, 0x20},
    {0x2f, 0x2e, 0x2c, 0x28, 0x20, 0x20}, {0x1f, 0x1e, 0x1c, 0x18, 0x10, 0x00},
};

// dM[k][i][j] = dM_ij/dq(k+1); dM[0] is zero.
void massMatrixDerivatives(const double base[52], const double L[5], const double q[6],
                           double dM[6][6][6]) {
    D5 c[6], s[6];
    c[0] = D5(1.0);
    s[0] = D5(0.0);
    for (int k = 1; k < 6; ++k) {
        const double ck = std::cos(q[k]);
        const double sk = std::sin(q[k]);
        c[k] = D5(ck);
        s[k] = D5(sk);
        c[k].d[k - 1] = -sk;
        s[k].d[k - 1] = ck;
    }
    D5 M[6][6];
    massMatrixFromTrig<D5>(c, s, base, L, M);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            dM[0][i][j] = 0.0;
            for (int k = 1; k < 6; ++k) dM[k][i][j] = M[i][j].d[k - 1];
        }
}

}  // namespace

void coriolisMatrix(const double base[52], const double L[5], const double q[6], const double qd[6],
                    double C[6][6]) {
    double dM[6][6][6];
    massMatrixDerivatives(base, L, q, dM);
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            const unsigned mask = kVelocityMask[i][j];
            double sum = 0.0;
            if (mask & (1u << j)) sum = (dM[j][i][j] - 0.5 * dM[i][j][j]) * qd[j];
            for (int k = j + 1; k < 6; ++k) {
                if (mask & (1u << k)) sum += (dM[k][i][j] + dM[j][i][k] - dM[i][j][k]) * qd[k];
            }
            C[i][j] = sum;
        }
    }
    C[5][5] = 0.0;
}

}  // namespace inertix_expr
