// Dynamics of the fixture arm against Orocos KDL on the same seeded states:
//   inertix.mass_matrix       computeMExpression vs ChainDynParam::JntToMass
//   inertix.gravity           computeGExpression vs ChainDynParam::JntToGravity
//   inertix.inverse_dynamics  getTorqueInverseDynamics vs ChainIdSolver_RNE
//   inertix.coriolis          computeCExpression (full matrix) vs JntToCoriolis
//   inertix.direct_dynamics   getAccDirectDynamics vs ChainFdSolver_RNE
//   inertix.inverse6          getMatrixLUInverse vs Eigen's PartialPivLU inverse
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <Eigen/Dense>

#include <cstdlib>
#include <filesystem>
#include <kdl/chaindynparam.hpp>
#include <kdl/chainfdsolver_recursive_newton_euler.hpp>
#include <kdl/chainidsolver_recursive_newton_euler.hpp>
#include <kdl/jntarray.hpp>
#include <kdl/jntspaceinertiamatrix.hpp>
#include <random>
#include <string>
#include <vector>

#include "inertix/tests/dynamics_probe.h"
#include "inertix/tests/kdl_arm.h"
#include "bench/common/pair.h"

namespace {

constexpr unsigned kStates = 1024;  // a power of two: the index wraps with a mask

// The fixture arm, set up from a copy of its files in a temporary folder.
inertix_test::DynamicsProbe& model() {
    // Built once, on the first call, and kept until the process ends. The copied files are needed
    // only during initInertix, so the folder is removed right after it.
    static inertix_test::DynamicsProbe* m = [] {
        char dir[] = "/tmp/inertix-bench-XXXXXX";
        if (::mkdtemp(dir) == nullptr) std::abort();
        std::filesystem::copy(INERTIX_FIXTURE_ROOT, dir, std::filesystem::copy_options::recursive);
        std::string root = std::string(dir) + "/";
        auto* p = new inertix_test::DynamicsProbe;
        if (!p->initInertix(root)) std::abort();
        std::filesystem::remove_all(dir);
        return p;
    }();
    return *m;
}

// Equal indexes in all the vectors belong to the same state, held once in our types and once in
// KDL's. A new quantity must be pushed for every state, or the indexes no longer match.
struct States {
    std::vector<mathcore::Joint> q;
    std::vector<mathcore::JointVelocity> qd;
    std::vector<mathcore::JointAcceleration> qdd;
    std::vector<mathcore::JointTorque> tau;
    std::vector<KDL::JntArray> kq, kq_turned, kqd, kqdd, ktau;
    std::vector<Eigen::Matrix<double, 6, 6, Eigen::RowMajor>> mass;  // mass matrices of the states
};

const States& states() {
    static const States* s = [] {
        auto* st = new States;
        // The fixed seed gives the same states in every run. Each round draws the motion first and
        // then six torques from the same generator, so an extra draw shifts all later states.
        inertix_test::RandomStates rnd(2026);
        for (unsigned n = 0; n < kStates; ++n) {
            double q[6], qd[6], qdd[6];
            rnd.next(q, qd, qdd);
            mathcore::Joint jq;
            mathcore::JointVelocity jqd;
            mathcore::JointAcceleration jqdd;
            mathcore::JointTorque jtau;
            KDL::JntArray kq(6), kt(6), kqd(6), kqdd(6), ktau(6);
            for (unsigned i = 0; i < 6; ++i) {
                jq[i] = kq(i) = kt(i) = q[i];
                jqd[i] = kqd(i) = qd[i];
                jqdd[i] = kqdd(i) = qdd[i];
                jtau[i] = ktau(i) = rnd.uniform(-50.0, 50.0);
            }
            // The standard chain expects joint 2 a quarter turn further on, so an angle of 0.2 rad
            // becomes about 1.771. The plain angles stay in kq for the chains made from the base
            // model.
            kt(1) += M_PI / 2;
            st->q.push_back(jq);
            st->qd.push_back(jqd);
            st->qdd.push_back(jqdd);
            st->tau.push_back(jtau);
            st->kq.push_back(kq);
            st->kq_turned.push_back(kt);
            st->kqd.push_back(kqd);
            st->kqdd.push_back(kqdd);
            st->ktau.push_back(ktau);
            // Row-major storage has the layout of a double[6][6], which is what makes the cast
            // below valid for the element order.
            Eigen::Matrix<double, 6, 6, Eigen::RowMajor> M;
            model().computeMExpression(jq, reinterpret_cast<double(*)[6]>(M.data()));
            st->mass.push_back(M);
        }
        return st;
    }();
    return *s;
}

unsigned ours_i = 0, anchor_i = 0;
// Each side has its own counter, so both walk the same states from index 0 whatever order the
// repetitions run in. The mask maps 1023 to itself and 1024 back to 0. Each call advances the
// counter, so code that needs several values of one state must take the index once.
unsigned nextOurs() { return ours_i++ & (kStates - 1); }
unsigned nextAnchor() { return anchor_i++ & (kStates - 1); }

}  // namespace

