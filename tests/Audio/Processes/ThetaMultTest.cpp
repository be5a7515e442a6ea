#include <gtest/gtest.h>

#include <vector>

#include "Audio/Processes/CThetaMultAmount.h"

namespace zel {
namespace {

TEST(ThetaMult, AmountFollowsTheLogFrequencyScale)
{
    CThetaMultAmount a;
    a.update(20.0, 0.2, 0.9);
    EXPECT_DOUBLE_EQ(a.fxAmount, 0.2);
    a.update(20000.0, 0.2, 0.9);
    EXPECT_NEAR(a.fxAmount, 0.9, 1e-15);
    EXPECT_NEAR(a.fxRest, 0.1, 1e-15);
    EXPECT_NEAR(CThetaMultAmount::frequencyPosition(21000.0), 1.00706, 5e-6);
    // Not limited on either side.
    a.update(21000.0, 0.2, 0.9);
    EXPECT_GT(a.fxAmount, 0.9);
    a.update(10.0, 0.2, 0.9);
    EXPECT_LT(a.fxAmount, 0.2);
    // Equal amounts leave the frequency without effect.
    for (double f : {20.0, 440.0, 21000.0}) {
        a.update(f, 0.35, 0.35);
        EXPECT_EQ(a.fxAmount, 0.35) << f;
    }
}

TEST(ThetaMult, BlendOfUnityAndGain)
{
    const std::vector<double> x = {1.0, -2.0, 0.5, 3.0, -0.25};
    const std::vector<double> g = {2.0, 0.5, 1.0, 0.0, 4.0};
    std::vector<double> out(x.size());
    CThetaMultAmount a;

    a.fxAmount = 0.0;
    a.fxRest = 1.0;
    a.apply(x.data(), g.data(), out.data(), 5);
    EXPECT_EQ(out, x);

    a.fxAmount = 1.0;
    a.fxRest = 0.0;
    a.apply(x.data(), g.data(), out.data(), 5);
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_EQ(out[i], g[i] * x[i]);

    const std::vector<double> unity(5, 1.0);
    a.update(3000.0, 0.3, 0.8);
    a.apply(x.data(), unity.data(), out.data(), 5);
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(out[i], x[i], 1e-15);

    // Without a gain input the signal is its own gain.
    a.apply(x.data(), x.data(), out.data(), 5);
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_EQ(out[i], (a.fxAmount * x[i] + a.fxRest) * x[i]);
}

} // namespace
} // namespace zel
