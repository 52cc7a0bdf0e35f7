#pragma once

// Test access to the model object's computing members, and the parameter
// sets the dynamics tests share.

#include <cmath>
#include <random>

#include "inertix/inertix_kvz.h"

namespace inertix_test {

// Reaches the protected member arrays of the model object.
class DynamicsProbe : public mathcore::InertixKVZ {
public:
    using InertixKVZ::base_param_;
    using InertixKVZ::gravity_;
    using InertixKVZ::link_length_;
    using InertixKVZ::payload_;
    using InertixKVZ::q_;
    using InertixKVZ::qd_;
    using InertixKVZ::qdd_;
    using InertixKVZ::regressor_;
    using InertixKVZ::std_param_;
    using InertixKVZ::torque_work_;
    using InertixKVZ::acc_scale_factor_;
    using InertixKVZ::payload_class_;
    using InertixKVZ::param_;

    // The set of the worked examples: element i is (i+1)/100, lengths
    // 0.05, 0.35, 0.04, 0.38, 0.09 m, upright gravity.
    void setWorkedExample() {
        for (int i = 0; i < 52; ++i) base_param_[i] = (i + 1) / 100.0;
        for (int i = 0; i < 78; ++i) std_param_[i] = (i + 1) / 100.0;
        const double L[5] = {0.05, 0.35, 0.04, 0.38, 0.09};
        for (int i = 0; i < 5; ++i) link_length_[i] = L[i];
        gravity_[0] = 0.0;
        gravity_[1] = 0.0;
        gravity_[2] = 9.81;
    }
};

inline mathcore::Joint joint(const double v[6]) {
    return mathcore::Joint(v[0], v[1], v[2], v[3], v[4], v[5], 0, 0, 0);
}
inline mathcore::JointVelocity velocity(const double v[6]) {
    return mathcore::JointVelocity(v[0], v[1], v[2], v[3], v[4], v[5], 0, 0, 0);
}
inline mathcore::JointAcceleration acceleration(const double v[6]) {
    return mathcore::JointAcceleration(v[0], v[1], v[2], v[3], v[4], v[5], 0, 0, 0);
}
inline mathcore::JointTorque torque(const double v[6]) {
    return mathcore::JointTorque(v[0], v[1], v[2], v[3], v[4], v[5], 0, 0, 0);
}

// Friction and drive-inertia entries of the base parameters, per axis.
constexpr int kFs[6] = {1, 10, 20, 30, 40, 50};
constexpr int kFv[6] = {2, 11, 21, 31, 41, 51};
constexpr int kIm[6] = {-1, -1, 19, 29, 39, 49};

// Where the regressor array keeps the elements of each column of Y: the
// first position, and the link whose joints 1..link+1 the column has (a
// column of drive inertia or friction has only the row of its own axis).
struct RegressorColumn {
    int first;
    int link;
    bool own_axis_only;
};
constexpr RegressorColumn kRegressorColumns[52] = {
    {119, 0, false}, {120, 0, true}, {121, 0, true},
    {123, 1, false}, {129, 1, false}, {135, 1, false}, {141, 1, false}, {144, 1, false},
    {147, 1, false}, {150, 1, false}, {152, 1, true}, {153, 1, true},
    {157, 2, false}, {166, 2, false}, {175, 2, false}, {184, 2, false}, {190, 2, false},
    {198, 2, false}, {206, 2, false}, {209, 2, true}, {210, 2, true}, {211, 2, true},
    {217, 3, false}, {229, 3, false}, {241, 3, false}, {253, 3, false}, {262, 3, false},
    {276, 3, false}, {290, 3, false}, {294, 3, true}, {295, 3, true}, {296, 3, true},
    {304, 4, false}, {319, 4, false}, {334, 4, false}, {349, 4, false}, {361, 4, false},
    {380, 4, false}, {397, 4, false}, {402, 4, true}, {403, 4, true}, {404, 4, true},
    {414, 5, false}, {432, 5, false}, {450, 5, false}, {468, 5, false}, {483, 5, false},
    {507, 5, false}, {531, 5, false}, {537, 5, true}, {538, 5, true}, {539, 5, true},
};

// Position of Y[row][column] in the regressor array, -1 where Y is zero.
inline int regressorPosition(int row, int column) {
    const RegressorColumn& c = kRegressorColumns[column];
    if (c.own_axis_only) return row == c.link ? c.first : -1;
    return row <= c.link ? c.first + row : -1;
}

// tau = Y b for the regressor array r.
inline void regressorTimes(const double* r, const double b[52], double tau[6]) {
    for (int row = 0; row < 6; ++row) {
        tau[row] = 0.0;
        for (int c = 0; c < 52; ++c) {
            const int p = regressorPosition(row, c);
            if (p >= 0) tau[row] += r[p] * b[c];
        }
    }
}

// Seeded joint states, positions in [-pi, pi], velocities in [-2, 2] rad/s,
// accelerations in [-5, 5] rad/s^2.
struct RandomStates {
    std::mt19937_64 gen;
    explicit RandomStates(unsigned long seed) : gen(seed) {}
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); }
    void next(double q[6], double qd[6], double qdd[6]) {
        for (int i = 0; i < 6; ++i) {
            q[i] = uniform(-M_PI, M_PI);
            qd[i] = uniform(-2.0, 2.0);
            qdd[i] = uniform(-5.0, 5.0);
        }
    }
};

inline double maxAbs(const double* v, int n) {
    double m = 0.0;
    for (int i = 0; i < n; ++i) m = std::fmax(m, std::fabs(v[i]));
    return m;
}

}  // namespace inertix_test