int main(int argc, char** argv) {
    inertix_test::DynamicsProbe& m = model();
    // These objects are static so that the lambdas can use them without captures. The solvers are
    // set up here, outside the timed calls, and the anchors share H and out as result buffers.
    static KDL::Chain base_chain = inertix_test::baseModelChain(m.base_param_, m.link_length_);
    static KDL::Chain std_chain = inertix_test::standardChain(m.std_param_, m.link_length_);
    static KDL::ChainDynParam base_dyn(base_chain, KDL::Vector(0, 0, -9.81));
    static KDL::ChainIdSolver_RNE rne(std_chain, KDL::Vector(0, 0, -9.81));
    // The solver wants one external wrench per segment, not per joint; zero means nothing pushes
    // on the arm.
    static KDL::Wrenches no_wrenches(std_chain.getNrOfSegments(), KDL::Wrench::Zero());
    static KDL::JntSpaceInertiaMatrix H(6);
    static KDL::JntArray out(6);
    // Builds all states now; otherwise the first timed call would pay for it.
    states();

    benchpair::add(
        "inertix.mass_matrix",
        [] {
            double M[6][6];
            model().computeMExpression(states().q[nextOurs()], M);
            benchmark::DoNotOptimize(M);
        },
        [] {
            base_dyn.JntToMass(states().kq[nextAnchor()], H);
            benchmark::DoNotOptimize(H);
        });
    benchpair::add(
        "inertix.gravity",
        [] {
            double G[6];
            model().computeGExpression(states().q[nextOurs()], G);
            benchmark::DoNotOptimize(G);
        },
        [] {
            base_dyn.JntToGravity(states().kq[nextAnchor()], out);
            benchmark::DoNotOptimize(out);
        });
    benchpair::add(
        "inertix.inverse_dynamics",
        [] {
            // One index for position, velocity and acceleration keeps the three from the same
            // state.
            const unsigned i = nextOurs();
            mathcore::JointTorque tau;
            model().getTorqueInverseDynamics(states().q[i], states().qd[i], states().qdd[i], tau);
            benchmark::DoNotOptimize(tau);
        },
        [] {
            const unsigned i = nextAnchor();
            // This solver runs on the standard chain, so it takes the turned angles; the plain
            // ones would describe another pose.
            rne.CartToJnt(states().kq_turned[i], states().kqd[i], states().kqdd[i], no_wrenches, out);
            benchmark::DoNotOptimize(out);
        });

    // Forward dynamics over the same chain, the drive inertias as joint
    // inertias; friction and payload torques are ours alone.
    static const int kIm[6] = {-1, -1, 19, 29, 39, 49};
    // Copies the base chain and puts a joint inertia on its rotating segments. Each axis spans two
    // segments, so segments 4 and 5 belong to axis 2, whose inertia is base_param_[19]. An entry
    // of -1 means no separate inertia, so the first two axes are copied unchanged.
    static KDL::Chain fd_chain = [&] {
        KDL::Chain c;
        for (unsigned s = 0; s < base_chain.getNrOfSegments(); ++s) {
            const KDL::Segment& seg = base_chain.getSegment(s);
            const int axis = static_cast<int>(s / 2);
            // Only the RotZ segment of a pair is replaced. Its tip frame and link inertia are
            // carried over, and the 1 and 0 are the joint's scale and offset.
            if (seg.getJoint().getType() == KDL::Joint::RotZ && kIm[axis] >= 0)
                c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ, 1, 0, m.base_param_[kIm[axis]]),
                                          seg.getFrameToTip(), seg.getInertia()));
            else
                c.addSegment(seg);
        }
        return c;
    }();
    static KDL::ChainFdSolver_RNE fd(fd_chain, KDL::Vector(0, 0, -9.81));
    static KDL::Wrenches fd_wrenches(fd_chain.getNrOfSegments(), KDL::Wrench::Zero());

    benchpair::add(
        "inertix.coriolis",
        [] {
            const unsigned i = nextOurs();
            double C[6][6];
            model().computeCExpression(states().q[i], states().qd[i], C);
            benchmark::DoNotOptimize(C);
        },
        [] {
            const unsigned i = nextAnchor();
            // KDL returns the six joint torques, the Coriolis matrix already multiplied by the
            // velocities, while our side fills the whole 6x6 matrix. The results differ in shape
            // and cannot be compared element by element.
            base_dyn.JntToCoriolis(states().kq[i], states().kqd[i], out);
            benchmark::DoNotOptimize(out);
        });
    benchpair::add(
        "inertix.direct_dynamics",
        [] {
            const unsigned i = nextOurs();
            mathcore::JointAcceleration acc;
            model().getAccDirectDynamics(states().q[i], states().qd[i], states().tau[i], acc);
            benchmark::DoNotOptimize(acc);
        },
        [] {
            const unsigned i = nextAnchor();
            // This chain comes from the base model, so the plain angles in kq are right here,
            // unlike in the inverse dynamics pair.
            fd.CartToJnt(states().kq[i], states().kqd[i], states().ktau[i], fd_wrenches, out);
            benchmark::DoNotOptimize(out);
        });
    benchpair::add(
        "inertix.inverse6",
        [] {
            double inv[6][6];
            // The inputs are mass matrices computed in advance, so only the inversion is timed.
            const auto& M = states().mass[nextOurs()];
            model().getMatrixLUInverse(reinterpret_cast<const double(*)[6]>(M.data()), 6, inv);
            benchmark::DoNotOptimize(inv);
        },
        [] {
            // The result type is spelled out because Eigen's inverse() returns an unevaluated
            // expression; with auto the inversion itself might not be carried out in the timed
            // code.
            Eigen::Matrix<double, 6, 6, Eigen::RowMajor> inv = states().mass[nextAnchor()].partialPivLu().inverse();
            benchmark::DoNotOptimize(inv);
        });
    return benchpair::run(argc, argv);
}
