// Writes the parameter files of a plausible six-axis arm for the tests and
// benchmarks of libinertix. Run by hand; its output is committed:
//
//   ninja -C <build> inertix_make_fixtures
//   <build>/inertix/inertix_make_fixtures inertix/tests/data/root/
//
// The arm: modified DH frames (axis 2 and 3 parallel, spherical wrist) with
// the lengths L0..L4 taken from the DH file, standard link parameters
// (inertia about the centre of mass, centre of mass as coordinates, in the
// link's own frame), and for each payload class the 52 base parameters
// fitted by least squares to inverse-dynamics torques computed by KDL on
// random states, with the class's payload merged into link 6. The residual
// of each fit is printed: near zero means the base set spans the model.
#include <kdl/chain.hpp>
#include <kdl/chainidsolver_recursive_newton_euler.hpp>

#include <Eigen/Dense>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kAxes = 6;
constexpr double kPi = 3.14159265358979323846;

// DH file in millimetres and radians (standard DH, as the kinematics reads
// it); the dynamics takes axis-0 a, axis-1 a, axis-2 a, axis-3 d, axis-5 d.
struct DhRow {
    double d, a, alpha, offset;
};
const DhRow kBaseDh = {0.0, 0.0, 0.0, 0.0};
const DhRow kArmDh[kAxes] = {{330.0, 50.0, -kPi / 2, 0.0}, {0.0, 350.0, 0.0, -kPi / 2}, {0.0, 40.0, -kPi / 2, 0.0},
                             {380.0, 0.0, kPi / 2, 0.0},   {0.0, 0.0, -kPi / 2, 0.0},   {90.0, 0.0, 0.0, 0.0}};

// Standard parameters per link: Ixx Iyy Izz Ixy Ixz Iyz (about the centre of
// mass), mx my mz (centre of mass, m), m, IA, Fs, Fv.
const double kStd[kAxes][13] = {
    {0.060, 0.055, 0.045, 0.001, -0.002, 0.0015, 0.010, -0.030, -0.050, 8.0, 2.20, 6.5, 4.2},
    {0.030, 0.210, 0.200, 0.004, 0.010, -0.002, 0.175, 0.005, 0.080, 10.0, 2.10, 7.1, 5.0},
    {0.020, 0.018, 0.015, 0.001, 0.003, 0.0008, 0.030, -0.020, 0.010, 4.0, 0.90, 4.3, 2.6},
    {0.012, 0.011, 0.004, 0.0002, -0.0004, 0.0006, 0.005, 0.090, -0.010, 2.5, 0.24, 2.2, 1.1},
    {0.0030, 0.0028, 0.0015, 0.0001, 0.0001, -0.0002, 0.003, -0.010, 0.020, 1.2, 0.21, 1.9, 0.9},
    {0.0004, 0.00045, 0.0006, 0.00002, 0.00001, -0.00001, 0.002, -0.001, -0.015, 0.3, 0.05, 1.1, 0.5}};

// Motor data shared by the classes: peak torques sit above each curve's
// zero crossing, so the curves stay positive up to their end speed.
const int kMotorPower[kAxes] = {750, 750, 400, 200, 200, 100};
const double kMotorTorque[kAxes] = {7.16, 7.16, 3.9, 1.91, 1.91, 0.95};
const double kGearRatio[kAxes] = {121.0, 121.0, 101.0, 81.0, 81.0, 50.0};

const char* const kClassFiles[4] = {"inertix_kvz_0kg.yaml", "inertix_kvz_1kg.yaml", "inertix_kvz_3.5kg.yaml",
                                    "inertix_kvz_7kg.yaml"};
const double kClassMass[4] = {0.0, 1.0, 3.5, 7.0};

