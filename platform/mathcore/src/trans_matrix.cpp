/*
 * Builds, inverts and multiplies rigid or general affine transforms. Inversion and multiplication
 * assemble their result in a local object and copy it out at the end, which lets the output be one
 * of the inputs and leaves it untouched when an inversion fails.
 */
#include <cmath>

#include "mathcore/transform.h"

namespace mathcore {

// The four elementary transforms are multiplied out by hand. With d 100, a 50, alpha 0 and theta
// pi/2, the translation is (0, 50, 100).
TransMatrix::TransMatrix(double d, double a, double alpha, double theta) {
    const double ct = std::cos(theta);
    const double st = std::sin(theta);
    const double ca = std::cos(alpha);
    const double sa = std::sin(alpha);
    double (&r)[3][3] = rotation.m;
    r[0][0] = ct;
    r[0][1] = -st * ca;
    r[0][2] = st * sa;
    r[1][0] = st;
    r[1][1] = ct * ca;
    r[1][2] = -ct * sa;
    r[2][0] = 0;
    r[2][1] = sa;
    r[2][2] = ca;
    translation = Point{a * ct, a * st, d};
}

namespace {

bool allFinite(const TransMatrix& t) {
    for (const auto& row : t.rotation.m) {
        for (double v : row) {
            if (!std::isfinite(v)) return false;
        }
    }
    return std::isfinite(t.translation.x) && std::isfinite(t.translation.y) &&
           std::isfinite(t.translation.z);
}

}  // namespace

bool TransMatrix::inverse(TransMatrix& out, double eps) const {
    if (!allFinite(*this)) return false;
    const double (&r)[3][3] = rotation.m;

    // Cofactors of the first row give the determinant as well.
    const double c00 = r[1][1] * r[2][2] - r[1][2] * r[2][1];
    // The swapped order of the two products carries the cofactor's minus sign.
    const double c01 = r[1][2] * r[2][0] - r[1][0] * r[2][2];
    const double c02 = r[1][0] * r[2][1] - r[1][1] * r[2][0];
    const double det = r[0][0] * c00 + r[0][1] * c01 + r[0][2] * c02;
    // Written so that a NaN determinant fails too.
    if (!(std::fabs(det) > eps)) return false;

    TransMatrix inv;
    double (&q)[3][3] = inv.rotation.m;
    const double k = 1.0 / det;
    // Cofactors go in transposed: c01, from row 0 and column 1, lands in row 1 and column 0.
    q[0][0] = c00 * k;
    q[1][0] = c01 * k;
    q[2][0] = c02 * k;
    q[0][1] = (r[0][2] * r[2][1] - r[0][1] * r[2][2]) * k;
    q[1][1] = (r[0][0] * r[2][2] - r[0][2] * r[2][0]) * k;
    q[2][1] = (r[0][1] * r[2][0] - r[0][0] * r[2][1]) * k;
    q[0][2] = (r[0][1] * r[1][2] - r[0][2] * r[1][1]) * k;
    q[1][2] = (r[0][2] * r[1][0] - r[0][0] * r[1][2]) * k;
    q[2][2] = (r[0][0] * r[1][1] - r[0][1] * r[1][0]) * k;

    const Point& p = translation;
    // Solving y = R * x + p for x gives inv(R) * y - inv(R) * p, hence the minus sign and the use
    // of the already inverted q.
    inv.translation = Point{-(q[0][0] * p.x + q[0][1] * p.y + q[0][2] * p.z),
                            -(q[1][0] * p.x + q[1][1] * p.y + q[1][2] * p.z),
                            -(q[2][0] * p.x + q[2][1] * p.y + q[2][2] * p.z)};
    // A tiny eps lets a nearly singular matrix through; its inverse may
    // overflow, which is no inverse either.
    if (!allFinite(inv)) return false;
    out = inv;
    return true;
}

// Passing this as the output works because the product is complete before it is stored.
void TransMatrix::rightMultiply(const TransMatrix& m) { rightMultiply(m, *this); }

void TransMatrix::rightMultiply(const TransMatrix& m, TransMatrix& out) const {
    const double (&a)[3][3] = rotation.m;
    const double (&b)[3][3] = m.rotation.m;
    const Point& pb = m.translation;
    TransMatrix product;
    double (&c)[3][3] = product.rotation.m;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            c[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
        }
    }
    // The translation of m is rotated into this frame first, then this translation is added.
    product.translation =
        Point{a[0][0] * pb.x + a[0][1] * pb.y + a[0][2] * pb.z + translation.x,
              a[1][0] * pb.x + a[1][1] * pb.y + a[1][2] * pb.z + translation.y,
              a[2][0] * pb.x + a[2][1] * pb.y + a[2][2] * pb.z + translation.z};
    out = product;
}

}  // namespace mathcore
