// Install angle: the gravity vector for the angle pairs, the range tests of
// the operations and of the set-up, the file written and read back.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <limits>

#include "fixture.h"
#include "logkit/capture.h"

using inertix_test::edit;
using inertix_test::Probe;
using inertix_test::readText;
using inertix_test::TempRoot;
using kro_log::MessageLevel;

namespace {
const char kAngle[] = "installAngle.yaml";
// Shortens the result code that setInstallAngle returns for a refused pair as well as for a failed
// write; success is 0.
constexpr std::uint64_t SAVE_FAILED = mathcore::INSTALL_ANGLE_SAVE_FAILED;
}  // namespace

// Runs all pairs through one model, each replacing the one before. The expected vectors follow
// from a = Alpha and sin b = sin Beta / cos Alpha: gravity is 9.81 times (-sin b, sin a cos b, cos
// a cos b). Beta beyond 90 degrees keeps its negative cosine, so (0, 120) gives -4.905 in the last
// component. Near Alpha = 90 or -90 the divisor vanishes; those rows expect gravity purely along
// the second axis, whatever Beta is.
TEST(InstallAngle, GravityForTheAnglePairs) {
    TempRoot t;
    Probe model;
    ASSERT_TRUE(model.initInertix(t.root()));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double alpha, beta;
        double g[3];
        // Zero demands an exact match, used where the expected components are exact constants; the
        // other rows allow for rounding in the sines and cosines.
        double tolerance;
        bool general;  // logs the radians and the new vector
    } cases[] = {
        {0, 0, {0, 0, 9.81}, 0, true},
        {180, 0, {0, 1.2e-15, -9.81}, 1e-15, true},
        {90.0005, 37, {0, 9.81, 0}, 0, false},
        {89.9995, -120, {0, 9.81, 0}, 0, false},
        {-90, 0, {0, -9.81, 0}, 0, false},
        {0, 90, {-9.81, 0, 6e-16}, 1e-15, true},
        {0, -90, {9.81, 0, 6e-16}, 1e-15, true},
        {0, 120, {-8.495709211, 0, -4.905}, 1e-9, true},
        {0, -120, {8.495709211, 0, -4.905}, 1e-9, true},
        {30, 30, {-5.66381, 4.00492, 6.93672}, 1e-5, true},
        {0, 180, {0, 0, -9.81}, 1e-14, true},
        {180.0001, 0, {0, -1.712e-5, -9.81}, 1e-8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.alpha << ", " << c.beta);
        kro_log::LogCapture log;
        ASSERT_EQ(model.setInstallAngle(c.alpha, c.beta), 0u);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(model.gravity_[k], c.g[k], c.tolerance) << k;
        char line[128];
        std::snprintf(line, sizeof line, "new alpha = %lf, new beta=%lf", c.alpha, c.beta);
        EXPECT_TRUE(log.contains(MessageLevel::Info, line));
        std::snprintf(line, sizeof line, "new G=%lf, %lf,  %lf", model.gravity_[0], model.gravity_[1], model.gravity_[2]);
        EXPECT_EQ(log.contains(MessageLevel::Info, line), c.general);
        // Three lines are the pair, the radians and the new vector; near 90 degrees only the pair
        // is logged.
        EXPECT_EQ(log.lines().size(), c.general ? 3u : 1u);
        // The file, read by yaml-cpp, holds the pair as reals.
        YAML::Node file = YAML::LoadFile(t.work(kAngle));
        EXPECT_NEAR(file["Alpha"].as<double>(), c.alpha, 1e-12);
        EXPECT_NEAR(file["Beta"].as<double>(), c.beta, 1e-12);
        // Starting from NaN makes the comparisons below fail if getInstallAngle returns 0 without
        // writing its outputs.
        double a = nan, b = nan;
        ASSERT_EQ(model.getInstallAngle(a, b), 0u);
        EXPECT_NEAR(a, c.alpha, 1e-12);
        EXPECT_NEAR(b, c.beta, 1e-12);
    }
    // Alpha 30, Beta 30 in radians as logged.
    kro_log::LogCapture log;
    ASSERT_EQ(model.setInstallAngle(30, 30), 0u);
    // The second angle is not Beta itself: sin 30 / cos 30 = 0.57735, whose arcsine is 0.615480.
    EXPECT_TRUE(log.contains(MessageLevel::Info, "Newset installAngle a, b=0.523599, 0.615480"));
}

// Starts from an accepted pair that differs from the defaults, so falling back to zero angles
// would be noticed as well. After each refusal the file, the gravity vector and the reported pair
// must all still be those of (30, 30).
TEST(InstallAngle, RefusedPairsChangeNothing) {
    TempRoot t;
    Probe model;
    ASSERT_TRUE(model.initInertix(t.root()));
    ASSERT_EQ(model.setInstallAngle(30, 30), 0u);
    const std::string file = readText(t.work(kAngle));
    const double g[3] = {model.gravity_[0], model.gravity_[1], model.gravity_[2]};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double alpha, beta;
    } refused[] = {{181, 0}, {0, -180.00011}, {nan, 0}, {0, nan}, {inf, 0},
                   // No real gravity: |sin Beta / cos Alpha| > 1.
                   {60, 45}, {-89, 10}, {135, 60}};
    // The last three pairs are within range but have no solution: for (60, 45) the ratio is 0.7071
    // / 0.5 = 1.414, which no sine can reach.
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::Message() << c.alpha << ", " << c.beta);
        kro_log::LogCapture log;
        EXPECT_EQ(model.setInstallAngle(c.alpha, c.beta), SAVE_FAILED);
        EXPECT_TRUE(log.contains(MessageLevel::Error, "Failed to save InstallAngle.yaml"));
        EXPECT_EQ(readText(t.work(kAngle)), file);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(model.gravity_[k], g[k]);
        double a = 0, b = 0;
        ASSERT_EQ(model.getInstallAngle(a, b), 0u);
        EXPECT_DOUBLE_EQ(a, 30);
        EXPECT_DOUBLE_EQ(b, 30);
    }
}

