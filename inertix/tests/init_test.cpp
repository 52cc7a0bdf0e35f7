// initInertix: the failure matrix over its files and keys with the exact log
// lines and the files left behind, the first start and later starts, the DH
// file fallback, and the values the set-up leaves in the model.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "logkit/capture.h"

using inertix_test::edit;
using inertix_test::exists;
using inertix_test::Probe;
using inertix_test::readText;
using inertix_test::removePath;
using inertix_test::TempRoot;
using inertix_test::writeText;
using kro_log::MessageLevel;

namespace {

// One row of the failure matrix. The mutation is applied to a fresh root before the first start.
// The expected errors are a function rather than a list because some lines contain paths below the
// temporary root, which exist only once that root has been created.
struct FailCase {
    const char* name;
    std::function<void(TempRoot&)> mutate;
    std::function<std::vector<std::string>(TempRoot&)> errors;  // exact error lines, in order
    std::vector<std::string> workFiles;                         // must exist afterwards
    std::vector<std::string> noWorkFiles;                       // must not exist afterwards
};

// Wraps an error line that does not depend on the root. Only the pointer is captured, so the text
// must outlive the table; string literals and the constants below do.
std::function<std::vector<std::string>(TempRoot&)> line(const char* text) {
    return [text](TempRoot&) { return std::vector<std::string>{text}; };
}

const char kParams[] = "Failed to load inertix_kvz component parameters";
const char kType[] = "inertix_kvz_type.yaml";
const char kAngle[] = "installAngle.yaml";
const char kPayloadFile[] = "dynamic_payload_info.yaml";

// The expected path is that of the work copy: an edit to the installed type file shows up only
// after it has been copied there.
std::vector<std::string> typeLoadFailed(TempRoot& t) {
    return {"Failed to load inertix_kvz_type.yaml from " + t.work(kType)};
}

// Builds the matrix in the order in which the set-up reaches its files, so the work files left
// behind tell how far it got. Parameter file errors leave none. The type and angle copies both
// exist before the type file is read, and the payload copy appears only after the DH values have
// loaded. A row that moves to another stage therefore needs its file lists changed along with its
// error line.
std::vector<FailCase> failCases() {
    // Makes a mutation that edits an installed file. The inner lambda captures by value because it
    // runs long after this call has returned. The text to replace must occur in the installed
    // file, otherwise edit fails the test.
    auto installed = [](const char* file, const char* from, const char* to) {
        return [=](TempRoot& t) { edit(t.installed(file), from, to); };
    };
    const std::vector<std::string> none;
    // The same three names serve as two lists: allWork is used for files that must exist, noWork
    // for files that must not.
    const std::vector<std::string> allWork = {kType, kAngle, kPayloadFile};
    const std::vector<std::string> noWork = {kType, kAngle, kPayloadFile};
    std::vector<FailCase> cases = {
        // The model parameter files come first: nothing is created yet.
        {"class file missing", [](TempRoot& t) { removePath(t.installed("inertix_kvz_1kg.yaml")); }, line(kParams), none, noWork},
        {"class key missing", installed("inertix_kvz_7kg.yaml", "link_5:\n    XXR:", "link_5:\n    XXQ:"), line(kParams), none, noWork},
        {"class file without end marker", installed("inertix_kvz_3.5kg.yaml", "#END", ""), line(kParams), none, noWork},
        {"standard key mistyped", installed("inertix_kvz.yaml", "    Fv: 0.5", "    Fv: \"x\""), line(kParams), none, noWork},
        {"motor_power with five entries", installed("inertix_kvz_0kg.yaml", "[750, 750, 400, 200, 200, 100]", "[750, 750, 400, 200, 200]"), line(kParams), none, noWork},
        {"motor_torque with five entries", installed("inertix_kvz.yaml", "[7.16, 7.16, 3.9, 1.91, 1.91, 0.95]", "[7.16, 7.16, 3.9, 1.91, 1.91]"), line(kParams), none, noWork},
        {"motor_power holding a real", installed("inertix_kvz_1kg.yaml", "[750, 750,", "[750.0, 750,"), line(kParams), none, noWork},
        {"standard file empty", [](TempRoot& t) { writeText(t.installed("inertix_kvz.yaml"), "#END"); }, line(kParams), none, noWork},

        // Work copies that cannot be seeded.
        {"installed type file missing", [](TempRoot& t) { removePath(t.installed(kType)); },
         [](TempRoot& t) { return std::vector<std::string>{"Failed to copy inertix_kvz_type.yaml from " + t.installed(kType) + " to " + t.work(kType)}; },
         none, noWork},
        {"installed angle file missing", [](TempRoot& t) { removePath(t.installed(kAngle)); },
         [](TempRoot& t) { return std::vector<std::string>{"Failed to copy installAngle.yaml from " + t.installed(kAngle) + " to " + t.work(kAngle)}; },
         {kType}, {kAngle, kPayloadFile}},

        // The type file.
        {"type file without end marker", installed(kType, "#END", ""), typeLoadFailed, {kType, kAngle}, {kPayloadFile}},
        // The DH file.
        {"no DH file", [](TempRoot& t) { removePath(t.axis("arm_dh.yaml")); }, line("Failed to load inertix_kvz DH file"), {kType, kAngle}, {kPayloadFile}},
        {"DH key missing", [](TempRoot& t) { edit(t.axis("arm_dh.yaml"), "    axis-5:\n        d:", "    axis-5:\n        e:"); },
         line("Failed to load inertix_kvz DH parameters"), {kType, kAngle}, {kPayloadFile}},
        {"DH key a text", [](TempRoot& t) { edit(t.axis("arm_dh.yaml"), "offset: 0.0", "offset: \"zero\""); },
         line("Failed to load inertix_kvz DH parameters"), {kType, kAngle}, {kPayloadFile}},

        // The payload table.
        {"installed payload file missing", [](TempRoot& t) { removePath(t.installed(kPayloadFile)); },
         [](TempRoot& t) { return std::vector<std::string>{"Failed to copy dynamic_payload_info.yaml from " + t.installed(kPayloadFile) + " to " + t.work(kPayloadFile)}; },
         {kType, kAngle}, {kPayloadFile}},
        {"default payload file missing", [](TempRoot& t) { removePath(t.installed("inertix_kvz_def.yaml")); },
         [](TempRoot&) { return std::vector<std::string>{"packDummyPayloadInfo Failed to load inertix_kvz_def.yaml", "failed packDummyPayloadInfo", "Failed to load dynamic_payload_info"}; },
         allWork, none},
        {"default payload key missing", installed("inertix_kvz_def.yaml", "lcz_load", "lcq_load"),
         [](TempRoot&) { return std::vector<std::string>{"packDummyPayloadInfo Failed to load inertix_kvz_def.yaml", "failed packDummyPayloadInfo", "Failed to load dynamic_payload_info"}; },
         allWork, none},
        {"payload group with another id", installed(kPayloadFile, "payload3:\n    id: 3", "payload3:\n    id: 4"), line("Failed to load dynamic_payload_info"), allWork, none},

        // The install angle, read after the type file was rewritten.
        {"angle file without end marker", installed(kAngle, "#END", ""), line("Failed to load installAngle file"), allWork, none},
        {"Alpha missing", installed(kAngle, "Alpha:", "Alfa:"), line("Failed to load installAngle parameters"), allWork, none},
        {"Beta a text", installed(kAngle, "Beta: 0.0", "Beta: \"0\""), line("Failed to load installAngle parameters"), allWork, none},
        {"Alpha 180.0001", installed(kAngle, "Alpha: 0.0", "Alpha: 180.0001"), line("Install angle is out of range"), allWork, none},
        {"Beta -181", installed(kAngle, "Beta: 0.0", "Beta: -181.0"), line("Install angle is out of range"), allWork, none},
        {"no real gravity for Alpha 60, Beta 45", [](TempRoot& t) { writeText(t.installed(kAngle), "Alpha: 60.0\nBeta: 45.0\n#END"); },
         line("Install angle is out of range"), allWork, none},
    };
    // Every type-file key missing.
    for (const char* key : {"log_level", "current_payload_id", "acc_scale_factor", "param_file_name", "param_0kg_scope",
                            "param_1kg_scope", "param_3p5kg_scope", "param_7kg_scope"}) {
        // Renaming the key, for example log_level: to x_log_level:, keeps the file well formed, so
        // the failure comes from the missing key and not from the syntax.
        cases.push_back({key, [key](TempRoot& t) { edit(t.installed(kType), std::string(key) + ":", std::string("x_") + key + ":"); },
                         typeLoadFailed, {kType, kAngle}, {kPayloadFile}});
    }
    // Every type-file key of another type.
    const struct {
        // Each text must match the installed file exactly, value included, so changing a default
        // in the data means changing it here too.
        const char* from;
        const char* to;
    } mistyped[] = {{"log_level: 1", "log_level: 1.0"},
                    {"current_payload_id: 1", "current_payload_id: \"1\""},
                    {"acc_scale_factor: 1.0", "acc_scale_factor: fast"},
                    {"param_file_name: \"inertix_kvz_3.5kg.yaml\"", "param_file_name: 3"},
                    {"param_0kg_scope: 0.0", "param_0kg_scope: \"0\""},
                    {"param_1kg_scope: 1.0", "param_1kg_scope: [1.0]"},
                    {"param_3p5kg_scope: 3.5", "param_3p5kg_scope: true"},
                    {"param_7kg_scope: 7.0", "param_7kg_scope: seven"}};
    for (const auto& m : mistyped) {
        // The replacement text doubles as the name of the case. The table itself ends with this
        // function, but the pointers copied from it refer to string literals and stay valid.
        cases.push_back({m.to, installed(kType, m.from, m.to), typeLoadFailed, {kType, kAngle}, {kPayloadFile}});
    }
    return cases;
}

}  // namespace

