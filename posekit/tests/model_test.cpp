// The model object and its four parameter files: init outcomes with their
// exact log lines, DH get and set through libcfgtree.
#include <gtest/gtest.h>
#include <logkit/capture.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "model_files.h"
#include "posekit/kinematics_kvz.h"

using kro_log::MessageLevel;
using mathcore::DH;
using mathcore::KinematicsKVZ;
using posekit_test::ModelFolder;

namespace {

// These texts are compared for exact equality, so rewording a message in the library means
// changing it here too.
const char* const kSingularityFile = "Failed to load Kinematic_kvz singularity file";
const char* const kSingularityParams = "Failed to load Kinematic_kvz singularity parameters";
const char* const kRatioFile = "Failed to load Kinematic_kvz ikSolutionRatio file";
const char* const kRatioParams = "Failed to load Kinematic_kvz ikSolutionRatio parameters";
const char* const kRatioSize = "Kinematic_kvz ikSolutionRatio size is not correct";
const char* const kSoftLoad = "Kinematic_kvz Fail loading soft constraint from config file";
const char* const kSoftSize = "Kinematic_kvz Invalid array size of soft constraint.";

// One expected log line. The logger name is left out because modelLines has already filtered on
// it.
struct Line {
    MessageLevel level;
    std::string text;
    bool operator==(const Line& o) const { return level == o.level && text == o.text; }
};

// Lets gtest print level and text when two line lists differ, instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Line& l) {
    return os << static_cast<int>(l.level) << ":" << l.text;
}

// Keeps the model's own lines in the order they were logged and drops those of other loggers, so
// messages from the file-reading library cannot upset the exact comparison.
std::vector<Line> modelLines(const kro_log::LogCapture& capture) {
    std::vector<Line> out;
    for (const auto& l : capture.lines()) {
        if (l.logger == "kinematics_kvz") out.push_back(Line{l.level, l.text});
    }
    return out;
}

Line err(const char* text) { return Line{MessageLevel::Error, text}; }
Line info(const char* text) { return Line{MessageLevel::Info, text}; }

// Nine entries is the accepted length. The soft constraint cases pair this good list with a bad or
// absent one, so that just one thing is wrong at a time.
const char* const kNine = "[1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0]";

// An empty argument leaves its key out. The end marker is still written, so the file counts as
// complete and the test reaches the missing key rather than a damaged file.
std::string softFile(const std::string& upper, const std::string& lower) {
    std::string text = "soft_constraint:\n";
    if (!upper.empty()) text += "    upper: " + upper + "\n";
    if (!lower.empty()) text += "    lower: " + lower + "\n";
    return text + "#END\n";
}

// The text without the line of `key` that follows `group`.
std::string withoutLine(std::string text, const std::string& group, const std::string& key) {
    // Searches forward to the group, then to the first such key after it, then back to the
    // preceding newline. With no newline before it, rfind gives npos and adding 1 wraps to 0, the
    // start of the text. The key must exist after the group, and its line must end in a newline.
    const size_t start = text.rfind('\n', text.find(key + ":", text.find(group))) + 1;
    text.erase(start, text.find('\n', start) + 1 - start);
    return text;
}

// A fault and its outcome: change edits a fresh folder before the model loads it, and lines is the
// complete expected log, in order.
struct InitCase {
    const char* name;
    std::function<void(const ModelFolder&)> change;
    bool valid;
    std::vector<Line> lines;
};

}  // namespace

