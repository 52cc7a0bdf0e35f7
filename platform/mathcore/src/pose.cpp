#include <cmath>

#include "mathcore/pose.h"

namespace mathcore {

void PoseEuler::convertToTransMatrix(TransMatrix& out) const {
    const double ca = std::cos(a), sa = std::sin(a);
    const double cb = std::cos(b), sb = std::sin(b);
    const double cc = std::cos(c), sc = std::sin(c);
    double (&r)[3][3] = out.rotation.m;
    r[0][0] = ca * cb;
    r[0][1] = ca * sb * sc - sa * cc;
    r[0][2] = ca * sb * cc + sa * sc;
    r[1][0] = sa * cb;
    r[1][1] = sa * sb * sc + ca * cc;
    r[1][2] = sa * sb * cc - ca * sc;
    r[2][0] = -sb;
    r[2][1] = cb * sc;
    r[2][2] = cb * cc;
    out.translation = Point{x, y, z};
}

void TransMatrix::convertToPoseEuler(PoseEuler& out) const {
    const double (&r)[3][3] = rotation.m;
    // The heading comes from the first column; c is then solved with that a,
    // so the three angles rebuild the matrix even near gimbal lock.
    // Not std::hypot: glibc computes it differently on x86-64 and 64-bit Arm
    // (last-bit differences), while a square root of rounded products is the
    // same everywhere. Rotation entries are at most 1: nothing can overflow.
    const double h = std::sqrt(r[0][0] * r[0][0] + r[1][0] * r[1][0]);
    const double a = h < 1e-14 ? 0.0 : std::atan2(r[1][0], r[0][0]);
    const double ca = std::cos(a), sa = std::sin(a);
    const double b = std::atan2(-r[2][0], h);
    const double c = std::atan2(sa * r[0][2] - ca * r[1][2], ca * r[1][1] - sa * r[0][1]);
    out = PoseEuler{translation.x, translation.y, translation.z, a, b, c};
}

void PoseQuaternion::convertToTransMatrix(TransMatrix& out) const {
    // s = 2/|q|^2 makes the formula hold for a quaternion of any length.
    const double n2 = qw * qw + qx * qx + qy * qy + qz * qz;
    const double s = 2.0 / n2;
    const double xx = qx * qx * s, yy = qy * qy * s, zz = qz * qz * s;
    const double xy = qx * qy * s, xz = qx * qz * s, yz = qy * qz * s;
    const double wx = qw * qx * s, wy = qw * qy * s, wz = qw * qz * s;
    double (&r)[3][3] = out.rotation.m;
    r[0][0] = 1.0 - (yy + zz);
    r[0][1] = xy - wz;
    r[0][2] = xz + wy;
    r[1][0] = xy + wz;
    r[1][1] = 1.0 - (xx + zz);
    r[1][2] = yz - wx;
    r[2][0] = xz - wy;
    r[2][1] = yz + wx;
    r[2][2] = 1.0 - (xx + yy);
    out.translation = Point{x, y, z};
}

void TransMatrix::convertToPoseQuaternion(PoseQuaternion& out) const {
    const double (&r)[3][3] = rotation.m;
    const double trace = r[0][0] + r[1][1] + r[2][2];
    double w, qx, qy, qz;
    // Take the root of the largest of the four diagonal combinations, so the
    // division below is never by a small number.
    if (trace >= r[0][0] && trace >= r[1][1] && trace >= r[2][2]) {
        const double t = std::sqrt(1.0 + trace) * 2.0;  // 4w
        w = 0.25 * t;
        qx = (r[2][1] - r[1][2]) / t;
        qy = (r[0][2] - r[2][0]) / t;
        qz = (r[1][0] - r[0][1]) / t;
    } else if (r[0][0] >= r[1][1] && r[0][0] >= r[2][2]) {
        const double t = std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]) * 2.0;  // 4x
        w = (r[2][1] - r[1][2]) / t;
        qx = 0.25 * t;
        qy = (r[0][1] + r[1][0]) / t;
        qz = (r[0][2] + r[2][0]) / t;
    } else if (r[1][1] >= r[2][2]) {
        const double t = std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]) * 2.0;  // 4y
        w = (r[0][2] - r[2][0]) / t;
        qx = (r[0][1] + r[1][0]) / t;
        qy = 0.25 * t;
        qz = (r[1][2] + r[2][1]) / t;
    } else {
        const double t = std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]) * 2.0;  // 4z
        w = (r[1][0] - r[0][1]) / t;
        qx = (r[0][2] + r[2][0]) / t;
        qy = (r[1][2] + r[2][1]) / t;
        qz = 0.25 * t;
    }
    // Rounding leaves the result a hair off unit length; of q and -q, which
    // are the same rotation, the one with qw >= 0 is returned.
    double n = std::sqrt(w * w + qx * qx + qy * qy + qz * qz);
    if (w < 0) n = -n;
    out = PoseQuaternion{translation.x, translation.y, translation.z, w / n, qx / n, qy / n, qz / n};
}

}  // namespace mathcore