// Runs each row on its own root and model, so no work copy or state carries over from one failure
// to the next. The trace names the row in any failure message.
TEST(InitInertix, EachFailureLogsItsLineAndLeavesTheModelInvalid) {
    for (const FailCase& c : failCases()) {
        SCOPED_TRACE(c.name);
        TempRoot t;
        c.mutate(t);
        // Capturing starts after the mutation and before the model exists, so the log holds what
        // this one start writes.
        kro_log::LogCapture log;
        Probe model;
        EXPECT_FALSE(model.initInertix(t.root()));
        EXPECT_FALSE(model.isValid());
        std::vector<std::string> errors;
        for (const auto& l : log.lines())
            if (l.level == MessageLevel::Error) errors.push_back(l.text);
        // Comparing the whole list catches extra, missing and reordered error lines alike. Lines
        // of other levels were left out above, so a new info line does not break the matrix.
        EXPECT_EQ(errors, c.errors(t));
        for (const auto& f : c.workFiles) EXPECT_TRUE(exists(t.work(f))) << f;
        for (const auto& f : c.noWorkFiles) EXPECT_FALSE(exists(t.work(f))) << f;
    }
}

// Checks a start on untouched data from three sides: the files created, the lines logged and the
// members filled in. The expected numbers come from the committed data files and have to follow
// them.
TEST(InitInertix, FirstStartSeedsWorkCopiesAndLogsItsSteps) {
    TempRoot t;
    kro_log::LogCapture log;
    Probe model;
    ASSERT_TRUE(model.initInertix(t.root()));
    EXPECT_TRUE(model.isValid());
    for (const char* f : {kType, kAngle, kPayloadFile}) {
        EXPECT_TRUE(exists(t.work(f))) << f;
        EXPECT_TRUE(exists(t.work(std::string(f) + ".backup"))) << f;
    }
    EXPECT_EQ(log.count(MessageLevel::Error), 0u);
    // The root already ends in a slash, so this path holds a double one. The library is expected
    // to produce exactly that text, and the comparison is by characters, not by file.
    const std::string axis = t.root() + "/config/runtime/axis_group/arm_dh.yaml";
    for (const std::string& text :
         {"vorp_dir: " + t.root(), std::string("dynamic loading id = 1, file name = inertix_kvz_3.5kg.yaml"),
          std::string("initInertix robot_dh.yaml not exist! use arm_dh.yaml"), "initInertix dh_file_path_=" + axis,
          std::string("init payload=2.000000, 0.000000,  0.010000,  0.080000,  0.006000,  0.005500,  0.003000"),
          std::string("updatePaiByPayload() payload = 2.000000 kg"), std::string("init alpha, beta=0.000000, 0.000000"),
          std::string("init a, b=0.000000, 0.000000"), std::string("init G=-0.000000, 0.000000,  9.810000")}) {
        EXPECT_TRUE(log.contains(MessageLevel::Info, text)) << text;
    }
    // The type file records the active slot and its class.
    const std::string type = readText(t.work(kType));
    // The line break is part of the search; without it, an id such as 12 would match as well.
    EXPECT_NE(type.find("current_payload_id: 1\n"), std::string::npos) << type;
    EXPECT_NE(type.find("param_file_name: \"inertix_kvz_3.5kg.yaml\""), std::string::npos) << type;

    EXPECT_EQ(model.log_level_, 1);
    EXPECT_EQ(model.current_payload_id_, 1);
    // The active slot weighs 2 kg, between the scopes 1.0 and 3.5, which goes with class 2 and the
    // 3.5 kg file; class 0 is the 0 kg file.
    EXPECT_EQ(model.payload_class_, 2);
    EXPECT_EQ(model.param_file_name_, "inertix_kvz_3.5kg.yaml");
    // Link lengths are a thousandth of the DH file's numbers: the entry a: 350.0 becomes 0.35
    // here. The DH members checked next keep the file's own scale, as the 330.0 shows.
    const double lengths[5] = {0.05, 0.35, 0.04, 0.38, 0.09};
    for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(model.link_length_[i], lengths[i]) << i;
    EXPECT_DOUBLE_EQ(model.arm_dh_[0].d, 330.0);
    EXPECT_DOUBLE_EQ(model.arm_dh_[1].offset, -1.57079632679);
    EXPECT_DOUBLE_EQ(model.base_dh_.a, 0.0);
    // All ten values of the slot are compared here, since the logged payload line shows only the
    // first seven.
    const double slot1[10] = {2.0, 0.0, 0.01, 0.08, 0.006, 0.0055, 0.003, 0.0001, -0.0002, 0.0003};
    for (int k = 0; k < 10; ++k) EXPECT_DOUBLE_EQ(model.payload_[k], slot1[k]) << k;
    // The log prints this component as -0.000000, yet the check holds because negative zero
    // compares equal to zero.
    EXPECT_EQ(model.gravity_[0], 0.0);
    EXPECT_EQ(model.gravity_[1], 0.0);
    EXPECT_EQ(model.gravity_[2], 9.81);
}

