#pragma once
// Install angle: range tests and the gravity vector of the base.

namespace mathcore {
namespace install_angle {

// Set-up's test: |x| - 180 < 0.0001, as written (180.0001 itself fails).
bool inSetupRange(double x);
// The operations' test: |x| <= 180.0001.
bool inOperationRange(double x);

// Gravity as the acceleration of the base for the angles in degrees.
// Returns true in the general case, where a and b (radians) were used;
// false in the two wall-mount cases.
bool gravityOf(double alpha, double beta, double g[3], double& a, double& b);

bool allFinite(const double g[3]);

}  // namespace install_angle
}  // namespace mathcore
