// A host's view of the library, compiled as C++17 against the public headers:
// a subclass of the dynamics interface and of its model that override every
// virtual operation, and callers of every public operation, all written with
// the argument types hosts declare (a plain string reference for the root
// folder, const references where an operation only reads). An override that
// no longer overrides, a call that no longer binds or a member of another
// type fails the build of this program; running it shows that the calls reach
// the host's overrides and, through them, the model.
#include <gtest/gtest.h>
#include <inertix/inertix_kvz.h>
#include <inertix/inertix_kvz_param.h>
#include <inertix/inertix_payload.h>
#include <mathcore/joint.h>

#include <bitset>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "fixture.h"

using mathcore::Inertix;
using mathcore::InertixKVZ;
using mathcore::InertixKVZParam;
using mathcore::InertixPayload;
using mathcore::Joint;
using mathcore::JointAcceleration;
using mathcore::JointTorque;
using mathcore::JointVelocity;
using mathcore::PayloadInfo;
using mathcore::PayloadSummaryInfo;

namespace {

// Compiles only when the member or function can be named as exactly this type.
template <typename Member>
constexpr bool declaredAs(Member) {
    // The call itself is the check. Member is given explicitly, so the address of a function with
    // other argument types does not convert and the build stops; for an overloaded name the given
    // type picks the overload. The value only satisfies static_assert.
    return true;
}

// The sixteen virtual slots in their declared order.
enum Slot {
    // The numbers start at 0 and serve as bit positions in Reached.
    kInit,
    kIsValid,
    kTorque,
    kAccMax,
    kAccDirect,
    kSetPayload,
    kGetPayload,
    kAddPayload,
    kDeletePayload,
    kUpdatePayload,
    kMovePayload,
    kPayloadById,
    kSummaries,
    kSummariesInto,
    kSetAngle,
    kGetAngle,
    // Not an operation but the number of them, 16, and so the width of the bitset. It has to stay
    // last; a new operation goes before it.
    kSlots
};

using Reached = std::bitset<kSlots>;

// An implementation of the interface of its own, as another library would
// write it.
class HostDynamics final : public Inertix {
public:
    // Public so that the test can ask for all() after the calls: an operation that did not arrive
    // here leaves its bit at 0.
    Reached reached;

    // The override keyword makes the compiler compare the signature with the interface. The string
    // is taken by plain reference, as hosts declare it, and is not read here.
    bool initInertix(std::string&) override { return mark(kInit); }
    bool isValid() override { return mark(kIsValid); }
    bool getTorqueInverseDynamics(const Joint&, const JointVelocity&, const JointAcceleration&, JointTorque&) override {
        return mark(kTorque);
    }
    bool getAccMax(const Joint&, const JointVelocity&, JointAcceleration&, JointAcceleration&) override {
        return mark(kAccMax);
    }
    bool getAccDirectDynamics(const Joint&, const JointVelocity&, const JointTorque&, JointAcceleration&) override {
        return mark(kAccDirect);
    }
    std::uint64_t setPayload(int) override { return code(kSetPayload); }
    void getPayload(int& id) override {
        mark(kGetPayload);
        // A value of its own, different from the -1 that Seen starts with, so the test can tell
        // that the id came back through the reference.
        id = 4;
    }
    std::uint64_t addPayload(const PayloadInfo&) override { return code(kAddPayload); }
    std::uint64_t deletePayload(int) override { return code(kDeletePayload); }
    std::uint64_t updatePayload(const PayloadInfo&) override { return code(kUpdatePayload); }
    std::uint64_t movePayload(int, int) override { return code(kMovePayload); }
    std::uint64_t getPayloadInfoById(int, PayloadInfo&) override { return code(kPayloadById); }
    std::vector<PayloadSummaryInfo> getAllValidPayloadSummaryInfo() override {
        // The two forms of the summary call share a name but occupy separate virtual slots, so
        // each marks its own bit.
        mark(kSummaries);
        return {};
    }
    void getAllValidPayloadSummaryInfo(std::vector<PayloadSummaryInfo>&) override { mark(kSummariesInto); }
    std::uint64_t setInstallAngle(double, double) override { return code(kSetAngle); }
    std::uint64_t getInstallAngle(double&, double&) override { return code(kGetAngle); }

private:
    // Returns true so that a bool operation can mark its slot and report success in one
    // expression.
    bool mark(Slot s) {
        reached.set(s);
        return true;
    }
    // The counterpart for operations with a result code: 0 means success and leaves the ORed codes
    // of the caller unchanged.
    std::uint64_t code(Slot s) {
        reached.set(s);
        return 0;
    }
};

// The library's model extended by a host: every override marks its slot and
// hands the call on to the model.
class HostModel final : public InertixKVZ {
public:
    Reached reached;

