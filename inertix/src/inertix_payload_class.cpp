// Payload classes: the parameter set chosen by the payload mass, and the
// payload merged into link 6 of the standard parameters.
#include "inertix/inertix_kvz.h"
#include "logkit/logger.h"

namespace mathcore {

namespace {

const char* const kClassFiles[4] = {"inertix_kvz_0kg.yaml", "inertix_kvz_1kg.yaml", "inertix_kvz_3.5kg.yaml",
                                    "inertix_kvz_7kg.yaml"};

// Link 6 in std_param_: Ixx, Iyy, Izz, Ixy, Ixz, Iyz, mx, my, mz, m.
constexpr int kLink6 = 65;

// Adds m * (|d|^2 1 - d d^T) to the tensor t = (Ixx, Iyy, Izz, Ixy, Ixz, Iyz).
void addShift(double* t, double m, const double* d) {
    t[0] += m * (d[1] * d[1] + d[2] * d[2]);
    t[1] += m * (d[0] * d[0] + d[2] * d[2]);
    t[2] += m * (d[0] * d[0] + d[1] * d[1]);
    t[3] -= m * d[0] * d[1];
    t[4] -= m * d[0] * d[2];
    t[5] -= m * d[1] * d[2];
}

}  // namespace

void InertixKVZ::updatePaiByPayload(double payload_mass) {
    logger_->info("updatePaiByPayload() payload = %lf kg", payload_mass);
    const double* s = payload_scope_;
    // Every row tests both of its bounds; what no row takes (above the last
    // bound, NaN) falls into class 3.
    if (payload_mass <= s[0]) {
        payload_class_ = 0;
    } else if (s[0] < payload_mass && payload_mass <= s[1]) {
        payload_class_ = 1;
    } else if (s[1] < payload_mass && payload_mass <= s[2]) {
        payload_class_ = 2;
    } else {
        payload_class_ = 3;
    }
    param_file_name_ = kClassFiles[payload_class_];
    if (param_ == nullptr) return;

    for (int p = 0; p < InertixKVZParam::kBaseParamCount; ++p) {
        base_param_[p] = param_->class_base_param_[p][payload_class_];
        if (p == 0) logger_->info("ZZR1=%lf", base_param_[0]);
        if (p == 1) logger_->info("FS1=%lf", base_param_[1]);
        if (p == 2) logger_->info("FV1=%lf", base_param_[2]);
    }
    for (int i = 0; i < InertixKVZParam::kStdParamCount; ++i) std_param_[i] = param_->std_param_[i];
    logger_->info("Fv6=%lf", std_param_[77]);
    computeLoadParraforDyna();
    const double* P = payload_;
    logger_->info("payload=%lf, %lf,  %lf,  %lf,  %lf,  %lf,  %lf, %lf, %lf, %lf", P[0], P[1], P[2], P[3], P[4],
                  P[5], P[6], P[7], P[8], P[9]);
}

// Link 6 and the payload become one rigid body: masses add, the centre of
// mass is the mass-weighted mean, and both inertias (each about its own
// centre of mass, products as tensor elements) move to the common centre by
// the parallel-axis theorem.
void InertixKVZ::computeLoadParraforDyna() {
    double* link = std_param_ + kLink6;
    const double m6 = link[9];
    const double mp = payload_[0];
    const double m = m6 + mp;
    if (m == 0.0) return;  // nothing to weigh the centres with: link 6 stays as copied

    const double c6[3] = {link[6], link[7], link[8]};
    const double* cp = payload_ + 1;
    double c[3];
    for (int k = 0; k < 3; ++k) c[k] = mp == 0.0 ? c6[k] : (m6 * c6[k] + mp * cp[k]) / m;

    double inertia[6];
    for (int k = 0; k < 6; ++k) inertia[k] = link[k] + payload_[4 + k];
    const double d6[3] = {c6[0] - c[0], c6[1] - c[1], c6[2] - c[2]};
    const double dp[3] = {cp[0] - c[0], cp[1] - c[1], cp[2] - c[2]};
    addShift(inertia, m6, d6);
    addShift(inertia, mp, dp);

    for (int k = 0; k < 6; ++k) link[k] = inertia[k];
    for (int k = 0; k < 3; ++k) link[6 + k] = c[k];
    link[9] = m;
}

}  // namespace mathcore
