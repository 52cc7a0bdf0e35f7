// Construction, destruction, isValid and inverse dynamics of the model.
#include "inertix/inertix_kvz.h"
#include "inertix_paths.h"
#include "logkit/logger.h"

namespace mathcore {

namespace {
using paths::kInstalledFolder;
using paths::kWorkFolder;

// The array is taken by reference so that N is deduced from its type; a plain pointer does not
// compile here.
template <size_t N>
void zero(double (&a)[N]) {
    for (double& v : a) v = 0.0;
}
}  // namespace

InertixKVZ::InertixKVZ()
    : Inertix(),
      alpha_(0.0),
      beta_(0.0),
      param_(nullptr),
      logger_(nullptr),
      payload_table_(nullptr),
      model_type_src_path_(kInstalledFolder),
      model_type_work_path_(kWorkFolder),
      def_file_path_(kInstalledFolder),
      is_valid_(false),
      log_level_(0),
      current_payload_id_(0),
      acc_scale_factor_(1.0),
      payload_scope_{0.0, 1.0, 3.5, 7.0},
      payload_class_(0),
      angle_src_path_(kInstalledFolder),
      angle_work_path_(kWorkFolder) {
    // The computing members get zeros so that a call before set-up reads
    // defined values.
    zero(gravity_);
    zero(base_param_);
    zero(payload_);
    zero(std_param_);
    zero(torque_work_);
    zero(link_length_);
    zero(regressor_);
    logger_ = new kro_log::Logger();
    // The table borrows this pointer, so the logger has to exist first. Its constructor only
    // stores the pointer, which is why initLogger may follow.
    payload_table_ = new InertixPayload(logger_);
    logger_->initLogger("inertix_kvz");
}

InertixKVZ::~InertixKVZ() {
    if (logger_ != nullptr) {
        delete logger_;
        logger_ = nullptr;
    }
    if (param_ != nullptr) {
        delete param_;
        param_ = nullptr;
    }
    // The logger is already gone here. That holds because the table's destructor is defaulted and
    // logs nothing.
    if (payload_table_ != nullptr) {
        delete payload_table_;
        payload_table_ = nullptr;
    }
}

// True after initInertix has run to its end; fail() takes it back when a later set-up stops early.
bool InertixKVZ::isValid() { return is_valid_; }

bool InertixKVZ::getTorqueInverseDynamics(const Joint& q, const JointVelocity& qd, const JointAcceleration& qdd,
                                          JointTorque& tau) {
    computeTorque(tau, q, qd, qdd);
    return true;
}

// Returns false so that a failing step can clear the flag and leave with one statement, return
// fail().
bool InertixKVZ::fail() {
    is_valid_ = false;
    return false;
}

}  // namespace mathcore
