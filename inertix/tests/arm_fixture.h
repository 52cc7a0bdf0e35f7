#pragma once

// The fixture arm of the dynamics tests: link lengths, standard parameters
// and one payload class's base parameters.

#include "dynamics_probe.h"

namespace inertix_test {

inline bool loadFixtureModel(DynamicsProbe& m) {
    const double L[5] = {0.03, 0.3402313, 0.034853, 0.3502763, 0.265788};
    // Ixx, Iyy, Izz, Ixy, Ixz, Iyz, mx, my, mz, m, IA, Fs, Fv per link.
    const double stdp[78] = {
        0.05,   0.04,   0.03,   0.001,   -0.002,  0.001,   0.0, -0.02, 0.05,  4.0, 0.3,  3.0, 5.0,
        0.02,   0.12,   0.11,   0.002,   0.003,   -0.001,  0.15, 0.0,  0.02,  6.0, 0.3,  2.5, 4.0,
        0.01,   0.02,   0.02,   0.0005,  0.001,   0.0003,  0.02, -0.01, 0.01, 2.5, 0.1,  1.5, 2.0,
        0.015,  0.014,  0.003,  0.0001,  0.0002,  0.0003,  0.0, 0.01,  -0.08, 1.8, 0.05, 0.8, 1.0,
        0.002,  0.002,  0.001,  0.00001, 0.00002, 0.00003, 0.0, -0.02, 0.0,   0.8, 0.03, 0.5, 0.6,
        0.0005, 0.0005, 0.0008, 0.0,     0.0,     0.0,     0.0, 0.0,   -0.02, 0.3, 0.02, 0.3, 0.4};
    for (int i = 0; i < 5; ++i) m.link_length_[i] = L[i];
    for (int i = 0; i < 78; ++i) m.std_param_[i] = stdp[i];
    RandomStates rnd(52);
    for (int i = 0; i < 52; ++i) m.base_param_[i] = rnd.uniform(-0.5, 0.5);
    m.gravity_[0] = 0.0;
    m.gravity_[1] = 0.0;
    m.gravity_[2] = 9.81;
    return true;
}

}  // namespace inertix_test