// Faults in the DH file make the model invalid without a line from this logger, and the threshold
// line still appears, so loading goes on past a bad file. The remaining files report in the order
// singularity, ratio, soft constraint.
TEST(ModelInit, OutcomeAndLogLinesPerFileFault) {
    // The first singularity value printed with six decimals; it is logged as soon as that list is
    // accepted, even if a later file fails.
    const Line good_threshold = info("singular1=20.000000");
    const std::vector<InitCase> cases = {
        {"all files good", [](const ModelFolder&) {}, true, {good_threshold}},
        {"DH file missing", [](const ModelFolder& f) { f.remove("arm_dh.yaml"); }, false, {good_threshold}},
        {"DH file without end marker",
         [](const ModelFolder& f) { f.write("arm_dh.yaml", f.read("arm_dh.yaml").substr(0, 200)); }, false,
         {good_threshold}},
        {"DH file with a missing key",
         [](const ModelFolder& f) {
             // Removes a key from the middle of the file, leaving the end marker intact, so this
             // differs from the truncated file above.
             f.write("arm_dh.yaml", withoutLine(f.read("arm_dh.yaml"), "axis-3", "offset"));
         },
         false, {good_threshold}},
        {"DH value written as an integer",
         [](const ModelFolder& f) {
             std::string t = f.read("arm_dh.yaml");
             // The 8 is the length of "a: 350.0". If the fixture no longer held that text, find
             // would return npos and replace would throw, so the case cannot silently test an
             // unchanged file.
             t.replace(t.find("a: 350.0"), 8, "a: 350");
             f.write("arm_dh.yaml", t);
         },
         true, {good_threshold}},
        {"singularity file missing", [](const ModelFolder& f) { f.remove("singularity.yaml"); }, false,
         {err(kSingularityFile)}},
        {"singularity file damaged", [](const ModelFolder& f) { f.write("singularity.yaml", "singularity: [1\n"); },
         false, {err(kSingularityFile)}},
        {"singularity list empty", [](const ModelFolder& f) { f.write("singularity.yaml", "singularity: []\n#END\n"); },
         false, {err(kSingularityParams)}},
        {"singularity not a list",
         [](const ModelFolder& f) { f.write("singularity.yaml", "singularity: 20.0\n#END\n"); }, false,
         {err(kSingularityParams)}},
        {"singularity of one value",
         [](const ModelFolder& f) { f.write("singularity.yaml", "singularity: [7.5]\n#END\n"); }, true,
         {info("singular1=7.500000")}},
        {"ratio file missing", [](const ModelFolder& f) { f.remove("ikSolution_ratio.yaml"); }, false,
         {good_threshold, err(kRatioFile)}},
        {"ratio list of texts",
         [](const ModelFolder& f) { f.write("ikSolution_ratio.yaml", "ikSolution_ratio: [a, b]\n#END\n"); }, false,
         {good_threshold, err(kRatioParams)}},
        {"ratio list of eight",
         [](const ModelFolder& f) {
             // Eight here and ten below sit on either side of the required nine, so both a short
             // and a long list must be refused.
             f.write("ikSolution_ratio.yaml", "ikSolution_ratio: [1, 1, 1, 1, 1, 1, 1, 1]\n#END\n");
         },
         false, {good_threshold, err(kRatioSize)}},
        {"ratio list of ten",
         [](const ModelFolder& f) {
             f.write("ikSolution_ratio.yaml", "ikSolution_ratio: [1, 1, 1, 1, 1, 1, 1, 1, 1, 1]\n#END\n");
         },
         false, {good_threshold, err(kRatioSize)}},
        {"soft file missing", [](const ModelFolder& f) { f.remove("soft_constraint.yaml"); }, false,
         {good_threshold, err(kSoftLoad)}},
        {"soft upper missing", [](const ModelFolder& f) { f.write("soft_constraint.yaml", softFile("", kNine)); },
         false, {good_threshold, err(kSoftLoad)}},
        {"soft lower missing", [](const ModelFolder& f) { f.write("soft_constraint.yaml", softFile(kNine, "")); },
         false, {good_threshold, err(kSoftLoad)}},
        {"soft upper of eight",
         [](const ModelFolder& f) {
             f.write("soft_constraint.yaml", softFile("[1, 1, 1, 1, 1, 1, 1, 1]", kNine));
         },
         false, {good_threshold, err(kSoftSize)}},
        {"soft lower of ten",
         [](const ModelFolder& f) {
             f.write("soft_constraint.yaml", softFile(kNine, "[0, 0, 0, 0, 0, 0, 0, 0, 0, 0]"));
         },
         false, {good_threshold, err(kSoftSize)}},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps one case's damage out of the next.
        ModelFolder folder;
        c.change(folder);
        // The capture has to start before the model is constructed, because loading and its
        // logging happen inside the constructor.
        kro_log::LogCapture capture;
        KinematicsKVZ model(folder.path(), false);
        EXPECT_EQ(model.isValid(), c.valid);
        // Comparing whole vectors also catches an extra, repeated or reordered line.
        EXPECT_EQ(modelLines(capture), c.lines);
    }
}