// Base parameters: link (1..6), what they act as, name in the file.
enum Kind { XX, XY, XZ, YZ, ZZ, MX, MY, IM, FS, FV };
struct BaseParam {
    int link;
    Kind kind;
    const char* name;
};
const BaseParam kBase[52] = {
    {1, ZZ, "ZZR"}, {1, FS, "FS"},  {1, FV, "FV"},                                                                 //
    {2, XX, "XXR"}, {2, XY, "XY"},  {2, XZ, "XZR"}, {2, YZ, "YZ"}, {2, ZZ, "ZZR"}, {2, MX, "MXR"}, {2, MY, "MY"},  //
    {2, FS, "FS"},  {2, FV, "FV"},                                                                                 //
    {3, XX, "XXR"}, {3, XY, "XYR"}, {3, XZ, "XZ"},  {3, YZ, "YZ"}, {3, ZZ, "ZZR"}, {3, MX, "MXR"}, {3, MY, "MYR"}, //
    {3, IM, "Im"},  {3, FS, "FS"},  {3, FV, "FV"},                                                                 //
    {4, XX, "XXR"}, {4, XY, "XY"},  {4, XZ, "XZ"},  {4, YZ, "YZ"}, {4, ZZ, "ZZR"}, {4, MX, "MX"},  {4, MY, "MYR"}, //
    {4, IM, "Im"},  {4, FS, "FS"},  {4, FV, "FV"},                                                                 //
    {5, XX, "XXR"}, {5, XY, "XY"},  {5, XZ, "XZ"},  {5, YZ, "YZ"}, {5, ZZ, "ZZR"}, {5, MX, "MX"},  {5, MY, "MYR"}, //
    {5, IM, "Im"},  {5, FS, "FS"},  {5, FV, "FV"},                                                                 //
    {6, XX, "XXR"}, {6, XY, "XY"},  {6, XZ, "XZ"},  {6, YZ, "YZ"}, {6, ZZ, "ZZ"},  {6, MX, "MX"},  {6, MY, "MY"},  //
    {6, IM, "Im"},  {6, FS, "FS"},  {6, FV, "FV"}};

// A link as KDL wants it: mass, first moment and inertia about the frame
// origin. Zero-mass bodies with a first moment (the base model) are built
// as the sum of a unit mass and its negative.
KDL::RigidBodyInertia bodyOf(double m, const KDL::Vector& h, const Eigen::Matrix3d& Io) {
    if (m != 0.0) {
        const KDL::Vector c = h / m;
        Eigen::Vector3d ce(c.x(), c.y(), c.z());
        Eigen::Matrix3d Ic = Io - m * (ce.squaredNorm() * Eigen::Matrix3d::Identity() - ce * ce.transpose());
        return KDL::RigidBodyInertia(m, c, KDL::RotationalInertia(Ic(0, 0), Ic(1, 1), Ic(2, 2), Ic(0, 1), Ic(0, 2), Ic(1, 2)));
    }
    KDL::RigidBodyInertia unit = bodyOf(1.0, h, Io);
    return unit + KDL::RigidBodyInertia(-1.0, KDL::Vector::Zero(), KDL::RotationalInertia::Zero());
}

// The modified DH chain of the dynamics model: frame j fixed to link j,
// T(j-1, j) = Rx(alpha) Tx(d) Rz(q) Tz(r).
KDL::Chain chainOf(const double L[5], const KDL::RigidBodyInertia bodies[kAxes]) {
    const double alpha[kAxes] = {0, kPi / 2, 0, kPi / 2, -kPi / 2, kPi / 2};
    const double d[kAxes] = {0, L[0], L[1], L[2], 0, 0};
    const double r[kAxes] = {0, 0, 0, L[3], 0, L[4]};
    KDL::Chain chain;
    for (int j = 0; j < kAxes; ++j) {
        chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None),
                                      KDL::Frame(KDL::Rotation::RotX(alpha[j]), KDL::Vector(d[j], 0, 0))));
        chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), KDL::Frame(KDL::Vector(0, 0, r[j])), bodies[j]));
    }
    return chain;
}

