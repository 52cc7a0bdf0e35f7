#pragma once

// The identified model parameters of the arm and their five files: four
// payload-class files (drive data and 52 base parameters each) and the
// standard-parameter file (drive data and 13 standard parameters per link).

#include <string>
#include <vector>

#include "cfgtree/cfgtree_param_group.h"
#include "inertix/export.h"

namespace mathcore {

class INERTIX_API InertixKVZParam {
public:
    static constexpr int kClassCount = 4;
    static constexpr int kBaseParamCount = 52;
    static constexpr int kStdParamCount = 78;

    // root: the model's root folder, empty or ending in "/". Reads no file.
    explicit InertixKVZParam(const std::string& root);
    ~InertixKVZParam();
    InertixKVZParam(const InertixKVZParam&) = delete;
    InertixKVZParam& operator=(const InertixKVZParam&) = delete;

    // Reads the five files; true when every key of every file was read.
    bool loadParam();
    // Writes the members into the five files; refused unless the last
    // loadParam succeeded.
    bool saveParam();

    std::vector<int> motor_power_[kClassCount];
    std::vector<double> motor_torque_[kClassCount];
    std::vector<double> gear_ratio_[kClassCount];
    std::vector<int> std_motor_power_;
    std::vector<double> std_motor_torque_;
    std::vector<double> std_gear_ratio_;
    double class_base_param_[kBaseParamCount][kClassCount];
    double std_param_[kStdParamCount];
    kro_parameter::ParamGroup param_group_;
    std::string folder_;
    std::string path_0kg_;
    std::string path_1kg_;
    std::string path_3p5kg_;
    std::string path_7kg_;
    std::string std_path_;

private:
    bool loadFile(const std::string& path, int cls);
    bool saveFile(const std::string& path, int cls);

    bool loaded_ = false;
};

}  // namespace mathcore
