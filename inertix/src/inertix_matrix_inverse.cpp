// 6x6 matrix inversion of the model: LUP with partial pivoting (used by
// direct dynamics and the maximum accelerations) and determinant with
// adjugate. Work arrays are fixed-size and on the stack.
//
// The decomposition eliminates five columns and, like any LU factorisation,
// also succeeds for a matrix whose last pivot is zero. The inversion tests
// that last pivot as well and refuses an inverse that is not finite: a caller
// must never take a singular or NaN mass matrix for an invertible one.

#include <cmath>

#include "inertix/inertix_kvz.h"

namespace mathcore {

namespace {

bool allFinite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

}  // namespace

// The LUP steps as local functions: members of an exported class are not
// inlined into each other, and the inversion calls them in a loop.
namespace {

// P A = L U with L and U packed into A (L's unit diagonal implied). The
// last column has nothing to eliminate, so its pivot is not tested here.
inline bool decomposeInPlace(double* A, int* P) {
    for (int i = 0; i < 6; ++i) P[i] = i;
    for (int k = 0; k < 5; ++k) {
        // Strictly greater, from 0: the upper of equal rows wins, NaN never.
        double best = 0.0;
        int p = k;
        for (int i = k; i < 6; ++i) {
            const double m = std::fabs(A[6 * i + k]);
            if (m > best) {
                best = m;
                p = i;
            }
        }
        if (best == 0.0) return false;
        if (p != k) {
            const int t = P[k];
            P[k] = P[p];
            P[p] = t;
            for (int j = 0; j < 6; ++j) {
                const double v = A[6 * k + j];
                A[6 * k + j] = A[6 * p + j];
                A[6 * p + j] = v;
            }
        }
        for (int i = k + 1; i < 6; ++i) {
            const double l = A[6 * i + k] / A[6 * k + k];
            A[6 * i + k] = l;
            for (int j = k + 1; j < 6; ++j) A[6 * i + j] = A[6 * i + j] - A[6 * k + j] * l;
        }
    }
    return true;
}

inline bool decompose(double* A, double* L, double* U, int* P) {
    if (!decomposeInPlace(A, P)) return false;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            if (j < i) {
                L[6 * i + j] = A[6 * i + j];
            } else {
                U[6 * i + j] = A[6 * i + j];
            }
        }
    for (int i = 0; i < 6; ++i) L[6 * i + i] = 1.0;
    return true;
}

// L and U may be the same packed array.
inline void solve(const double* L, const double* U, const int* P, const double* b, double* x) {
    double y[6];
    for (int i = 0; i < 6; ++i) {
        y[i] = b[P[i]];
        for (int j = 0; j < i; ++j) y[i] = y[i] - y[j] * L[6 * i + j];
    }
    for (int i = 5; i >= 0; --i) {
        x[i] = y[i];
        for (int j = 5; j > i; --j) x[i] = x[i] - x[j] * U[6 * i + j];
        x[i] = x[i] / U[6 * i + i];
    }
}

inline void transpose(double* a, int rows, int cols) {
    const int size = rows * cols;
    // Element i moves to (i mod cols) * rows + (i div cols); each cycle is
    // rotated once, from its smallest index.
    for (int start = 0; start < size; ++start) {
        int next = (start % cols) * rows + start / cols;
        while (next > start) next = (next % cols) * rows + next / cols;
        if (next < start) continue;  // cycle already rotated from a smaller index
        double carried = a[start];
        int at = start;
        do {
            const int to = (at % cols) * rows + at / cols;
            const double displaced = a[to];
            a[to] = carried;
            carried = displaced;
            at = to;
        } while (at != start);
    }
}

}  // namespace

bool InertixKVZ::getMatrixLUInverse(const double (*A)[6], int n, double (*out)[6]) {
    if (n != 6) return false;
    double lu[36], R[36];
    int P[6];
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) lu[6 * i + j] = A[i][j];
    if (!decomposeInPlace(lu, P)) return false;
    if (!(std::fabs(lu[35]) > 0.0)) return false;  // NaN fails as well
    for (int k = 0; k < 6; ++k) {
        double b[6] = {0, 0, 0, 0, 0, 0};
        b[k] = 1.0;
        solve(lu, lu, P, b, R + 6 * k);  // row k of R: column k of the inverse
    }
    if (!allFinite(R, 36)) return false;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) out[i][j] = R[6 * j + i];
    return true;
}

bool InertixKVZ::matrixLUPDecomposition(double* A, double* L, double* U, int* P) { return decompose(A, L, U, P); }

bool InertixKVZ::matrixLUPSolve(const double* L, const double* U, const int* P, const double* b, double* x) {
    solve(L, U, P, b, x);
    return true;
}

void InertixKVZ::matrixTranspose(double* a, int rows, int cols) { transpose(a, rows, cols); }

bool InertixKVZ::getMatrixInverse(const double (*A)[6], int n, double (*out)[6]) {
    if (n != 6) return false;
    const double d = getMatrixRank(A, n);
    // Written as the condition that passes, so a NaN determinant fails.
    if (!(d <= -1e-6 || d >= 1e-6)) return false;
    double adj[6][6];
    getAdjointMatrix(A, 6, adj);
    double r[6][6];
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) r[i][j] = adj[i][j] / d;
    if (!allFinite(&r[0][0], 36)) return false;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) out[i][j] = r[i][j];
    return true;
}

double InertixKVZ::getMatrixRank(const double (*A)[6], int n) {
    if (n == 1) return A[0][0];
    if (!(n >= 2 && n <= 6)) return 0.0;
    double d = 0.0;
    for (int i = 0; i < n; ++i) {
        double minor[6][6];
        for (int r = 0; r < n - 1; ++r)
            for (int c = 0; c < n - 1; ++c) minor[r][c] = A[r + 1][c < i ? c : c + 1];
        const double m = getMatrixRank(minor, n - 1);
        if (i % 2 == 0) d = d + A[0][i] * m;
        else d = d - A[0][i] * m;
    }
    return d;
}

void InertixKVZ::getAdjointMatrix(const double (*A)[6], int n, double (*out)[6]) {
    if (n == 1) {
        out[0][0] = 1.0;
        return;
    }
    if (!(n >= 2 && n <= 6)) return;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double minor[6][6];
            for (int r = 0; r < n - 1; ++r)
                for (int c = 0; c < n - 1; ++c) minor[r][c] = A[r < i ? r : r + 1][c < j ? c : c + 1];
            const double m = getMatrixRank(minor, n - 1);
            out[j][i] = (i + j) % 2 == 0 ? m : -m;
        }
}

}  // namespace mathcore
