// The all-rows solver forms two rows at once; each lane must hold the bits
// the scalar formulas give, on every input the scalar forms accept.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "ik_terms.h"

namespace ik = mathcore::ik;

namespace {

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Arguments of atan2: random magnitudes and signs, the octant edges
// (|y| = |x|), the table's points and the midpoints between them, signed
// zeros, subnormals, the largest values, infinities and NaN.
std::vector<double> specialValues() {
    const double inf = std::numeric_limits<double>::infinity();
    return {0.0,     -0.0,    1.0,     -1.0,   std::numeric_limits<double>::denorm_min(),
            -std::numeric_limits<double>::denorm_min(),  std::numeric_limits<double>::min(),
            std::numeric_limits<double>::max(),          -std::numeric_limits<double>::max(),
            inf,     -inf,    std::numeric_limits<double>::quiet_NaN(), 1e-300, 1e300, 3.0, -64.0};
}

}  // namespace

TEST(Lanes, Atan2IsTheScalarFormOnEachLane) {
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::uniform_int_distribution<int> table_point(0, 128);
    const std::vector<double> special = specialValues();
    auto draw = [&](int n) {
        switch (n % 5) {
            case 0: return std::ldexp(unit(rng), exponent(rng));
            case 1: return special[rng() % special.size()];
            default: return unit(rng);
        }
    };
    for (int n = 0; n < 400000; ++n) {
        double y[2], x[2];
        for (int lane = 0; lane < 2; ++lane) {
            x[lane] = draw(n + lane);
            y[lane] = draw(n / 3 + lane);
            if (n % 7 == 3) y[lane] = (rng() % 2 ? 1 : -1) * x[lane];  // an octant edge
            if (n % 7 == 5) y[lane] = x[lane] * table_point(rng) / 128.0;  // a table point or a midpoint
        }
        const ik::Lanes got = ik::atan2(ik::Lanes{y[0], y[1]}, ik::Lanes{x[0], x[1]});
        for (int lane = 0; lane < 2; ++lane) {
            ASSERT_EQ(bits(got[lane]), bits(ik::atan2(y[lane], x[lane])))
                << std::hexfloat << "atan2(" << y[lane] << ", " << x[lane] << ") lane " << lane << " of ("
                << y[0] << ", " << x[0] << "), (" << y[1] << ", " << x[1] << ")";
        }
    }
}

TEST(Lanes, SquareRootAndWrapAreTheScalarFormsOnEachLane) {
    constexpr double kPi = 3.141592653589793;
    std::vector<double> values = specialValues();
    for (double v : {kPi, -kPi, std::nextafter(kPi, 4.0), std::nextafter(-kPi, -4.0), ik::kTwoPi, -ik::kTwoPi,
                     1000000.0, -1000000.0, 4.0, -4.0, -2.0}) {
        values.push_back(v);
    }
    for (double a : values) {
        for (double b : values) {
            const ik::Lanes root = ik::sqrt(ik::Lanes{a, b});
            EXPECT_EQ(bits(root[0]), bits(std::sqrt(a))) << a;
            EXPECT_EQ(bits(root[1]), bits(std::sqrt(b))) << b;
            double wa = a, wb = b;
            ik::wrap(wa);
            ik::wrap(wb);
            const ik::Lanes wrapped = ik::wrap(ik::Lanes{a, b});
            EXPECT_EQ(bits(wrapped[0]), bits(wa)) << a;
            EXPECT_EQ(bits(wrapped[1]), bits(wb)) << b;
        }
    }
}
