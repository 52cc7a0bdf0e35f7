#pragma once

// Numeric core of the dynamics model, as functions over plain arrays. The
// model class copies its joint arguments into its members and calls these with
// pointers to its member arrays. None of them allocates, logs, throws or
// branches on the values (but for the friction tests of the Newton-Euler
// torque), so non-finite inputs only reach the results they enter.
//
// Layouts: base[52] base parameters in the key order of the class files,
// stdp[78] standard parameters (13 per link), payload[10] (m, lcx, lcy, lcz,
// Ixx, Iyy, Izz, Ixy, Ixz, Iyz), L[5] link lengths in metres, joint arrays
// hold axes 1 to 6, matrices are row-major 6x6.

namespace inertix_expr {

// Mass matrix of the base-parameter model (q1 is not read).
void massMatrix(const double base[52], const double L[5], const double q[6], double M[6][6]);

// Gravity torques of the base-parameter model, 9.81 m/s^2 along -z of the base.
void gravityTorque(const double base[52], const double q[6], double G[6]);

// Torques the payload adds: its weight at the arm's built-in load point
// (payload centre of mass offset by lc in flange axes), entry k for axis k.
void payloadTorque(const double payload[10], const double q[6], double tau[6]);

// Newton-Euler torques over the standard parameters with the base
// acceleration `gravity`, a quarter turn on axis 2, rotor inertias carried
// inward with the moments and friction above 0.01 rad/s. work[90] receives
// w, wd, a (centre of mass), f, n per link in the link's frame.
void newtonEulerTorque(const double stdp[78], const double L[5], const double gravity[3],
                       const double q[6], const double qd[6], const double qdd[6], double work[90],
                       double tau[6]);

// Identification regressor in the 52 base parameters, written into out[540]:
// 0..11 cos/sin of each joint, the 157 elements at their fixed positions,
// every other position 0.
void identificationRegressor(const double L[5], const double q[6], const double qd[6],
                             const double qdd[6], double out[540]);

// Coriolis/centrifugal matrix C with C.qd the velocity torques, carried in the
// column of the smaller of the two velocity indices; C[5][5] is 0.0.
void coriolisMatrix(const double base[52], const double L[5], const double q[6], const double qd[6],
                    double C[6][6]);

// C(q, qd) qd alone, by a Newton-Euler pass (equal to the product of the
// matrix above with qd, to rounding).
void velocityTorque(const double base[52], const double L[5], const double q[6], const double qd[6],
                    double tau[6]);

// Coulomb friction direction: +1 for x >= 0 (and -0), -1 otherwise (NaN too).
inline int frictionSign(double x) { return x >= 0.0 ? 1 : -1; }

}  // namespace inertix_expr
