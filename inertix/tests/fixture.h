#pragma once
// Test fixtures of libinertix: a fresh copy of the committed arm files in a
// temporary root, small text edits of those files, and a probe that opens
// the model's members to the tests.
#include <functional>
#include <string>

#include "inertix/inertix_kvz.h"

namespace inertix_test {

// A temporary root folder ("/tmp/.../", ending in "/") holding a copy of
// tests/data/root/; removed with everything below it at the end.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    std::string& root() { return root_; }
    std::string installed(const std::string& name) const { return root_ + "config/runtime/dynamics/" + name; }
    std::string work(const std::string& name) const { return root_ + "config/runtime/dynamics_modified/" + name; }
    std::string axis(const std::string& name) const { return root_ + "config/runtime/axis_group/" + name; }

private:
    std::string root_;
};

bool exists(const std::string& path);
std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);
// Replaces the first occurrence of from; fails the test when it is missing.
void edit(const std::string& path, const std::string& from, const std::string& to);
void removePath(const std::string& path);

// Runs fn in a child process, without root's rights when the tests run as
// root (so that folder permissions hold); returns fn's result, or -1 when
// the child did not end normally.
int inChildUnprivileged(const std::function<int()>& fn);
bool runningAsRoot();

// The model with its members open to the tests.
struct Probe : mathcore::InertixKVZ {
    using InertixKVZ::acc_scale_factor_;
    using InertixKVZ::alpha_;
    using InertixKVZ::angle_work_path_;
    using InertixKVZ::arm_dh_;
    using InertixKVZ::base_dh_;
    using InertixKVZ::base_param_;
    using InertixKVZ::beta_;
    using InertixKVZ::current_payload_id_;
    using InertixKVZ::def_file_path_;
    using InertixKVZ::dh_file_path_;
    using InertixKVZ::gravity_;
    using InertixKVZ::is_valid_;
    using InertixKVZ::link_length_;
    using InertixKVZ::log_level_;
    using InertixKVZ::model_type_work_path_;
    using InertixKVZ::param_;
    using InertixKVZ::param_file_name_;
    using InertixKVZ::payload_;
    using InertixKVZ::payload_class_;
    using InertixKVZ::payload_scope_;
    using InertixKVZ::payload_table_;
    using InertixKVZ::std_param_;
};

// A filled payload record.
mathcore::PayloadInfo payloadOf(int id, double m, const char* comment);

}  // namespace inertix_test
