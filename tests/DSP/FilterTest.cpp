#include "DSP/AnalogFilter.h"
#include "DSP/SVFilter.h"
#include "Misc/Allocator.h"

#include "DSP/FilterRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using filterrig::rateHz;

//! The base's shared rules, reachable from a kind that filters nothing.
class Probe : public Filter
{
public:
    Probe() : Filter(rateHz, 64) {}
    void filteroutrange(float*, int, int) override {}
    void setfreq(float) override {}
    void setfreq_and_q(float, float) override {}
    void setq(float) override {}
    void setgain(float) override {}

    using Filter::fastmove;
    using Filter::nyquistLimit;
};

// Octave offsets from 1 kHz and decibels convert as the ear expects.
TEST(FilterBase, OctavesAndDecibelsConvert)
{
    constexpr float floatRounding = 5e-4f; // a few float steps near 2000
    EXPECT_NEAR(Filter::getrealfreq(0.0f), 1000.0f, floatRounding);
    EXPECT_NEAR(Filter::getrealfreq(1.0f), 2000.0f, floatRounding);
    EXPECT_NEAR(Filter::getrealfreq(-1.0f), 500.0f, floatRounding);
    EXPECT_NEAR(Filter::dBtoRatio(0.0f), 1.0f, 1e-7f);
    EXPECT_NEAR(Filter::dBtoRatio(20.0f), 10.0f, 1e-5f);
    EXPECT_NEAR(Filter::dBtoRatio(-20.0f), 0.1f, 1e-7f);
}

// The limit sits 500 Hz below half the sample rate and only a frequency
// strictly above it counts; moves fade on a ratio above 3 or a crossing.
TEST(FilterBase, NearNyquistLimitAndFastMoves)
{
    Probe p;
    EXPECT_EQ(p.nyquistLimit(), 44100.0f / 2 - 500.0f);
    bool above = false;
    bool prevAbove = false;
    float f = p.nyquistLimit();
    EXPECT_FALSE(p.fastmove(f, f, above, prevAbove));
    EXPECT_FALSE(above);
    f = 22000.0f;
    EXPECT_TRUE(p.fastmove(21000.0f, f, above, prevAbove));
    EXPECT_TRUE(above);
    EXPECT_FALSE(prevAbove);
    f = NAN;
    EXPECT_TRUE(p.fastmove(1000.0f, f, above, prevAbove));
    EXPECT_EQ(f, 0.1f);
    EXPECT_FALSE(above);
    EXPECT_TRUE(prevAbove);
}

// Filters live in an effect's pool: building, running and releasing them
// there leaves the pool exactly as it was.
TEST(FilterPool, BuiltAndReleasedInAPoolLeaveItAsItWas)
{
    AllocatorClass pool;
    const size_t before = filterrig::blocksThatFit(pool);
    std::vector<float> block = filterrig::noise(512, 3);

    AnalogFilter* lowpass = pool.alloc<AnalogFilter>(2, 1000.0f, 1.0f, 2, rateHz, 512);
    Filter* highpass = pool.alloc<AnalogFilter>(3, 21600.0f, 1.0f, 0, rateHz, 512);
    SVFilter* sv = pool.alloc<SVFilter>(2, 1000.0f, 1.0f, 1, rateHz, 512);
    EXPECT_LT(filterrig::blocksThatFit(pool), before);
    lowpass->setfreq(4000.0f);
    lowpass->filterout(block.data());
    highpass->filterout(block.data());
    sv->setfreq(4000.0f);
    sv->filteroutrange(block.data(), 0, 100);
    sv->filteroutrange(block.data() + 100, 100, 412);

    pool.dealloc(lowpass);
    pool.dealloc(highpass);
    pool.dealloc(sv);
    EXPECT_EQ(lowpass, nullptr);
    EXPECT_EQ(filterrig::blocksThatFit(pool), before);
}

} // namespace
