// posekit.fk: doFK (TransMatrix form, base to flange) against KDL's
//   ChainFkSolverPos_recursive over the same DH chain, on the same joints.
// posekit.ik_all8: all eight closed-form solutions (getAllIK_inzeroturn)
//   against ChainIkSolverPos_NR finding one solution from a nearby seed.
// posekit.ik_best: do_best_IK (its eight printed lines sent to /dev/null)
//   against ChainIkSolverPos_LMA from the same nearby seed.
#include <benchmark/benchmark.h>

#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainiksolverpos_lma.hpp>
#include <kdl/chainiksolverpos_nr.hpp>
#include <kdl/chainiksolvervel_pinv.hpp>
#include <kdl/jntarray.hpp>

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <random>
#include <vector>

#include "posekit/tests/kdl_chain.h"
#include "bench/common/pair.h"
#include "posekit/kinematics_kvz.h"

namespace {

constexpr int kStates = 1024;  // a power of two: the index wraps with a mask

// The model arm from a scratch copy of the test fixture's parameter files
// (loading writes backup copies beside them); the weights and soft limits
// that do_best_IK needs come only from files.
mathcore::KinematicsKVZ& modelArm() {
    static mathcore::KinematicsKVZ* model = [] {
        namespace fs = std::filesystem;
        std::string dir = (fs::temp_directory_path() / "posekit-bench-XXXXXX").string();
        if (mkdtemp(dir.data()) == nullptr) std::abort();
        for (const char* name : {"arm_dh.yaml", "singularity.yaml", "ikSolution_ratio.yaml", "soft_constraint.yaml"}) {
            fs::copy_file(fs::path(POSEKIT_FIXTURE) / name, fs::path(dir) / name);
        }
        auto* m = new mathcore::KinematicsKVZ(dir + "/", false);
        fs::remove_all(dir);
        if (!m->isValid()) std::abort();
        return m;
    }();
    return *model;
}

// One state: joints, their flange pose, and a seed 0.05 rad away from them.
struct State {
    mathcore::Joint q;
    mathcore::Joint seed;
    mathcore::TransMatrix target;
    KDL::JntArray q_kdl{6};
    KDL::JntArray seed_kdl{6};
    KDL::Frame frame;
};

const std::vector<State>& states() {
    static const std::vector<State>* all = [] {
        auto* s = new std::vector<State>;
        std::mt19937_64 rng(2026);
        std::uniform_real_distribution<double> angle(-3.1, 3.1);
        std::uniform_real_distribution<double> nudge(-0.05, 0.05);
        while (static_cast<int>(s->size()) < kStates) {
            State st;
            for (unsigned int i = 0; i < 6; ++i) {
                st.q[i] = angle(rng);
                st.seed[i] = st.q[i] + nudge(rng);
                st.q_kdl(i) = st.q[i];
                st.seed_kdl(i) = st.seed[i];
            }
            // Regular states only, so that every solver has its full work.
            if (std::fabs(std::sin(st.q[2])) < 0.15 || std::fabs(std::sin(st.q[4])) < 0.15) continue;
            if (modelArm().nearSingularPosition(st.q)) continue;
            modelArm().doFK(st.q, st.target, 0, 6);
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) st.frame.M(i, j) = st.target.rotation.m[i][j];
            }
            st.frame.p = KDL::Vector(st.target.translation.x / 1000, st.target.translation.y / 1000,
                                     st.target.translation.z / 1000);
            s->push_back(st);
        }
        return s;
    }();
    return *all;
}

}  // namespace

int main(int argc, char** argv) {
    static KDL::Chain chain = posekit_test::kdlChain(modelArm());
    static KDL::ChainFkSolverPos_recursive fk(chain);
    static KDL::ChainIkSolverVel_pinv velocity(chain);
    static KDL::ChainIkSolverPos_NR newton(chain, fk, velocity, 100, 1e-10);
    static KDL::ChainIkSolverPos_LMA lma(chain, 1e-10, 500);
    static FILE* devnull = std::fopen("/dev/null", "w");
    if (devnull == nullptr) return 1;
    static unsigned i_fk = 0, a_fk = 0, i_all = 0, a_all = 0, i_best = 0, a_best = 0;
    const std::vector<State>& s = states();

    benchpair::add(
        "posekit.fk",
        [&s] {
            mathcore::TransMatrix t;
            modelArm().doFK(s[i_fk++ & (kStates - 1)].q, t, 0, 6);
            benchmark::DoNotOptimize(t);
        },
        [&s] {
            KDL::Frame f;
            fk.JntToCart(s[a_fk++ & (kStates - 1)].q_kdl, f);
            benchmark::DoNotOptimize(f);
        });
    benchpair::add(
        "posekit.ik_all8",
        [&s] {
            double rows[8][9];
            benchmark::DoNotOptimize(modelArm().getAllIK_inzeroturn(s[i_all++ & (kStates - 1)].target, rows, 1e-9));
            benchmark::DoNotOptimize(rows);
        },
        [&s] {
            const State& st = s[a_all++ & (kStates - 1)];
            KDL::JntArray out(6);
            benchmark::DoNotOptimize(newton.CartToJnt(st.seed_kdl, st.frame, out));
            benchmark::DoNotOptimize(out);
        });
    benchpair::add(
        "posekit.ik_best",
        [&s] {
            const State& st = s[i_best++ & (kStates - 1)];
            mathcore::Joint out;
            FILE* terminal = stdout;
            stdout = devnull;
            benchmark::DoNotOptimize(modelArm().do_best_IK(st.target, st.seed, out, 1e-9));
            stdout = terminal;
            benchmark::DoNotOptimize(out);
        },
        [&s] {
            const State& st = s[a_best++ & (kStates - 1)];
            KDL::JntArray out(6);
            benchmark::DoNotOptimize(lma.CartToJnt(st.seed_kdl, st.frame, out));
            benchmark::DoNotOptimize(out);
        });
    return benchpair::run(argc, argv);
}
