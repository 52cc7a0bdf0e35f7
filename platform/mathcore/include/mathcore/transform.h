#pragma once

// Points, rotation matrices and homogeneous transforms.
//
// Storage: Matrix33 holds its entries row by row, m[row][column]. A
// TransMatrix is a rotation followed by a translation: it maps a point p of
// the child frame to rotation * p + translation in the parent frame. Lengths
// are whatever unit the caller uses (the kinematics uses millimetres).

#include "mathcore/export.h"

namespace mathcore {

struct PoseEuler;
struct PoseQuaternion;

// A point or free vector.
struct MATHCORE_API Point {
    double x = 0;
    double y = 0;
    double z = 0;

    // out = this x b. out may be this or b.
    void crossProduct(const Point& b, Point& out) const;
    // this . b
    double dotProduct(const Point& b) const;
};

// 3x3 matrix, row by row. Default: identity.
struct MATHCORE_API Matrix33 {
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

// Rotation matrix. Its columns are the x, y and z axes of the rotated frame
// (the n, s and a vectors). Default: identity.
struct MATHCORE_API RotationMatrix : Matrix33 {
    // First column: the frame's x axis.
    void getVectorN(Point& out) const;
    // Second column: the frame's y axis.
    void getVectorS(Point& out) const;
    // Third column: the frame's z axis.
    void getVectorA(Point& out) const;
};

// Homogeneous transform [rotation | translation]. Default: identity.
struct MATHCORE_API TransMatrix {
    RotationMatrix rotation;
    Point translation;

    TransMatrix() = default;

    // Standard Denavit-Hartenberg link transform
    //   Rz(theta) * Tz(d) * Tx(a) * Rx(alpha)
    // d and a in the caller's length unit, alpha and theta in rad.
    TransMatrix(double d, double a, double alpha, double theta);

    // out = inverse of this. The rotation part is inverted as a general 3x3
    // matrix, so any invertible affine transform is handled exactly; a proper
    // rotation gives its transpose. Fails, leaving out untouched, when an entry
    // is not finite, when |det(rotation)| <= eps, or when the result would not
    // be finite. out may be this.
    bool inverse(TransMatrix& out, double eps) const;

    // this = this * m. m may be this.
    void rightMultiply(const TransMatrix& m);
    // out = this * m. out may be this or m.
    void rightMultiply(const TransMatrix& m, TransMatrix& out) const;

    // Pose of this transform (conventions in mathcore/pose.h).
    void convertToPoseEuler(PoseEuler& out) const;
    void convertToPoseQuaternion(PoseQuaternion& out) const;
};

// Denavit-Hartenberg parameters of one link: lengths d and a, angles alpha
// and offset (rad, added to the joint value to form theta).
struct DH {
    double d = 0;
    double a = 0;
    double alpha = 0;
    double offset = 0;
};

}  // namespace mathcore
