#pragma once
// The model arm loaded from its parameter files (weights and soft limits
// included), with helpers for targets and for the lines the inverse
// kinematics prints on standard output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "model_files.h"
#include "posekit/kinematics_kvz.h"

namespace posekit_test {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// What fn printed on standard output.
inline std::string capture(const std::function<void()>& fn) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The transform with rotation column `column` scaled by f.
inline mathcore::TransMatrix scaledColumn(mathcore::TransMatrix t, int column, double f) {
    for (auto& row : t.rotation.m) row[column] *= f;
    return t;
}

// The transform with the z row of its rotation scaled by f.
inline mathcore::TransMatrix scaledZRow(mathcore::TransMatrix t, double f) {
    for (double& v : t.rotation.m[2]) v *= f;
    return t;
}

// a equals b within 1e-9 mm and 1e-12 in the rotation.
inline bool sameFrame(const mathcore::TransMatrix& a, const mathcore::TransMatrix& b) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (!(std::fabs(a.rotation.m[i][j] - b.rotation.m[i][j]) <= 1e-12)) return false;
        }
    }
    return std::fabs(a.translation.x - b.translation.x) <= 1e-9 && std::fabs(a.translation.y - b.translation.y) <= 1e-9 &&
           std::fabs(a.translation.z - b.translation.z) <= 1e-9;
}

class IkModel : public ::testing::Test {
protected:
    IkModel() : model_(std::make_unique<mathcore::KinematicsKVZ>(folder_.path(), false)) {}
    void SetUp() override { ASSERT_TRUE(model_->isValid()); }

    mathcore::TransMatrix flange(const mathcore::Joint& q) {
        mathcore::TransMatrix t;
        model_->doFK(q, t, 0, 6);
        return t;
    }

    // doFK of q equals t within 1e-9 mm and 1e-12 in the rotation.
    bool flangeMatches(const mathcore::Joint& q, const mathcore::TransMatrix& t) { return sameFrame(flange(q), t); }

    ModelFolder folder_;
    std::unique_ptr<mathcore::KinematicsKVZ> model_;
};

}  // namespace posekit_test
