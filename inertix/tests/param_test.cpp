// The five model parameter files: paths, load, its failures, save and the
// files it writes, read back by yaml-cpp and by a new load.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "fixture.h"

using inertix_test::edit;
using inertix_test::readText;
using inertix_test::removePath;
using inertix_test::TempRoot;
using mathcore::InertixKVZParam;

namespace {
// The first four positions are also the class index of class_base_param_, motor_power_ and the
// other per-class members; position 4 is the standard parameter file.
const char* const kFiles[5] = {"inertix_kvz_0kg.yaml", "inertix_kvz_1kg.yaml", "inertix_kvz_3.5kg.yaml",
                               "inertix_kvz_7kg.yaml", "inertix_kvz.yaml"};
}

// The root is put in front of the folder without a separator, so "/data/arm" gives
// "/data/armconfig/..." and a root directory has to bring its own trailing slash. The file paths
// stay empty until loadParam() fills them.
TEST(ModelParams, PathsFollowTheRoot) {
    EXPECT_EQ(InertixKVZParam("").folder_, "config/runtime/dynamics/");
    EXPECT_EQ(InertixKVZParam("/data/arm").folder_, "/data/armconfig/runtime/dynamics/");
    TempRoot t;
    InertixKVZParam param(t.root());
    EXPECT_TRUE(param.path_3p5kg_.empty());
    ASSERT_TRUE(param.loadParam());
    EXPECT_EQ(param.path_0kg_, t.installed(kFiles[0]));
    EXPECT_EQ(param.path_3p5kg_, t.installed(kFiles[2]));
    EXPECT_EQ(param.std_path_, t.installed(kFiles[4]));
}

TEST(ModelParams, LoadReadsEveryKey) {
    TempRoot t;
    InertixKVZParam param(t.root());
    ASSERT_TRUE(param.loadParam());
    YAML::Node c35 = YAML::LoadFile(t.installed(kFiles[2]));
    YAML::Node standard = YAML::LoadFile(t.installed(kFiles[4]));
    // Base parameters are indexed [parameter][class]: 48 is link_5/MY, 2 the 3.5 kg file. The
    // standard list holds 13 values per link, so 77 = 13 * 5 + 12 is the last value of link_5.
    EXPECT_EQ(param.class_base_param_[48][2], c35["link_5"]["MY"].as<double>());
    EXPECT_EQ(param.class_base_param_[0][2], c35["link_0"]["ZZR"].as<double>());
    EXPECT_EQ(param.std_param_[77], standard["link_5"]["Fv"].as<double>());
    EXPECT_EQ(param.std_param_[13 * 1 + 6], standard["link_1"]["mx"].as<double>());
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(param.motor_power_[k], (std::vector<int>{750, 750, 400, 200, 200, 100}));
        EXPECT_EQ(param.gear_ratio_[k].size(), 6u);
    }
    EXPECT_EQ(param.std_motor_torque_, standard["motor_torque"].as<std::vector<double>>());
}

// The files are read in class order and each path is set before its file is read. A failure
// therefore leaves the object partly filled: class 0 is loaded, the path of the missing file is
// set, and later paths and lists are empty.
TEST(ModelParams, LoadStopsAtTheFirstFailure) {
    TempRoot t;
    removePath(t.installed(kFiles[1]));
    InertixKVZParam param(t.root());
    EXPECT_FALSE(param.loadParam());
    EXPECT_EQ(param.path_1kg_, t.installed(kFiles[1]));
    EXPECT_TRUE(param.path_3p5kg_.empty());
    EXPECT_TRUE(param.std_path_.empty());
    EXPECT_EQ(param.motor_power_[0].size(), 6u);
    EXPECT_TRUE(param.motor_power_[2].empty());

    // A missing file with a whole backup copy is restored and read.
    TempRoot u;
    const std::string text = readText(u.installed(kFiles[3]));
    inertix_test::writeText(u.installed(kFiles[3]) + ".backup", text);
    removePath(u.installed(kFiles[3]));
    InertixKVZParam restored(u.root());
    EXPECT_TRUE(restored.loadParam());

    // Motor lists shorter than one entry per axis are refused with a line.
    TempRoot v;
    edit(v.installed(kFiles[2]), "gear_ratio: [121.0, 121.0, 101.0, 81.0, 81.0, 50.0]", "gear_ratio: [121.0, 121.0]");
    InertixKVZParam shortList(v.root());
    // The refusal is looked for on standard output, where it has to name both the file and the
    // key.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(shortList.loadParam());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(v.installed(kFiles[2]) + ": gear_ratio needs 6 entries"), std::string::npos) << out;
}

