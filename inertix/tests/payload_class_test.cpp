// Payload classes: the class chosen at the edge masses, the base parameters
// it copies, and the payload merged into link 6 as one rigid body, checked
// against the sum of KDL's rigid-body inertias.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <kdl/rigidbodyinertia.hpp>

#include <cmath>
#include <limits>
#include <random>

#include "fixture.h"
#include "logkit/capture.h"

using inertix_test::edit;
using inertix_test::Probe;
using inertix_test::TempRoot;
using kro_log::MessageLevel;

namespace {

// The position in this list is the payload class number.
const char* const kClassFiles[4] = {"inertix_kvz_0kg.yaml", "inertix_kvz_1kg.yaml", "inertix_kvz_3.5kg.yaml",
                                    "inertix_kvz_7kg.yaml"};
// The position of a key is its index in base_param_. link_0 has 3 entries, link_1 has 9 from index
// 3, and the other four links have 10 each, starting at 12, 22, 32 and 42.
const char* const kBaseKeys[52] = {
    "link_0/ZZR", "link_0/FS",  "link_0/FV",  "link_1/XXR", "link_1/XY",  "link_1/XZR", "link_1/YZ",  "link_1/ZZR",
    "link_1/MXR", "link_1/MY",  "link_1/FS",  "link_1/FV",  "link_2/XXR", "link_2/XYR", "link_2/XZ",  "link_2/YZ",
    "link_2/ZZR", "link_2/MXR", "link_2/MYR", "link_2/Im",  "link_2/FS",  "link_2/FV",  "link_3/XXR", "link_3/XY",
    "link_3/XZ",  "link_3/YZ",  "link_3/ZZR", "link_3/MX",  "link_3/MYR", "link_3/Im",  "link_3/FS",  "link_3/FV",
    "link_4/XXR", "link_4/XY",  "link_4/XZ",  "link_4/YZ",  "link_4/ZZR", "link_4/MX",  "link_4/MYR", "link_4/Im",
    "link_4/FS",  "link_4/FV",  "link_5/XXR", "link_5/XY",  "link_5/XZ",  "link_5/YZ",  "link_5/ZZ",  "link_5/MX",
    "link_5/MY",  "link_5/Im",  "link_5/FS",  "link_5/FV"};

// The key must contain a slash: "link_1/MY" reads file["link_1"]["MY"]. A key the file lacks makes
// as<double>() throw, which fails the test.
double fileValue(const YAML::Node& file, const std::string& key) {
    const size_t slash = key.find('/');
    return file[key.substr(0, slash)][key.substr(slash + 1)].as<double>();
}

// The payload is mass, centre x, y, z, then Ixx, Iyy, Izz, Ixy, Ixz, Iyz about that centre. It has
// to be stored before the update, which merges payload_ into link 6; the argument picks the class.
void setPayload(Probe& model, const double (&p)[10]) {
    for (int k = 0; k < 10; ++k) model.payload_[k] = p[k];
    model.updatePaiByPayload(p[0]);
}

}  // namespace

TEST(PayloadClass, ChosenByMassAtTheEdges) {
    TempRoot t;
    Probe model;
    ASSERT_TRUE(model.initInertix(t.root()));
    YAML::Node files[4];
    for (int k = 0; k < 4; ++k) files[k] = YAML::LoadFile(t.installed(kClassFiles[k]));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each upper bound belongs to its class: 1.0 is class 1 and the next double above it class 2.
    // Zero and negative masses take class 0, the smallest positive double already class 1, and
    // masses above 7 kg as well as NaN the heaviest class.
    const struct {
        double mass;
        int cls;
    } cases[] = {{0, 0},    {-0.0, 0},  {-1, 0},   {std::nextafter(0.0, 1.0), 1}, {0.5, 1}, {1.0, 1},
                 {std::nextafter(1.0, 2.0), 2}, {1.01, 2}, {3.5, 2},  {std::nextafter(3.5, 4.0), 3}, {3.6, 3},
                 {7.0, 3},  {12, 3},   {inf, 3},  {nan, 3},  {-inf, 0}};
    // One model runs through all the masses, so each change of class must replace the values of
    // the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mass);
        model.updatePaiByPayload(c.mass);
        EXPECT_EQ(model.payload_class_, c.cls);
        EXPECT_EQ(model.param_file_name_, kClassFiles[c.cls]);
        for (int i = 0; i < 52; ++i) {
            // The copy has to be exact; the comparison with the file then ties each index to its
            // key.
            EXPECT_EQ(model.base_param_[i], model.param_->class_base_param_[i][c.cls]) << i;
            EXPECT_NEAR(model.base_param_[i], fileValue(files[c.cls], kBaseKeys[i]), 1e-12) << kBaseKeys[i];
        }
    }
}