// The operations accept 180.0001 and the set-up refuses it, so a pair stored without complaint can
// stop the next start.
TEST(InstallAngle, SetUpIsStricterAtTheBoundary) {
    TempRoot t;
    {
        Probe model;
        ASSERT_TRUE(model.initInertix(t.root()));
        ASSERT_EQ(model.setInstallAngle(180.0001, 0), 0u);
        double a = 0, b = 0;
        ASSERT_EQ(model.getInstallAngle(a, b), 0u);
        EXPECT_EQ(a, 180.0001);
    }
    kro_log::LogCapture log;
    Probe next;
    EXPECT_FALSE(next.initInertix(t.root()));
    EXPECT_FALSE(next.isValid());
    EXPECT_TRUE(log.contains(MessageLevel::Error, "Install angle is out of range"));

    // Just below the boundary the set-up accepts.
    TempRoot u;
    edit(u.installed(kAngle), "Alpha: 0.0", "Alpha: -180.00009");
    Probe below;
    EXPECT_TRUE(below.initInertix(u.root()));
}

// At set-up, too, Alpha 90 skips the radians line, but the gravity line is still logged, whereas
// setInstallAngle leaves out both.
TEST(InstallAngle, WallMountsAtSetUpLogNoRadians) {
    TempRoot t;
    edit(t.installed(kAngle), "Alpha: 0.0", "Alpha: 90.0");
    kro_log::LogCapture log;
    Probe model;
    ASSERT_TRUE(model.initInertix(t.root()));
    EXPECT_EQ(model.gravity_[1], 9.81);
    EXPECT_TRUE(log.contains(MessageLevel::Info, "init alpha, beta=90.000000, 0.000000"));
    EXPECT_TRUE(log.contains(MessageLevel::Info, "init G=0.000000, 9.810000,  0.000000"));
    for (const auto& l : log.lines()) EXPECT_EQ(l.text.rfind("init a, b=", 0), std::string::npos);
}

TEST(InstallAngle, FileFailures) {
    // Angles written as integers are read, but cannot be overwritten.
    TempRoot t;
    inertix_test::writeText(t.installed(kAngle), "Alpha: 0\nBeta: 0\n#END");
    Probe model;
    ASSERT_TRUE(model.initInertix(t.root()));
    // The refusal also keeps the old gravity: nothing is applied unless the file could be written.
    EXPECT_EQ(model.setInstallAngle(10, 0), SAVE_FAILED);
    EXPECT_EQ(model.gravity_[2], 9.81);

    // A work copy changed behind the model: reported and stored, gravity kept.
    TempRoot u;
    Probe other;
    ASSERT_TRUE(other.initInertix(u.root()));
    inertix_test::writeText(u.work(kAngle), "Alpha: 45.0\nBeta: 0.0\n#END");
    // With the backup gone, the text just written is the only copy left to read.
    inertix_test::removePath(u.work(kAngle) + ".backup");
    double a = 0, b = 0;
    ASSERT_EQ(other.getInstallAngle(a, b), 0u);
    EXPECT_EQ(a, 45.0);
    EXPECT_EQ(other.alpha_, 45.0);
    // Reading the angle refreshes alpha_ but does not recompute gravity, which for 45 degrees
    // would be about 6.94 here.
    EXPECT_EQ(other.gravity_[2], 9.81);

    // Out of range or unreadable in the work copy: refused, outputs untouched.
    for (const char* text : {"Alpha: 200.0\nBeta: 0.0\n#END", "Alpha: 0.0\n#END", "Alpha: 0.0\nBeta: 0.0\n"}) {
        SCOPED_TRACE(text);
        // The three texts stand for an angle out of range, a missing Beta and a missing end
        // marker.
        inertix_test::writeText(u.work(kAngle), text);
        inertix_test::removePath(u.work(kAngle) + ".backup");
        kro_log::LogCapture log;
        // Set again on each pass, so that a write to the outputs in any of the three cases shows.
        a = 1;
        b = 2;
        EXPECT_EQ(other.getInstallAngle(a, b), mathcore::INSTALL_ANGLE_LOAD_FAILED);
        EXPECT_TRUE(log.contains(MessageLevel::Error, "Failed to get InstallAngle.yaml"));
        EXPECT_EQ(a, 1);
        EXPECT_EQ(b, 2);
    }

    // The work copy cannot be written: refused, the file as it was.
    TempRoot v;
    {
        Probe first;
        ASSERT_TRUE(first.initInertix(v.root()));
    }
    const std::string before = readText(v.work(kAngle));
    ::chmod((v.root() + "config/runtime/dynamics_modified").c_str(), 0555);
    const int result = inertix_test::inChildUnprivileged([&v]() {
        Probe model;
        // The set-up rewrites the type file, which fails here; the angle
        // operations still work on what it prepared.
        model.initInertix(v.root());
        // Capturing starts after the set-up, so the error line found can come only from
        // setInstallAngle.
        kro_log::LogCapture log;
        const bool refused = model.setInstallAngle(10, 0) == SAVE_FAILED;
        return refused && log.contains(MessageLevel::Error, "Failed to save InstallAngle.yaml") ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    // Read in the parent after the child has ended, this shows that the refused write left the
    // file's text unchanged.
    EXPECT_EQ(readText(v.work(kAngle)), before);
}
