// The 6x6 inversions of the model against Eigen, and their edge cases:
// singular, nearly singular and non-finite matrices, pivot order, the
// in-place transpose, determinants and adjugates of leading blocks.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "inertix/inertix_kvz.h"

namespace {

using Mat6 = Eigen::Matrix<double, 6, 6, Eigen::RowMajor>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The view is row-major, so m(i, j) lands in a[i][j]; Eigen's default column order would hand over
// the transpose.
void toArray(const Mat6& m, double a[6][6]) {
    Eigen::Map<Mat6> view(&a[0][0]);
    view = m;
}
Mat6 fromArray(const double a[6][6]) { return Eigen::Map<const Mat6>(&a[0][0]); }

Mat6 diag(double d0, double d1, double d2, double d3, double d4, double d5) {
    Mat6 m = Mat6::Zero();
    m.diagonal() << d0, d1, d2, d3, d4, d5;
    return m;
}

// gtest builds a new fixture for each test, so the generator restarts at its seed every time and a
// test's matrices don't depend on which tests ran before it.
class MatrixInverse : public ::testing::Test {
protected:
    mathcore::InertixKVZ model_;
    std::mt19937_64 gen_{6112};

    // The expression holds u by reference; the Mat6 return type evaluates it before u goes out of
    // scope, which an auto return type would not.
    Mat6 randomGeneral() {
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        return Mat6::NullaryExpr([&]() { return u(gen_); });
    }
    Mat6 randomSpd() {
        std::uniform_real_distribution<double> scale(-3.0, 3.0);
        const Mat6 b = randomGeneral();
        const double s = std::pow(10.0, scale(gen_));
        return s * (b * b.transpose() + 0.05 * Mat6::Identity());
    }
};

TEST_F(MatrixInverse, AgreesWithEigenOnRandomGeneralAndSpdMatrices) {
    int compared = 0;
    for (int n = 0; n < 20000; ++n) {
        const Mat6 a = n % 2 == 0 ? randomGeneral() : randomSpd();
        const Eigen::FullPivLU<Mat6> lu(a);
        const Mat6 ref = lu.inverse();
        // The bound of either method's error grows with the condition number.
        const double cond = a.norm() * ref.norm();
        double in[6][6], out[6][6];
        toArray(a, in);
        ASSERT_TRUE(model_.getMatrixLUInverse(in, 6, out)) << n;
        // The bound is 1e-14 * cond * largest entry of the inverse: with cond 100 and a largest
        // entry of 5 it is 5e-12.
        const double tol = 1e-15 * cond * ref.cwiseAbs().maxCoeff() * 10;
        ASSERT_LE((fromArray(out) - ref).cwiseAbs().maxCoeff(), tol) << n << " cond " << cond;
        // The adjugate method refuses determinants below 1e-6, so smaller ones are left out. n %
        // 10 == 0 implies an even n, so the matrices compared here are the general ones.
        if (n % 10 == 0 && std::fabs(a.determinant()) >= 1e-6) {
            ASSERT_TRUE(model_.getMatrixInverse(in, 6, out)) << n;
            ASSERT_LE((fromArray(out) - ref).cwiseAbs().maxCoeff(), tol) << n;
        }
        ++compared;
    }
    EXPECT_EQ(compared, 20000);
}

// The two methods differ in what they refuse: the adjugate tests the determinant against 1e-6,
// bound included, while the LU accepts small pivots. So 0.001 I, with 0.001^6 = 1e-18, passes only
// the LU, and the last two rows sit at the bound and just under it.
TEST_F(MatrixInverse, RegularEdgeCases) {
    struct Case {
        const char* name;
        Mat6 a;
        bool lu_ok, adjugate_ok;
    } cases[] = {
        {"identity", Mat6::Identity(), true, true},
        {"diagonal", diag(2, -4, 0.5, 8, 10, -0.25), true, true},
        {"0.001 I, determinant 1e-18", 0.001 * Mat6::Identity(), true, false},
        {"diag(1e-6, 1, ...)", diag(1e-6, 1, 1, 1, 1, 1), true, true},
        {"diag(9.99e-7, 1, ...)", diag(9.99e-7, 1, 1, 1, 1, 1), true, false},
    };
    for (const Case& c : cases) {
        double in[6][6], out[6][6];
        toArray(c.a, in);
        EXPECT_EQ(model_.getMatrixLUInverse(in, 6, out), c.lu_ok) << c.name;
        if (c.lu_ok) {
            EXPECT_LE((fromArray(out) - c.a.inverse()).cwiseAbs().maxCoeff(), 1e-15 * c.a.inverse().norm()) << c.name;
        }
        EXPECT_EQ(model_.getMatrixInverse(in, 6, out), c.adjugate_ok) << c.name;
        if (c.adjugate_ok) {
            // This bound is absolute. For diag(1e-6, 1, ...) the inverse holds 1e6, where
            // neighbouring doubles lie about 1.2e-10 apart, so that entry has to match exactly.
            EXPECT_LE((fromArray(out) - c.a.inverse()).cwiseAbs().maxCoeff(), 1e-12) << c.name;
        }
    }
}

// Singular and non-finite matrices fail, and the output stays as it was.
TEST_F(MatrixInverse, SingularAndNonFiniteMatricesFail) {
    Mat6 zero_first_column = randomGeneral();
    zero_first_column.col(0).setZero();
    Mat6 rank_five = randomGeneral();
    rank_five.row(4) = 2.0 * rank_five.row(1) - rank_five.row(3);
    Mat6 nan_entry = randomSpd();
    nan_entry(3, 2) = kNaN;
    Mat6 nan_column = randomSpd();
    nan_column.col(0).setConstant(kNaN);
    Mat6 inf_entry = randomSpd();
    inf_entry(5, 5) = kInf;
    // A dependent row leaves a rounding residue as the last pivot: only the
    // determinant test of the adjugate method refuses it.
    struct Case {
        const char* name;
        Mat6 a;
        // False makes no claim about the LU method: it is then not called, since a success would
        // overwrite the 42s checked below.
        bool lu_refuses;
    } cases[] = {
        {"first column zero", zero_first_column, true},
        {"only the last pivot zero", diag(1, 1, 1, 1, 1, 0), true},
        {"two rows dependent", rank_five, false},
        {"NaN entry", nan_entry, true},
        {"NaN column", nan_column, true},
        {"infinite entry", inf_entry, true},
        {"zero", Mat6::Zero(), true},
    };
    for (const Case& c : cases) {
        double in[6][6], out[6][6];
        toArray(c.a, in);
        // The marker value shows that a refused inversion wrote nothing; one fill covers both
        // methods because neither may touch the output.
        for (auto& row : out)
            for (double& v : row) v = 42.0;
        if (c.lu_refuses) {
            EXPECT_FALSE(model_.getMatrixLUInverse(in, 6, out)) << c.name;
        }
        EXPECT_FALSE(model_.getMatrixInverse(in, 6, out)) << c.name;
        for (auto& row : out)
            for (double v : row) ASSERT_EQ(v, 42.0) << c.name;
    }
    double in[6][6], out[6][6];
    // The identity is regular, so the size argument alone can cause these two refusals.
    toArray(Mat6::Identity(), in);
    EXPECT_FALSE(model_.getMatrixLUInverse(in, 5, out)) << "only size 6 is inverted";
    EXPECT_FALSE(model_.getMatrixInverse(in, 7, out));
}

TEST_F(MatrixInverse, PivotIsTheLargestUpperRow) {
    // Column 0 holds -3 in rows 1 and 4 and smaller values elsewhere: row 1
    // becomes the pivot row.
    Mat6 a = randomSpd();
    // Rows 1 and 4 tie in magnitude. P[0] = 1 shows that absolute values are compared, as
    // otherwise 3.0 would win, and that on a tie the upper row stays.
    a.col(0) << 0.5, -3.0, 1.0, 2.0, 3.0, -1.0;
    // L and U start as zeros, so the triangle checks below show that nothing nonzero is put there,
    // not that the zeros are written.
    double flat[36], L[36] = {}, U[36] = {};
    int P[6];
    Eigen::Map<Mat6> flat_view(flat);
    flat_view = a;
    ASSERT_TRUE(model_.matrixLUPDecomposition(flat, L, U, P));
    EXPECT_EQ(P[0], 1);
    // P A = L U, L unit lower and U upper triangular.
    Mat6 Lm = Eigen::Map<Mat6>(L), Um = Eigen::Map<Mat6>(U), PA;
    // P lists row numbers: row i of P A is row P[i] of A. The product is checked against a, not
    // flat, so it doesn't matter whether the decomposition works in place.
    for (int i = 0; i < 6; ++i) PA.row(i) = a.row(P[i]);
    EXPECT_LE((Lm * Um - PA).cwiseAbs().maxCoeff(), 1e-12 * a.cwiseAbs().maxCoeff());
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(L[7 * i], 1.0);
        for (int j = i + 1; j < 6; ++j) EXPECT_EQ(L[6 * i + j], 0.0);
        for (int j = 0; j < i; ++j) EXPECT_EQ(U[6 * i + j], 0.0);
    }
    const double b[6] = {1, -2, 3, -4, 5, -6};
    double x[6];
    // b goes in unpermuted and the reference solves the original system, so the solve has to apply
    // P itself.
    EXPECT_TRUE(model_.matrixLUPSolve(L, U, P, b, x));
    const Eigen::Matrix<double, 6, 1> ref = a.fullPivLu().solve(Eigen::Map<const Eigen::Matrix<double, 6, 1>>(b));
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], ref(i), 1e-12 * ref.cwiseAbs().maxCoeff());
}

