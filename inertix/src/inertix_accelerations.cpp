// Motor torque curves, the largest reachable accelerations and direct
// dynamics: qdd = M^-1 (tau - C qd - Fv qd - Fs sign(qd) - G - TauHe) over the
// base parameters of the active payload class, gravity 9.81 m/s^2 along the
// base z axis. Nothing here allocates; only a failure writes a log line.

#include <cmath>

#include "expr/dynamics_expr.h"
#include "inertix/inertix_kvz.h"
#include "logkit/logger.h"

namespace mathcore {

namespace {

const char kInverseFailed[] = "Failed to compute direct dynamics to get acceleration for invalid inverse M.";
const char kNotFinite[] = "Failed to compute direct dynamics: acceleration is not finite.";

// Torque-speed curve of a motor: full torque up to the knee, then a
// quadratic fall that reaches 0 at knee + end (thousands of rev/min).
struct Curve {
    int power;  // W
    double knee, end, a, b;
};
constexpr Curve kCurves[] = {
    {750, 3.5, 2.5, 0.0, -2.56},   {600, 3.5, 2.5, 0.0, -2.16},    {400, 2.5, 3.5, 0.198, -1.795},
    {200, 3.0, 3.0, 0.0916, -0.7917}, {100, 2.7, 3.3, 0.03625, -0.332},
};

constexpr int kFs[6] = {1, 10, 20, 30, 40, 50};
constexpr int kFv[6] = {2, 11, 21, 31, 41, 51};

bool allFinite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

}  // namespace

void InertixKVZ::getSingleTorqueFromCurve(int motor_power, double joint_speed, double gear_ratio,
                                          double motor_torque, double& torque) {
    const Curve* curve = nullptr;
    for (const Curve& c : kCurves)
        if (c.power == motor_power) curve = &c;
    if (curve == nullptr) return;
    // The envelope is symmetric in speed: both directions are limited alike.
    const double n = 30.0 * std::fabs(joint_speed) * gear_ratio / M_PI;
    const double x = n / 1000.0 - curve->knee;
    double limit;
    if (x <= 0.0) {
        limit = motor_torque * gear_ratio;
    } else if (x >= curve->end) {
        limit = 0.0;
    } else {
        limit = (curve->a * x * x + curve->b * x + motor_torque) * gear_ratio;
    }
    // A limit is a magnitude; the curve's fall never makes it negative.
    if (limit < 0.0) limit = 0.0;
    torque = limit;
}

void InertixKVZ::getTorqueFromCurve(const JointVelocity& qd, JointTorque& torque) {
    if (param_ == nullptr || !(payload_class_ >= 0 && payload_class_ < InertixKVZParam::kClassCount)) return;
    const int k = static_cast<int>(payload_class_);
    const std::vector<int>& power = param_->motor_power_[k];
    const std::vector<double>& ratio = param_->gear_ratio_[k];
    const std::vector<double>& motor = param_->motor_torque_[k];
    for (int i = 0; i < 6; ++i) {
        // A joint without complete motor data keeps its value.
        if (static_cast<std::size_t>(i) >= power.size() || static_cast<std::size_t>(i) >= ratio.size() ||
            static_cast<std::size_t>(i) >= motor.size())
            continue;
        getSingleTorqueFromCurve(power[i], qd[i], ratio[i], motor[i], torque[i]);
    }
}

namespace {

// The torques that hold the accelerations at zero, term by term: C qd, Fv qd,
// Fs sign(qd) (no dead band), G and TauHe. Evaluated after M was computed and
// inverted for the same positions.
struct BiasTorque {
    double cqd[6], fv[6], fs[6], g[6], he[6];