Eigen::Matrix3d tensorOf(const double* p) {
    Eigen::Matrix3d I;
    I << p[0], p[3], p[4], p[3], p[1], p[5], p[4], p[5], p[2];
    return I;
}

// Link 6 with a payload of mass mp at centre cp and inertia Ip about cp.
void mergePayload(double link[13], double mp, const Eigen::Vector3d& cp, const Eigen::Matrix3d& Ip) {
    const double m6 = link[9];
    const double m = m6 + mp;
    const Eigen::Vector3d c6(link[6], link[7], link[8]);
    const Eigen::Vector3d c = (m6 * c6 + mp * cp) / m;
    auto shift = [](const Eigen::Vector3d& v) {
        return Eigen::Matrix3d(v.squaredNorm() * Eigen::Matrix3d::Identity() - v * v.transpose());
    };
    const Eigen::Matrix3d I = tensorOf(link) + m6 * shift(c6 - c) + Ip + mp * shift(cp - c);
    link[0] = I(0, 0);
    link[1] = I(1, 1);
    link[2] = I(2, 2);
    link[3] = I(0, 1);
    link[4] = I(0, 2);
    link[5] = I(1, 2);
    link[6] = c.x();
    link[7] = c.y();
    link[8] = c.z();
    link[9] = m;
}

struct State {
    KDL::JntArray q{kAxes}, qd{kAxes}, qdd{kAxes};
};

Eigen::VectorXd rne(const KDL::Chain& chain, const State& s, bool gravity) {
    KDL::ChainIdSolver_RNE solver(chain, KDL::Vector(0, 0, gravity ? -9.81 : 0.0));
    KDL::Wrenches wrenches(chain.getNrOfSegments(), KDL::Wrench::Zero());
    KDL::JntArray tau(kAxes);
    solver.CartToJnt(s.q, s.qd, s.qdd, wrenches, tau);
    return tau.data;
}

double signOf(double x) { return x >= 0 ? 1.0 : -1.0; }

// Torques of the base model for one base parameter set to 1.
Eigen::VectorXd baseColumn(const double L[5], const BaseParam& p, const State& s) {
    Eigen::VectorXd tau = Eigen::VectorXd::Zero(kAxes);
    const int axis = p.link - 1;
    if (p.kind == IM || p.kind == FS || p.kind == FV) {
        tau(axis) = p.kind == IM ? s.qdd(axis) : p.kind == FS ? signOf(s.qd(axis)) : s.qd(axis);
        return tau;
    }
    KDL::RigidBodyInertia bodies[kAxes];
    Eigen::Matrix3d Io = Eigen::Matrix3d::Zero();
    KDL::Vector h = KDL::Vector::Zero();
    switch (p.kind) {
        case XX: Io(0, 0) = 1; break;
        case XY: Io(0, 1) = Io(1, 0) = 1; break;
        case XZ: Io(0, 2) = Io(2, 0) = 1; break;
        case YZ: Io(1, 2) = Io(2, 1) = 1; break;
        case ZZ: Io(2, 2) = 1; break;
        case MX: h = KDL::Vector(1, 0, 0); break;
        case MY: h = KDL::Vector(0, 1, 0); break;
        default: break;
    }
    bodies[axis] = bodyOf(0.0, h, Io);
    return rne(chainOf(L, bodies), s, true);
}

// Torques of the standard model: rigid bodies, each rotor on its own axis,
// friction at every speed.
Eigen::VectorXd standardTorque(const double L[5], const double std[kAxes][13], const State& s) {
    KDL::RigidBodyInertia bodies[kAxes];
    for (int j = 0; j < kAxes; ++j) {
        const double* p = std[j];
        const KDL::Vector c(p[6], p[7], p[8]);
        bodies[j] = KDL::RigidBodyInertia(p[9], c, KDL::RotationalInertia(p[0], p[1], p[2], p[3], p[4], p[5]));
    }
    Eigen::VectorXd tau = rne(chainOf(L, bodies), s, true);
    for (int j = 0; j < kAxes; ++j) tau(j) += std[j][10] * s.qdd(j) + std[j][11] * signOf(s.qd(j)) + std[j][12] * s.qd(j);
    return tau;
}