TEST(PayloadClass, BoundsComeFromTheTypeFile) {
    TempRoot t;
    // Initialisation already chooses a class, before any explicit update. With the bound at 2.5, 2
    // kg falls into class 1 and 2.6 kg into class 2.
    edit(t.installed("inertix_kvz_type.yaml"), "param_1kg_scope: 1.0", "param_1kg_scope: 2.5");
    Probe model;
    ASSERT_TRUE(model.initInertix(t.root()));
    // The 2 kg gripper of slot 1 now falls into class 1.
    EXPECT_EQ(model.payload_class_, 1);
    model.updatePaiByPayload(2.6);
    EXPECT_EQ(model.payload_class_, 2);
}

TEST(PayloadClass, LogsItsSteps) {
    TempRoot t;
    Probe model;
    ASSERT_TRUE(model.initInertix(t.root()));
    // The capture starts after initialisation, so the list below holds the lines of a single
    // update, in order.
    kro_log::LogCapture log;
    const double p[10] = {0.5, 0.01, 0.02, 0.03, 0.004, 0.005, 0.006, 0.0007, 0.0008, 0.0009};
    setPayload(model, p);
    char line[160];
    // Each snprintf fills the same buffer. Braced initialisers are evaluated from left to right,
    // so every string is built from the buffer before the next entry overwrites it.
    const std::vector<std::string> expected = {
        "updatePaiByPayload() payload = 0.500000 kg",
        (std::snprintf(line, sizeof line, "ZZR1=%lf", model.base_param_[0]), line),
        (std::snprintf(line, sizeof line, "FS1=%lf", model.base_param_[1]), line),
        (std::snprintf(line, sizeof line, "FV1=%lf", model.base_param_[2]), line),
        (std::snprintf(line, sizeof line, "Fv6=%lf", model.std_param_[77]), line),
        "payload=0.500000, 0.010000,  0.020000,  0.030000,  0.004000,  0.005000,  0.006000, 0.000700, 0.000800, 0.000900"};
    std::vector<std::string> got;
    for (const auto& l : log.lines()) got.push_back(l.text);
    EXPECT_EQ(got, expected);
}

TEST(PayloadMerge, CompositeBodyMatchesKdlSums) {
    TempRoot t;
    Probe model;
    ASSERT_TRUE(model.initInertix(t.root()));
    // Link 6 starts at 65 = 13 * 5. The pointer goes to the loaded parameters, not to the model's
    // merged copy, so the reference doesn't pick up earlier payloads.
    const double* link = model.param_->std_param_ + 65;
    std::mt19937 rng(6105);
    std::uniform_real_distribution<double> mass(0.0, 12.0), pos(-0.2, 0.2), moment(0.0005, 0.05), product(-0.0004, 0.0004);
    for (int n = 0; n < 200; ++n) {
        SCOPED_TRACE(n);
        // Moments drawn so that the payload's inertia is physical.
        const double a = moment(rng), b = moment(rng), c = moment(rng);
        // Sums of pairs of positive numbers meet the triangle inequality of principal moments: a,
        // b, c = 0.01, 0.02, 0.03 give 0.03, 0.05, 0.04, and no moment exceeds the sum of the
        // other two.
        const double p[10] = {mass(rng), pos(rng), pos(rng), pos(rng), a + b, b + c, a + c, product(rng), product(rng), product(rng)};
        setPayload(model, p);

        KDL::RigidBodyInertia link6(link[9], KDL::Vector(link[6], link[7], link[8]),
                                    KDL::RotationalInertia(link[0], link[1], link[2], link[3], link[4], link[5]));
        KDL::RigidBodyInertia payload(p[0], KDL::Vector(p[1], p[2], p[3]),
                                      KDL::RotationalInertia(p[4], p[5], p[6], p[7], p[8], p[9]));
        const KDL::RigidBodyInertia sum = link6 + payload;
        const double m = sum.getMass();
        const KDL::Vector cog = sum.getCOG();
        // KDL keeps the inertia about the frame origin; take it to the centre.
        const KDL::RotationalInertia io = sum.getRotationalInertia();
        const double d[3] = {cog.x(), cog.y(), cog.z()};
        double ic[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // Parallel-axis term per unit mass, |d|^2 on the diagonal minus d_i * d_j. For 3
                // kg at (0, 0, 0.08), Ixx and Iyy drop by 3 * 0.0064 = 0.0192 and Izz stays.
                const double s = (i == j ? d[0] * d[0] + d[1] * d[1] + d[2] * d[2] : 0.0) - d[i] * d[j];
                ic[i][j] = io.data[3 * i + j] - m * s;
            }
        const double* got = model.std_param_ + 65;
        const double want[10] = {ic[0][0], ic[1][1], ic[2][2], ic[0][1], ic[0][2], ic[1][2], d[0], d[1], d[2], m};
        for (int k = 0; k < 10; ++k) EXPECT_NEAR(got[k], want[k], 1e-12 * (1.0 + std::fabs(want[k]))) << k;
        // The rest of the standard parameters stay as copied.
        for (int k = 0; k < 78; ++k)
            if (k < 65 || k > 74) {
                EXPECT_EQ(model.std_param_[k], model.param_->std_param_[k]) << k;
            }
    }
}

