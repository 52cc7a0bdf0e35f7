#pragma once

// Joint-space value types. Every vector holds nine values, index 0 to 8, as
// the only data of the object, so a vector can be copied whole and read
// through a pointer to its first value. A six-axis arm uses indices 0 to 5.

#include <cassert>

#include "mathcore/export.h"

namespace mathcore {

namespace detail {

// Shared storage of the four joint vectors. Kept as a base class so that the
// vectors stay distinct types while their layout is one array of doubles.
struct JointValues {
    double values[9];

    JointValues() : values{0, 0, 0, 0, 0, 0, 0, 0, 0} {}
    JointValues(double v0, double v1, double v2, double v3, double v4, double v5, double v6,
                double v7, double v8)
        : values{v0, v1, v2, v3, v4, v5, v6, v7, v8} {}

    double& operator[](unsigned long index) {
        assert(index < 9);
        return values[index];
    }
    const double& operator[](unsigned long index) const {
        assert(index < 9);
        return values[index];
    }
};

}  // namespace detail

// Joint positions, rad. Default: all zero (the zero position).
struct Joint : detail::JointValues {
    using JointValues::JointValues;
};

// Joint velocities, rad/s. Default: all zero.
struct JointVelocity : detail::JointValues {
    using JointValues::JointValues;
};

// Joint accelerations, rad/s^2. Default: all zero.
struct JointAcceleration : detail::JointValues {
    using JointValues::JointValues;
};

// Joint torques, N*m. Default: all zero.
struct JointTorque : detail::JointValues {
    using JointValues::JointValues;
};

// Whole turns per joint.
struct Turn {
    int values[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};

    int& operator[](unsigned long index) {
        assert(index < 9);
        return values[index];
    }
    const int& operator[](unsigned long index) const {
        assert(index < 9);
        return values[index];
    }
};

// Arm configuration of one inverse-kinematics branch: arm, elbow and wrist
// are +1 or -1, flip is 0 or 1. Default: all zero (not a valid posture).
struct Posture {
    int arm = 0;
    int elbow = 0;
    int wrist = 0;
    int flip = 0;
};

}  // namespace mathcore
