// Placeholders for the expression routines, the torque curves, the
// maximum and direct-dynamics accelerations and the 6x6 inversion. They
// keep the library whole until the real routines land; each one is replaced
// by its own source file, listed in INERTIX_EXPR_SOURCES, and this file is
// then dropped from that list.
#include "inertix/inertix_kvz.h"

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

int InertixKVZ::sign(double x) { return x >= 0 ? 1 : -1; }

bool InertixKVZ::getMatrixInverse(const double (*)[6], int, double (*)[6]) { return false; }

double InertixKVZ::getMatrixRank(const double (*)[6], int) { return 0.0; }

void InertixKVZ::getAdjointMatrix(const double (*)[6], int, double (*)[6]) {}

bool InertixKVZ::getMatrixLUInverse(const double (*)[6], int, double (*)[6]) { return false; }

bool InertixKVZ::matrixLUPDecomposition(double*, double*, double*, int*) { return false; }

bool InertixKVZ::matrixLUPSolve(const double*, const double*, const int*, const double*, double*) { return true; }

void InertixKVZ::matrixTranspose(double*, int, int) {}

void InertixKVZ::computeMExpression(const Joint& q, double (*M)[6]) {
    copySix(q_.values, q.values);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) M[i][j] = 0.0;
}

void InertixKVZ::computeGExpression(const Joint& q, double* G) {
    copySix(q_.values, q.values);
    for (int i = 0; i < 6; ++i) G[i] = 0.0;
}

void InertixKVZ::computeTauHe(const Joint& q, double* tau) {
    copySix(q_.values, q.values);
    for (int i = 0; i < 6; ++i) tau[i] = 0.0;
}

void InertixKVZ::computeMatrixElementInverseDynamics(const Joint& q, const JointVelocity& qd,
                                                     const JointAcceleration& qdd) {
    copySix(q_.values, q.values);
    copySix(qd_.values, qd.values);
    copySix(qdd_.values, qdd.values);
    for (double& r : regressor_) r = 0.0;
}

void InertixKVZ::computeTorque(JointTorque& tau, const Joint& q, const JointVelocity& qd,
                               const JointAcceleration& qdd) {
    copySix(q_.values, q.values);
    copySix(qd_.values, qd.values);
    copySix(qdd_.values, qdd.values);
    for (int i = 0; i < 6; ++i) tau[i] = 0.0;
}

void InertixKVZ::computeCExpression(const Joint& q, const JointVelocity& qd, double (*C)[6]) {
    copySix(q_.values, q.values);
    copySix(qd_.values, qd.values);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) C[i][j] = 0.0;
}

}  // namespace mathcore
