// A host's view of the library, compiled as C++17 against the public headers
// only: a subclass of each kinematics interface that overrides every virtual
// operation, and callers of every public operation, all written with the
// argument types hosts declare (plain references and pointers where an
// operation takes them so, const references where it only reads). An
// override that no longer overrides, a call that no longer binds or a member
// of another type fails the build of this program; running it shows that the
// calls reach the host's overrides through the library's vtables.
#include <gtest/gtest.h>
#include <mathcore/joint.h>
#include <mathcore/kinematics.h>
#include <mathcore/pose.h>
#include <mathcore/transform.h>
#include <posekit/joint_constraint.h>
#include <posekit/kinematics_kvz.h>

#include <bitset>
#include <cstdint>
#include <string>
#include <type_traits>

using mathcore::DH;
using mathcore::Joint;
using mathcore::JointAcceleration;
using mathcore::JointTorque;
using mathcore::JointVelocity;
using mathcore::Kinematics;
using mathcore::KinematicsKVZ;
using mathcore::Matrix33;
using mathcore::Point;
using mathcore::PoseAndPosture;
using mathcore::PoseEuler;
using mathcore::PoseQuaternion;
using mathcore::Posture;
using mathcore::RotationMatrix;
using mathcore::TransMatrix;
using mathcore::Turn;

namespace {

// Compiles only when the member can be named as exactly this type.
template <typename Member>
constexpr bool declaredAs(Member) {
    // Nothing is tested at run time: the check is the conversion of the argument to Member. Naming
    // Member explicitly also picks one function out of an overload set, where the bare address
    // would be ambiguous. The constexpr result only lets the call stand inside a static_assert.
    return true;
}

// ------------------------------------------------------------ the operations

// Virtual slots in their declared order: the 21 of Kinematics, then the 15
// the model adds. Each override marks its slot.
enum Slot {
    // Counting starts at 0 and each name takes the next number, so a slot's value is also its bit
    // position in Reached. A new virtual operation needs a name here, an override that marks it
    // and a call in one of the callers, or the final counts no longer agree.
    kIsValid,
    kGetDH,
    kSetDH,
    kFkEuler,
    kFkQuaternion,
    kFkMatrix,
    kIkPostureEuler,
    kIkPostureQuaternion,
    kIkPostureMatrix,
    kIkTurnEuler,
    kIkTurnQuaternion,
    kIkTurnMatrix,
    kIkReferenceEuler,
    kIkReferenceQuaternion,
    kIkReferenceMatrix,
    kPostureByJoint,
    kTurnByJoint,
    kGeometryJoint,
    kJointByGeometryAndTurn,
    kJointByGeometryRefAndTurn,
    kNearSingular,
    // Not an operation but the count of the names above it: kIsValid is 0 and kNearSingular is 20,
    // so this is 21.
    kInterfaceSlots,
    // Reuses the value 21, because the count above took a number without being a slot. Without the
    // explicit value the model's slots would begin at 22, bit 21 would never be set and the check
    // that all bits are set could not pass.
    kBestEuler = kInterfaceSlots,
    kBestQuaternion,
    kBestMatrix,
    kNoTurnEuler,
    kNoTurnQuaternion,
    kNoTurnMatrix,
    kWithTurnEuler,
    kWithTurnQuaternion,
    kWithTurnMatrix,
    kRefPostureEuler,
    kRefPostureQuaternion,
    kRefPostureMatrix,
    kZeroTurnMatrix,
    kZeroTurnEuler,
    kZeroTurnQuaternion,
    // The count of both groups, 21 + 15 = 36, which sets the width of Reached. It must stay last
    // so that every slot lies below it.
    kModelSlots
};

using Reached = std::bitset<kModelSlots>;

// An implementation of the interface of its own, as another library would
// write it.
class HostKinematics final : public Kinematics {
public:
    // Starts with all bits clear and only gains bits. Marking a slot twice changes nothing, so the
    // count is of distinct operations reached, not of calls.
    Reached reached;

