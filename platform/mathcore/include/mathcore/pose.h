#pragma once

// Poses: a position and an orientation, and their conversion to and from
// TransMatrix.
//
// Euler convention of PoseEuler: intrinsic z-y'-x'' (yaw, pitch, roll). The
// orientation is
//     R = Rz(a) * Ry(b) * Rx(c)
// i.e. rotate by a about z, then by b about the new y, then by c about the
// newest x. The same matrix is obtained by rotating by c about the fixed x,
// then b about the fixed y, then a about the fixed z. Angles in rad.
//
// TransMatrix::convertToPoseEuler returns b in [-pi/2, pi/2] and a, c in
// [-pi, pi]. At b = +-pi/2 (gimbal lock) only a - c (b > 0) or a + c (b < 0)
// is defined; there a is taken as 0 when the first column carries no heading
// (cos b below 1e-14) and c takes the whole angle. The matrix formed back
// from the angles always equals the input rotation within rounding.
//
// PoseQuaternion holds the unit quaternion qw + qx*i + qy*j + qz*k (Hamilton
// convention, scalar first). TransMatrix::convertToPoseQuaternion returns a
// unit quaternion with qw >= 0. PoseQuaternion::convertToTransMatrix
// normalises the quaternion first; a zero or non-finite quaternion gives a
// non-finite matrix, which TransMatrix::inverse then refuses.

#include "mathcore/export.h"
#include "mathcore/joint.h"
#include "mathcore/transform.h"

namespace mathcore {

// Position x, y, z and orientation a, b, c (rad, convention above).
struct MATHCORE_API PoseEuler {
    double x = 0;
    double y = 0;
    double z = 0;
    double a = 0;
    double b = 0;
    double c = 0;

    void convertToTransMatrix(TransMatrix& out) const;
};

// Position x, y, z and orientation as the quaternion (qw, qx, qy, qz).
// Default: zero position, identity orientation.
struct MATHCORE_API PoseQuaternion {
    double x = 0;
    double y = 0;
    double z = 0;
    double qw = 1;
    double qx = 0;
    double qy = 0;
    double qz = 0;

    void convertToTransMatrix(TransMatrix& out) const;
};

// A Cartesian target with the inverse-kinematics branch and turns to reach it.
struct PoseAndPosture {
    PoseEuler pose;
    Posture posture;
    Turn turn;
};

}  // namespace mathcore
