// Table of libposekit results for fixed inputs, every double written exactly
// (hex form), so that builds for two processors can be compared bit for bit.
//
//   posekit_bitexact <table>              writes the table
//   posekit_bitexact --check <reference>  builds the table and compares it
//                                         with the reference, line by line
//
// The library prints lines of its own on standard output during inverse
// kinematics; they are sent to /dev/null, the table goes to a file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "posekit/kinematics_kvz.h"

using namespace mathcore;

namespace {

struct Arm {
    const char* name;
    DH base;
    DH axes[6];
};

// The model arm (axes 2 to 4 parallel, wrist offsets) and one whose every DH
// entry is off the ideal values, so no product or sine is trivially exact.
const Arm kArms[] = {
    {"model",
     {100.0, 0.0, 0.0, 0.0},
     {{0.0, 0.0, 1.5707963267948966, 0.0},
      {0.0, 400.0, 0.0, 0.0},
      {0.0, 350.0, 0.0, 0.0},
      {110.0, 0.0, 1.5707963267948966, 0.0},
      {95.0, 0.0, 1.5707963267948966, 0.0},
      {80.0, 0.0, 0.0, 0.0}}},
    {"offset",
     {152.5, -12.25, 0.05, 0.3},
     {{21.5, 31.0, 1.4, -0.2},
      {-17.0, 412.5, 0.12, 0.7},
      {9.5, 338.0, -0.08, -1.1},
      {118.0, -6.5, 1.61, 0.25},
      {97.25, 4.5, -1.5, 2.9},
      {83.0, -2.75, 0.33, -0.6}}},
};

constexpr int kJointsPerArm = 200;

// Joint value j of input i, in [-3.1416, 3.1415]: an integer over 10000,
// which every processor rounds to the same double.
double jointValue(int i, int j) {
    const long n = (static_cast<long>(i) * 7919 + static_cast<long>(j) * 104729 + 17) % 62832;
    return static_cast<double>(n - 31416) / 10000.0;
}

class Table {
public:
    void begin(const std::string& key) { line_ = key; }
    void add(double v) {
        char buf[40];
        std::snprintf(buf, sizeof buf, " %a", v);
        line_ += buf;
    }
    void add(const char* word) { (line_ += ' ') += word; }
    void end() { lines_.push_back(line_); }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::string line_;
    std::vector<std::string> lines_;
};

void addTransform(Table& t, const TransMatrix& m) {
    for (const auto& row : m.rotation.m) {
        for (double v : row) t.add(v);
    }
    t.add(m.translation.x);
    t.add(m.translation.y);
    t.add(m.translation.z);
}

void addJoint(Table& t, const std::string& key, bool ok, const Joint& q) {
    t.begin(key);
    if (!ok) {
        t.add("fail");
    } else {
        for (int j = 0; j < 6; ++j) t.add(q[j]);
    }
    t.end();
}

std::string number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// The arm's four parameter files, so the operations that need weights and
// soft limits take part too.
bool writeModelFiles(const Arm& arm, const std::string& folder) {
    auto dh = [](std::ostream& out, const DH& v, const char* indent) {
        out << indent << "d: " << number(v.d) << "\n" << indent << "a: " << number(v.a) << "\n"
            << indent << "alpha: " << number(v.alpha) << "\n" << indent << "offset: " << number(v.offset) << "\n";
    };
    std::ofstream f(folder + "arm_dh.yaml");
    f << "base_dh:\n";
    dh(f, arm.base, "    ");
    f << "arm_dh:\n";
    for (int k = 0; k < 6; ++k) {
        f << "    axis-" << k << ":\n";
        dh(f, arm.axes[k], "        ");
    }
    f << "#END";
    std::ofstream(folder + "singularity.yaml") << "singularity: [20.0, 5.0, 1.0]\n#END";
    std::ofstream(folder + "ikSolution_ratio.yaml")
        << "ikSolution_ratio: [1.0, 1.0, 1.0, 0.5, 0.5, 0.5, 0.0, 0.0, 0.0]\n#END";
    const std::string turn = "6.283185307179586";
    std::ofstream(folder + "soft_constraint.yaml")
        << "soft_constraint:\n    upper: [" << turn << ", 3.0, 2.8, " << turn << ", " << turn << ", " << turn
        << ", 0.0, 0.0, 0.0]\n    lower: [-" << turn << ", -3.0, -2.8, -" << turn << ", -" << turn << ", -" << turn
        << ", 0.0, 0.0, 0.0]\n#END";
    return static_cast<bool>(f);
}

void armRows(const Arm& arm, Table& t, const std::string& folder) {
    if (!writeModelFiles(arm, folder)) {
        std::fprintf(stderr, "posekit_bitexact: cannot write the parameter files in %s\n", folder.c_str());
        std::exit(1);
    }
    KinematicsKVZ kin(folder, false);
    const std::string prefix = arm.name;
    t.begin(prefix + " valid");
    t.add(kin.isValid() ? "yes" : "no");
    t.end();
    for (int i = 0; i < kJointsPerArm; ++i) {
        Joint q;
        for (int j = 0; j < 6; ++j) q[j] = jointValue(i, j);
        const std::string key = prefix + " " + std::to_string(i);

        TransMatrix m;
        kin.doFK(q, m, 0, 6);
        t.begin(key + " fk");
        addTransform(t, m);
        t.end();

        PoseEuler e;
        kin.doFK(q, e, 0, 6);
        t.begin(key + " fk-euler");
        for (double v : {e.x, e.y, e.z, e.a, e.b, e.c}) t.add(v);
        t.end();

        PoseQuaternion p;
        kin.doFK(q, p, 0, 6);
        t.begin(key + " fk-quaternion");
        for (double v : {p.x, p.y, p.z, p.qw, p.qx, p.qy, p.qz}) t.add(v);
        t.end();

        // A partial chain from the middle of the arm.
        TransMatrix mid;
        kin.doFK(q, mid, 2, 5);
        t.begin(key + " fk-2-5");
        addTransform(t, mid);
        t.end();

        // Inverse kinematics by the posture of q (Euler form, so the pose
        // conversions take part) and nearest a reference beside q.
        Joint by_posture;
        const bool posture_ok = kin.doIK(e, kin.getPostureByJoint(q, 1e-9), by_posture, 1e-9);
        addJoint(t, key + " ik-posture", posture_ok, by_posture);
        Joint ref = q;
        for (int j = 0; j < 6; ++j) ref[j] += 0.05 * (j % 2 ? 1 : -1);
        Joint nearest;
        const bool nearest_ok = kin.doIK(m, ref, nearest, 1e-9);
        addJoint(t, key + " ik-ref", nearest_ok, nearest);

        Joint best;
        const bool best_ok = kin.do_best_IK(m, ref, best, 1e-9);
        addJoint(t, key + " ik-best", best_ok, best);

        // The same through a user frame and a tool: flange pose, frame
        // inverse and products, then back to joints.
        const PoseEuler user{12.5, -30.25, 4.0, 0.1, -0.05, 0.3};
        const PoseEuler tool{1.5, -2.0, 95.0, 0.0, 0.2, -0.1};
        PoseEuler cart;
        const bool cart_ok = kin.convertJointToCart(q, user, tool, cart) == 0;
        t.begin(key + " cart");
        if (!cart_ok) {
            t.add("fail");
        } else {
            for (double v : {cart.x, cart.y, cart.z, cart.a, cart.b, cart.c}) t.add(v);
        }
        t.end();
        Joint from_cart;
        const bool back_ok = cart_ok && kin.convertCartToJoint(cart, user, tool, ref, from_cart) == 0;
        addJoint(t, key + " cart-joint", back_ok, from_cart);

        // All eight inverse-kinematics rows of the pose just reached.
        double rows[8][9] = {};
        if (!kin.getAllIK_inzeroturn(m, rows, 1e-9)) {
            t.begin(key + " ik");
            t.add("fail");
            t.end();
            continue;
        }
        for (int r = 0; r < 8; ++r) {
            t.begin(key + " ik-" + std::to_string(r));
            for (int j = 0; j < 6; ++j) t.add(rows[r][j]);
            t.end();
        }
    }
}

std::vector<std::string> buildTable() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/posekit_bitexact_XXXXXX";
    if (!mkdtemp(&pattern[0])) {
        std::perror("posekit_bitexact: mkdtemp");
        std::exit(1);
    }
    Table t;
    for (const Arm& arm : kArms) armRows(arm, t, pattern + "/");
    std::filesystem::remove_all(pattern);
    return t.lines();
}

