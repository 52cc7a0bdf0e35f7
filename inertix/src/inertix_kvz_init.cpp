// initInertix: the model set up from its files under the root folder.
#include "inertix/inertix_kvz.h"
#include "inertix_paths.h"
#include "logkit/logger.h"

namespace mathcore {

namespace {
using namespace paths;
// The order matches the pointer list in readDhFile, which pairs name k with value k.
const char* const kDhNames[4] = {"/d", "/a", "/alpha", "/offset"};
}  // namespace

// The steps depend on their order: the type file gives the slot id, the table must be loaded
// before that id is looked up, and the payload must be taken before its mass reaches
// updatePaiByPayload. Every failure, a thrown exception included, leaves through fail(), so a
// model that was valid before is not reported valid after a broken second set-up.
bool InertixKVZ::initInertix(std::string& root) {
    try {
        // A second set-up starts the paths again, with an empty root too.
        const std::string installed = root + kInstalledFolder;
        // The folder constants have no leading slash, so a non-empty root must end with one:
        // "/opt/arm/" gives "/opt/arm/config/runtime/dynamics_modified/".
        const std::string work = root + kWorkFolder;
        if (!root.empty()) logger_->info("vorp_dir: %s", root.c_str());
        model_type_src_path_ = installed;
        def_file_path_ = installed;
        angle_src_path_ = installed;
        model_type_work_path_ = work;
        angle_work_path_ = work;
        const std::string dhFolder = root + "/config/runtime/axis_group/";

        // Set to null before the new object is made: if that step throws, the destructor finds
        // null and does not delete the old object a second time.
        delete param_;
        param_ = nullptr;
        param_ = new InertixKVZParam(root);
        if (!param_->loadParam()) {
            logger_->error("Failed to load inertix_kvz component parameters");
            return fail();
        }

        // The path members hold bare folders up to here. The assignments above reset them, so a
        // repeated set-up does not append the file name twice.
        model_type_src_path_ += kTypeFile;
        model_type_work_path_ += kTypeFile;
        if (!copyFile(model_type_src_path_.c_str(), model_type_work_path_.c_str())) {
            logger_->error("Failed to copy inertix_kvz_type.yaml from %s to %s", model_type_src_path_.c_str(),
                           model_type_work_path_.c_str());
            return fail();
        }
        angle_src_path_ += kAngleFile;
        angle_work_path_ += kAngleFile;
        if (!copyFile(angle_src_path_.c_str(), angle_work_path_.c_str())) {
            logger_->error("Failed to copy installAngle.yaml from %s to %s", angle_src_path_.c_str(),
                           angle_work_path_.c_str());
            return fail();
        }

        if (!readTypeFile()) return fail();

        dh_file_path_ = dhFolder + "robot_dh.yaml";
        if (!fileExists(dh_file_path_)) {
            logger_->info("%s robot_dh.yaml not exist! use arm_dh.yaml", "initInertix");
            dh_file_path_ = dhFolder + "arm_dh.yaml";
        }
        logger_->info("%s dh_file_path_=%s", "initInertix", dh_file_path_.c_str());
        if (!readDhFile()) return fail();

        if (!payload_table_->init(root)) return fail();
        if (!takeActivePayload()) return fail();
        updatePaiByPayload(payload_[0]);
        if (!saveActivePayload()) return fail();
        if (!readInstallAngle()) return fail();
        is_valid_ = true;
        return true;
    } catch (...) {
        return fail();
    }
}

bool InertixKVZ::readTypeFile() {
    kro_parameter::ParamGroup& g = model_type_group_;
    // The chain stops at the first key that cannot be read; members before it already hold new
    // values, those after it still the old ones.
    bool ok = g.loadParamFile(model_type_work_path_) && g.getParam("log_level", log_level_) &&
              g.getParam("current_payload_id", current_payload_id_) &&
              g.getParam("acc_scale_factor", acc_scale_factor_) &&
              g.getParam("param_file_name", param_file_name_) && g.getParam("param_0kg_scope", payload_scope_[0]) &&
              g.getParam("param_1kg_scope", payload_scope_[1]) && g.getParam("param_3p5kg_scope", payload_scope_[2]) &&
              g.getParam("param_7kg_scope", payload_scope_[3]);
    if (!ok) {
        logger_->error("Failed to load inertix_kvz_type.yaml from %s", model_type_work_path_.c_str());
        return false;
    }
    // Written so that NaN is replaced as well.
    if (!(acc_scale_factor_ >= 0.0 && acc_scale_factor_ <= 1.0)) acc_scale_factor_ = 1.0;
    logger_->info("dynamic loading id = %d, file name = %s", current_payload_id_, param_file_name_.c_str());
    logger_->setDisplayLevel(static_cast<kro_log::MessageLevel>(log_level_));
    return true;
}

bool InertixKVZ::readDhFile() {
    if (!dh_group_.loadParamFile(dh_file_path_)) {
        logger_->error("Failed to load inertix_kvz DH file");
        return false;
    }
    DH* sets[7] = {&base_dh_, &arm_dh_[0], &arm_dh_[1], &arm_dh_[2], &arm_dh_[3], &arm_dh_[4], &arm_dh_[5]};
    for (int s = 0; s < 7; ++s) {
        // Set 0 is the base, sets 1 to 6 are axes 0 to 5: s = 3 with k = 1 reads "arm_dh/axis-2/a"
        // into arm_dh_[2].a.
        const std::string group = s == 0 ? std::string("base_dh") : "arm_dh/axis-" + std::to_string(s - 1);
        double* values[4] = {&sets[s]->d, &sets[s]->a, &sets[s]->alpha, &sets[s]->offset};
        for (int k = 0; k < 4; ++k) {
            if (!dh_group_.getParam(group + kDhNames[k], *values[k])) {
                logger_->error("Failed to load inertix_kvz DH parameters");
                return false;
            }
        }
    }
    // The file values are divided by 1000, so an a of 250 gives 0.25. The first three lengths come
    // from a, the last two from d of axes 3 and 5; axis 4 adds none.
    link_length_[0] = arm_dh_[0].a / 1000.0;
    link_length_[1] = arm_dh_[1].a / 1000.0;
    link_length_[2] = arm_dh_[2].a / 1000.0;
    link_length_[3] = arm_dh_[3].d / 1000.0;
    link_length_[4] = arm_dh_[5].d / 1000.0;
    return true;
}

// The payload of the slot named in the type file, else the default payload.
bool InertixKVZ::takeActivePayload() {
    // The default file fills elements 0 to 6 only, so the last three must be zero beforehand, or a
    // repeated set-up would keep the products of inertia of an earlier payload.
    for (double& v : payload_) v = 0.0;
    PayloadInfo slot;
    if (payload_table_->getPayloadInfoById(current_payload_id_, slot) == 0 && slot.is_valid) {
        // Reads the mass members as one array from m on. They must stay adjacent doubles in the
        // order m, lcx, lcy, lcz, Ixx, Iyy, Izz, Ixy, Ixz, Iyz.
        const double* v = &slot.m;
        for (int k = 0; k < 10; ++k) payload_[k] = v[k];
        logger_->info("init payload=%lf, %lf,  %lf,  %lf,  %lf,  %lf,  %lf", payload_[0], payload_[1], payload_[2],
                      payload_[3], payload_[4], payload_[5], payload_[6]);
        return true;
    }
    // An unknown or empty slot falls back to id 0, which saveActivePayload then writes to the work
    // copy.
    current_payload_id_ = 0;
    def_file_path_ += kDefaultFile;
    return readDefaultPayload();
}

bool InertixKVZ::readDefaultPayload() {
    kro_parameter::ParamGroup def;
    double* P = payload_;
    bool ok = def.loadParamFile(def_file_path_) && def.getParam("m_load", P[0]) && def.getParam("Ixx_load", P[4]) &&
              def.getParam("Iyy_load", P[5]) && def.getParam("Izz_load", P[6]) && def.getParam("lcx_load", P[1]) &&
              def.getParam("lcy_load", P[2]) && def.getParam("lcz_load", P[3]);
    if (!ok) {
        logger_->error("Failed to load inertix_kvz_def.yaml");
        return false;
    }
    logger_->info("def payload=%lf, %lf,  %lf,  %lf,  %lf,  %lf,  %lf", P[0], P[1], P[2], P[3], P[4], P[5], P[6]);
    return true;
}

// Records the active slot and its class in the type file's work copy.
bool InertixKVZ::saveActivePayload() {
    kro_parameter::ParamGroup& g = model_type_group_;
    // The group still holds the tree that readTypeFile loaded, so that load must have succeeded
    // before; two of its keys are changed and the tree is dumped.
    if (!(g.setParam("current_payload_id", current_payload_id_) && g.setParam("param_file_name", param_file_name_) &&
          g.dumpParamFile(model_type_work_path_))) {
        logger_->error("Failed to save inertix_kvz_type.yaml");
        return false;
    }
    return true;
}

}  // namespace mathcore