// The caller must supply the trailing slash. Without it none of the four files loads, but the DH
// failure adds no line under this logger, which leaves three errors.
TEST(ModelInit, FolderWithoutTrailingSlashFailsEveryFileButLogsThree) {
    ModelFolder folder;
    std::string no_slash = folder.path();
    no_slash.pop_back();
    kro_log::LogCapture capture;
    KinematicsKVZ model(no_slash, false);
    EXPECT_FALSE(model.isValid());
    EXPECT_EQ(modelLines(capture),
              (std::vector<Line>{err(kSingularityFile), err(kRatioFile), err(kSoftLoad)}));
}

// Keys are read in file order: four for the base, then d, a, alpha and offset for each axis. Alpha
// of axis 3 is key 4 + 3 * 4 + 3 = 19, so the 18 values before it are kept and the rest stay at
// zero.
TEST(ModelInit, PartialDhFileKeepsTheValuesReadBeforeTheGap) {
    ModelFolder folder;
    folder.write("arm_dh.yaml", withoutLine(folder.read("arm_dh.yaml"), "axis-3", "alpha"));
    KinematicsKVZ model(folder.path(), false);
    EXPECT_FALSE(model.isValid());
    DH base;
    DH axes[6];
    EXPECT_TRUE(model.getDH(base, axes));  // true on an invalid object too
    EXPECT_EQ(base.d, 100.0);
    EXPECT_EQ(axes[2].a, 350.0);
    EXPECT_EQ(axes[3].d, 110.0);
    EXPECT_EQ(axes[3].a, 0.0);
    EXPECT_EQ(axes[3].alpha, 0.0);  // the gap: nothing read from here on
    EXPECT_EQ(axes[4].d, 0.0);
}

// Validity follows the latest init: false on a default-constructed model, true after a good load,
// and false again once a file is gone. A repeated init must not keep the earlier success.
TEST(ModelInit, InitAgainReadsTheFilesAnew) {
    ModelFolder folder;
    KinematicsKVZ model;
    EXPECT_FALSE(model.isValid());
    model.init(folder.path(), true);
    EXPECT_TRUE(model.isValid());
    EXPECT_EQ(model.getPostureByJoint(mathcore::Joint(), 0.001).flip, 1);
    folder.remove("soft_constraint.yaml");
    model.init(folder.path(), false);
    EXPECT_FALSE(model.isValid());
}

TEST(ModelDH, ConstructedFromValuesIsValidWithoutFiles) {
    DH base;
    DH axes[6];
    posekit_test::modelArm(base, axes);
    KinematicsKVZ model(base, axes, true);
    EXPECT_TRUE(model.isValid());
    DH got_base;
    DH got[6];
    EXPECT_TRUE(model.getDH(got_base, got));
    EXPECT_EQ(got_base.d, 100.0);
    EXPECT_EQ(got[5].d, 80.0);
    // Exact equality is right here, since the values never pass through decimal text.
    EXPECT_EQ(got[0].alpha, axes[0].alpha);
    // No file behind it: the first write is refused.
    EXPECT_FALSE(model.setDH(base, axes));
}

// Checks a write twice: the live model must hold the new values at once, and a second model must
// read them back from disk within the rounding of the text.
TEST(ModelDH, SetDhRoundTripsThroughTheFile) {
    ModelFolder folder;
    KinematicsKVZ model(folder.path(), false);
    ASSERT_TRUE(model.isValid());
    DH base{101.25, -0.5, 0.01, 0.2};
    DH axes[6];
    for (int i = 0; i < 6; ++i) {
        // One third has no finite decimal form, so rounding really occurs: axis 0's d is written
        // as 0.333333333333, about 3.3e-13 off and inside the 5e-13 allowed.
        axes[i] = DH{0.1 * i + 1.0 / 3.0, 300.0 / (i + 1), 0.7 - 0.3 * i, -1e-7 * (i + 1)};
    }
    ASSERT_TRUE(model.setDH(base, axes));

    DH got_base;
    DH got[6];
    model.getDH(got_base, got);
    EXPECT_EQ(got_base.offset, 0.2);
    // The base frame follows the new base set.
    mathcore::TransMatrix t;
    // The range 0 to 0 takes in no axis, so the result is the base transform alone and the joint
    // values do not matter.
    model.doFK(mathcore::Joint(), t, 0, 0);
    const mathcore::TransMatrix expected(101.25, -0.5, 0.01, 0.2);
    EXPECT_EQ(t.translation.x, expected.translation.x);

    // The file holds reals to 12 decimals.
    const double half_unit = 5e-13;
    // A separate model shows that the values reached the file, which the first model's memory
    // could not prove.
    KinematicsKVZ reread(folder.path(), false);
    EXPECT_TRUE(reread.isValid());
    reread.getDH(got_base, got);
    EXPECT_NEAR(got_base.d, base.d, half_unit);
    EXPECT_NEAR(got_base.a, base.a, half_unit);
    EXPECT_NEAR(got_base.alpha, base.alpha, half_unit);
    EXPECT_NEAR(got_base.offset, base.offset, half_unit);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(got[i].d, axes[i].d, half_unit);
        EXPECT_NEAR(got[i].a, axes[i].a, half_unit);
        EXPECT_NEAR(got[i].alpha, axes[i].alpha, half_unit);
        // These offsets end at the seventh decimal, for example -0.0000006 for axis 5, so twelve
        // decimals lose nothing and a far tighter bound holds.
        EXPECT_NEAR(got[i].offset, axes[i].offset, 1e-15);  // -1e-7 * k: fewer digits
    }
}

