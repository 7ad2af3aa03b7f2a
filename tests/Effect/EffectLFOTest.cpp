#include "Effect/EffectLFO.h"
#include "Misc/Util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr double twoPi = 6.283185307179586;
// Outputs are formed in single precision from single-precision phases.
constexpr double outputTolerance = 2e-6;

// The first four draws after load, which a fresh oscillator takes as its
// left start, left end, right start and right end amplitudes.
constexpr double a1 = 0.6077815, a2 = 0.5917614, a3 = 0.1861332, a4 = 0.2863194;

//! The generator's recurrence with a double-precision scaling, for draws
//! beyond the published ones.
struct ReferenceGenerator {
    uint32_t state = 0x1234;
    double draw()
    {
        state = state * 1103515245u + 12345u;
        return double(state & 0x7fffffffu) / 2147483648.0;
    }
    uint32_t after(int steps)
    {
        ReferenceGenerator g;
        for (int i = 0; i < steps; ++i)
            g.draw();
        return g.state;
    }
};

double triangle(double x)
{
    if (x < 0.25)
        return 4 * x;
    if (x < 0.75)
        return 2 - 4 * x;
    return 4 * x - 4;
}

double output(double shape, double start, double end, double phase)
{
    return (shape * (start + (end - start) * phase) + 1) / 2;
}

class LFOFixture : public testing::Test
{
protected:
    void SetUp() override { prng_state = 0x1234; }
};

using EffectLFOTest = LFOFixture;

} // namespace

// The oscillator must draw exactly its four amplitudes at construction, and a
// stopped one must neither move nor draw.
TEST_F(EffectLFOTest, ConstructionDrawsFourAndFrequencyZeroStands)
{
    EffectLFO lfo(44100.0f, 512.0f);
    EXPECT_EQ(prng_state, ReferenceGenerator().after(4));
    EXPECT_EQ(lfo.Pfreq, 40);
    EXPECT_EQ(lfo.Prandomness, 0);
    EXPECT_EQ(lfo.PLFOtype, 0);
    EXPECT_EQ(lfo.Pstereo, 64);

    lfo.Pfreq = 0;
    lfo.updateparams();
    const uint32_t state = prng_state;
    for (int i = 0; i < 1000; ++i) {
        float l, r;
        lfo.effectlfoout(&l, &r);
        ASSERT_NEAR(l, (1 + a1) / 2, outputTolerance) << "block " << i;
        ASSERT_NEAR(r, (1 + a3) / 2, outputTolerance) << "block " << i;
    }
    EXPECT_EQ(prng_state, state);
}

namespace {

struct IncrementCase {
    const char* name;
    float samplerate, buffersize;
    unsigned char frequency;
    bool update; // false: the value the constructor derives
    double increment;
};

class Increment : public LFOFixture, public testing::WithParamInterface<IncrementCase>
{
};

} // namespace

// The speed law, its block-size scaling and its cap (infinite and NaN
// increments included), seen through the cosine at a known phase.
TEST_P(Increment, LawAndCap)
{
    const IncrementCase& c = GetParam();
    EffectLFO lfo(c.samplerate, c.buffersize);
    if (c.update) {
        lfo.Pfreq = c.frequency;
        lfo.updateparams();
    }
    // Enough blocks to reach a phase near 0.3, all inside the first cycle.
    const int advances = c.increment > 0 ? std::max(1, int(std::lround(0.3 / c.increment))) : 10;
    float l = 0, r = 0;
    for (int i = 0; i <= advances; ++i)
        lfo.effectlfoout(&l, &r);

    const double phase = advances * c.increment;
    // Phase summed in single precision over up to ~100 blocks.
    constexpr double accumulatedTolerance = 1e-5;
    EXPECT_NEAR(l, output(std::cos(twoPi * phase), a1, a2, phase), accumulatedTolerance);
    EXPECT_NEAR(r, output(std::cos(twoPi * phase), a3, a4, phase), accumulatedTolerance);
    EXPECT_EQ(prng_state, ReferenceGenerator().after(4));
}

INSTANTIATE_TEST_SUITE_P(
    EffectLFO, Increment,
    testing::Values(
        // (2^10 - 1) * 0.03 * 512 / 44100
        IncrementCase{"freq127_512", 44100, 512, 127, true, 0.3563102},
        IncrementCase{"freq127_2048_capped", 44100, 2048, 127, true, 0.5},
        IncrementCase{"freq0_still", 44100, 512, 0, true, 0.0},
        // (2^(400/127) - 1) * 0.03 * 512 / 44100
        IncrementCase{"freq40_at_construction", 44100, 512, 40, false, 0.0027425554},
        IncrementCase{"freq40_updated", 44100, 512, 40, true, 0.0027425554},
        IncrementCase{"zero_rate_infinite", 0, 512, 40, false, 0.5},
        IncrementCase{"zero_rate_nan", 0, 512, 0, true, 0.5}),
    [](const testing::TestParamInfo<IncrementCase>& info) { return std::string(info.param.name); });

