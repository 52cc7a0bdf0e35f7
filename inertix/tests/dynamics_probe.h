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
