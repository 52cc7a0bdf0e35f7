// posekit.fk: doFK (TransMatrix form, base to flange) against KDL's
//   ChainFkSolverPos_recursive over the same DH chain, on the same joints.
#include <benchmark/benchmark.h>

#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/jntarray.hpp>

#include <random>
#include <vector>

#include "kdl_chain.h"
#include "pair.h"
#include "posekit/kinematics_kvz.h"

namespace {

constexpr int kStates = 1024;  // a power of two: the index wraps with a mask

mathcore::KinematicsKVZ& modelArm() {
    static mathcore::KinematicsKVZ* model = [] {
        const double half_pi = 1.5707963267948966;
        const mathcore::DH base{100, 0, 0, 0};
        const mathcore::DH axes[6] = {{0, 0, half_pi, 0}, {0, 400, 0, 0}, {0, 350, 0, 0},
                                      {110, 0, half_pi, 0}, {95, 0, half_pi, 0}, {80, 0, 0, 0}};
        return new mathcore::KinematicsKVZ(base, axes, false);
    }();
    return *model;
}

struct States {
    std::vector<mathcore::Joint> ours;
    std::vector<KDL::JntArray> kdl;
};

const States& joints() {
    static const States* states = [] {
        auto* s = new States;
        std::mt19937_64 rng(2026);
        std::uniform_real_distribution<double> angle(-3.1, 3.1);
        for (int n = 0; n < kStates; ++n) {
            mathcore::Joint q;
            KDL::JntArray k(6);
            for (unsigned int i = 0; i < 6; ++i) k(i) = q[i] = angle(rng);
            s->ours.push_back(q);
            s->kdl.push_back(k);
        }
        return s;
    }();
    return *states;
}

}  // namespace

int main(int argc, char** argv) {
    static KDL::Chain chain = posekit_test::kdlChain(modelArm());
    static KDL::ChainFkSolverPos_recursive fk(chain);
    static unsigned ours_i = 0;
    static unsigned anchor_i = 0;
    benchpair::add(
        "posekit.fk",
        [] {
            mathcore::TransMatrix t;
            modelArm().doFK(joints().ours[ours_i++ & (kStates - 1)], t, 0, 6);
            benchmark::DoNotOptimize(t);
        },
        [] {
            KDL::Frame f;
            fk.JntToCart(joints().kdl[anchor_i++ & (kStates - 1)], f);
            benchmark::DoNotOptimize(f);
        });
    return benchpair::run(argc, argv);
}
