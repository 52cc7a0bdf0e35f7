/*
 * Checks mathcore against hand-computed values and its own round trips: joint vector layout,
 * products, Euler and quaternion conversion, inversion and the abstract kinematics interface. Most
 * transforms come from fromEuler and are compared by the expectNear overloads, where a tolerance
 * of 0 asks for equal values. The global allocation functions are replaced for the whole program,
 * so the counter also sees GoogleTest's allocations; the allocation test therefore compares the
 * counter before and after its own loop.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include <gtest/gtest.h>

#include "mathcore/mathcore.h"

using namespace mathcore;

// Counts every allocation of the program, so a test can show that the
// computing operations allocate nothing.
static unsigned long g_allocations = 0;

// malloc may return null for size 0, but operator new must return a valid pointer, so at least one
// byte is requested. The array form of new ends up here as well by default.
void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Not inlined: the compiler would otherwise see free() meet operator new.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
// The sized form, which C++17 compilers may call, must also end in free, since the memory came
// from malloc.
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr double kPi = 3.141592653589793;
// Bad inputs for the refusal tests; NaN also serves as an eps.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The tolerance is absolute, not relative to the size of the coordinates.
void expectNear(const Point& got, const Point& want, double tol = 1e-12) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

// Uses one tolerance for both the unitless rotation entries and the translation, which it passes
// on to the Point overload.
void expectNear(const TransMatrix& got, const TransMatrix& want, double tol = 1e-12) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(got.rotation.m[i][j], want.rotation.m[i][j], tol) << "entry " << i << "," << j;
        }
    }
    expectNear(got.translation, want.translation, tol);
}

// Goes through the Euler conversion under test, so an error there can also show up in the inverse
// and product tests.
TransMatrix fromEuler(double x, double y, double z, double a, double b, double c) {
    TransMatrix t;
    PoseEuler{x, y, z, a, b, c}.convertToTransMatrix(t);
    return t;
}

// Comparing bytes is stricter than ==: it tells 0.0 from -0.0. It is meaningful because the object
// is twelve doubles with no padding.
bool sameBits(const TransMatrix& l, const TransMatrix& r) { return std::memcmp(&l, &r, sizeof l) == 0; }

}  // namespace

// ---------------------------------------------------------------- joint vectors

template <typename T>
class JointVectorTest : public ::testing::Test {};
using JointVectorTypes = ::testing::Types<Joint, JointVelocity, JointAcceleration, JointTorque>;
// Runs the suite below once for each of the four vector types.
TYPED_TEST_SUITE(JointVectorTest, JointVectorTypes);

// Code that reads a joint vector as an array of nine doubles depends on this layout; a virtual
// function or an extra member in the shared base would break it at compile time.
TYPED_TEST(JointVectorTest, NineDoublesAtTheStartOfTheObject) {
    // Standard layout is what makes a pointer to the object usable as a pointer to its first
    // value.
    static_assert(std::is_standard_layout_v<TypeParam>);
    static_assert(std::is_trivially_copyable_v<TypeParam>);
    static_assert(sizeof(TypeParam) == 9 * sizeof(double));

    // Value i + 1 at index i makes any shifted or swapped element show.
    TypeParam v(1, 2, 3, 4, 5, 6, 7, 8, 9);
    const double* raw = reinterpret_cast<const double*>(&v);
    for (unsigned long i = 0; i < 9; ++i) {
        EXPECT_EQ(raw[i], static_cast<double>(i + 1));
        EXPECT_EQ(&v[i], raw + i);
    }
    // A write through the operator must be seen through the raw pointer: both refer to the same
    // storage.
    v[4] = -0.5;
    EXPECT_EQ(raw[4], -0.5);

    // Selects the const overload of the index operator.
    const TypeParam& cv = v;
    EXPECT_EQ(&cv[8], raw + 8);

    TypeParam copy;
    for (unsigned long i = 0; i < 9; ++i) EXPECT_EQ(copy[i], 0.0);
    // The assignment must carry all nine values, including those a six-axis arm does not use.
    copy = v;
    EXPECT_EQ(std::memcmp(&copy, &v, sizeof v), 0);
}

// Checked while compiling. The types share a base but not a conversion, so a velocity cannot be
// passed where a position is expected.
TEST(JointTypes, DistinctVectorTypesDoNotConvert) {
    static_assert(!std::is_convertible_v<JointVelocity, Joint>);
    static_assert(!std::is_convertible_v<Joint, JointTorque>);
}

TEST(JointTypes, TurnAndPostureRecords) {
    // The sizes rule out padding or additional members in these records.
    static_assert(sizeof(Turn) == 9 * sizeof(int));
    static_assert(sizeof(Posture) == 4 * sizeof(int));
    Turn t;
    for (unsigned long i = 0; i < 9; ++i) EXPECT_EQ(t[i], 0);
    t[5] = -2;
    EXPECT_EQ(t.values[5], -2);
    const Turn& ct = t;
    EXPECT_EQ(ct[5], -2);

    // Brace initialisation follows declaration order, so reordering the members of Posture would
    // silently change the meaning of such calls.
    Posture p{1, -1, -1, 1};
    EXPECT_EQ(p.arm, 1);
    EXPECT_EQ(p.elbow, -1);
    EXPECT_EQ(p.wrist, -1);
    EXPECT_EQ(p.flip, 1);

    PoseAndPosture pp{PoseEuler{1, 2, 3, 0.1, 0.2, 0.3}, p, t};
    EXPECT_EQ(pp.pose.z, 3);
    EXPECT_EQ(pp.posture.elbow, -1);
    EXPECT_EQ(pp.turn[5], -2);

    static_assert(sizeof(DH) == 4 * sizeof(double));
    DH dh{1, 2, 3, 4};
    // Reading the record as raw doubles fixes the order of its members, not just their values.
    const double* raw = reinterpret_cast<const double*>(&dh);
    EXPECT_EQ(raw[0], 1);  // d, a, alpha, offset
    EXPECT_EQ(raw[3], 4);
}

// ---------------------------------------------------------------- points

TEST(Point, CrossAndDotProducts) {
    struct Case {
        Point a, b, cross;
        double dot;
    };
    // Third row worked out: the cross product starts with 2*6 - 3*5 = -3, and the dot product is 4
    // + 10 + 18 = 32. The last row crosses a vector with itself, which gives zero.
    const Case cases[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, 0},
        {{1, 2, 3}, {4, 5, 6}, {-3, 6, -3}, 32},
        {{2, -1, 0.5}, {2, -1, 0.5}, {0, 0, 0}, 5.25},
    };
    for (const auto& c : cases) {
        // Starts from nines, so that a component left unwritten cannot pass as a zero.
        Point out{9, 9, 9};
        c.a.crossProduct(c.b, out);
        expectNear(out, c.cross);
        EXPECT_DOUBLE_EQ(c.a.dotProduct(c.b), c.dot);

        // The output may be one of the operands.
        Point a = c.a;
        // Writing x early would spoil the y and z components, which still read it.
        a.crossProduct(c.b, a);
        expectNear(a, c.cross);
        Point b = c.b;
        c.a.crossProduct(b, b);
        expectNear(b, c.cross);
    }
}

TEST(RotationMatrix, VectorsAreTheColumns) {
    RotationMatrix r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = 10 * i + j;
    // Each entry tells its own place: 21 sits in row 2, column 1. Reading rows instead of columns
    // would give 0, 1, 2 for the first vector.
    Point n, s, a;
    r.getVectorN(n);
    r.getVectorS(s);
    r.getVectorA(a);
    expectNear(n, {0, 10, 20});
    expectNear(s, {1, 11, 21});
    expectNear(a, {2, 12, 22});
}

TEST(TransMatrix, DefaultIsIdentity) {
    TransMatrix t;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(t.rotation.m[i][j], i == j ? 1.0 : 0.0);
    // Tolerance 0: the default must be exact.
    expectNear(t.translation, {0, 0, 0}, 0);
}

// ---------------------------------------------------------------- DH link transform

TEST(TransMatrix, DhLinkTransformOfSimpleLinks) {
    // theta only: a turn about z
    TransMatrix rz(0, 0, 0, kPi / 2);
    Point n;
    rz.rotation.getVectorN(n);
    expectNear(n, {0, 1, 0});
    // a is along the x axis after theta, d along z
    TransMatrix link(100, 50, 0, kPi / 2);
    // The translation is (a * cos(theta), a * sin(theta), d), here 50 turned onto the y axis and
    // 100 along z.
    expectNear(link.translation, {0, 50, 100});
    // alpha turns about the new x axis: z axis goes to -y
    TransMatrix rx(0, 0, kPi / 2, 0);
    Point z;
    rx.rotation.getVectorA(z);
    // The third column is (sin(theta) * sin(alpha), -cos(theta) * sin(alpha), cos(alpha)), which
    // is (0, -1, 0) for these angles.
    expectNear(z, {0, -1, 0});
}

// ---------------------------------------------------------------- Euler convention

TEST(PoseEuler, ConventionIsRzRyRx) {
    struct Case {
        double a, b, c;
        Point n, s, z;
    };
    // In the last row the x axis is left alone by Rx and then turned to y by Rz. With the factors
    // swapped it would end on z, so this row fixes the order that single-axis rows cannot show.
    const Case cases[] = {
        {kPi / 2, 0, 0, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        {0, kPi / 2, 0, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
        {0, 0, kPi / 2, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
        // Rz(a) applied after Rx(c): the order shows.
        {kPi / 2, 0, kPi / 2, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        TransMatrix t = fromEuler(1, 2, 3, c.a, c.b, c.c);
        Point n, s, z;
        t.rotation.getVectorN(n);
        t.rotation.getVectorS(s);
        t.rotation.getVectorA(z);
        expectNear(n, c.n);
        expectNear(s, c.s);
        expectNear(z, c.z);
        expectNear(t.translation, {1, 2, 3}, 0);
    }
}

TEST(PoseEuler, RoundTripGivesAnglesInRange) {
    // Values stay inside the returned ranges and b stays off the poles, so the conversion must
    // give back the very same triple and not an equivalent one.
    const double as[] = {-3.0, -1.2, 0.0, 0.7, 3.1};
    const double bs[] = {-1.5, -0.3, 0.0, 0.9, 1.57};
    for (double a : as)
        for (double b : bs)
            for (double c : as) {
                PoseEuler back;
                fromEuler(5, -6, 7, a, b, c).convertToPoseEuler(back);
                EXPECT_NEAR(back.a, a, 1e-9);
                EXPECT_NEAR(back.b, b, 1e-9);
                EXPECT_NEAR(back.c, c, 1e-9);
                // The position is copied without arithmetic, so exact equality holds.
                EXPECT_EQ(back.x, 5);
                EXPECT_EQ(back.y, -6);
                EXPECT_EQ(back.z, 7);
            }
}

TEST(PoseEuler, GimbalLockKeepsTheRotation) {
    // The exact poles have a cosine below 1e-14 and take the branch that sets a to 0. The other
    // two, 1e-13 and 1e-9 away, still get a from the first column.
    const double bs[] = {kPi / 2, -kPi / 2, kPi / 2 - 1e-13, -kPi / 2 + 1e-9};
    const double as[] = {-2.5, 0.0, 0.4, 3.0};
    for (double b : bs)
        for (double a : as)
            for (double c : as) {
                TransMatrix t = fromEuler(0, 0, 0, a, b, c);
                PoseEuler e;
                t.convertToPoseEuler(e);
                EXPECT_GE(e.b, -kPi / 2);
                EXPECT_LE(e.b, kPi / 2);
                EXPECT_GE(e.a, -kPi);
                EXPECT_LE(e.a, kPi);
                EXPECT_GE(e.c, -kPi);
                EXPECT_LE(e.c, kPi);
                TransMatrix back;
                e.convertToTransMatrix(back);
                // The angles may differ from the input, but the rotation they form may not.
                expectNear(back, t, 1e-12);
            }
    PoseEuler e;
    // With b at pi/2 only the difference of a and c matters. As a becomes 0, c takes it all: 1.0 -
    // 0.4 = 0.6.
    fromEuler(0, 0, 0, 0.4, kPi / 2, 1.0).convertToPoseEuler(e);
    EXPECT_EQ(e.a, 0.0);
    EXPECT_NEAR(e.c, 1.0 - 0.4, 1e-12);
}

// ---------------------------------------------------------------- quaternions

TEST(PoseQuaternion, KnownRotationsAndSign) {
    struct Case {
        double a, b, c;
        double qw, qx, qy, qz;
    };
    // Cosine and sine of 45 degrees, the half angle of a quarter turn.
    const double h = std::sqrt(0.5);
    // The half turns about x, y and z have trace -1, so each leads into a different one of the
    // three branches that do not start from qw.
    const Case cases[] = {
        {0, 0, 0, 1, 0, 0, 0},
        {kPi / 2, 0, 0, h, 0, 0, h},
        {0, 0, kPi, 0, 1, 0, 0},
        {0, kPi, 0, 0, 0, 1, 0},
        {kPi, 0, 0, 0, 0, 0, 1},
        {-kPi / 2, 0, 0, h, 0, 0, -h},
    };
    for (const auto& c : cases) {
        PoseQuaternion q;
        fromEuler(1, 2, 3, c.a, c.b, c.c).convertToPoseQuaternion(q);
        // q and -q are the same rotation; the one with qw >= 0 is returned.
        const double dot = q.qw * c.qw + q.qx * c.qx + q.qy * c.qy + q.qz * c.qz;
        // For a half turn qw is about 0 and rounding decides which sign comes back, so both are
        // accepted.
        EXPECT_NEAR(std::fabs(dot), 1.0, 1e-12);
        EXPECT_GE(q.qw, 0.0);
        EXPECT_NEAR(q.qw * q.qw + q.qx * q.qx + q.qy * q.qy + q.qz * q.qz, 1.0, 1e-15);
        EXPECT_EQ(q.x, 1);
        EXPECT_EQ(q.z, 3);
    }
}

TEST(PoseQuaternion, LengthOfTheQuaternionDoesNotMatter) {
    PoseQuaternion unit{1, 2, 3, 0.5, 0.5, -0.5, 0.5};
    // Six times the unit quaternion. Its squared length is 36, so the factor 2/36 turns 3 * 3 into
    // 0.5, the same as 0.25 * 2 for the unit one.
    PoseQuaternion scaled{1, 2, 3, 3.0, 3.0, -3.0, 3.0};
    PoseQuaternion negated{1, 2, 3, -0.5, -0.5, 0.5, -0.5};
    TransMatrix tu, ts, tn;
    unit.convertToTransMatrix(tu);
    scaled.convertToTransMatrix(ts);
    negated.convertToTransMatrix(tn);
    expectNear(ts, tu);
    expectNear(tn, tu);
    TransMatrix inv;
    // The scaling keeps the determinant at 1, so inverse accepts the matrix.
    ASSERT_TRUE(tu.inverse(inv, 0.001));
}

TEST(PoseQuaternion, ZeroOrNonFiniteQuaternionCannotBeInverted) {
    const PoseQuaternion bad[] = {
        {0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, kNaN, 0, 0, 0},
        {0, 0, 0, 1, kInf, 0, 0},
    };
    for (const auto& q : bad) {
        TransMatrix t, inv;
        // The zero quaternion gives 2/0, infinity, and then 0 times infinity, which is NaN. With
        // an infinite component the factor becomes 0 and the product is NaN again.
        q.convertToTransMatrix(t);
        EXPECT_FALSE(t.inverse(inv, 0.001));
    }
}

// ---------------------------------------------------------------- inverse

TEST(TransMatrix, InverseRefusesWhatCannotBeInverted) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*spoil)(TransMatrix&);
    };
    // One defect per row, each applied to a valid rotation. In the last row the determinant
    // shrinks to 0.09 cubed, about 0.00073, just under the eps of 0.001.
    const Case cases[] = {
        {"zero rotation", [](TransMatrix& t) { for (auto& r : t.rotation.m) for (auto& v : r) v = 0; }},
        {"two equal columns", [](TransMatrix& t) { for (auto& r : t.rotation.m) r[2] = r[0]; }},
        {"zero row", [](TransMatrix& t) { for (auto& v : t.rotation.m[1]) v = 0; }},
        {"NaN in rotation", [](TransMatrix& t) { t.rotation.m[2][1] = kNaN; }},
        {"infinity in rotation", [](TransMatrix& t) { t.rotation.m[0][0] = -kInf; }},
        {"NaN in translation", [](TransMatrix& t) { t.translation.y = kNaN; }},
        {"infinity in translation", [](TransMatrix& t) { t.translation.z = kInf; }},
        {"scaled below eps", [](TransMatrix& t) { for (auto& r : t.rotation.m) for (auto& v : r) v *= 0.09; }},
    };
    for (const auto& c : cases) {
        TransMatrix t = fromEuler(100, -20, 30, 0.3, -0.2, 1.1);
        c.spoil(t);
        // A recognisable output, unlike the identity, so that a reset to the default would be
        // noticed.
        TransMatrix out = fromEuler(1, 2, 3, 0.1, 0.2, 0.3);
        const TransMatrix before = out;
        EXPECT_FALSE(t.inverse(out, 0.001)) << c.name;
        // A failed inverse must leave the caller's transform as it was, down to the last bit.
        EXPECT_TRUE(sameBits(out, before)) << c.name << ": output changed on failure";
    }
}

TEST(TransMatrix, InverseHonoursEps) {
    // A uniformly scaled rotation: det = s^3.
    TransMatrix t = fromEuler(10, 20, 30, 0.5, 0.4, -0.3);
    for (auto& r : t.rotation.m)
        for (auto& v : r) v *= 0.5;  // det 0.125
    TransMatrix inv;
    // 0.125 is not above 0.2, but it is above the 0.1 used further down.
    EXPECT_FALSE(t.inverse(inv, 0.2));
    // Any comparison with NaN is false, so a NaN eps makes inverse refuse instead of accepting
    // everything.
    EXPECT_FALSE(t.inverse(inv, kNaN));
    ASSERT_TRUE(t.inverse(inv, 0.1));
    // A general matrix is inverted exactly, not transposed.
    TransMatrix prod;
    // With a mere transpose the rotation part would come out as 0.25 times the identity.
    t.rightMultiply(inv, prod);
    expectNear(prod, TransMatrix{}, 1e-12);
    // The inverse has to work from both sides, which also checks its translation in the other
    // order.
    inv.rightMultiply(t, prod);
    expectNear(prod, TransMatrix{}, 1e-12);
}

TEST(TransMatrix, InverseOfARotationAndInPlace) {
    TransMatrix t = fromEuler(400, -150, 820, 2.0, -0.7, 0.4);
    TransMatrix inv;
    ASSERT_TRUE(t.inverse(inv, 0.001));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(inv.rotation.m[i][j], t.rotation.m[j][i], 1e-15);
    TransMatrix self = t;
    // Every entry is read before the output is written, so inverting in place gives identical
    // values, checked with tolerance 0.
    ASSERT_TRUE(self.inverse(self, 0.001));
    expectNear(self, inv, 0);
    TransMatrix prod = t;
    prod.rightMultiply(inv);
    expectNear(prod, TransMatrix{}, 1e-12);
}

TEST(TransMatrix, InverseThatWouldOverflowFails) {
    // Invertible in exact arithmetic, but the inverse does not fit a double.
    TransMatrix t;
    // The determinant is 1e-200, which passes an eps of 0. The inverse then holds 1e200, and
    // multiplied by the translation of 1e300 it exceeds the range of a double.
    t.rotation.m[0][0] = 1e-200;
    t.translation = Point{1e300, 0, 0};
    TransMatrix out;
    EXPECT_FALSE(t.inverse(out, 0.0));
    // Same rotation, smaller translation: 1e200 times 1 still fits, so only the overflow caused
    // the refusal.
    t.translation = Point{1, 0, 0};
    ASSERT_TRUE(t.inverse(out, 0.0));
    EXPECT_EQ(out.translation.x, -1e200);
}

// ---------------------------------------------------------------- products

TEST(TransMatrix, RightMultiplyComposesAndAllowsAliasing) {
    const TransMatrix a = fromEuler(10, 20, 30, 0.1, 0.2, 0.3);
    const TransMatrix b = fromEuler(-5, 7, 1, -1.0, 0.5, 2.0);
    // Expected: a maps b's translation and rotation.
    TransMatrix ab;
    a.rightMultiply(b, ab);
    Point mapped;
    {
        const auto& r = a.rotation.m;
        const Point& p = b.translation;
        // The product rule written out separately; 10, 20 and 30 repeat the translation of a and
        // must change with it.
        mapped = Point{r[0][0] * p.x + r[0][1] * p.y + r[0][2] * p.z + 10,
                       r[1][0] * p.x + r[1][1] * p.y + r[1][2] * p.z + 20,
                       r[2][0] * p.x + r[2][1] * p.y + r[2][2] * p.z + 30};
    }
    expectNear(ab.translation, mapped);

    TransMatrix in_place = a;
    in_place.rightMultiply(b);
    expectNear(in_place, ab, 0);

    TransMatrix out_is_arg = b;
    // Here the output is the right operand, which would be overwritten while still being read if
    // the product were not built aside.
    a.rightMultiply(out_is_arg, out_is_arg);
    expectNear(out_is_arg, ab, 0);

    TransMatrix square;
    a.rightMultiply(a, square);
    TransMatrix self = a;
    // The hardest case: left operand, right operand and output are one object.
    self.rightMultiply(self);
    expectNear(self, square, 0);
}

// ---------------------------------------------------------------- allocation

TEST(Computations, AllocateNothing) {
    // GoogleTest has allocated already, so only the difference counts.
    const unsigned long before = g_allocations;
    // Collects results so that the compiler cannot drop the computations as unused.
    double sink = 0;
    for (int i = 0; i < 100; ++i) {
        TransMatrix t(100.0 + i, 50.0, 0.3, 0.01 * i);
        TransMatrix u;
        PoseEuler{1, 2, 3, 0.1 * i, 0.2, 0.3}.convertToTransMatrix(u);
        t.rightMultiply(u);
        TransMatrix v;
        t.rightMultiply(u, v);
        TransMatrix inv;
        sink += t.inverse(inv, 0.001) ? 1 : 0;
        PoseEuler e;
        PoseQuaternion q;
        v.convertToPoseEuler(e);
        v.convertToPoseQuaternion(q);
        q.convertToTransMatrix(u);
        Point n, a, c;
        u.rotation.getVectorN(n);
        u.rotation.getVectorA(a);
        n.crossProduct(a, c);
        sink += c.dotProduct(n) + e.a + q.qw;
        Joint j(1, 2, 3, 4, 5, 6, 7, 8, 9);
        Joint k = j;
        // k[3] starts at 4, so sink becomes about 2 * sink + 4 in each round. After 100 rounds
        // that is around 1e31 or 1e32, far within the range of a double.
        k[3] += sink;
        sink += k[3];
    }
    EXPECT_EQ(g_allocations, before);
    // Uses sink once more and shows that no step produced NaN or infinity.
    EXPECT_TRUE(std::isfinite(sink));
}

// ---------------------------------------------------------------- interface

namespace {

// Raised by the destructor of FixedKinematics, to show that deleting through the base reaches it.
int g_destroyed = 0;

// A minimal implementation with canned answers. It overrides all pure virtual methods, so it stops
// compiling when a signature in the interface changes. The three doIK overloads that take a
// TransMatrix write 1, 2 or 3 to the first joint, which tells the test which one ran.
class FixedKinematics : public Kinematics {
public:
    ~FixedKinematics() override { ++g_destroyed; }
    bool isValid() override { return true; }
    bool getDH(DH& base, DH* axes) override {
        base = DH{1, 2, 3, 4};
        // Writes six elements, so the caller's array must have at least that many. The index in d
        // shows that each reached its own place.
        for (int i = 0; i < 6; ++i) axes[i] = DH{double(i), 0, 0, 0};
        return true;
    }
    bool setDH(DH&, DH*) override { return false; }
    void doFK(const Joint&, PoseEuler& p, unsigned long, unsigned long) override { p = PoseEuler{1, 0, 0, 0, 0, 0}; }
    void doFK(const Joint&, PoseQuaternion&, unsigned long, unsigned long) override {}
    void doFK(const Joint&, TransMatrix&, unsigned long, unsigned long) override {}
    bool doIK(const PoseEuler&, const Posture&, Joint&, double) override { return false; }
    bool doIK(const PoseQuaternion&, const Posture&, Joint&, double) override { return false; }
    bool doIK(const TransMatrix&, const Posture&, Joint& j, double) override {
        j[0] = 1;
        return true;
    }
    bool doIK(const PoseEuler&, const Posture&, const Turn&, Joint&, double) override { return false; }
    bool doIK(const PoseQuaternion&, const Posture&, const Turn&, Joint&, double) override { return false; }
    bool doIK(const TransMatrix&, const Posture&, const Turn&, Joint& j, double) override {
        j[0] = 2;
        return true;
    }
    bool doIK(const PoseEuler&, const Joint&, Joint&, double) override { return false; }
    bool doIK(const PoseQuaternion&, const Joint&, Joint&, double) override { return false; }
    bool doIK(const TransMatrix&, const Joint&, Joint& j, double) override {
        j[0] = 3;
        return true;
    }
    Posture getPostureByJoint(const Joint&, double) override { return Posture{1, -1, 1, 0}; }
    Turn getTurnByJoint(const Joint&) override { return Turn{}; }
    Joint getGeometryJointByJoint(const Joint& q) override { return q; }
    Joint getJointByGeometryJointAndTurn(const Joint& g, const Turn&) override { return g; }
    Joint getJointByGeometryJointAndRefJointAndTurn(const Joint& g, const Joint&, const Turn&) override {
        return g;
    }
    bool nearSingularPosition(const Joint&) override { return true; }
};

}  // namespace

TEST(Kinematics, AbstractInterfaceDispatchesAndDestroysThroughTheBase) {
    static_assert(std::is_abstract_v<Kinematics>);
    static_assert(std::has_virtual_destructor_v<Kinematics>);
    // Reset here so that the count also holds when the test is repeated in one run.
    g_destroyed = 0;
    Kinematics* k = new FixedKinematics;
    Joint q;
    TransMatrix t;
    // The type of the second argument, and the extra Turn below, select the overload; the joint
    // value then reveals the choice.
    EXPECT_TRUE(k->doIK(t, Posture{}, q, 1e-6));
    EXPECT_EQ(q[0], 1);
    EXPECT_TRUE(k->doIK(t, Posture{}, Turn{}, q, 1e-6));
    EXPECT_EQ(q[0], 2);
    EXPECT_TRUE(k->doIK(t, Joint{}, q, 1e-6));
    EXPECT_EQ(q[0], 3);
    DH base, axes[6];
    EXPECT_TRUE(k->getDH(base, axes));
    EXPECT_EQ(base.offset, 4);
    EXPECT_EQ(axes[5].d, 5);
    EXPECT_EQ(k->getPostureByJoint(q, 0.001).elbow, -1);
    // Needs the type information of the interface, which comes with the class's virtual functions.
    EXPECT_TRUE(dynamic_cast<FixedKinematics*>(k) != nullptr);
    // The virtual destructor makes this run the derived destructor first; the count below must be
    // exactly 1.
    delete k;
    EXPECT_EQ(g_destroyed, 1);
}