// Shows that the installed files only seed the work copies. The first model stores 30 and 30, then
// the installed files are given a different angle and slot. The second model must still report 30,
// 30 and slot 1, which it can only have read from the work copies.
TEST(InitInertix, LaterStartsKeepTheEditedWorkCopies) {
    TempRoot t;
    {
        // The inner scope destroys the first model before the second starts, so the values can
        // pass between them only through the files.
        Probe first;
        ASSERT_TRUE(first.initInertix(t.root()));
        ASSERT_EQ(first.setInstallAngle(30.0, 30.0), 0u);
    }
    // Installed copies changed afterwards do not reach the work copies.
    writeText(t.installed(kAngle), "Alpha: 0.0\nBeta: 90.0\n#END");
    edit(t.installed(kType), "current_payload_id: 1", "current_payload_id: 2");
    Probe second;
    ASSERT_TRUE(second.initInertix(t.root()));
    EXPECT_DOUBLE_EQ(second.alpha_, 30.0);
    EXPECT_DOUBLE_EQ(second.beta_, 30.0);
    EXPECT_EQ(second.current_payload_id_, 1);

    // A type file restored after a failed start lets the next start succeed.
    TempRoot u;
    const std::string kept = readText(u.installed(kType));
    removePath(u.installed(kType));
    Probe failing;
    EXPECT_FALSE(failing.initInertix(u.root()));
    // The failed start left no work copy of the type file, so the next one copies the restored
    // file as if it were the first.
    writeText(u.installed(kType), kept);
    Probe again;
    EXPECT_TRUE(again.initInertix(u.root()));
}

