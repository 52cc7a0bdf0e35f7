// Install angle: the angle file, the range tests and the gravity vector.
#include <cmath>

#include "inertix/inertix_kvz.h"
#include "install_angle.h"
#include "logkit/logger.h"

namespace mathcore {

namespace install_angle {

// A NaN angle fails this comparison too, so it is refused like one out of range; 180.00005 still
// passes.
bool inSetupRange(double x) { return std::fabs(x) - 180.0 < 0.0001; }

bool inOperationRange(double x) { return std::fabs(x) <= 180.0001; }

// Turns two angles in degrees into the base acceleration g, of length 9.81. Returns true when a
// and b were set, in radians, and false near alpha = +90 or -90, where both are left alone. For
// alpha 0 and beta 30, t is -0.5, b is 0.5236 and g is (-4.905, 0, 8.496).
bool gravityOf(double alpha, double beta, double g[3], double& a, double& b) {
    const double pi = 3.141592653589793;
    const double g0 = 9.81;
    // cos(alpha) vanishes here and would blow up the division below, so the vector is fixed along
    // y and beta has no influence.
    if (std::fabs(alpha - 90.0) < 0.001) {
        g[0] = 0.0;
        g[1] = g0;
        g[2] = 0.0;
        return false;
    }
    if (std::fabs(90.0 + alpha) < 0.001) {
        g[0] = 0.0;
        g[1] = -g0;
        g[2] = 0.0;
        return false;
    }
    a = pi * (alpha / 180.0);
    const double s = -std::sin(pi * (beta / 180.0));
    // With |t| above 1 asin gives NaN, which allFinite catches later: alpha 60 and beta 45 give t
    // = -1.414.
    const double t = s / std::cos(a);
    b = -std::asin(t);
    // asin only covers -90 to 90 degrees, so a beta beyond that needs a half-turn shift. For alpha
    // 0 and beta 120, asin(t) is -1.0472 and b becomes 2.0944, which is 120 degrees again.
    if (beta >= -180.0001 && beta < -90.0001) b = std::asin(t) - pi;
    if (beta > 90.0001 && beta <= 180.0001) b = std::asin(t) + pi;
    g[0] = std::sin(-b) * g0;
    g[1] = std::cos(b) * (std::sin(-a) * (-g0));
    g[2] = std::cos(b) * (std::cos(a) * g0);
    return true;
}

bool allFinite(const double g[3]) { return std::isfinite(g[0]) && std::isfinite(g[1]) && std::isfinite(g[2]); }

}  // namespace install_angle

std::uint64_t InertixKVZ::setInstallAngle(double alpha, double beta) {
    alpha_ = alpha;
    beta_ = beta;
    double g[3] = {0.0, 0.0, 0.0};
    double a = 0.0;
    double b = 0.0;
    bool ok = install_angle::inOperationRange(alpha) && install_angle::inOperationRange(beta);
    // A pair without a real gravity vector (|sin Beta / cos Alpha| > 1) is
    // refused before anything is saved.
    const bool general = ok && install_angle::gravityOf(alpha, beta, g, a, b);
    ok = ok && install_angle::allFinite(g);
    try {
        // The chain stops at the first failure, so the file is written only after both values were
        // accepted.
        ok = ok && angle_group_.setParam("Alpha", alpha) && angle_group_.setParam("Beta", beta) &&
             angle_group_.dumpParamFile(angle_work_path_);
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        logger_->error("Failed to save InstallAngle.yaml");
        return INSTALL_ANGLE_SAVE_FAILED;
    }
    logger_->info("new alpha = %lf, new beta=%lf", alpha_, beta_);
    if (general) logger_->info("Newset installAngle a, b=%lf, %lf", a, b);
    // gravity_ changes only after the file was written, so a failed save leaves computeTorque on
    // the previous vector.
    for (int k = 0; k < 3; ++k) gravity_[k] = g[k];
    if (general) logger_->info("new G=%lf, %lf,  %lf", gravity_[0], gravity_[1], gravity_[2]);
    return 0;
}

// Reads the angles back from the work file. gravity_ is not recomputed, and the caller's arguments
// are written only on success.
std::uint64_t InertixKVZ::getInstallAngle(double& alpha, double& beta) {
    bool ok = false;
    try {
        ok = angle_group_.loadParamFile(angle_work_path_) && angle_group_.getParam("Alpha", alpha_) &&
             angle_group_.getParam("Beta", beta_);
    } catch (...) {
        ok = false;
    }
    ok = ok && install_angle::inOperationRange(alpha_) && install_angle::inOperationRange(beta_);
    if (!ok) {
        logger_->error("Failed to get InstallAngle.yaml");
        return INSTALL_ANGLE_LOAD_FAILED;
    }
    alpha = alpha_;
    beta = beta_;
    logger_->info("alpha = %lf", alpha_);
    logger_->info("beta = %lf", beta_);
    return 0;
}

bool InertixKVZ::readInstallAngle() {
    if (!angle_group_.loadParamFile(angle_work_path_)) {
        logger_->error("Failed to load installAngle file");
        return false;
    }
    if (!angle_group_.getParam("Alpha", alpha_) || !angle_group_.getParam("Beta", beta_)) {
        logger_->error("Failed to load installAngle parameters");
        return false;
    }
    double g[3] = {0.0, 0.0, 0.0};
    double a = 0.0;
    double b = 0.0;
    bool general = false;
    bool ok = install_angle::inSetupRange(alpha_) && install_angle::inSetupRange(beta_);
    if (ok) {
        general = install_angle::gravityOf(alpha_, beta_, g, a, b);
        ok = install_angle::allFinite(g);
    }
    if (!ok) {
        logger_->error("Install angle is out of range");
        return false;
    }
    logger_->info("init alpha, beta=%lf, %lf", alpha_, beta_);
    // Reached only with a finite vector, so a refused file leaves gravity_ untouched.
    for (int k = 0; k < 3; ++k) gravity_[k] = g[k];
    if (general) logger_->info("init a, b=%lf, %lf", a, b);
    logger_->info("init G=%lf, %lf,  %lf", gravity_[0], gravity_[1], gravity_[2]);
    return true;
}

}  // namespace mathcore
