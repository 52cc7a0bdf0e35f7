// The model object: constructors, the four parameter files, DH get and set.
#include "posekit/kinematics_kvz.h"

#include <logkit/logger.h>

#include <cmath>
#include <cstdio>

#include "messages.h"

namespace mathcore {

namespace {

// Keeps a table of seven DH entries, the base set at index 0 and the six axes after it, with
// values derived from it: cosine and sine of each alpha, the base frame and its inverse.
// Constructors and init fill the table from arguments or a folder of parameter files; setDH writes
// the file first and the table last. Code that changes dh_ must then refresh the derived values
// through resetFrames, which do not follow by themselves.
constexpr double kInverseEps = 0.001;
constexpr int kListSize = 9;  // weights and soft limits: one per joint of a Joint

// Key of DH value `field` (0 d, 1 a, 2 alpha, 3 offset) of entry `entry` (0
// the base set, 1 to 6 the axes) in arm_dh.yaml.
std::string dhKey(int entry, int field) {
    // Entry 3 with field 2 gives arm_dh/axis-2/alpha: axes count from 0 in the file but from 1 in
    // dh_.
    static const char* const kFields[4] = {"d", "a", "alpha", "offset"};
    if (entry == 0) return std::string("base_dh/") + kFields[field];
    char axis[32];
    std::snprintf(axis, sizeof axis, "arm_dh/axis-%d/", entry - 1);
    return axis + std::string(kFields[field]);
}

// Returns a reference into dh, so init can have a file value written straight into dh_.
double& dhField(DH& dh, int field) {
    switch (field) {
        case 0: return dh.d;
        case 1: return dh.a;
        case 2: return dh.alpha;
        default: return dh.offset;
    }
}

// Reads nine values unchecked, so the caller must test the size first, as init does.
Joint jointFromList(const std::vector<double>& values) {
    Joint q;
    for (int i = 0; i < kListSize; ++i) q[static_cast<unsigned long>(i)] = values[static_cast<size_t>(i)];
    return q;
}

}  // namespace

KinematicsKVZ::KinematicsKVZ()
    : flip_(0),
      is_valid_(false),
      logger_(new kro_log::Logger),
      joint_count_(6),
      singularity_threshold_(0),
      ik_solutions_{},
      nearest_solutions_{},
      alpha_cos_{1, 1, 1, 1, 1, 1, 1},
      alpha_sin_{} {
    logger_->initLogger(POSEKIT_LOGGER_NAME);
}

// Needs six entries at axes. No file is read, so valid here speaks for the DH table only, not for
// weights or soft limits.
KinematicsKVZ::KinematicsKVZ(const DH& base, const DH* axes, bool flip) : KinematicsKVZ() {
    dh_[0] = base;
    for (int i = 0; i < 6; ++i) dh_[i + 1] = axes[i];
    resetFrames();
    flip_ = flip ? 1 : 0;
    is_valid_ = true;
}

// The delegated constructor has finished before init runs, so an exception from init still runs
// the destructor and frees logger_.
KinematicsKVZ::KinematicsKVZ(std::string folder, bool flip) : KinematicsKVZ() { init(std::move(folder), flip); }

KinematicsKVZ::~KinematicsKVZ() { delete logger_; }

void KinematicsKVZ::resetLinkCache() {
    for (int i = 0; i < 7; ++i) {
        alpha_cos_[i] = std::cos(dh_[i].alpha);
        alpha_sin_[i] = std::sin(dh_[i].alpha);
    }
}

void KinematicsKVZ::resetFrames() {
    resetLinkCache();
    base_frame_ = TransMatrix(dh_[0].d, dh_[0].a, dh_[0].alpha, dh_[0].offset);
    base_frame_.inverse(base_frame_inverse_, kInverseEps);
}

// When the ratio file cannot be loaded, init leaves this list untouched, so weights from an
// earlier init still count.
bool KinematicsKVZ::hasWeights() const { return ik_solution_ratio_.size() == kListSize; }

bool KinematicsKVZ::hasLimits() const {
    return soft_upper_.size() == kListSize && soft_lower_.size() == kListSize;
}

void KinematicsKVZ::init(std::string folder, bool flip) {
    // Each step runs whatever the earlier ones gave; only a whole DH file
    // makes the object valid, and any later failure takes that back.
    dh_file_path_ = folder + "arm_dh.yaml";
    if (!dh_group_.loadParamFile(dh_file_path_)) {
        is_valid_ = false;
    } else {
        bool whole = true;
        for (int entry = 0; entry < 7 && whole; ++entry) {
            for (int field = 0; field < 4 && whole; ++field) {
                whole = dh_group_.getParam(dhKey(entry, field), dhField(dh_[entry], field));
            }
        }
        resetLinkCache();  // dh_ may be partly updated even on failure
        if (whole) {
            resetFrames();
            flip_ = flip ? 1 : 0;
            is_valid_ = true;
        } else {
            is_valid_ = false;
        }
    }

    singularity_file_path_ = folder + "singularity.yaml";
    // Kept apart from dh_group_, which must go on holding the DH keys that setDH changes and dumps
    // later.
    kro_parameter::ParamGroup group;
    if (!group.loadParamFile(singularity_file_path_)) {
        logger_->error(POSEKIT_MSG_SINGULARITY_FILE);
        is_valid_ = false;
    } else {
        std::vector<double> singularity;
        // The empty test guards singularity[0], the one element used: a list of 20, 5, 1 gives a
        // threshold of 20.
        if (!group.getParam("singularity", singularity) || singularity.empty()) {
            logger_->error(POSEKIT_MSG_SINGULARITY_PARAMS);
            is_valid_ = false;
        } else {
            singularity_threshold_ = singularity[0];
            logger_->info(POSEKIT_MSG_SINGULARITY_VALUE, singularity_threshold_);
        }
    }

    if (!group.loadParamFile(folder + "ikSolution_ratio.yaml")) {
        logger_->error(POSEKIT_MSG_RATIO_FILE);
        is_valid_ = false;
    } else if (!group.getParam("ikSolution_ratio", ik_solution_ratio_)) {
        logger_->error(POSEKIT_MSG_RATIO_PARAMS);
        is_valid_ = false;
    } else if (ik_solution_ratio_.size() != kListSize) {
        logger_->error(POSEKIT_MSG_RATIO_SIZE);
        is_valid_ = false;
    }

    soft_constraint_file_path_ = folder + "soft_constraint.yaml";
    // Cleared first, so that a file that fails to load leaves no limits from an earlier init and
    // hasLimits turns false.
    soft_upper_.clear();
    soft_lower_.clear();
    const bool loaded = group.loadParamFile(soft_constraint_file_path_) &&
                        group.getParam("soft_constraint/upper", soft_upper_) &&
                        group.getParam("soft_constraint/lower", soft_lower_);
    if (!loaded) {
        logger_->error(POSEKIT_MSG_SOFT_LOAD);
        is_valid_ = false;
    } else if (soft_upper_.size() == kListSize && soft_lower_.size() == kListSize) {
        // The lists must hold nine values to fill a Joint, though the box is built for
        // joint_count_ joints, which the constructor sets to 6.
        constraint_.initConstraint(jointFromList(soft_lower_), jointFromList(soft_upper_),
                                   static_cast<unsigned int>(joint_count_));
    } else {
        logger_->error(POSEKIT_MSG_SOFT_SIZE);
        is_valid_ = false;
    }
}

bool KinematicsKVZ::isValid() { return is_valid_; }

bool KinematicsKVZ::getDH(DH& base, DH* axes) {
    base = dh_[0];
    for (int i = 0; i < 6; ++i) axes[i] = dh_[i + 1];
    return true;
}

bool KinematicsKVZ::setDH(DH& base, DH* axes) {
    // Changes are gathered in a copy, so every early return below leaves dh_ and its derived
    // values as they were.
    DH next[7];
    next[0] = base;
    for (int i = 0; i < 6; ++i) next[i + 1] = axes[i];
    // The group refuses a key that is missing or holds an integer; the keys
    // written before stay changed in the group only, never in the file.
    for (int entry = 0; entry < 7; ++entry) {
        for (int field = 0; field < 4; ++field) {
            if (!dh_group_.setParam(dhKey(entry, field), dhField(next[entry], field))) return false;
        }
    }
    // The dump comes before dh_ is touched: if it fails, the model keeps computing with the old
    // table.
    if (!dh_group_.dumpParamFile(dh_file_path_)) return false;
    for (int i = 0; i < 7; ++i) dh_[i] = next[i];
    resetFrames();
    return true;
}

}  // namespace mathcore