TEST(ModelParams, SaveWritesEachFileFromItsOwnMembers) {
    TempRoot t;
    InertixKVZParam param(t.root());
    ASSERT_TRUE(param.loadParam());
    // The same parameter gets different values in two classes, so a save that mixed up the class
    // index would put one of them in the wrong file.
    param.class_base_param_[10][3] = 7.25;     // link_1/FS of the 7 kg class
    param.class_base_param_[10][0] = -1.5;     // the same key of the 0 kg class
    param.std_param_[5] = 0.000125;            // link_0/Iyz
    param.motor_torque_[1][2] = 4.125;
    ASSERT_TRUE(param.saveParam());

    YAML::Node c0 = YAML::LoadFile(t.installed(kFiles[0]));
    YAML::Node c1 = YAML::LoadFile(t.installed(kFiles[1]));
    YAML::Node c7 = YAML::LoadFile(t.installed(kFiles[3]));
    YAML::Node standard = YAML::LoadFile(t.installed(kFiles[4]));
    EXPECT_EQ(c7["link_1"]["FS"].as<double>(), 7.25);
    EXPECT_EQ(c0["link_1"]["FS"].as<double>(), -1.5);
    EXPECT_EQ(c1["motor_torque"].as<std::vector<double>>()[2], 4.125);
    // Only class 1 was changed; the 0 kg file keeps the torque it was loaded with.
    EXPECT_EQ(c0["motor_torque"].as<std::vector<double>>()[2], 3.9);
    EXPECT_EQ(standard["link_0"]["Iyz"].as<double>(), 0.000125);
    // No file holds keys of another kind of file.
    EXPECT_FALSE(c0["link_0"]["Ixx"]);
    EXPECT_FALSE(standard["link_0"]["ZZR"]);

    InertixKVZParam again(t.root());
    ASSERT_TRUE(again.loadParam());
    // The tolerance leaves room for rounding in the decimal text of the files.
    for (int i = 0; i < 52; ++i)
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(again.class_base_param_[i][k], param.class_base_param_[i][k], 1e-12);
    for (int i = 0; i < 78; ++i) EXPECT_NEAR(again.std_param_[i], param.std_param_[i], 1e-12);
    EXPECT_EQ(again.motor_torque_[1], param.motor_torque_[1]);
}

TEST(ModelParams, SaveRefusals) {
    TempRoot t;
    // Taken before any save, these copies serve the check after both refused saves.
    std::string before[5];
    for (int f = 0; f < 5; ++f) before[f] = readText(t.installed(kFiles[f]));

    // Never loaded: nothing is written.
    InertixKVZParam fresh(t.root());
    EXPECT_FALSE(fresh.saveParam());

    // A load that failed half-way: nothing is written either.
    edit(t.installed(kFiles[3]), "link_5:\n    XXR:", "link_5:\n    XXQ:");
    // The renamed key sits in the fourth file, so three classes are already in memory when the
    // load fails; saveParam() must refuse all the same.
    InertixKVZParam half(t.root());
    EXPECT_FALSE(half.loadParam());
    EXPECT_FALSE(half.saveParam());
    // The 7 kg file is left out because the edit above changed it.
    for (int f = 0; f < 3; ++f) EXPECT_EQ(readText(t.installed(kFiles[f])), before[f]) << f;

    // A real written as a whole number is read, but cannot be written.
    TempRoot u;
    edit(u.installed(kFiles[4]), "    Fv: 4.2", "    Fv: 4");
    InertixKVZParam whole(u.root());
    ASSERT_TRUE(whole.loadParam());
    EXPECT_EQ(whole.std_param_[12], 4.0);
    EXPECT_FALSE(whole.saveParam());
    // The line break in the search text keeps "Fv: 4.2" from matching, so the whole number must
    // still stand in the file.
    EXPECT_NE(readText(u.installed(kFiles[4])).find("    Fv: 4\n"), std::string::npos);
}
