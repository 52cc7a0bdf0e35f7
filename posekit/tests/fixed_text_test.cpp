// do_best_IK writes its numbers without printf; they must read exactly as
// printf's "%f" writes them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "fixed_text.h"

namespace {

std::string ours(double x) {
    char text[400];
    char* end = mathcore::fixedText(text, text + sizeof text, x);
    return std::string(text, end);
}

std::string printfs(double x) {
    char text[400];
    std::snprintf(text, sizeof text, "%f", x);
    return text;
}

}  // namespace

TEST(FixedText, ReadsAsPrintf) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double x : {0.0, -0.0, 1e-9, -1e-9, 0.0078125, -0.0078125, 0.0000005, 2.5e-7, 1000000.0, 3.1415926535897931,
                     -6.283185307179586, 1e300, -1e300, 9007199254.0, 9007199253.9, nan, -nan, inf, -inf,
                     std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min()}) {
        EXPECT_EQ(ours(x), printfs(x)) << x;
    }
    // Random values, and values exactly or nearly halfway between two
    // sixth decimals (the rounding cases).
    std::mt19937_64 rng(6);
    std::uniform_real_distribution<double> any(-10, 10);
    for (int n = 0; n < 100000; ++n) {
        const double x = any(rng) * std::pow(10.0, static_cast<double>(n % 12) - 4);
        ASSERT_EQ(ours(x), printfs(x)) << x;
        const double half = (2.0 * n + 1) / 2e6;
        ASSERT_EQ(ours(half), printfs(half)) << half;
        const double large = any(rng) * 9.0e8;  // up to the edge of the exact integer range
        ASSERT_EQ(ours(large), printfs(large)) << large;
        const double dyadic = std::ldexp(static_cast<double>(rng() % 100000), -static_cast<int>(rng() % 40));
        ASSERT_EQ(ours(-dyadic), printfs(-dyadic)) << dyadic;
    }
}