    // q_store and qd_store receive the joint values as the Coriolis
    // expression would copy them; C qd comes from one Newton-Euler pass, the
    // same product as C(q, qd) qd without forming the matrix.
    void evaluate(InertixKVZ& model, const double* base, const double* L, double* q_store, double* qd_store,
                  const Joint& q, const JointVelocity& qd) {
        for (int i = 0; i < 6; ++i) q_store[i] = q[i];
        for (int i = 0; i < 6; ++i) qd_store[i] = qd[i];
        inertix_expr::velocityTorque(base, L, q_store, qd_store, cqd);
        for (int i = 0; i < 6; ++i) {
            fv[i] = base[kFv[i]] * qd[i];
            fs[i] = base[kFs[i]] * static_cast<double>(model.sign(qd[i]));
            g[i] = he[i] = 0.0;
        }
        model.computeGExpression(q, g);
        model.computeTauHe(q, he);
    }

    // Subtracts the terms from v, whole vector after whole vector.
    void subtractFrom(double v[6]) const {
        for (int i = 0; i < 6; ++i) v[i] = v[i] - cqd[i];
        for (int i = 0; i < 6; ++i) v[i] = v[i] - fv[i];
        for (int i = 0; i < 6; ++i) v[i] = v[i] - fs[i];
        for (int i = 0; i < 6; ++i) v[i] = v[i] - g[i];
        for (int i = 0; i < 6; ++i) v[i] = v[i] - he[i];
    }
};

// The inverse of the mass matrix at q; a failure is logged.
bool invertedMassMatrix(InertixKVZ& model, kro_log::Logger* logger, const Joint& q, double Minv[6][6]) {
    double M[6][6] = {};
    model.computeMExpression(q, M);
    if (model.getMatrixLUInverse(M, 6, Minv)) return true;
    logger->error(kInverseFailed);
    return false;
}

// out = k * Minv v, each sum over j in order from 0.
void multiply(const double Minv[6][6], const double v[6], double k, double out[6]) {
    for (int i = 0; i < 6; ++i) {
        double s = 0.0;
        for (int j = 0; j < 6; ++j) s += Minv[i][j] * v[j];
        out[i] = k * s;
    }
}

}  // namespace

bool InertixKVZ::getAccMax(const Joint& q, const JointVelocity& qd, JointAcceleration& acc_max,
                           JointAcceleration& acc_min) {
    JointTorque limits;  // zeros: a joint without a curve gets 0 both ways
    getTorqueFromCurve(qd, limits);
    double Minv[6][6] = {};
    if (!invertedMassMatrix(*this, logger_, q, Minv)) return false;
    BiasTorque bias;
    bias.evaluate(*this, base_param_, link_length_, q_.values, qd_.values, q, qd);
    double upper[6], lower[6];
    for (int i = 0; i < 6; ++i) {
        upper[i] = limits[i];
        lower[i] = -limits[i];
    }
    bias.subtractFrom(upper);
    bias.subtractFrom(lower);
    double up[6], low[6];
    multiply(Minv, upper, acc_scale_factor_, up);
    multiply(Minv, lower, acc_scale_factor_, low);
    if (!allFinite(up, 6) || !allFinite(low, 6)) {
        logger_->error(kNotFinite);
        return false;
    }
    for (int i = 0; i < 6; ++i) {
        acc_max[i] = up[i];
        acc_min[i] = low[i];
    }
    return true;
}

bool InertixKVZ::getAccDirectDynamics(const Joint& q, const JointVelocity& qd, const JointTorque& tau,
                                      JointAcceleration& qdd) {
    double Minv[6][6] = {};
    if (!invertedMassMatrix(*this, logger_, q, Minv)) return false;
    BiasTorque bias;
    bias.evaluate(*this, base_param_, link_length_, q_.values, qd_.values, q, qd);
    double v[6];
    for (int i = 0; i < 6; ++i) v[i] = tau[i];
    bias.subtractFrom(v);
    double acc[6];
    multiply(Minv, v, 1.0, acc);
    if (!allFinite(acc, 6)) {
        logger_->error(kNotFinite);
        return false;
    }
    for (int i = 0; i < 6; ++i) qdd[i] = acc[i];
    return true;
}

}  // namespace mathcore