    // Since mark returns true, an override with a bool result can record its slot and answer in
    // one expression.
    bool isValid() override { return mark(kIsValid); }
    // The arguments are unnamed and left untouched, so after this call the caller's DH values are
    // still what their own initialisation left. Nothing in this class reads them afterwards.
    bool getDH(DH&, DH*) override { return mark(kGetDH); }
    bool setDH(DH&, DH*) override { return mark(kSetDH); }
    // The three doFK overloads differ only in the type of the output pose, so each needs its own
    // slot to show that the call chose the right one. The pose is not written here.
    void doFK(const Joint&, PoseEuler&, unsigned long, unsigned long) override { mark(kFkEuler); }
    void doFK(const Joint&, PoseQuaternion&, unsigned long, unsigned long) override { mark(kFkQuaternion); }
    void doFK(const Joint&, TransMatrix&, unsigned long, unsigned long) override { mark(kFkMatrix); }
    bool doIK(const PoseEuler&, const Posture&, Joint&, double) override { return mark(kIkPostureEuler); }
    bool doIK(const PoseQuaternion&, const Posture&, Joint&, double) override { return mark(kIkPostureQuaternion); }
    bool doIK(const TransMatrix&, const Posture&, Joint&, double) override { return mark(kIkPostureMatrix); }
    bool doIK(const PoseEuler&, const Posture&, const Turn&, Joint&, double) override { return mark(kIkTurnEuler); }
    bool doIK(const PoseQuaternion&, const Posture&, const Turn&, Joint&, double) override {
        return mark(kIkTurnQuaternion);
    }
    bool doIK(const TransMatrix&, const Posture&, const Turn&, Joint&, double) override { return mark(kIkTurnMatrix); }
    // Differs from the posture form above only in its second argument, a Joint instead of a
    // Posture. That argument alone decides which overload a four-argument call takes.
    bool doIK(const PoseEuler&, const Joint&, Joint&, double) override { return mark(kIkReferenceEuler); }
    bool doIK(const PoseQuaternion&, const Joint&, Joint&, double) override { return mark(kIkReferenceQuaternion); }
    bool doIK(const TransMatrix&, const Joint&, Joint&, double) override { return mark(kIkReferenceMatrix); }
    Posture getPostureByJoint(const Joint&, double) override {
        mark(kPostureByJoint);
        return Posture{};
    }
    Turn getTurnByJoint(const Joint&) override {
        mark(kTurnByJoint);
        return Turn{};
    }
    // Hands back its input, so the caller has a usable Joint to pass on to the two operations that
    // rebuild joints from geometry joints and turns.
    Joint getGeometryJointByJoint(const Joint& q) override {
        mark(kGeometryJoint);
        return q;
    }
    Joint getJointByGeometryJointAndTurn(const Joint& g, const Turn&) override {
        mark(kJointByGeometryAndTurn);
        return g;
    }
    Joint getJointByGeometryJointAndRefJointAndTurn(const Joint& g, const Joint&, const Turn&) override {
        mark(kJointByGeometryRefAndTurn);
        return g;
    }
    bool nearSingularPosition(const Joint&) override { return mark(kNearSingular); }

private:
    // Reports success whatever the slot, so the results of this class carry no kinematic meaning;
    // only the bits do. bitset::set throws for a position outside the set, which the Slot values
    // below kModelSlots cannot cause.
    bool mark(Slot s) {
        reached.set(s);
        return true;
    }
};

// The library's model extended by a host: every override marks its slot and
// hands the call on to the model.
class HostModel final : public KinematicsKVZ {
public:
    using KinematicsKVZ::KinematicsKVZ;
    // Constructed after the KinematicsKVZ base. While the base constructor runs, virtual calls
    // resolve to the model's own versions, so no override below can touch these bits before they
    // exist.
    Reached reached;

    bool isValid() override {
        mark(kIsValid);
        // The qualified name switches off virtual dispatch. A plain isValid() would call this
        // override again and recurse without end; the same holds for every forwarding call below.
        return KinematicsKVZ::isValid();
    }
    bool getDH(DH& base, DH* axes) override {
        mark(kGetDH);
        return KinematicsKVZ::getDH(base, axes);
    }
    bool setDH(DH& base, DH* axes) override {
        mark(kSetDH);
        // Passes the model's answer through unchanged. This matters because the last test expects
        // a refusal to come back as false through this override.
        return KinematicsKVZ::setDH(base, axes);
    }
    // from and to go through by value in the order received. Both are unsigned long, so swapping
    // them would still compile.
    void doFK(const Joint& q, PoseEuler& out, unsigned long from, unsigned long to) override {
        mark(kFkEuler);
        KinematicsKVZ::doFK(q, out, from, to);
    }
    void doFK(const Joint& q, PoseQuaternion& out, unsigned long from, unsigned long to) override {
        mark(kFkQuaternion);
        KinematicsKVZ::doFK(q, out, from, to);
    }
    void doFK(const Joint& q, TransMatrix& out, unsigned long from, unsigned long to) override {
        mark(kFkMatrix);
        KinematicsKVZ::doFK(q, out, from, to);
    }
    // Any virtual call the model makes on itself while solving comes back to the overrides of this
    // class. A bit may therefore be set from inside the library as well as by a caller, which is
    // harmless because bits are only added.
    bool doIK(const PoseEuler& p, const Posture& s, Joint& out, double tol) override {
        mark(kIkPostureEuler);
        return KinematicsKVZ::doIK(p, s, out, tol);
    }
    bool doIK(const PoseQuaternion& p, const Posture& s, Joint& out, double tol) override {
        mark(kIkPostureQuaternion);
        return KinematicsKVZ::doIK(p, s, out, tol);
    }
    bool doIK(const TransMatrix& p, const Posture& s, Joint& out, double tol) override {
        mark(kIkPostureMatrix);
        return KinematicsKVZ::doIK(p, s, out, tol);
    }
    // The turn stands before the output here, and the forwarding call must keep that order. Five
    // arguments set this group apart from the posture and reference forms, which take four.
    bool doIK(const PoseEuler& p, const Posture& s, const Turn& t, Joint& out, double tol) override {
        mark(kIkTurnEuler);
        return KinematicsKVZ::doIK(p, s, t, out, tol);
    }
    bool doIK(const PoseQuaternion& p, const Posture& s, const Turn& t, Joint& out, double tol) override {
        mark(kIkTurnQuaternion);
        return KinematicsKVZ::doIK(p, s, t, out, tol);
    }
    bool doIK(const TransMatrix& p, const Posture& s, const Turn& t, Joint& out, double tol) override {
        mark(kIkTurnMatrix);
        return KinematicsKVZ::doIK(p, s, t, out, tol);
    }
    bool doIK(const PoseEuler& p, const Joint& ref, Joint& out, double tol) override {
        mark(kIkReferenceEuler);
        return KinematicsKVZ::doIK(p, ref, out, tol);
    }
    bool doIK(const PoseQuaternion& p, const Joint& ref, Joint& out, double tol) override {
        mark(kIkReferenceQuaternion);
        return KinematicsKVZ::doIK(p, ref, out, tol);
    }
    bool doIK(const TransMatrix& p, const Joint& ref, Joint& out, double tol) override {
        mark(kIkReferenceMatrix);
        return KinematicsKVZ::doIK(p, ref, out, tol);
    }
    Posture getPostureByJoint(const Joint& q, double tol) override {
        mark(kPostureByJoint);
        return KinematicsKVZ::getPostureByJoint(q, tol);
    }
    Turn getTurnByJoint(const Joint& q) override {
        mark(kTurnByJoint);
        return KinematicsKVZ::getTurnByJoint(q);
    }
    Joint getGeometryJointByJoint(const Joint& q) override {
        mark(kGeometryJoint);
        return KinematicsKVZ::getGeometryJointByJoint(q);
    }
    Joint getJointByGeometryJointAndTurn(const Joint& g, const Turn& t) override {
        mark(kJointByGeometryAndTurn);
        return KinematicsKVZ::getJointByGeometryJointAndTurn(g, t);
    }
    Joint getJointByGeometryJointAndRefJointAndTurn(const Joint& g, const Joint& ref, const Turn& t) override {
        mark(kJointByGeometryRefAndTurn);
        return KinematicsKVZ::getJointByGeometryJointAndRefJointAndTurn(g, ref, t);
    }
    bool nearSingularPosition(const Joint& q) override {
        mark(kNearSingular);
        return KinematicsKVZ::nearSingularPosition(q);
    }