std::string real(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.12g", v);
    std::string s(text);
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

std::string intList(const int* v) {
    std::string s = "[";
    for (int i = 0; i < kAxes; ++i) s += (i ? ", " : "") + std::to_string(v[i]);
    return s + "]";
}

std::string realList(const double* v) {
    std::string s = "[";
    for (int i = 0; i < kAxes; ++i) s += (i ? ", " : "") + real(v[i]);
    return s + "]";
}

bool writeFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    std::fputs(text.c_str(), f);
    std::fputs("#END", f);
    return std::fclose(f) == 0;
}

std::string motorLines() {
    return "motor_power: " + intList(kMotorPower) + "\nmotor_torque: " + realList(kMotorTorque) +
           "\ngear_ratio: " + realList(kGearRatio) + "\n";
}

std::string dhText() {
    auto group = [](const DhRow& r, const char* indent) {
        return std::string(indent) + "d: " + real(r.d) + "\n" + indent + "a: " + real(r.a) + "\n" + indent +
               "alpha: " + real(r.alpha) + "\n" + indent + "offset: " + real(r.offset) + "\n";
    };
    std::string s = "base_dh:\n" + group(kBaseDh, "    ") + "arm_dh:\n";
    for (int i = 0; i < kAxes; ++i) s += "    axis-" + std::to_string(i) + ":\n" + group(kArmDh[i], "        ");
    return s;
}

std::string standardText() {
    const char* names[13] = {"Ixx", "Iyy", "Izz", "Ixy", "Ixz", "Iyz", "mx", "my", "mz", "m", "IA", "Fs", "Fv"};
    std::string s = motorLines();
    for (int l = 0; l < kAxes; ++l) {
        s += "link_" + std::to_string(l) + ":\n";
        for (int j = 0; j < 13; ++j) s += std::string("    ") + names[j] + ": " + real(kStd[l][j]) + "\n";
    }
    return s;
}

std::string classText(const Eigen::VectorXd& theta) {
    std::string s = motorLines();
    int link = 0;
    for (int i = 0; i < 52; ++i) {
        if (kBase[i].link != link) {
            link = kBase[i].link;
            s += "link_" + std::to_string(link - 1) + ":\n";
        }
        s += std::string("    ") + kBase[i].name + ": " + real(theta(i)) + "\n";
    }
    return s;
}

// The payload of a class: on the flange axis, a compact body.
void classPayload(double mass, Eigen::Vector3d& c, Eigen::Matrix3d& I) {
    c = Eigen::Vector3d(0.01, -0.005, 0.06);
    I << 0.0025, 0.0001, -0.0002, 0.0001, 0.0028, 0.00015, -0.0002, 0.00015, 0.0015;
    I *= mass;
}