// The decomposition eliminates five columns and does not test the last
// pivot: a zero or NaN there still decomposes, while the inversion refuses
// it. A zero pivot in an earlier column fails the decomposition.
TEST_F(MatrixInverse, DecompositionLeavesTheLastPivotToTheInversion) {
    // In a diagonal matrix a zero at (2, 2) empties the whole column, so no row exchange can
    // supply a pivot.
    Mat6 zero_third_column = diag(1, 2, 3, 4, 5, 6);
    zero_third_column(2, 2) = 0.0;
    struct Case {
        const char* name;
        Mat6 a;
        bool decomposes;
        double last_pivot;  // U[5][5] when it decomposes
    } cases[] = {
        {"last pivot zero", diag(2, 1, 1, 1, 1, 0), true, 0.0},
        {"last pivot NaN", diag(2, 1, 1, 1, 1, kNaN), true, kNaN},
        {"regular diagonal", diag(2, 1, 1, 1, 1, 4), true, 4.0},
        {"pivot of column 2 zero", zero_third_column, false, 0.0},
    };
    for (const Case& c : cases) {
        double flat[36], L[36] = {}, U[36] = {};
        int P[6];
        Eigen::Map<Mat6> flat_view(flat);
        flat_view = c.a;
        ASSERT_EQ(model_.matrixLUPDecomposition(flat, L, U, P), c.decomposes) << c.name;
        if (c.decomposes) {
            if (std::isnan(c.last_pivot)) {
                EXPECT_TRUE(std::isnan(U[35])) << c.name;
            } else {
                EXPECT_EQ(U[35], c.last_pivot) << c.name;
            }
            // Each diagonal case has its only nonzero candidate already in place, so no rows are
            // exchanged.
            for (int i = 0; i < 6; ++i) EXPECT_EQ(P[i], i) << c.name;
        }
        double in[6][6], out[6][6];
        toArray(c.a, in);
        // NaN != 0.0 is true, so NaN needs its own test.
        const bool invertible = c.decomposes && c.last_pivot != 0.0 && !std::isnan(c.last_pivot);
        EXPECT_EQ(model_.getMatrixLUInverse(in, 6, out), invertible) << c.name;
    }
}