    // From here on the operations belong to KinematicsKVZ and not to Kinematics, so they can be
    // reached only through a reference to the model, and their slots start at kInterfaceSlots.
    bool do_best_IK(const PoseEuler& p, const Joint& ref, Joint& out, double tol) override {
        mark(kBestEuler);
        return KinematicsKVZ::do_best_IK(p, ref, out, tol);
    }
    bool do_best_IK(const PoseQuaternion& p, const Joint& ref, Joint& out, double tol) override {
        mark(kBestQuaternion);
        return KinematicsKVZ::do_best_IK(p, ref, out, tol);
    }
    bool do_best_IK(const TransMatrix& p, const Joint& ref, Joint& out, double tol) override {
        mark(kBestMatrix);
        return KinematicsKVZ::do_best_IK(p, ref, out, tol);
    }
    // Although the name speaks of no turn, a Turn is still part of the signature and is handed on;
    // leaving it out would declare another function and override would reject it.
    bool doIK_withposturebutnoturn(const PoseEuler& p, const Posture& s, const Turn& t, Joint& out,
                                   double tol) override {
        mark(kNoTurnEuler);
        return KinematicsKVZ::doIK_withposturebutnoturn(p, s, t, out, tol);
    }
    bool doIK_withposturebutnoturn(const PoseQuaternion& p, const Posture& s, const Turn& t, Joint& out,
                                   double tol) override {
        mark(kNoTurnQuaternion);
        return KinematicsKVZ::doIK_withposturebutnoturn(p, s, t, out, tol);
    }
    bool doIK_withposturebutnoturn(const TransMatrix& p, const Posture& s, const Turn& t, Joint& out,
                                   double tol) override {
        mark(kNoTurnMatrix);
        return KinematicsKVZ::doIK_withposturebutnoturn(p, s, t, out, tol);
    }
    // The output comes before the turn here, the reverse of doIK_withposturebutnoturn. The types
    // differ, so a swapped pair does not compile.
    bool doIK_noposturebutwithturn(const PoseEuler& p, const Joint& ref, Joint& out, const Turn& t,
                                   double tol) override {
        mark(kWithTurnEuler);
        return KinematicsKVZ::doIK_noposturebutwithturn(p, ref, out, t, tol);
    }
    bool doIK_noposturebutwithturn(const PoseQuaternion& p, const Joint& ref, Joint& out, const Turn& t,
                                   double tol) override {
        mark(kWithTurnQuaternion);
        return KinematicsKVZ::doIK_noposturebutwithturn(p, ref, out, t, tol);
    }
    bool doIK_noposturebutwithturn(const TransMatrix& p, const Joint& ref, Joint& out, const Turn& t,
                                   double tol) override {
        mark(kWithTurnMatrix);
        return KinematicsKVZ::doIK_noposturebutwithturn(p, ref, out, t, tol);
    }
    bool doIK_withRefPosture(const PoseEuler& p, const Joint& ref, Joint& out, double tol) override {
        mark(kRefPostureEuler);
        return KinematicsKVZ::doIK_withRefPosture(p, ref, out, tol);
    }
    bool doIK_withRefPosture(const PoseQuaternion& p, const Joint& ref, Joint& out, double tol) override {
        mark(kRefPostureQuaternion);
        return KinematicsKVZ::doIK_withRefPosture(p, ref, out, tol);
    }
    bool doIK_withRefPosture(const TransMatrix& p, const Joint& ref, Joint& out, double tol) override {
        mark(kRefPostureMatrix);
        return KinematicsKVZ::doIK_withRefPosture(p, ref, out, tol);
    }
    // The output is a pointer to rows of nine doubles. The row length is part of the type and is
    // checked by the compiler; the number of rows is not, so the caller has to supply enough.
    bool getAllIK_inzeroturn(const TransMatrix& p, double (*out)[9], double tol) override {
        mark(kZeroTurnMatrix);
        return KinematicsKVZ::getAllIK_inzeroturn(p, out, tol);
    }
    bool getAllIK_inzeroturn(const PoseEuler& p, double (*out)[9], double tol) override {
        mark(kZeroTurnEuler);
        return KinematicsKVZ::getAllIK_inzeroturn(p, out, tol);
    }
    bool getAllIK_inzeroturn(const PoseQuaternion& p, double (*out)[9], double tol) override {
        mark(kZeroTurnQuaternion);
        return KinematicsKVZ::getAllIK_inzeroturn(p, out, tol);
    }

private:
    // Returns nothing, unlike the helper in HostKinematics, because here every result comes from
    // the model.
    void mark(Slot s) { reached.set(s); }
};

// The model arm: base lift 100, a2 400, a3 350, d4 110, d5 95, d6 80 (mm).
void modelArm(DH& base, DH* axes) {
    // Half of pi in radians, used as the third value of the first, fourth and fifth axes.
    const double half_pi = 1.5707963267948966;
    // The values go in by position: the tests read the first back as d, the second as a and the
    // fourth as offset. The base has only its first value set, the lift of 100.
    base = DH{100, 0, 0, 0};
    // Writes six consecutive elements, so axes must point to an array of at least six.
    axes[0] = DH{0, 0, half_pi, 0};
    axes[1] = DH{0, 400, 0, 0};
    axes[2] = DH{0, 350, 0, 0};
    axes[3] = DH{110, 0, half_pi, 0};
    axes[4] = DH{95, 0, half_pi, 0};
    axes[5] = DH{80, 0, 0, 0};
}

// ---------------------------------------------------------------- the callers

const Joint kQ(0.3, -0.5, 0.8, 0.2, 1.0, -0.4, 0, 0, 0);

// Every operation of the interface, through the interface.
void callEveryInterfaceOperation(Kinematics& k) {
    // getDH is called before setDH so that a model gets back its own values. An implementation
    // that fills nothing passes its untouched arguments along.
    DH base;
    DH axes[6];
    k.isValid();
    k.getDH(base, axes);
    k.setDH(base, axes);

    PoseEuler euler;
    PoseQuaternion quaternion;
    TransMatrix matrix;
    // The range 0 to 6 spans the six axes. Both bounds are const objects, so the calls would stop
    // compiling if doFK took them by plain reference.
    const unsigned long from = 0;
    const unsigned long to = 6;
    // Forward kinematics runs first because its three outputs are the targets of the inverse calls
    // below. With the model, each then describes a pose the arm reaches at kQ.
    k.doFK(kQ, euler, from, to);
    k.doFK(kQ, quaternion, from, to);
    k.doFK(kQ, matrix, from, to);

    // These const references make the inverse calls a check of constness: a parameter declared as
    // a plain reference could not bind to them.
    const PoseEuler& e = euler;
    const PoseQuaternion& pq = quaternion;
    const TransMatrix& t = matrix;
    const Posture posture{1, -1, -1, 0};
    // A const object without an initialiser compiles only if its class initialises its own
    // members, so this line also holds Turn to that.
    const Turn turn;
    const double tol = 1e-6;
    Joint out;
    // Results and return values are ignored throughout this function. One out serves all nine
    // calls, since the point is which override is reached and not which joints are found.
    k.doIK(e, posture, out, tol);
    k.doIK(pq, posture, out, tol);
    k.doIK(t, posture, out, tol);
    k.doIK(e, posture, turn, out, tol);
    k.doIK(pq, posture, turn, out, tol);
    k.doIK(t, posture, turn, out, tol);
    // kQ is the reference here and also the joints the pose was computed from, so with the model a
    // solution lies at the reference itself.
    k.doIK(e, kQ, out, tol);
    k.doIK(pq, kQ, out, tol);
    k.doIK(t, kQ, out, tol);

    const Posture p = k.getPostureByJoint(kQ, tol);
    const Turn n = k.getTurnByJoint(kQ);
    const Joint g = k.getGeometryJointByJoint(kQ);
    // Uses the turn and the geometry joints just derived from kQ, so the three values belong to
    // the same arm position. The getters therefore have to come first.
    const Joint j1 = k.getJointByGeometryJointAndTurn(g, n);
    const Joint j2 = k.getJointByGeometryJointAndRefJointAndTurn(g, kQ, n);
    const bool near = k.nearSingularPosition(kQ);
    (void)p, (void)j1, (void)j2, (void)near;
}

// The virtual operations the model adds.
void callEveryAddedOperation(KinematicsKVZ& k) {
    TransMatrix matrix;
    // One forward call gives the matrix, and the other two forms are converted from it, so the
    // three overloads of each operation below get the same pose. The doFK call must precede the
    // conversions.
    k.doFK(kQ, matrix, 0, 6);
    PoseEuler euler;
    matrix.convertToPoseEuler(euler);
    PoseQuaternion quaternion;
    matrix.convertToPoseQuaternion(quaternion);
    const PoseEuler& e = euler;
    const PoseQuaternion& pq = quaternion;
    const TransMatrix& t = matrix;
    const Posture posture{1, -1, -1, 0};
    const Turn turn;
    const double tol = 1e-6;
    Joint out;
    // Eight rows of nine, zeroed at the start. The array decays to double (*)[9] when passed, and
    // the three calls that fill it share it.
    double rows[8][9] = {};

    k.do_best_IK(e, kQ, out, tol);
    k.do_best_IK(pq, kQ, out, tol);
    k.do_best_IK(t, kQ, out, tol);
    k.doIK_withposturebutnoturn(e, posture, turn, out, tol);
    k.doIK_withposturebutnoturn(pq, posture, turn, out, tol);
    k.doIK_withposturebutnoturn(t, posture, turn, out, tol);
    k.doIK_noposturebutwithturn(e, kQ, out, turn, tol);
    k.doIK_noposturebutwithturn(pq, kQ, out, turn, tol);
    k.doIK_noposturebutwithturn(t, kQ, out, turn, tol);
    k.doIK_withRefPosture(e, kQ, out, tol);
    k.doIK_withRefPosture(pq, kQ, out, tol);
    k.doIK_withRefPosture(t, kQ, out, tol);
    k.getAllIK_inzeroturn(t, rows, tol);
    k.getAllIK_inzeroturn(e, rows, tol);
    k.getAllIK_inzeroturn(pq, rows, tol);
}

// The non-virtual members: helpers, all solutions and the best, frames.
// Returns the result code of the last conversion, which finds the pose
// that the forward conversion gave.
std::uint64_t callEveryNonVirtualOperation(KinematicsKVZ& k) {
    // The single-value inputs that follow are const objects, so they bind to by-value and const
    // reference parameters but not to plain references.
    const Posture posture{1, -1, -1, 0};
    const Turn turn;
    const double x = 0.5;
    const double ref = 0.4;
    const double upper = 3.0;
    const double lower = -3.0;
    const int t0 = 0;
    // Not const, like y below it, because getMostCloseJoint takes it by plain reference and
    // scaleResultJoint does the same with y. A literal could not be passed in either place.
    int sign = 1;
    double y = 4.0;
    k.isPostureValid(posture);
    k.getSingleJointByGeometryJointAndRefJointAndTurn(x, ref, t0);
    k.scaleResultJoint(y);
    k.getMostCloseJoint(0.1, -0.1, 0.0, sign);
    // The limits go in as upper, then lower, the reverse of the constraint box. Both are doubles,
    // so a swap would compile and turn the range -3 to 3 inside out.
    k.isoutofconstrain(x, upper, lower);
    k.isoutconstrain(x, upper, lower);
    k.get_nearestJointRefJoint(x, ref, t0, upper, lower);
    k.getNearestJointFromReference(x, ref, upper, lower);

    TransMatrix matrix;
    k.doFK(kQ, matrix, 0, 6);
    const TransMatrix& t = matrix;
    Joint out;
    // Has to run before the next line: getIKSolutions takes no target, so the solutions it hands
    // to selectbestIK stem from this search.
    k.getAllIK(t, kQ, 1e-5);
    k.selectbestIK(k.getIKSolutions(), out, kQ, 1e-5);

    // Plain frame and tool values: the frame has both an offset and a rotation, while the tool has
    // only an offset of 50 in its third component.
    const PoseEuler frame{10, 20, 30, 0.1, 0.2, 0.3};
    const PoseEuler tool{0, 0, 50, 0, 0, 0};
    PoseEuler pose;
    TransMatrix inverse;
    k.getInverse(frame, inverse);
    // The four conversions write to the same pose and each result is dropped. Only the
    // convertJointToCart call that follows leaves the value used further down.
    k.convertPoseFromUserToBase(frame, frame, pose);
    k.convertPoseFromBaseToUser(frame, frame, pose);
    k.convertFcpToTcp(frame, tool, pose);
    k.convertTcpToFcp(frame, tool, pose);
    // Gives the pose of kQ for this frame and tool. The inverse calls below must use the same two,
    // otherwise the target would be another point and might not be reachable.
    k.convertJointToCart(kQ, frame, tool, pose);
    PoseAndPosture target;
    target.pose = pose;
    target.posture = posture;
    target.turn = turn;
    const PoseAndPosture& tp = target;
    const PoseEuler& ptcp = pose;
    // The first argument selects the overload: a PoseAndPosture brings its own posture and turn,
    // whereas a bare PoseEuler needs the reference joints as an extra argument.
    k.convertCartToJoint(tp, frame, tool, out);
    k.convertCartToJoint(ptcp, frame, tool, kQ, out);
    k.convertCartToJointwithrefposture(ptcp, frame, tool, kQ, out);
    double rows[8][9] = {};
    // Only this code is returned, and the test expects 0 for success. The codes of the earlier
    // conversions are dropped.
    return k.getIKInOneCircle(ptcp, frame, tool, rows);
}

// The joint-range box, read through a const box where the operation is const.
bool callEveryConstraintOperation() {
    kro_mc::JointConstraint limits;
    // Fills the six joints that the box is told to cover. Joint has room for more, and its
    // remaining entries keep their defaults.
    for (unsigned long i = 0; i < 6; ++i) {
        limits.upper[i] = 1.0;
        limits.lower[i] = -1.0;
    }
    const kro_mc::JointConstraint& c = limits;
    const Joint lower = limits.lower;
    const Joint upper = limits.upper;
    kro_mc::Constraint box;
    // Lower comes before upper here. Both are Joint, so the compiler cannot notice a swap. The 6
    // must match the number of joints filled above.
    box.initConstraint(lower, upper, 6u);
    box.initConstraint(c, 6u);
    box.setMask(1u);
    box.resetMask(1u);
    // Read after the mask was set and reset again, so it must be false. The call goes through box
    // because isMask is not a const member and cannot be used on the const reference b.
    const bool masked = box.isMask(1u);
    box.setConstraint(lower, upper);
    box.setConstraint(c);
    // upper() on a non-const box returns a reference, so the assignment changes the box itself.
    // The const overload reads the value back below as u0.
    box.upper()[0] = 1.0;
    box.lower()[0] = -1.0;

    const kro_mc::Constraint& b = box;
    Joint got_lower;
    Joint got_upper;
    kro_mc::JointConstraint got;
    b.getConstraint(got_lower, got_upper);
    b.getConstraint(got);
    const double u0 = b.upper()[0];
    const double l0 = b.lower()[0];
    // Default joints are expected inside the range -1 to 1, which is why the checks below can use
    // a tolerance of 0.
    const Joint q;
    // The box is compared with itself and with limits, which hold the same bounds, so each covers
    // the other and both directions must be true. The chain stops at the first false, so later
    // operations run only while the earlier ones hold.
    return !masked && b.getNumberOfJoint() == 6u && b.findJointOutConstraint(q, 0.0) == 0u &&
           b.isJointInConstraint(q, 0.0) && b.isCoverConstaint(b, 0.1) && b.isCoverConstaint(c, 0.1) &&
           b.isCoveredByConstaint(b, 0.1) && b.isCoveredByConstaint(c, 0.1) && u0 == 1.0 && l0 == -1.0;
}

// The value types the kinematics relies on.
bool callEveryValueOperation() {
    Joint q(1, 2, 3, 4, 5, 6, 7, 8, 9);
    JointVelocity qd;
    JointAcceleration qdd;
    JointTorque tau;
    // The last index of the nine values given to q; all four joint types must accept it.
    const unsigned long i = 8;
    // Runs from right to left: tau[8] gets 0.5 first and each operator[] result feeds the next.
    // This needs every operator[] to return a writable reference.
    q[i] = qd[i] = qdd[i] = tau[i] = 0.5;
    const Joint& cq = q;
    const JointVelocity& cqd = qd;
    const JointAcceleration& cqdd = qdd;
    const JointTorque& ctau = tau;
    // Inside decltype nothing is evaluated. The expected type is a reference, so an operator[]
    // that returned a copy would fail here even though reading from it would still compile.
    static_assert(std::is_same_v<decltype(q[i]), double&>);
    static_assert(std::is_same_v<decltype(cq[i]), const double&>);
    static_assert(std::is_same_v<decltype(cqd[i]), const double&>);
    static_assert(std::is_same_v<decltype(cqdd[i]), const double&>);
    static_assert(std::is_same_v<decltype(ctau[i]), const double&>);

    TransMatrix link(100.0, 400.0, 0.5, 0.25);
    TransMatrix product;
    // Assigns to an object that already exists, so copy assignment is exercised and not copy
    // construction. The rotation assignments below do the same, the last one from RotationMatrix
    // to the plainer Matrix33.
    product = link;
    RotationMatrix rotation;
    rotation = link.rotation;
    Matrix33 plain;
    plain = rotation;
    TransMatrix inverse;
    const bool inverted = link.inverse(inverse, 0.001);
    product.rightMultiply(inverse);
    const TransMatrix& clink = link;
    TransMatrix out;
    // The two-argument form is const and writes to a separate output, so it can be called on
    // clink. The one-argument form above has no output parameter and is called on the non-const
    // product.
    clink.rightMultiply(inverse, out);
    PoseEuler euler;
    PoseQuaternion quaternion;
    link.convertToPoseEuler(euler);
    link.convertToPoseQuaternion(quaternion);
    euler.convertToTransMatrix(out);
    quaternion.convertToTransMatrix(out);
    Point n;
    Point s;
    Point a;
    link.rotation.getVectorN(n);
    link.rotation.getVectorS(s);
    link.rotation.getVectorA(a);
    Point cross;
    // In a right-handed rotation the first two axis vectors cross to the third, so cross should
    // equal a, and its dot product with a should be 1. Reversed operands or a mirrored matrix
    // would give -1; the limit of 0.999 leaves room for rounding.
    n.crossProduct(s, cross);
    const double along = cross.dotProduct(a);

    DH dh{1, 2, 3, 4};
    Posture posture{1, -1, 1, 0};
    Turn turn;
    turn[i] = 2;
    // Filled by position as pose, posture, turn. The check of target.turn[8] against 2 shows that
    // the turn arrived with its last entry.
    PoseAndPosture target{euler, posture, turn};
    // Comparing with == is exact here because 0.5 has an exact binary form and is stored without
    // any arithmetic.
    return inverted && along > 0.999 && cqd[i] == 0.5 && cqdd[i] == 0.5 &&
           ctau[i] == 0.5 && dh.offset == 4 && target.turn[i] == 2;
}

// ------------------------------------------------ declared types, exactly

// Constructors of the model, called as a host calls them.
static_assert(std::is_default_constructible_v<KinematicsKVZ>);
// Uses DH& and not const DH&, so the test models a host that passes ordinary variables, as both
// model tests do.
static_assert(std::is_constructible_v<KinematicsKVZ, DH&, DH*, bool>);
static_assert(std::is_constructible_v<KinematicsKVZ, std::string, bool>);
static_assert(std::has_virtual_destructor_v<Kinematics>);
// An abstract class cannot be instantiated, so the fact that a test creates a HostKinematics
// proves that its overrides cover every pure virtual operation.
static_assert(std::is_abstract_v<Kinematics>);

// These checks see what a call cannot: an argument binds equally well to a value and to a const
// reference, but the two give different member types. Here the string must be taken by value.
static_assert(declaredAs<void (KinematicsKVZ::*)(std::string, bool)>(&KinematicsKVZ::init));
static_assert(declaredAs<bool (KinematicsKVZ::*)(const Posture&)>(&KinematicsKVZ::isPostureValid));
static_assert(declaredAs<double (KinematicsKVZ::*)(const double&, const double&, const int&)>(
    &KinematicsKVZ::getSingleJointByGeometryJointAndRefJointAndTurn));
static_assert(declaredAs<void (KinematicsKVZ::*)(double&)>(&KinematicsKVZ::scaleResultJoint));
static_assert(declaredAs<double (KinematicsKVZ::*)(double, double, double, int&)>(&KinematicsKVZ::getMostCloseJoint));
static_assert(declaredAs<bool (KinematicsKVZ::*)(const double&, const double&, const double&)>(
    &KinematicsKVZ::isoutofconstrain));
// Returns int, whereas the similarly named isoutofconstrain returns bool. The callers drop both
// results, so only these lines hold the difference.
static_assert(declaredAs<int (KinematicsKVZ::*)(const double&, const double&, const double&)>(
    &KinematicsKVZ::isoutconstrain));
static_assert(declaredAs<double (KinematicsKVZ::*)(const double&, const double&, const int&, const double&,
                                                   const double&)>(&KinematicsKVZ::get_nearestJointRefJoint));
static_assert(declaredAs<double (KinematicsKVZ::*)(double, double, double, double)>(
    &KinematicsKVZ::getNearestJointFromReference));
static_assert(declaredAs<bool (KinematicsKVZ::*)(const TransMatrix&, const Joint&, double)>(&KinematicsKVZ::getAllIK));
static_assert(declaredAs<bool (KinematicsKVZ::*)(const double (*)[6], Joint&, const Joint&, double)>(
    &KinematicsKVZ::selectbestIK));
static_assert(declaredAs<bool (KinematicsKVZ::*)(const PoseEuler&, TransMatrix&)>(&KinematicsKVZ::getInverse));
using FrameConversion = bool (KinematicsKVZ::*)(const PoseEuler&, const PoseEuler&, PoseEuler&);
// All four conversions share one type, so these lines fix their signatures but cannot tell one
// from another.
static_assert(declaredAs<FrameConversion>(&KinematicsKVZ::convertPoseFromUserToBase));
static_assert(declaredAs<FrameConversion>(&KinematicsKVZ::convertPoseFromBaseToUser));
static_assert(declaredAs<FrameConversion>(&KinematicsKVZ::convertFcpToTcp));
static_assert(declaredAs<FrameConversion>(&KinematicsKVZ::convertTcpToFcp));
static_assert(declaredAs<std::uint64_t (KinematicsKVZ::*)(const Joint&, const PoseEuler&, const PoseEuler&,
                                                          PoseEuler&)>(&KinematicsKVZ::convertJointToCart));
static_assert(declaredAs<std::uint64_t (KinematicsKVZ::*)(const PoseAndPosture&, const PoseEuler&, const PoseEuler&,
                                                          Joint&)>(&KinematicsKVZ::convertCartToJoint));
using ReferenceConversion = std::uint64_t (KinematicsKVZ::*)(const PoseEuler&, const PoseEuler&, const PoseEuler&,
                                                             const Joint&, Joint&);
// The same name as in the check before it; the target type picks the overload that takes reference
// joints.
static_assert(declaredAs<ReferenceConversion>(&KinematicsKVZ::convertCartToJoint));
static_assert(declaredAs<ReferenceConversion>(&KinematicsKVZ::convertCartToJointwithrefposture));
static_assert(declaredAs<std::uint64_t (KinematicsKVZ::*)(const PoseEuler&, const PoseEuler&, const PoseEuler&,
                                                          double (*)[9])>(&KinematicsKVZ::getIKInOneCircle));

using kro_mc::Constraint;
using kro_mc::JointConstraint;
// Names the member without an object, which is allowed because decltype does not evaluate it, and
// yields the declared type. A reference or a raw array in its place would fail.
static_assert(std::is_same_v<decltype(JointConstraint::upper), Joint>);
static_assert(std::is_same_v<decltype(JointConstraint::lower), Joint>);
static_assert(declaredAs<bool (Constraint::*)(const Joint&, const Joint&, unsigned int)>(&Constraint::initConstraint));
static_assert(declaredAs<bool (Constraint::*)(const JointConstraint&, unsigned int)>(&Constraint::initConstraint));
static_assert(declaredAs<unsigned int (Constraint::*)() const>(&Constraint::getNumberOfJoint));
static_assert(declaredAs<void (Constraint::*)(unsigned int)>(&Constraint::setMask));
static_assert(declaredAs<void (Constraint::*)(unsigned int)>(&Constraint::resetMask));
// The type has no const, so making isMask const would fail here: a pointer to a const member
// function does not convert to one for a non-const function.
static_assert(declaredAs<bool (Constraint::*)(unsigned int)>(&Constraint::isMask));
static_assert(declaredAs<void (Constraint::*)(const Joint&, const Joint&)>(&Constraint::setConstraint));
static_assert(declaredAs<void (Constraint::*)(const JointConstraint&)>(&Constraint::setConstraint));
static_assert(declaredAs<void (Constraint::*)(Joint&, Joint&) const>(&Constraint::getConstraint));
static_assert(declaredAs<void (Constraint::*)(JointConstraint&) const>(&Constraint::getConstraint));
// Each accessor exists twice, and the trailing const in the pointer type chooses between them.
// Dropping either version fails one of these lines.
static_assert(declaredAs<Joint& (Constraint::*)()>(&Constraint::upper));
static_assert(declaredAs<const Joint& (Constraint::*)() const>(&Constraint::upper));
static_assert(declaredAs<Joint& (Constraint::*)()>(&Constraint::lower));
static_assert(declaredAs<const Joint& (Constraint::*)() const>(&Constraint::lower));
static_assert(declaredAs<unsigned int (Constraint::*)(const Joint&, double) const>(&Constraint::findJointOutConstraint));
static_assert(declaredAs<bool (Constraint::*)(const Joint&, double) const>(&Constraint::isJointInConstraint));
static_assert(declaredAs<bool (Constraint::*)(const Constraint&, double) const>(&Constraint::isCoverConstaint));
static_assert(declaredAs<bool (Constraint::*)(const JointConstraint&, double) const>(&Constraint::isCoverConstaint));
static_assert(declaredAs<bool (Constraint::*)(const Constraint&, double) const>(&Constraint::isCoveredByConstaint));
static_assert(declaredAs<bool (Constraint::*)(const JointConstraint&, double) const>(
    &Constraint::isCoveredByConstaint));

// Selects the const overload with a separate output; the one-argument rightMultiply does not match
// this type.
static_assert(declaredAs<void (TransMatrix::*)(const TransMatrix&, TransMatrix&) const>(&TransMatrix::rightMultiply));

}  // namespace

