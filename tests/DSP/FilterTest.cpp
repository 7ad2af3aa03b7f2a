#include "DSP/AnalogFilter.h"
#include "DSP/FormantFilter.h"
#include "DSP/SVFilter.h"
#include "Misc/Allocator.h"
#include "Parameters/FilterParams.h"

#include "DSP/FilterRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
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

// The factory builds the kind the category selects, at 1 kHz with the
// record's type, Q and stages, and applies the gain as each kind takes it:
// the state-variable filter's positive gains through their square root, the
// peak and shelves in their coefficients, every other kind on its output.
TEST(FilterFactory, EachCategoryBuildsItsKindWithItsGain)
{
    enum class Kind { analog, stateVariable, formant };
    struct Case
    {
        const char* name;
        unsigned char category, type, gain;
        Kind kind;
        double outgain;   // linear
        double gainratio; // of the analog and state-variable kinds
    };
    const auto ratio = [](double dB) { return std::pow(10.0, dB / 20.0); };
    const Case cases[] = {
        {"analog low-pass at 0 dB", 0, 2, 64, Kind::analog, 1.0, 1.0},
        {"analog band-pass at -30 dB", 0, 4, 0, Kind::analog, ratio(-30.0), 1.0},
        {"analog peak at 15 dB", 0, 6, 96, Kind::analog, 1.0, ratio(15.0)},
        {"analog low shelf at -15 dB", 0, 7, 32, Kind::analog, 1.0, ratio(-15.0)},
        {"analog high shelf at 29.53 dB", 0, 8, 127, Kind::analog, 1.0, ratio(29.53125)},
        {"category 7 is analog", 7, 3, 64, Kind::analog, 1.0, 1.0},
        {"state-variable at 29.53 dB takes the root", 2, 1, 127, Kind::stateVariable, std::sqrt(ratio(29.53125)), 1.0},
        {"state-variable at -30 dB takes it whole", 2, 2, 0, Kind::stateVariable, ratio(-30.0), 1.0},
        {"formant at 15 dB", 1, 0, 96, Kind::formant, ratio(15.0), 1.0},
    };
    constexpr double floatSteps = 2e-6; // single-precision exponentials and roots
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AllocatorClass pool;
        const size_t before = filterrig::blocksThatFit(pool);
        FilterParams p(nullptr);
        p.Pcategory = c.category;
        p.Ptype = c.type;
        p.Pgain = c.gain;
        p.Pq = 90;
        p.Pstages = 2;
        Filter* f = Filter::generate(pool, &p, rateHz, 512);
        EXPECT_NEAR(f->outgain, c.outgain, c.outgain * floatSteps);
        switch (c.kind)
        {
        case Kind::analog:
        {
            const auto* a = dynamic_cast<AnalogFilter*>(f);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->filtertype(), c.type);
            EXPECT_EQ(a->frequency(), 1000.0f);
            EXPECT_EQ(a->quality(), p.getq());
            EXPECT_EQ(a->stagecount(), 2);
            EXPECT_NEAR(a->gainratio(), c.gainratio, c.gainratio * floatSteps);
            break;
        }
        case Kind::stateVariable:
        {
            const auto* v = dynamic_cast<SVFilter*>(f);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->filtertype(), c.type);
            EXPECT_EQ(v->frequency(), 1000.0f);
            EXPECT_EQ(v->quality(), p.getq());
            EXPECT_EQ(v->stagecount(), 2);
            break;
        }
        case Kind::formant:
        {
            ASSERT_NE(dynamic_cast<FormantFilter*>(f), nullptr);
            // Its three band-passes live in the same pool: one more formant
            // takes more of it.
            const size_t withThree = filterrig::blocksThatFit(pool);
            p.Pnumformants = 4;
            Filter* g = Filter::generate(pool, &p, rateHz, 512);
            const size_t withFour = filterrig::blocksThatFit(pool);
            pool.dealloc(g);
            EXPECT_GT(before - withThree, 0u);
            EXPECT_GT(withThree - withFour, before - withThree);
            break;
        }
        }
        pool.dealloc(f);
        EXPECT_EQ(filterrig::blocksThatFit(pool), before);
    }
}

// A zero sample rate or block size is a broken owner: the factory stops the
// process, in release builds too.
TEST(FilterFactoryDeathTest, ZeroRateOrBlockSizeStopsTheProcess)
{
    AllocatorClass pool;
    const FilterParams p(nullptr);
    EXPECT_DEATH(Filter::generate(pool, &p, 0, 512), "srate != 0");
    EXPECT_DEATH(Filter::generate(pool, &p, rateHz, 0), "bufsize != 0");
}

} // namespace