TEST_F(MatrixInverse, TransposeInPlace) {
    double small[6] = {1, 2, 3, 4, 5, 6};
    model_.matrixTranspose(small, 2, 3);
    const double expected[6] = {1, 4, 2, 5, 3, 6};
    EXPECT_EQ(std::memcmp(small, expected, sizeof small), 0);
    for (int rows = 1; rows <= 6; ++rows)
        for (int cols = 1; cols <= 6; ++cols) {
            double a[36];
            // All values differ, so a misplaced one shows. In a 2x3 matrix the element at row 1,
            // column 0 is a[3] = 3.5 and must move to a[0 * 2 + 1] = a[1].
            for (int i = 0; i < rows * cols; ++i) a[i] = i + 0.5;
            model_.matrixTranspose(a, rows, cols);
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) ASSERT_EQ(a[c * rows + r], r * cols + c + 0.5) << rows << "x" << cols;
        }
}

TEST_F(MatrixInverse, DeterminantAndAdjugateOfLeadingBlocks) {
    for (int trial = 0; trial < 20; ++trial) {
        const Mat6 a = randomGeneral();
        double in[6][6];
        toArray(a, in);
        for (int n = 1; n <= 6; ++n) {
            const Eigen::MatrixXd block = a.topLeftCorner(n, n);
            const double det = block.determinant();
            // getMatrixRank is held to the determinant of the leading n x n block; the array keeps
            // its row length of 6 for every n.
            EXPECT_NEAR(model_.getMatrixRank(in, n), det, 1e-13) << n;
            double adj[6][6];
            model_.getAdjointMatrix(in, n, adj);
            // The adjugate equals det * inverse for a regular block, and is 1 for a 1x1 block.
            // Both branches are made MatrixXd so that the conditional has one type and yields an
            // evaluated matrix.
            const Eigen::MatrixXd ref = n == 1 ? Eigen::MatrixXd::Ones(1, 1) : Eigen::MatrixXd(det * block.inverse());
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) EXPECT_NEAR(adj[i][j], ref(i, j), 1e-12) << n << ": " << i << "," << j;
        }
    }
}

}  // namespace