TEST(KinematicsHost, EveryInterfaceOperationReachesAnImplementationOfTheHost) {
    HostKinematics host;
    Kinematics& k = host;
    callEveryInterfaceOperation(k);
    // The count must be exactly 21. On failure the bits are printed with the highest slot on the
    // left, so a 0 at the far right stands for kIsValid.
    EXPECT_EQ(host.reached.count(), static_cast<std::size_t>(kInterfaceSlots)) << host.reached;
}

TEST(KinematicsHost, EveryVirtualOperationOfTheModelReachesTheHostsOverride) {
    DH base;
    DH axes[6];
    modelArm(base, axes);
    HostModel host(base, axes, false);
    // Stops the test at once if the model did not accept the DH values, since the results that
    // follow would mean little. The call also goes through the override and marks its slot.
    ASSERT_TRUE(host.isValid());
    callEveryInterfaceOperation(host);
    callEveryAddedOperation(host);
    // Needs both callers before it: the first covers bits 0 to 20 and the second 21 to 35. Calls
    // made after this line no longer count.
    EXPECT_TRUE(host.reached.all()) << host.reached;

    // The host's DH values are those it handed over; a model without a DH
    // file refuses setDH and keeps them.
    DH got_base;
    DH got_axes[6];
    Kinematics& k = host;
    ASSERT_TRUE(k.getDH(got_base, got_axes));
    // Exact comparison is fitting, as whole numbers such as 100 and 400 have an exact double form.
    // The setDH call inside callEveryInterfaceOperation has already run, so this also shows that
    // it left the values in place.
    EXPECT_EQ(got_base.d, 100);
    EXPECT_EQ(got_axes[1].a, 400);
    EXPECT_FALSE(k.setDH(got_base, got_axes));
}

TEST(KinematicsHost, NonVirtualOperationsTakeTheHostsArguments) {
    DH base;
    DH axes[6];
    modelArm(base, axes);
    // The plain model is enough here: the operations under test are not virtual, so there is no
    // override to observe.
    KinematicsKVZ model(base, axes, false);
    EXPECT_EQ(callEveryNonVirtualOperation(model), 0u);
    EXPECT_TRUE(callEveryConstraintOperation());
    EXPECT_TRUE(callEveryValueOperation());
}
