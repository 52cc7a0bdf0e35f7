// The expression members of the model: each copies its joint arguments into
// the object's members and evaluates the numeric core (src/expr/) over the
// member arrays.
#include "inertix/inertix_kvz.h"

#include "expr/dynamics_expr.h"

namespace mathcore {

namespace {
// Copies element by element, so an argument that is already the member itself, such as q_, comes
// through unchanged.
void copySix(double* dst, const double* src) {
    for (int i = 0; i < 6; ++i) dst[i] = src[i];
}
}  // namespace

int InertixKVZ::sign(double x) { return inertix_expr::frictionSign(x); }

void InertixKVZ::computeMExpression(const Joint& q, double (*M)[6]) {
    // Overwriting q_ here means one model object must not be evaluated from two threads at once.
    copySix(q_.values, q.values);
    inertix_expr::massMatrix(base_param_, link_length_, q_.values, M);
}

void InertixKVZ::computeGExpression(const Joint& q, double* G) {
    copySix(q_.values, q.values);
    // Neither link_length_ nor gravity_ goes in, so a new install angle changes computeTorque but
    // not this result.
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
    // The result stays in regressor_, which needs room for 540 doubles, until the next call
    // overwrites it. Cosine and sine pairs fill entries 0 to 11, and the parameter columns start
    // at entry 119.
    inertix_expr::identificationRegressor(link_length_, q_.values, qd_.values, qdd_.values,
                                          regressor_);
}

void InertixKVZ::computeTorque(JointTorque& tau, const Joint& q, const JointVelocity& qd,
                               const JointAcceleration& qdd) {
    copySix(q_.values, q.values);
    copySix(qd_.values, qd.values);
    copySix(qdd_.values, qdd.values);
    double out[6];
    // torque_work_ must hold 90 doubles: five blocks of 18, each with three values per link.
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
