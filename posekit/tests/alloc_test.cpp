// The computing operations allocate nothing: every operator new of the
// process is counted while they run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "ik_fixture.h"

namespace {

// Replaces the global operator new and delete with counting versions over malloc and free, then
// reads the counter before and after ten rounds of calls on the fixture's model. A probe
// allocation first proves that the counter works. Results are gathered in plain variables and
// checked after the capture ends, which keeps the test framework out of the counted stretch.
std::atomic<long> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhausted memory here, so an empty request
    // asks for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// Compilers may call this sized form instead of the plain one; both must release with free to
// match malloc.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using mathcore::Joint;
using mathcore::PoseEuler;
using mathcore::TransMatrix;
using posekit_test::IkModel;

TEST_F(IkModel, ComputingOperationsDoNotAllocate) {
    const Joint q(0.3, -0.5, 0.8, 0.2, 1.0, -0.4, 0, 0, 0);
    TransMatrix t;
    model_->doFK(q, t, 0, 6);
    PoseEuler pose;
    t.convertToPoseEuler(pose);
    mathcore::PoseQuaternion flange_q;
    t.convertToPoseQuaternion(flange_q);
    const PoseEuler identity;
    const mathcore::Posture posture{1, -1, -1, 0};
    const mathcore::Turn turn;
    Joint out;
    double rows[8][9];
    long sanity = 0;
    long during = 0;
    bool all_ok = true;
    // Standard output is taken, so nothing reaches the terminal; its buffer
    // is the C library's, made on first use, so it is warmed first.
    posekit_test::capture([&] {
        model_->do_best_IK(t, q, out, 1e-9);

        const long start = g_allocations.load();
        // The language lets a compiler drop a new and delete pair; the volatile pointer keeps this
        // one, so sanity comes out as 1.
        int* volatile probe = new int(1);
        delete probe;
        sanity = g_allocations.load() - start;

        const long before = g_allocations.load();
        for (int n = 0; n < 10; ++n) {
            mathcore::PoseQuaternion pq;
            model_->doFK(q, t, 0, 6);
            model_->doFK(q, pose, 0, 6);
            model_->doFK(q, pq, 1, 4);
            model_->getPostureByJoint(q, 0.001);
            model_->getGeometryJointByJoint(q);
            model_->nearSingularPosition(q);
            // The reference is about 6.3 turns away, (40 - 0.3) / 2 pi, well beyond a single-turn
            // shift.
            model_->getNearestJointFromReference(0.3, 40.0, 1e12, -1e12);
            // Unlike &&, &= evaluates its right side even after a failure, so no later call is
            // skipped.
            all_ok &= model_->doIK(t, posture, out, 1e-9);
            all_ok &= model_->doIK(pose, posture, turn, out, 1e-9);
            all_ok &= model_->doIK(flange_q, q, out, 1e-3);
            all_ok &= model_->doIK_noposturebutwithturn(t, q, out, turn, 1e-3);
            all_ok &= model_->doIK_withRefPosture(t, q, out, 1e-3);
            all_ok &= model_->getAllIK(t, q, 1e-9);
            // Takes the solutions held by the model, so it has to follow getAllIK.
            all_ok &= model_->selectbestIK(model_->getIKSolutions(), out, q, 0);
            all_ok &= model_->getAllIK_inzeroturn(pose, rows, 1e-9);
            all_ok &= model_->do_best_IK(pose, q, out, 1e-9);
            all_ok &= model_->convertJointToCart(q, identity, identity, pose) == 0;
            all_ok &= model_->convertCartToJoint(pose, identity, identity, q, out) == 0;
            all_ok &= model_->getIKInOneCircle(pose, identity, identity, rows) == 0;
            // A failing call allocates nothing either.
            TransMatrix far;
            far.translation.x = 5000;
            // Negated because this call is expected to fail; a success would clear all_ok.
            all_ok &= !model_->doIK(far, q, out, 1e-3);
        }
        during = g_allocations.load() - before;
    });
    // Without this check, a counter that never moved would let the zero below pass.
    EXPECT_EQ(sanity, 1);
    EXPECT_TRUE(all_ok);
    EXPECT_EQ(during, 0);
}