Eigen::VectorXd fitClass(const double L[5], double mass, std::mt19937& rng, double& residual) {
    double std[kAxes][13];
    for (int j = 0; j < kAxes; ++j)
        for (int k = 0; k < 13; ++k) std[j][k] = kStd[j][k];
    Eigen::Vector3d cp;
    Eigen::Matrix3d Ip;
    classPayload(mass, cp, Ip);
    if (mass > 0) mergePayload(std[5], mass, cp, Ip);

    const int samples = 200;
    Eigen::MatrixXd Y(kAxes * samples, 52);
    Eigen::VectorXd tau(kAxes * samples);
    std::uniform_real_distribution<double> pos(-kPi, kPi), vel(-2.0, 2.0), acc(-5.0, 5.0);
    for (int n = 0; n < samples; ++n) {
        State s;
        for (int j = 0; j < kAxes; ++j) {
            s.q(j) = pos(rng);
            s.qd(j) = vel(rng);
            s.qdd(j) = acc(rng);
        }
        tau.segment(kAxes * n, kAxes) = standardTorque(L, std, s);
        for (int i = 0; i < 52; ++i) Y.block(kAxes * n, i, kAxes, 1) = baseColumn(L, kBase[i], s);
    }
    Eigen::VectorXd theta = Y.colPivHouseholderQr().solve(tau);
    residual = (Y * theta - tau).cwiseAbs().maxCoeff();
    return theta;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <root folder ending in />\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const std::string dyn = root + "config/runtime/dynamics/";
    const std::string axis = root + "config/runtime/axis_group/";
    for (const std::string& f : {root + "config", root + "config/runtime", dyn, axis}) ::mkdir(f.c_str(), 0777);

    const double L[5] = {kArmDh[0].a / 1000, kArmDh[1].a / 1000, kArmDh[2].a / 1000, kArmDh[3].d / 1000,
                         kArmDh[5].d / 1000};
    std::mt19937 rng(20261217);
    bool ok = writeFile(axis + "arm_dh.yaml", dhText()) && writeFile(dyn + "inertix_kvz.yaml", standardText());
    for (int k = 0; k < 4 && ok; ++k) {
        double residual = 0;
        Eigen::VectorXd theta = fitClass(L, kClassMass[k], rng, residual);
        std::printf("%s: largest torque residual %.3g N*m\n", kClassFiles[k], residual);
        ok = writeFile(dyn + kClassFiles[k], classText(theta));
    }

    ok = ok && writeFile(dyn + "inertix_kvz_type.yaml",
                         "log_level: 1\ncurrent_payload_id: 1\nacc_scale_factor: 1.0\n"
                         "param_file_name: \"inertix_kvz_3.5kg.yaml\"\nparam_0kg_scope: 0.0\n"
                         "param_1kg_scope: 1.0\nparam_3p5kg_scope: 3.5\nparam_7kg_scope: 7.0\n");
    ok = ok && writeFile(dyn + "installAngle.yaml", "Alpha: 0.0\nBeta: 0.0\n");
    ok = ok && writeFile(dyn + "inertix_kvz_def.yaml",
                         "m_load: 0.0\nIxx_load: 0.0\nIyy_load: 0.0\nIzz_load: 0.0\n"
                         "lcx_load: 0.0\nlcy_load: 0.0\nlcz_load: 0.0\n");

    // Slot 1 a 2 kg gripper, slot 2 a 5.5 kg tool, the rest empty.
    std::string slots = "max_number_of_payloads: 10\n";
    for (int i = 1; i <= 10; ++i) {
        double v[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        std::string comment = "default";
        bool valid = false;
        if (i == 1) {
            const double g[10] = {2.0, 0.0, 0.01, 0.08, 0.006, 0.0055, 0.003, 0.0001, -0.0002, 0.0003};
            std::copy(g, g + 10, v);
            comment = "gripper";
            valid = true;
        } else if (i == 2) {
            const double t[10] = {5.5, 0.02, 0.0, 0.12, 0.03, 0.028, 0.012, 0.0, 0.001, 0.0};
            std::copy(t, t + 10, v);
            comment = "welding torch";
            valid = true;
        }
        const char* keys[10] = {"m_load", "lcx_load", "lcy_load", "lcz_load", "Ixx_load",
                                "Iyy_load", "Izz_load", "Ixy_load", "Ixz_load", "Iyz_load"};
        slots += "payload" + std::to_string(i) + ":\n    id: " + std::to_string(i) + "\n    is_valid: " +
                 (valid ? "true" : "false") + "\n    comment: \"" + comment + "\"\n";
        for (int k = 0; k < 10; ++k) slots += std::string("    ") + keys[k] + ": " + real(v[k]) + "\n";
    }
    ok = ok && writeFile(dyn + "dynamic_payload_info.yaml", slots);
    return ok ? 0 : 1;
}