TEST(PayloadMerge, EdgeCases) {
    TempRoot t;
    Probe model;
    ASSERT_TRUE(model.initInertix(t.root()));
    // This points into the loaded parameters that each update copies from, so writing through it
    // changes the link 6 the next update starts with.
    double* stdFile = model.param_->std_param_;

    // An all-zero payload leaves link 6 exactly as copied.
    const double zero[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    setPayload(model, zero);
    for (int k = 0; k < 78; ++k) EXPECT_EQ(model.std_param_[k], stdFile[k]) << k;

    // Repeated calls do not accumulate.
    const double p[10] = {2.0, 0.01, -0.02, 0.1, 0.004, 0.005, 0.006, 0.0001, 0.0002, -0.0003};
    setPayload(model, p);
    double first[78];
    std::copy(model.std_param_, model.std_param_ + 78, first);
    // Each update starts again from the loaded link 6; merging into the previous result would
    // count the 2 kg twice.
    setPayload(model, p);
    for (int k = 0; k < 78; ++k) EXPECT_EQ(model.std_param_[k], first[k]) << k;

    // 2 kg at (0, 0, 0.1) on a 1 kg link 6 at (0, 0, 0.04): each inertia moves
    // to the common centre at z = 0.08.
    const double saved[13] = {stdFile[65], stdFile[66], stdFile[67], stdFile[68], stdFile[69], stdFile[70], stdFile[71],
                              stdFile[72], stdFile[73], stdFile[74], stdFile[75], stdFile[76], stdFile[77]};
    const double link6[10] = {0.001, 0.002, 0.003, 0.0, 0.0, 0.0, 0.0, 0.0, 0.04, 1.0};
    std::copy(link6, link6 + 10, stdFile + 65);
    const double pay[10] = {2.0, 0.0, 0.0, 0.1, 0.01, 0.02, 0.03, 0.0, 0.0, 0.0};
    setPayload(model, pay);
    // (1 * 0.04 + 2 * 0.1) / 3 = 0.08, which puts the link's centre 0.04 and the payload's 0.02
    // from the common one.
    EXPECT_DOUBLE_EQ(model.std_param_[73], 0.08);
    EXPECT_EQ(model.std_param_[74], 3.0);
    // 0.001 + 0.01 + 0.0016 + 0.0008 = 0.0134. Both centres lie on the z axis, so Izz below gets
    // no such shift.
    EXPECT_NEAR(model.std_param_[65], 0.001 + 0.01 + 1.0 * 0.04 * 0.04 + 2.0 * 0.02 * 0.02, 1e-15);
    EXPECT_NEAR(model.std_param_[66], 0.002 + 0.02 + 0.0016 + 0.0008, 1e-15);
    EXPECT_NEAR(model.std_param_[67], 0.003 + 0.03, 1e-15);
    EXPECT_EQ(model.std_param_[69], 0.0);
    EXPECT_EQ(model.std_param_[70], 0.0);

    // A massless link 6 takes the payload's centre and inertia.
    stdFile[74] = 0.0;
    setPayload(model, pay);
    EXPECT_EQ(model.std_param_[73], 0.1);
    EXPECT_EQ(model.std_param_[74], 2.0);
    // The common centre is the payload's own and the link has no mass to shift, so the two
    // inertias simply add up.
    EXPECT_DOUBLE_EQ(model.std_param_[65], 0.001 + 0.01);

    // No mass at all: link 6 stays as copied.
    const double inertiaOnly[10] = {0, 0.3, 0.3, 0.3, 0.01, 0.01, 0.01, 0, 0, 0};
    // Link 6 still has zero mass from the step above, so the total is zero and no common centre
    // exists. Even the payload's own inertia is then left out.
    setPayload(model, inertiaOnly);
    for (int k = 65; k < 78; ++k) EXPECT_EQ(model.std_param_[k], stdFile[k]) << k;
    // The loaded link 6 is put back only now, because the two cases before needed its mass at
    // zero.
    std::copy(saved, saved + 13, stdFile + 65);

    // From 0.5 kg to 5 kg the class-3 values are in place.
    const double light[10] = {0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const double heavy[10] = {5.0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    setPayload(model, light);
    setPayload(model, heavy);
    EXPECT_EQ(model.payload_class_, 3);
    for (int i = 0; i < 52; ++i) EXPECT_EQ(model.base_param_[i], model.param_->class_base_param_[i][3]);
}