    bool initInertix(std::string& root) override {
        // The slot is marked before the call is handed on, so the bit tells that the override was
        // reached even when the model then reports a failure.
        mark(kInit);
        // The class name in front is needed: it calls the model's version directly, while a plain
        // initInertix(root) would come back to this override without end.
        return InertixKVZ::initInertix(root);
    }
    bool isValid() override {
        mark(kIsValid);
        return InertixKVZ::isValid();
    }
    bool getTorqueInverseDynamics(const Joint& q, const JointVelocity& qd, const JointAcceleration& qdd,
                                  JointTorque& tau) override {
        mark(kTorque);
        return InertixKVZ::getTorqueInverseDynamics(q, qd, qdd, tau);
    }
    bool getAccMax(const Joint& q, const JointVelocity& qd, JointAcceleration& upper,
                   JointAcceleration& lower) override {
        mark(kAccMax);
        return InertixKVZ::getAccMax(q, qd, upper, lower);
    }
    bool getAccDirectDynamics(const Joint& q, const JointVelocity& qd, const JointTorque& tau,
                              JointAcceleration& qdd) override {
        mark(kAccDirect);
        return InertixKVZ::getAccDirectDynamics(q, qd, tau, qdd);
    }
    std::uint64_t setPayload(int id) override {
        mark(kSetPayload);
        return InertixKVZ::setPayload(id);
    }
    void getPayload(int& id) override {
        mark(kGetPayload);
        InertixKVZ::getPayload(id);
    }
    std::uint64_t addPayload(const PayloadInfo& info) override {
        mark(kAddPayload);
        return InertixKVZ::addPayload(info);
    }
    std::uint64_t deletePayload(int id) override {
        mark(kDeletePayload);
        return InertixKVZ::deletePayload(id);
    }
    std::uint64_t updatePayload(const PayloadInfo& info) override {
        mark(kUpdatePayload);
        return InertixKVZ::updatePayload(info);
    }
    std::uint64_t movePayload(int to, int from) override {
        mark(kMovePayload);
        return InertixKVZ::movePayload(to, from);
    }
    std::uint64_t getPayloadInfoById(int id, PayloadInfo& info) override {
        mark(kPayloadById);
        return InertixKVZ::getPayloadInfoById(id, info);
    }
    std::vector<PayloadSummaryInfo> getAllValidPayloadSummaryInfo() override {
        mark(kSummaries);
        // Handed to the form without arguments, so each of the two overloads of the model is used
        // through its own override.
        return InertixKVZ::getAllValidPayloadSummaryInfo();
    }
    void getAllValidPayloadSummaryInfo(std::vector<PayloadSummaryInfo>& list) override {
        mark(kSummariesInto);
        InertixKVZ::getAllValidPayloadSummaryInfo(list);
    }
    std::uint64_t setInstallAngle(double alpha, double beta) override {
        mark(kSetAngle);
        return InertixKVZ::setInstallAngle(alpha, beta);
    }
    std::uint64_t getInstallAngle(double& alpha, double& beta) override {
        mark(kGetAngle);
        return InertixKVZ::getInstallAngle(alpha, beta);
    }

private:
    // Returns nothing, unlike in HostDynamics, because the results here come from the model.
    void mark(Slot s) { reached.set(s); }
};

// ---------------------------------------------------------------- the callers

const Joint kQ(0.3, -0.5, 0.8, 0.2, 1.0, -0.4, 0, 0, 0);
// Nine entries of which the last three stay zero; the matrices used below are 6 by 6. These inputs
// are const, so an operation that asked for a changeable reference would not compile.
const JointVelocity kQd(0.5, -0.2, 0.1, 0.3, -0.4, 0.2, 0, 0, 0);
const JointAcceleration kQdd(1.0, 0.5, -0.5, 0.2, 0.1, -0.3, 0, 0, 0);

struct Seen {
    // Stays 0 only when each of the calls returned 0. It does not tell which call failed.
    std::uint64_t codes = 0;  // every result code ORed
    bool all_true = true;     // every bool result
    // Not a slot number, so it shows when getPayload has not written to it.
    int active = -1;
    double mass = 0;
    std::size_t summaries = 0;
    std::size_t summaries_into = 0;
    double alpha = 0;
    double beta = 0;
};

// Every operation of the interface, through the interface: set up from root,
// compute, move a new payload into slot 4 and make it active, tilt the base.
Seen callEveryInterfaceOperation(Inertix& d, std::string& root) {
    Seen seen;
    // The order matters because && stops early: isValid is asked only after a successful set-up,
    // and after a failed one its slot stays unmarked.
    seen.all_true = d.initInertix(root) && d.isValid();

    JointTorque tau;
    // The call stands to the left of &&, so it is made even when an earlier result was false. The
    // other way round, one failure would keep the later operations from being reached.
    seen.all_true = d.getTorqueInverseDynamics(kQ, kQd, kQdd, tau) && seen.all_true;
    JointAcceleration upper;
    JointAcceleration lower;
    seen.all_true = d.getAccMax(kQ, kQd, upper, lower) && seen.all_true;
    // Passes the torque just computed as a const reference, which binds only while the operation
    // treats it as input.
    const JointTorque& torque = tau;
    JointAcceleration qdd;
    seen.all_true = d.getAccDirectDynamics(kQ, kQd, torque, qdd) && seen.all_true;

    const PayloadInfo gripper = inertix_test::payloadOf(3, 2.0, "gripper");
    // Same slot and comment but 2.5 in place of 2.0, so the mass read later tells whether the
    // update took effect.
    const PayloadInfo heavier = inertix_test::payloadOf(3, 2.5, "gripper");
    seen.codes |= d.addPayload(gripper);
    seen.codes |= d.updatePayload(heavier);
    // Target first: the payload goes from slot 3 to slot 4, and slot 3 is empty afterwards.
    seen.codes |= d.movePayload(4, 3);
    seen.codes |= d.setPayload(4);
    d.getPayload(seen.active);
    PayloadInfo info;
    seen.codes |= d.getPayloadInfoById(4, info);
    // Read from slot 4 after the move, so 2.5 here means that both the update and the move carried
    // the record.
    seen.mass = info.m;
    // Both summaries are taken while slot 4 is filled, before the clean-up below, and must
    // therefore have the same length.
    seen.summaries = d.getAllValidPayloadSummaryInfo().size();
    std::vector<PayloadSummaryInfo> list;
    d.getAllValidPayloadSummaryInfo(list);
    seen.summaries_into = list.size();
    // Selecting slot 0 has to come before the delete, because the model refuses to delete the
    // active slot and that would put a nonzero code into codes.
    seen.codes |= d.setPayload(0);
    seen.codes |= d.deletePayload(4);

    const double alpha = 90.0;
    const double beta = 0.0;
    seen.codes |= d.setInstallAngle(alpha, beta);
    // Reads into the fields of seen, which start at 0, so the 90 expected for alpha can only come
    // from the call.
    seen.codes |= d.getInstallAngle(seen.alpha, seen.beta);
    return seen;
}

// The model's own members: payload classes, torque curves, inversion, the
// expressions. Returns whether the inverse of the mass matrix was formed.
bool callEveryModelMember(InertixKVZ& m) {
    m.updatePaiByPayload(2.5);
    m.computeLoadParraforDyna();
    // Taken through a const reference on purpose, to show that the curve lookup accepts a velocity
    // it may not change.
    const JointVelocity& qd = kQd;
    JointTorque limits;
    m.getTorqueFromCurve(qd, limits);
    double limit = 0;
    m.getSingleTorqueFromCurve(750, 0.5, 100.0, 2.39, limit);
    const int s = m.sign(-1.0);

    double mass[6][6] = {};
    // Fills the mass matrix on which the inversions, the adjoint and the decomposition below work,
    // so it has to come first.
    m.computeMExpression(kQ, mass);
    const double (*M)[6] = mass;
    double inverse[6][6] = {};
    double adjoint[6][6] = {};
    // Only the outcome of this inversion is kept. The next call writes its result into the same
    // array, whose values are not compared.
    const bool formed = m.getMatrixLUInverse(M, 6, inverse);
    m.getMatrixInverse(M, 6, inverse);
    // The result is used as a determinant, which is positive for a mass matrix, since such a
    // matrix is positive definite. The final return relies on that.
    const double det = m.getMatrixRank(M, 6);
    m.getAdjointMatrix(M, 6, adjoint);

    double a[36];
    double l[36];
    double u[36];
    int p[6];
    double b[6] = {1, 2, 3, 4, 5, 6};
    double x[6];
    // Lays the matrix out row by row in one array: i = 8 takes mass[1][2].
    for (int i = 0; i < 36; ++i) a[i] = mass[i / 6][i % 6];
    // Must run before the solve, which reads the l, u and p that are filled here.
    m.matrixLUPDecomposition(a, l, u, p);
    // The solve gets its inputs through const pointers, so the build fails if it ever asks to
    // change them; only x is left open for writing.
    const double* cl = l;
    const double* cu = u;
    const int* cp = p;
    const double* cb = b;
    m.matrixLUPSolve(cl, cu, cp, cb, x);
    // The array a is the only storage this call is given, so it comes after the decomposition has
    // read a.
    m.matrixTranspose(a, 6, 6);

    double g[6];
    double he[6];
    double coriolis[6][6] = {};
    JointTorque tau;
    m.computeGExpression(kQ, g);
    m.computeTauHe(kQ, he);
    m.computeMatrixElementInverseDynamics(kQ, kQd, kQdd);
    m.computeTorque(tau, kQ, kQd, kQdd);
    m.computeCExpression(kQ, kQd, coriolis);
    // Just three results are judged: the inversion, the sign and the determinant. The other calls
    // are there to be compiled and to run through.
    return formed && s == -1 && det > 0;
}

// ------------------------------------------------ declared types, exactly

static_assert(std::is_abstract_v<Inertix>);
// Lets a host delete its implementation through a pointer to the interface.
static_assert(std::has_virtual_destructor_v<Inertix>);
static_assert(std::is_default_constructible_v<InertixKVZ>);

// From here on each line ties one public member to its exact argument types. These checks are
// settled at compile time and add nothing to the run.
static_assert(declaredAs<void (InertixKVZ::*)(double)>(&InertixKVZ::updatePaiByPayload));
static_assert(declaredAs<void (InertixKVZ::*)()>(&InertixKVZ::computeLoadParraforDyna));
static_assert(declaredAs<void (InertixKVZ::*)(const JointVelocity&, JointTorque&)>(&InertixKVZ::getTorqueFromCurve));
static_assert(declaredAs<void (InertixKVZ::*)(int, double, double, double, double&)>(
    &InertixKVZ::getSingleTorqueFromCurve));
static_assert(declaredAs<int (InertixKVZ::*)(double)>(&InertixKVZ::sign));
using Inversion = bool (InertixKVZ::*)(const double (*)[6], int, double (*)[6]);
// Both inversions share one signature, so a caller can exchange one for the other without touching
// the arguments.
static_assert(declaredAs<Inversion>(&InertixKVZ::getMatrixInverse));
static_assert(declaredAs<Inversion>(&InertixKVZ::getMatrixLUInverse));
static_assert(declaredAs<double (InertixKVZ::*)(const double (*)[6], int)>(&InertixKVZ::getMatrixRank));
static_assert(declaredAs<void (InertixKVZ::*)(const double (*)[6], int, double (*)[6])>(&InertixKVZ::getAdjointMatrix));
static_assert(declaredAs<bool (InertixKVZ::*)(double*, double*, double*, int*)>(&InertixKVZ::matrixLUPDecomposition));
static_assert(declaredAs<bool (InertixKVZ::*)(const double*, const double*, const int*, const double*, double*)>(
    &InertixKVZ::matrixLUPSolve));
static_assert(declaredAs<void (InertixKVZ::*)(double*, int, int)>(&InertixKVZ::matrixTranspose));
static_assert(declaredAs<void (InertixKVZ::*)(const Joint&, double (*)[6])>(&InertixKVZ::computeMExpression));
static_assert(declaredAs<void (InertixKVZ::*)(const Joint&, double*)>(&InertixKVZ::computeGExpression));
static_assert(declaredAs<void (InertixKVZ::*)(const Joint&, double*)>(&InertixKVZ::computeTauHe));
static_assert(declaredAs<void (InertixKVZ::*)(const Joint&, const JointVelocity&, const JointAcceleration&)>(
    &InertixKVZ::computeMatrixElementInverseDynamics));
static_assert(declaredAs<void (InertixKVZ::*)(JointTorque&, const Joint&, const JointVelocity&,
                                              const JointAcceleration&)>(&InertixKVZ::computeTorque));
static_assert(declaredAs<void (InertixKVZ::*)(const Joint&, const JointVelocity&, double (*)[6])>(
    &InertixKVZ::computeCExpression));

static_assert(std::is_constructible_v<InertixPayload, kro_log::Logger*>);
// The root folder is a changeable reference here as well, so a string literal or a temporary
// cannot be passed; a host needs a named string.
static_assert(declaredAs<bool (InertixPayload::*)(std::string&)>(&InertixPayload::init));
static_assert(declaredAs<std::uint64_t (InertixPayload::*)(const PayloadInfo&)>(&InertixPayload::addPayload));
static_assert(declaredAs<std::uint64_t (InertixPayload::*)(const PayloadInfo&)>(&InertixPayload::updatePayload));
static_assert(declaredAs<std::uint64_t (InertixPayload::*)(int)>(&InertixPayload::deletePayload));
static_assert(declaredAs<std::uint64_t (InertixPayload::*)(int, int)>(&InertixPayload::movePayload));
static_assert(declaredAs<std::uint64_t (InertixPayload::*)(int, PayloadInfo&)>(&InertixPayload::getPayloadInfoById));
// The name is overloaded, and the type given in the angle brackets decides which of the two forms
// is meant.
static_assert(declaredAs<std::vector<PayloadSummaryInfo> (InertixPayload::*)()>(
    &InertixPayload::getAllValidPayloadSummaryInfo));
static_assert(declaredAs<void (InertixPayload::*)(std::vector<PayloadSummaryInfo>&)>(
    &InertixPayload::getAllValidPayloadSummaryInfo));
static_assert(declaredAs<void (InertixPayload::*)()>(&InertixPayload::printfPayload));
static_assert(declaredAs<bool (InertixPayload::*)()>(&InertixPayload::readAllPayloadInfoFromYaml));
static_assert(declaredAs<bool (InertixPayload::*)(PayloadInfo&)>(&InertixPayload::packDummyPayloadInfo));
static_assert(declaredAs<std::string (InertixPayload::*)(int)>(&InertixPayload::getPayloadInfoPath));
static_assert(declaredAs<bool (InertixPayload::*)(const PayloadInfo&)>(&InertixPayload::writePayloadInfoToYaml));
static_assert(declaredAs<bool (*)(const std::string&)>(&mathcore::fileExists));
static_assert(declaredAs<bool (*)(const char*, const char*)>(&mathcore::copyFile));

// Asks for construction from a named, changeable string, the way the last test creates its object.
static_assert(std::is_constructible_v<InertixKVZParam, std::string&>);
static_assert(declaredAs<bool (InertixKVZParam::*)()>(&InertixKVZParam::loadParam));
static_assert(declaredAs<bool (InertixKVZParam::*)()>(&InertixKVZParam::saveParam));

static_assert(std::is_same_v<decltype(PayloadInfo::id), int>);
static_assert(std::is_same_v<decltype(PayloadInfo::is_valid), bool>);
// The length is part of the type: with the terminating zero, 255 bytes of text fit. Another length
// would change the size of the record that hosts compile in.
static_assert(std::is_same_v<decltype(PayloadInfo::comment), char[256]>);
static_assert(std::is_same_v<decltype(PayloadSummaryInfo::id), int>);
// Unlike the full record, the summary owns its text as a string, so it has no fixed length.
static_assert(std::is_same_v<decltype(PayloadSummaryInfo::comment), std::string>);

}  // namespace

