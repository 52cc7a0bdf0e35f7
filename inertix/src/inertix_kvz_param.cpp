// The five model parameter files: four payload-class files and the
// standard-parameter file, all read and written through one ParamGroup.
#include <string>

#include "inertix/inertix_kvz_param.h"
#include "inertix_paths.h"

namespace mathcore {

namespace {

// The position in this list is the file index used below: 0 to 3 also pick the motor lists and the
// column of class_base_param_, 4 is the standard file. The path lists in loadParam and saveParam
// must keep the same order.
const char* const kFileNames[5] = {"inertix_kvz_0kg.yaml", "inertix_kvz_1kg.yaml", "inertix_kvz_3.5kg.yaml",
                                   "inertix_kvz_7kg.yaml", "inertix_kvz.yaml"};
constexpr int kStdFile = 4;
constexpr size_t kAxes = 6;

// Keys of the 52 base parameters, in file and index order.
const char* const kBaseKeys[InertixKVZParam::kBaseParamCount] = {
    "link_0/ZZR", "link_0/FS",  "link_0/FV",                                                       //
    "link_1/XXR", "link_1/XY",  "link_1/XZR", "link_1/YZ", "link_1/ZZR", "link_1/MXR", "link_1/MY",  //
    "link_1/FS",  "link_1/FV",                                                                     //
    "link_2/XXR", "link_2/XYR", "link_2/XZ",  "link_2/YZ", "link_2/ZZR", "link_2/MXR", "link_2/MYR", //
    "link_2/Im",  "link_2/FS",  "link_2/FV",                                                       //
    "link_3/XXR", "link_3/XY",  "link_3/XZ",  "link_3/YZ", "link_3/ZZR", "link_3/MX",  "link_3/MYR", //
    "link_3/Im",  "link_3/FS",  "link_3/FV",                                                       //
    "link_4/XXR", "link_4/XY",  "link_4/XZ",  "link_4/YZ", "link_4/ZZR", "link_4/MX",  "link_4/MYR", //
    "link_4/Im",  "link_4/FS",  "link_4/FV",                                                       //
    "link_5/XXR", "link_5/XY",  "link_5/XZ",  "link_5/YZ", "link_5/ZZ",  "link_5/MX",  "link_5/MY",  //
    "link_5/Im",  "link_5/FS",  "link_5/FV"};

const char* const kStdNames[13] = {"Ixx", "Iyy", "Izz", "Ixy", "Ixz", "Iyz", "mx", "my", "mz", "m", "IA", "Fs", "Fv"};

// Each link has 13 consecutive entries: index 30 gives 30 / 13 = 2 and 30 % 13 = 4, so
// "link_2/Ixz". Reordering kStdNames would move values to other indices.
std::string stdKey(int index) { return "link_" + std::to_string(index / 13) + "/" + kStdNames[index % 13]; }

}  // namespace

InertixKVZParam::InertixKVZParam(const std::string& root) : folder_(root + paths::kInstalledFolder) {
    for (auto& row : class_base_param_)
        for (double& v : row) v = 0.0;
    for (double& v : std_param_) v = 0.0;
}

InertixKVZParam::~InertixKVZParam() = default;

// loaded_ drops first and rises only after all five files were read. A reload that stops at the
// third file has already replaced the values of the first two, and the flag keeps saveParam from
// writing that mixture.
bool InertixKVZParam::loadParam() try {
    loaded_ = false;
    std::string* paths[5] = {&path_0kg_, &path_1kg_, &path_3p5kg_, &path_7kg_, &std_path_};
    for (int f = 0; f < 5; ++f) {
        *paths[f] = folder_ + kFileNames[f];
        if (!loadFile(*paths[f], f)) return false;
    }
    loaded_ = true;
    return true;
} catch (...) {
    loaded_ = false;
    return false;
}

bool InertixKVZParam::loadFile(const std::string& path, int file) {
    if (!param_group_.loadParamFile(path)) return false;
    // These are references, so getParam fills the member lists directly, even when a later check
    // rejects the file.
    std::vector<int>& power = file == kStdFile ? std_motor_power_ : motor_power_[file];
    std::vector<double>& torque = file == kStdFile ? std_motor_torque_ : motor_torque_[file];
    std::vector<double>& ratio = file == kStdFile ? std_gear_ratio_ : gear_ratio_[file];
    if (!param_group_.getParam("motor_power", power) || !param_group_.getParam("motor_torque", torque) ||
        !param_group_.getParam("gear_ratio", ratio)) {
        return false;
    }
    // The torque curves read one entry per axis.
    const char* shortList = power.size() < kAxes ? "motor_power" : torque.size() < kAxes ? "motor_torque"
                            : ratio.size() < kAxes                                      ? "gear_ratio"
                                                                                        : nullptr;
    // Picks the first list that is too short, for the message: lengths 6, 4 and 6 give
    // "motor_torque". Longer lists pass, and null means that all three are long enough.
    if (shortList != nullptr) {
        param_group_.error("%s: %s needs 6 entries", path.c_str(), shortList);
        return false;
    }
    if (file == kStdFile) {
        for (int i = 0; i < kStdParamCount; ++i)
            if (!param_group_.getParam(stdKey(i), std_param_[i])) return false;
    } else {
        // The row is the parameter and the column the payload class: in file 2, key 3,
        // "link_1/XXR", goes to class_base_param_[3][2].
        for (int i = 0; i < kBaseParamCount; ++i)
            if (!param_group_.getParam(kBaseKeys[i], class_base_param_[i][file])) return false;
    }
    return true;
}

bool InertixKVZParam::saveParam() try {
    // Without a complete load the paths and members do not describe the
    // files, and a write could give one file another file's values.
    if (!loaded_) return false;
    const std::string* paths[5] = {&path_0kg_, &path_1kg_, &path_3p5kg_, &path_7kg_, &std_path_};
    // The files are written one after another; if one fails, those before it keep their new
    // contents and those after it are not touched.
    for (int f = 0; f < 5; ++f)
        if (!saveFile(*paths[f], f)) return false;
    return true;
} catch (...) {
    return false;
}

// Each file is written from its own tree: loaded first, its keys set, then
// dumped, so entries of other files never reach it.
bool InertixKVZParam::saveFile(const std::string& path, int file) {
    if (!param_group_.loadParamFile(path)) return false;
    const bool isStd = file == kStdFile;
    if (!param_group_.setParam("motor_power", isStd ? std_motor_power_ : motor_power_[file]) ||
        !param_group_.setParam("motor_torque", isStd ? std_motor_torque_ : motor_torque_[file]) ||
        !param_group_.setParam("gear_ratio", isStd ? std_gear_ratio_ : gear_ratio_[file])) {
        return false;
    }
    // The keys and indices must mirror those of loadFile, or a saved value would not come back to
    // its place on the next load.
    if (isStd) {
        for (int i = 0; i < kStdParamCount; ++i)
            if (!param_group_.setParam(stdKey(i), std_param_[i])) return false;
    } else {
        for (int i = 0; i < kBaseParamCount; ++i)
            if (!param_group_.setParam(kBaseKeys[i], class_base_param_[i][file])) return false;
    }
    // The dump comes after all keys were set, so an earlier return leaves the file on disk as it
    // was.
    return param_group_.dumpParamFile(path);
}

}  // namespace mathcore