int writeTable(const char* path, const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::binary);
    for (const auto& line : lines) out << line << '\n';
    out.close();
    if (!out) {
        std::fprintf(stderr, "posekit_bitexact: cannot write %s\n", path);
        return 1;
    }
    return 0;
}

int checkTable(const char* path, const std::vector<std::string>& lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "posekit_bitexact: cannot read the reference %s\n", path);
        return 1;
    }
    std::vector<std::string> reference;
    for (std::string line; std::getline(in, line);) reference.push_back(line);

    int differing = 0;
    const size_t n = std::max(lines.size(), reference.size());
    for (size_t i = 0; i < n; ++i) {
        const std::string ours = i < lines.size() ? lines[i] : "<none>";
        const std::string theirs = i < reference.size() ? reference[i] : "<none>";
        if (ours == theirs) continue;
        if (++differing <= 10) {
            std::fprintf(stderr, "line %zu differs\n  reference: %s\n  this build: %s\n", i + 1, theirs.c_str(),
                         ours.c_str());
        }
    }
    if (differing > 0) {
        std::fprintf(stderr, "posekit_bitexact: %d of %zu lines differ from %s\n", differing, n, path);
        return 1;
    }
    std::fprintf(stderr, "posekit_bitexact: all %zu lines equal bit for bit\n", n);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (!check && argc != 2) {
        std::fprintf(stderr, "usage: %s <table> | --check <reference>\n", argv[0]);
        return 2;
    }
    if (!std::freopen("/dev/null", "w", stdout)) return 2;
    const std::vector<std::string> lines = buildTable();
    return check ? checkTable(argv[2], lines) : writeTable(argv[1], lines);
}