TEST(DynamicsHost, EveryInterfaceOperationReachesAnImplementationOfTheHost) {
    HostDynamics host;
    // The folder need not exist, because HostDynamics does not look at the path.
    std::string root = "/nowhere/";
    const Seen seen = callEveryInterfaceOperation(host, root);
    // On failure the bitset is printed with kInit as the rightmost digit, so the position of a 0
    // names the operation that was not reached.
    EXPECT_TRUE(host.reached.all()) << host.reached;
    EXPECT_EQ(seen.active, 4);
}

TEST(DynamicsHost, EveryVirtualOperationOfTheModelReachesTheHostsOverride) {
    inertix_test::TempRoot temp;
    // A reference into temp and not a copy, because initInertix could change the string it is
    // given. The copy in before makes such a change visible.
    std::string& root = temp.root();
    const std::string before = root;
    HostModel host;
    const Seen seen = callEveryInterfaceOperation(host, root);
    EXPECT_TRUE(host.reached.all()) << host.reached;
    EXPECT_EQ(root, before);
    EXPECT_TRUE(seen.all_true);
    EXPECT_EQ(seen.codes, 0u);
    EXPECT_EQ(seen.active, 4);
    EXPECT_EQ(seen.mass, 2.5);
    // Slots 1 and 2 are filled by the set-up and slot 4 by the move, which makes three; slot 3 was
    // emptied by the move and slot 0 is not listed.
    EXPECT_EQ(seen.summaries, 3u);
    EXPECT_EQ(seen.summaries_into, 3u);
    EXPECT_EQ(seen.alpha, 90.0);
    EXPECT_EQ(seen.beta, 0.0);
}

TEST(DynamicsHost, NonVirtualOperationsTakeTheHostsArguments) {
    inertix_test::TempRoot temp;
    HostModel host;
    // Has to succeed before the members are called, since they compute with the parameters the
    // set-up loads; ASSERT ends the test otherwise.
    ASSERT_TRUE(host.initInertix(temp.root()));
    EXPECT_TRUE(callEveryModelMember(host));

    // A named copy, because the constructor of InertixKVZParam takes a changeable reference.
    std::string root = temp.root();
    InertixKVZParam param(root);
    EXPECT_TRUE(param.loadParam());
    // After a successful load, std_path_ must name a file that exists.
    EXPECT_TRUE(mathcore::fileExists(param.std_path_));
    // Reaches the table through the model's own member, so the pointer must be set once
    // initInertix has succeeded.
    EXPECT_EQ(host.payload_table_->getPayloadInfoPath(10), "payload10");
}