// An unchanged set is not skipped. Had setDH returned early, the file would still equal the text
// taken before loading.
TEST(ModelDH, SetDhWithTheSameValuesStillRewritesTheFile) {
    ModelFolder folder;
    const std::string before = folder.read("arm_dh.yaml");  // starts with a comment line
    KinematicsKVZ model(folder.path(), false);
    DH base;
    DH axes[6];
    model.getDH(base, axes);
    ASSERT_TRUE(model.setDH(base, axes));
    EXPECT_NE(folder.read("arm_dh.yaml"), before);
    KinematicsKVZ reread(folder.path(), false);
    EXPECT_TRUE(reread.isValid());
}

// Loading accepts an integer where a real is expected, but writing a real over it is refused. The
// write is all or nothing: the base d, key 1, is set before the refusal at key 14, yet neither the
// file nor the model may show it.
TEST(ModelDH, IntegerValueRefusesTheWriteAndLeavesFileAndModel) {
    ModelFolder folder;
    std::string t = folder.read("arm_dh.yaml");
    t.replace(t.find("a: 350.0"), 8, "a: 350");  // axis-2 a, key 14 of 28
    folder.write("arm_dh.yaml", t);
    KinematicsKVZ model(folder.path(), false);
    ASSERT_TRUE(model.isValid());
    // Read after the model has loaded, so the later comparison covers setDH alone and not anything
    // loading did to the file.
    const std::string on_disk = folder.read("arm_dh.yaml");

    DH base;
    DH axes[6];
    model.getDH(base, axes);
    EXPECT_EQ(axes[2].a, 350.0);
    base.d = 120.0;     // written into the group before the refusal
    axes[2].a = 360.0;  // refused
    axes[5].d = 90.0;   // never reached
    EXPECT_FALSE(model.setDH(base, axes));
    EXPECT_EQ(folder.read("arm_dh.yaml"), on_disk);

    DH got_base;
    DH got[6];
    model.getDH(got_base, got);
    // Still 100 and not 120: the model takes over new values only when the whole write succeeds.
    EXPECT_EQ(got_base.d, 100.0);
    EXPECT_EQ(got[2].a, 350.0);
    EXPECT_EQ(got[5].d, 80.0);
}

// Here the values themselves are acceptable and saving them is what fails, so the model must go on
// using the values it had.
TEST(ModelDH, FailedWriteOfTheFileKeepsTheModel) {
    ModelFolder folder;
    KinematicsKVZ model(folder.path(), false);
    ASSERT_TRUE(model.isValid());
    // An empty name yields the folder path itself, so the whole folder goes while the loaded model
    // lives on.
    std::filesystem::remove_all(folder.file(""));
    DH base;
    DH axes[6];
    model.getDH(base, axes);
    // Copied before base is edited, as it is the value the model must still report.
    const DH old_base = base;
    base.d = 150.0;
    EXPECT_FALSE(model.setDH(base, axes));
    DH got_base;
    // The axes array is reused just to receive output; the check concerns the base.
    model.getDH(got_base, axes);
    EXPECT_EQ(got_base.d, old_base.d);
}
