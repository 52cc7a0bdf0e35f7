// Placeholders for the expression routines, the torque curves, the
// maximum and direct-dynamics accelerations and the 6x6 inversion. They
// keep the library whole until the real routines land; each one is replaced
// by its own source file, listed in INERTIX_EXPR_SOURCES, and this file is
// then dropped from that list.
#include "inertix/inertix_kvz.h"

#include "expr/dynamics_expr.h"

namespace mathcore {

namespace {
void copySix(double* dst, const double* src) {
    for (int i = 0; i < 6; ++i) dst[i] = src[i];
}
}  // namespace

bool InertixKVZ::getAccMax(const Joint&, const JointVelocity&, JointAcceleration&, JointAcceleration&) {
    return false;
}

bool InertixKVZ::getAccDirectDynamics(const Joint&, const JointVelocity&, const JointTorque&, JointAcceleration&) {
    return false;
}

void InertixKVZ::getTorqueFromCurve(const JointVelocity&, JointTorque&) {}

void InertixKVZ::getSingleTorqueFromCurve(int, double, double, double, double&) {}

int InertixKVZ::sign(double x) { return inertix_expr::frictionSign(x); }

bool InertixKVZ::getMatrixInverse(const double (*)[6], int, double (*)[6]) { return false; }

double InertixKVZ::getMatrixRank(const double (*)[6], int) { return 0.0; }

void InertixKVZ::getAdjointMatrix(const double (*)[6], int, double (*)[6]) {}

bool InertixKVZ::getMatrixLUInverse(const double (*)[6], int, double (*)[6]) { return false; }

bool InertixKVZ::matrixLUPDecomposition(double*, double*, double*, int*) { return false; }

bool InertixKVZ::matrixLUPSolve(const double*, const double*, const int*, const double*, double*) { return true; }

void InertixKVZ::matrixTranspose(double*, int, int) {}

void InertixKVZ::computeMExpression(const Joint& q, double (*M)[6]) {
    copySix(q_.values, q.values);
    inertix_expr::massMatrix(base_param_, link_length_, q_.values, M);
}

void InertixKVZ::computeGExpression(const Joint& q, double* G) {
    copySix(q_.values, q.values);
    inertix_expr::gravityTorque(base_param_, q_.values, G);
}

void InertixKVZ::computeTauHe(const Joint& q, double* tau) {
    copySix(q_.values, q.values);
    inertix_expr::payloadTorque(payload_, q_.values, tau);
}

void InertixKVZ::computeMatrixElementInverseDynamics(const Joint& q, const JointVelocity& qd,
                                                     const JointAcceleration& qdd) {
    copySix(q_.values, q.values);
    copySix(qd_.values, qd.values);
    copySix(qdd_.values, qdd.values);
    inertix_expr::identificationRegressor(link_length_, q_.values, qd_.values, qdd_.values,
                                          regressor_);
}

void InertixKVZ::computeTorque(JointTorque& tau, const Joint& q, const JointVelocity& qd,
                               const JointAcceleration& qdd) {
    copySix(q_.values, q.values);
    copySix(qd_.values, qd.values);
    copySix(qdd_.values, qdd.values);
    double out[6];
    inertix_expr::newtonEulerTorque(std_param_, link_length_, gravity_, q_.values, qd_.values,
                                    qdd_.values, torque_work_, out);
    copySix(tau.values, out);
}

void InertixKVZ::computeCExpression(const Joint& q, const JointVelocity& qd, double (*C)[6]) {
    copySix(q_.values, q.values);
    copySix(qd_.values, qd.values);
    inertix_expr::coriolisMatrix(base_param_, link_length_, q_.values, qd_.values, C);
}

}  // namespace mathcore