// The right phase is re-derived from the left phase and the stereo byte,
// (byte - 64) / 127 of a cycle ahead, wrapping into [0, 1).
TEST_F(EffectLFOTest, StereoOffset)
{
    for (int advances : {0, 1, 2}) {
        for (int stereo : {0, 32, 64, 96, 127}) {
            SCOPED_TRACE(testing::Message() << "left phase " << advances * 0.5 << " stereo " << stereo);
            prng_state = 0x1234;
            EffectLFO lfo(44100.0f, 2048.0f);
            lfo.Pfreq = 127; // capped: half a cycle per block, exact
            lfo.updateparams();
            float l, r;
            for (int i = 0; i < advances; ++i)
                lfo.effectlfoout(&l, &r);

            lfo.Pfreq = 0;
            lfo.PLFOtype = 1;
            lfo.Pstereo = 20; // an earlier offset must not add up with the next
            lfo.updateparams();
            lfo.Pstereo = static_cast<unsigned char>(stereo);
            lfo.updateparams();
            lfo.effectlfoout(&l, &r);

            const double left = advances * 0.5;
            double right = left + 1 + (stereo - 64) / 127.0;
            right -= std::floor(right);
            EXPECT_NEAR(l, output(triangle(left), a1, a2, left), outputTolerance);
            EXPECT_NEAR(r, output(triangle(right), a3, a4, right), outputTolerance);
        }
    }
}

// Only two shapes exist: a type byte above 1 is stored back as the triangle.
TEST_F(EffectLFOTest, TypeClamp)
{
    EffectLFO lfo(44100.0f, 512.0f);
    struct Case {
        unsigned char type, storedType;
        float at025; // triangle 1, cosine 0
    };
    for (const Case& c : {Case{0, 0, 0.0f}, Case{1, 1, 1.0f}, Case{2, 1, 1.0f}, Case{255, 1, 1.0f}}) {
        SCOPED_TRACE(int(c.type));
        lfo.PLFOtype = c.type;
        lfo.updateparams();
        EXPECT_EQ(lfo.PLFOtype, c.storedType);
        EXPECT_NEAR(lfo.getlfoshape(0.25f), c.at025, 1e-6);
    }
}

// Shape values at the cardinal points; 1.0 reads the same as 0.0.
TEST_F(EffectLFOTest, Shapes)
{
    EffectLFO lfo(44100.0f, 512.0f);
    const float points[] = {0.0f, 0.125f, 0.25f, 0.5f, 0.75f, 0.875f, 1.0f};
    const float triangleValues[] = {0.0f, 0.5f, 1.0f, 0.0f, -1.0f, -0.5f, 0.0f};
    // cosf of the single-precision 2 pi product
    constexpr double cosineTolerance = 1e-6;
    for (size_t i = 0; i < std::size(points); ++i) {
        SCOPED_TRACE(points[i]);
        lfo.PLFOtype = 1;
        lfo.updateparams();
        EXPECT_EQ(lfo.getlfoshape(points[i]), triangleValues[i]);
        lfo.PLFOtype = 0;
        lfo.updateparams();
        EXPECT_NEAR(lfo.getlfoshape(points[i]), std::cos(twoPi * points[i]), cosineTolerance);
    }
}

namespace {

struct RandomnessCase {
    const char* name;
    unsigned char randomness;
    double scaled; // the byte / 127, capped at 1
};

class Randomness : public LFOFixture, public testing::WithParamInterface<RandomnessCase>
{
};

} // namespace

// Half-cycle blocks put the phase on exactly 1.0, which must not wrap until
// the next block; each wrap draws left then right, and the new end amplitude
// is (1 - r) + r * draw, so 1 exactly at randomness 0.
TEST_P(Randomness, WrapsAndEndAmplitudes)
{
    const RandomnessCase& c = GetParam();
    EffectLFO lfo(44100.0f, 2048.0f);
    lfo.Pfreq = 127; // capped to 0.5
    lfo.Prandomness = c.randomness;
    lfo.updateparams();

    ReferenceGenerator reference;
    for (int i = 0; i < 4; ++i)
        reference.draw();
    double left[2] = {a1, a2}, right[2] = {a3, a4}; // start, end
    int draws = 4;
    double phase = 0;
    for (int block = 1; block <= 9; ++block) {
        const double at = phase;
        SCOPED_TRACE(testing::Message() << "block " << block << " phase " << at);
        float l, r;
        lfo.effectlfoout(&l, &r);
        const double shape = std::cos(twoPi * at);
        EXPECT_NEAR(l, output(shape, left[0], left[1], at), outputTolerance);
        EXPECT_NEAR(r, output(shape, right[0], right[1], at), outputTolerance);
        if (c.randomness == 0 && block >= 5) {
            // Two wraps in, the amplitude is 1: the cosine's full swing, exactly.
            EXPECT_EQ(l, at == 1.0 ? 1.0f : 0.0f);
            EXPECT_EQ(r, at == 1.0 ? 1.0f : 0.0f);
        }

        phase += 0.5;
        if (phase > 1.0) {
            phase -= 1.0;
            left[0] = left[1];
            left[1] = (1 - c.scaled) + c.scaled * reference.draw();
            right[0] = right[1];
            right[1] = (1 - c.scaled) + c.scaled * reference.draw();
            draws += 2;
        }
        EXPECT_EQ(prng_state, ReferenceGenerator().after(draws));
    }
    EXPECT_EQ(draws, 4 + 2 * 4);
}

INSTANTIATE_TEST_SUITE_P(
    EffectLFO, Randomness,
    testing::Values(RandomnessCase{"none", 0, 0.0}, RandomnessCase{"half", 64, 64 / 127.0},
                    RandomnessCase{"full_plain_draws", 127, 1.0},
                    RandomnessCase{"above_range_capped", 255, 1.0}),
    [](const testing::TestParamInfo<RandomnessCase>& info) { return std::string(info.param.name); });