// Both DH files are present and differ in a single length, so the length found in the model tells
// which one was read.
TEST(InitInertix, RobotDhFileWinsOverArmDh) {
    TempRoot t;
    std::string dh = readText(t.axis("arm_dh.yaml"));
    writeText(t.axis("robot_dh.yaml"), dh);
    // Only the new file is changed: 400.0 gives a link length of 0.4, while arm_dh.yaml would give
    // 0.35.
    edit(t.axis("robot_dh.yaml"), "a: 350.0", "a: 400.0");
    kro_log::LogCapture log;
    Probe model;
    ASSERT_TRUE(model.initInertix(t.root()));
    EXPECT_DOUBLE_EQ(model.link_length_[1], 0.4);
    // As with arm_dh.yaml, the expected path keeps the double slash after the root.
    EXPECT_EQ(model.dh_file_path_, t.root() + "/config/runtime/axis_group/robot_dh.yaml");
    EXPECT_TRUE(log.contains(MessageLevel::Info, "initInertix dh_file_path_=" + model.dh_file_path_));
    EXPECT_FALSE(log.contains(MessageLevel::Info, "initInertix robot_dh.yaml not exist! use arm_dh.yaml"));
}

// An out-of-range factor does not fail the start but is replaced by 1. Both ends of the range are
// kept, so 0.0 stays 0, and there is no tolerance above the top: 1.0000001 already counts as
// outside. The factor may also be written as an integer, since 2 passes the type check and is then
// replaced.
TEST(InitInertix, AccScaleFactorOutsideZeroToOneBecomesOne) {
    const struct {
        const char* text;
        double expected;
    } cases[] = {{"1.5", 1.0}, {"-0.2", 1.0}, {"0.0", 0.0}, {"1.0", 1.0}, {"0.5", 0.5}, {"2", 1.0}, {"1.0000001", 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TempRoot t;
        edit(t.installed(kType), "acc_scale_factor: 1.0", std::string("acc_scale_factor: ") + c.text);
        Probe model;
        ASSERT_TRUE(model.initInertix(t.root()));
        EXPECT_EQ(model.acc_scale_factor_, c.expected);
        // The file keeps its own value.
        EXPECT_NE(readText(t.work(kType)).find("acc_scale_factor:"), std::string::npos);
    }
}

// A slot number that cannot be used is not an error either: the start succeeds with slot 0, class
// 0 and a payload of zeros. This differs from a missing or mistyped current_payload_id, which
// fails the start in the matrix above.
TEST(InitInertix, UnusableActiveSlotFallsBackToTheDefaultPayload) {
    for (const char* id : {"5", "99", "-1"}) {
        SCOPED_TRACE(id);
        TempRoot t;
        edit(t.installed(kType), "current_payload_id: 1", std::string("current_payload_id: ") + id);
        kro_log::LogCapture log;
        Probe model;
        ASSERT_TRUE(model.initInertix(t.root()));
        EXPECT_EQ(model.current_payload_id_, 0);
        EXPECT_EQ(model.payload_class_, 0);
        for (double v : model.payload_) EXPECT_EQ(v, 0.0);
        EXPECT_TRUE(log.contains(MessageLevel::Info,
                                 "def payload=0.000000, 0.000000,  0.000000,  0.000000,  0.000000,  0.000000,  0.000000"));
        // Unlike the DH path, this one is joined to the root without a second slash.
        EXPECT_EQ(model.def_file_path_, t.installed("inertix_kvz_def.yaml"));
        const std::string type = readText(t.work(kType));
        // The fallback is also written to the work copy, so the unusable number is gone from the
        // file and a later start reads slot 0.
        EXPECT_NE(type.find("current_payload_id: 0\n"), std::string::npos) << type;
        EXPECT_NE(type.find("param_file_name: \"inertix_kvz_0kg.yaml\""), std::string::npos) << type;
    }
}

// The first start creates the work copies while the folder is still writable. The second then has
// nothing left to seed and gets as far as saving the type file, which is the step that must fail.
TEST(InitInertix, SavingTheTypeFileCanFail) {
    TempRoot t;
    {
        Probe first;
        ASSERT_TRUE(first.initInertix(t.root()));
    }
    ::chmod((t.root() + "config/runtime/dynamics_modified").c_str(), 0555);
    // Root ignores folder permissions, so the second start runs in a child without those rights.
    // The checks are folded into the exit code, 0 meaning that all of them held, because a gtest
    // failure recorded in the child would not reach the parent.
    int result = inertix_test::inChildUnprivileged([&t]() {
        kro_log::LogCapture log;
        Probe model;
        const bool ok = model.initInertix(t.root());
        const bool logged = log.contains(MessageLevel::Error, "Failed to save inertix_kvz_type.yaml");
        return !ok && !model.isValid() && logged ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
}

// With an empty root the start must fail at the parameter files and must not log a vorp_dir line.
TEST(InitInertix, EmptyRootUsesRelativeFolders) {
    kro_log::LogCapture log;
    Probe model;
    std::string root;
    // The parameter files are looked up relative to the program's folders,
    // where this build keeps none.
    EXPECT_FALSE(model.initInertix(root));
    EXPECT_TRUE(log.contains(MessageLevel::Error, kParams));
    // Searching backwards from position 0 can match only at the start of the text, so this tests
    // that no line begins with vorp_dir.
    for (const auto& l : log.lines()) EXPECT_EQ(l.text.rfind("vorp_dir", 0), std::string::npos);
    // The caller's string must come back unchanged, not filled in with a default folder.
    EXPECT_EQ(root, "");
}

// The paths are members that outlive a set-up. If the second call appended to them instead of
// starting over, they would no longer equal the plain work paths.
TEST(InitInertix, ASecondSetUpStartsThePathsAgain) {
    TempRoot t;
    Probe model;
    ASSERT_TRUE(model.initInertix(t.root()));
    ASSERT_TRUE(model.initInertix(t.root()));
    EXPECT_EQ(model.model_type_work_path_, t.work(kType));
    EXPECT_EQ(model.angle_work_path_, t.work(kAngle));
}

// Calls the operations on a model that was never set up. Each must return its own result code
// without relying on loaded data, as param_ is still null.
TEST(InertixKVZ, NewObjectIsInvalidAndReportsSlotZero) {
    Probe model;
    EXPECT_FALSE(model.isValid());
    // Starting from -5 proves that getPayload really writes the 0.
    int id = -5;
    model.getPayload(id);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(model.param_, nullptr);
    mathcore::JointTorque tau;
    EXPECT_TRUE(model.getTorqueInverseDynamics(mathcore::Joint(), mathcore::JointVelocity(), mathcore::JointAcceleration(), tau));
    EXPECT_EQ(model.setPayload(0), mathcore::PAYLOAD_SELECT_FAILED);
    EXPECT_EQ(model.deletePayload(1), mathcore::PAYLOAD_REQUEST_REFUSED);
    EXPECT_TRUE(model.getAllValidPayloadSummaryInfo().empty());
    EXPECT_EQ(model.setInstallAngle(0.0, 0.0), mathcore::INSTALL_ANGLE_SAVE_FAILED);
    // Arbitrary values that must survive the call: a failed read leaves its outputs alone.
    double a = 7, b = 8;
    EXPECT_EQ(model.getInstallAngle(a, b), mathcore::INSTALL_ANGLE_LOAD_FAILED);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 8);
}
