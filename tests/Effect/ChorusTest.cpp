#include "Effect/Chorus.h"
#include "Effect/EffectLFO.h"
#include "Misc/Util.h"

#include "EffectRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using effectrig::centreGain;
using effectrig::noise;
using effectrig::Signal;

const std::string tooBigWarning =
    "WARNING: Chorus::getdelay(..) too big delay (see setdelay and setdepth funcs.)\n";

//! The laws' seconds from their exponentials, in double precision.
double depthSeconds(int byte) { return (std::pow(8.0, byte * 2.0 / 127.0) - 1.0) * 0.001; }
double delaySeconds(int byte) { return (std::pow(10.0, byte * 2.0 / 127.0) - 1.0) * 0.001; }

//! A chorus as the shell leaves it (program 0, volume 127, panning 64) with
//! its own pool and wet buffers.
using Rig = effectrig::EffectRig<Chorus>;

// --- Delay laws and the guard, observed through getdelay ---------------------

struct DelayCase
{
    const char* name;
    unsigned rateHz;
    int depth;   //!< byte
    int delay;   //!< byte
    bool flange;
    float x;     //!< oscillator value
    double expected; //!< samples
    bool warns;
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

class ChorusDelayTest : public ::testing::TestWithParam<DelayCase>
{
};

// The depth and delay laws, their combination (x * depth + delay) * rate,
// flange mode's zero delay, the quarter-second line length (truncated) and
// the guard that replaces a delay the line cannot hold by M - 1.
TEST_P(ChorusDelayTest, GetdelayFollowsTheLaws)
{
    const DelayCase& c = GetParam();
    Rig rig(c.rateHz, 8);
    rig.set({{6, c.depth}, {7, c.delay}, {10, c.flange ? 1 : 0}});

    testing::internal::CaptureStderr();
    const float r = rig.fx.getdelay(c.x);
    const std::string printed = testing::internal::GetCapturedStderr();

    EXPECT_EQ(printed, c.warns ? tooBigWarning : "");
    // A few single-precision roundings in the exponentials and products.
    const double tolerance = c.warns ? 0.0 : 1e-6 * c.expected + 1e-6; // M - 1 is exact
    EXPECT_NEAR(r, c.expected, tolerance);
}

constexpr double rate44k = 44100.0; // Hz, as a factor of the seconds below

INSTANTIATE_TEST_SUITE_P(
    Laws, ChorusDelayTest,
    ::testing::Values(
        DelayCase{"BytesZero", 44100, 0, 0, false, 1.0f, 0.0, false},
        DelayCase{"Delay127", 44100, 0, 127, false, 1.0f, 0.099 * rate44k, false},
        DelayCase{"Depth127FullSwing", 44100, 127, 0, false, 1.0f, 0.063 * rate44k, false},
        DelayCase{"Depth127NoSwing", 44100, 127, 0, false, 0.0f, 0.0, false},
        DelayCase{"HalfSwingOverDelay", 44100, 127, 127, false, 0.5f,
                  (0.5 * 0.063 + 0.099) * rate44k, false},
        DelayCase{"Program0Bytes", 44100, 40, 85, false, 0.25f,
                  (0.25 * depthSeconds(40) + delaySeconds(85)) * rate44k, false},
        DelayCase{"FlangeIsZero", 44100, 127, 127, true, 1.0f, 0.0, false},
        // Line lengths, read back through the guard: 11025, 11025 (44103 / 4
        // truncated), 1 sample at 7 Hz, and 1 below 4 Hz, where a quarter
        // second is less than a sample.
        DelayCase{"GuardAt44100", 44100, 127, 127, false, 10.0f, 11024.0, true},
        DelayCase{"GuardAt44103", 44103, 127, 127, false, 10.0f, 11024.0, true},
        DelayCase{"GuardAt7Hz", 7, 127, 127, false, 10.0f, 0.0, true},
        DelayCase{"GuardAt3Hz", 3, 127, 127, false, 10.0f, 0.0, true},
        DelayCase{"GuardAt1Hz", 1, 127, 127, false, 10.0f, 0.0, true},
        // The longest delay the laws reach stays inside a one-sample line at 3 Hz.
        DelayCase{"LongestDelayAt3Hz", 3, 127, 127, false, 1.0f, (0.063 + 0.099) * 3.0, false},
        // At 8 Hz (M = 2) the guard fires from M - 0.5 = 1.5 samples on.
        DelayCase{"JustBelowGuardAt8Hz", 8, 127, 0, false, static_cast<float>(1.49 / (0.063 * 8)),
                  1.49, false},
        DelayCase{"JustAboveGuardAt8Hz", 8, 127, 0, false, static_cast<float>(1.51 / (0.063 * 8)),
                  1.0, true}),
    [](const ::testing::TestParamInfo<DelayCase>& info) { return std::string(info.param.name); });

// --- Construction failures ----------------------------------------------------

// At 0 Hz a line holds no sample and the pool refuses it; at 8 MHz the
// first 8 MB line fits the 10 MiB pool but the second does not. Either way
// the constructor raises, and the pool gets back every line it handed out.
TEST(ChorusMemory, FailedConstructionLeavesThePoolWhole)
{
    constexpr size_t mostOfThePool = 9u * 1024u * 1024u; // only fits a pool with nothing held
    for (unsigned rateHz : {0u, 8000000u})
    {
        SCOPED_TRACE(rateHz);
        AllocatorClass pool;
        float l[8], r[8];
        EXPECT_THROW(Chorus(EffectParams(pool, false, l, r, 0, rateHz, 8)), std::bad_alloc);
        char* block = nullptr;
        EXPECT_NO_THROW(block = pool.valloc<char>(mostOfThePool));
        pool.devalloc(block);
    }
}

// From 1 to 7 Hz each line holds one sample, so whatever delay the
// oscillator sets, the wet output is the input of one sample before (no
// feedback, no cross), panned.
TEST(ChorusMemory, OneSampleLinesDelayByOneSampleFromOneHertzOn)
{
    // The interpolation's two weights sum to one only to single precision.
    constexpr float weightsRounding = 1e-7f;
    for (unsigned rateHz : {1u, 2u, 3u, 4u, 7u})
    {
        SCOPED_TRACE(rateHz);
        Rig rig(rateHz, 8);
        rig.set({{8, 64}, {9, 0}});
        const Signal in = noise(64, 3);
        const Signal wet = rig.run(in);
        ASSERT_EQ(wet.frames(), in.frames());
        for (size_t t = 0; t < in.frames(); ++t)
        {
            ASSERT_NEAR(wet.l[t], t == 0 ? 0.0f : in.l[t - 1] * centreGain, weightsRounding) << t;
            ASSERT_NEAR(wet.r[t], t == 0 ? 0.0f : in.r[t - 1] * centreGain, weightsRounding) << t;
        }
    }
}

// --- A pure delay -----------------------------------------------------------

struct PureDelayCase
{
    const char* name;
    unsigned rateHz;
    int delay; //!< byte
};

void PrintTo(const PureDelayCase& c, std::ostream* os) { *os << c.name; }

class ChorusPureDelayTest : public ::testing::TestWithParam<PureDelayCase>
{
};

// With the oscillator frozen, depth 0, feedback 0 and no cross, the chorus is
// a fixed delay of r samples: an impulse comes out split between floor(r)
// (weight 1 - frac r) and floor(r) + 1 (weight frac r), times the pan gain. A
// whole delay of 0 reads the slot about to be overwritten: M samples late.
// Protects the read rule, the interpolation weighting and the delay law.
TEST_P(ChorusPureDelayTest, ImpulseSplitsBetweenTheNeighboursOfTheDelay)
{
    const PureDelayCase& c = GetParam();
    constexpr int blockFrames = 128;
    Rig rig(c.rateHz, blockFrames);
    rig.set({{2, 0}, {6, 0}, {7, c.delay}, {8, 64}, {9, 0}, {10, 0}, {11, 0}});
    rig.settle();

    const int lineLength = static_cast<int>(c.rateHz / 4);
    const double r = delaySeconds(c.delay) * c.rateHz;
    const size_t whole = static_cast<size_t>(std::floor(r));
    const float frac = static_cast<float>(r - std::floor(r));
    const size_t first = whole == 0 ? lineLength : whole;
    const size_t second = whole + 1;

    const Signal wet = rig.run({1.0f}, {-0.5f}, std::max(first, second) + blockFrames);

    // The read position lies between 2M and 3M samples, where single
    // precision keeps the fraction of a sample to 2^-8 at 44.1 kHz.
    constexpr float weightTolerance = 2.0e-3f;
    EXPECT_NEAR(wet.l[first], centreGain * (1.0f - frac), weightTolerance);
    EXPECT_NEAR(wet.l[second], centreGain * frac, weightTolerance);
    EXPECT_NEAR(wet.r[first], -0.5f * centreGain * (1.0f - frac), weightTolerance);
    EXPECT_NEAR(wet.r[second], -0.5f * centreGain * frac, weightTolerance);
    for (size_t i = 0; i < wet.l.size(); ++i)
    {
        if (i == first || i == second)
            continue;
        ASSERT_EQ(wet.l[i], 0.0f) << "frame " << i;
        ASSERT_EQ(wet.r[i], 0.0f) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Laws, ChorusPureDelayTest,
    ::testing::Values(PureDelayCase{"Zero", 44100, 0},           // M samples
                      PureDelayCase{"BelowTwoSamples", 44100, 1}, // 1.628
                      PureDelayCase{"Byte3", 44100, 3},           // 5.068
                      PureDelayCase{"Byte10", 44100, 10},         // 19.275
                      PureDelayCase{"Program0", 44100, 85},       // 917.559
                      PureDelayCase{"Longest", 44100, 127},       // 4365.9
                      PureDelayCase{"Byte3At48k", 48000, 3},      // 5.516
                      PureDelayCase{"Byte50At48k", 48000, 50}),   // 246.2
    [](const ::testing::TestParamInfo<PureDelayCase>& info) {
        return std::string(info.param.name);
    });

// A new delay is reached by a linear glide across the next block, from the
// old delay at its first sample towards the new one. A linear interpolating
// delay moves a ramp exactly: y[n] = ramp(n - m[n]).
TEST(ChorusGlide, DelayGlidesLinearlyAcrossTheBlock)
{
    constexpr unsigned rateHz = 44100;
    constexpr int blockFrames = 256;
    Rig rig(rateHz, blockFrames);
    rig.set({{2, 0}, {6, 0}, {7, 10}, {8, 64}, {9, 0}});
    rig.settle();

    constexpr float slope = 1e-3f; // per sample
    std::vector<float> ramp(4 * blockFrames);
    for (size_t n = 0; n < ramp.size(); ++n)
        ramp[n] = slope * static_cast<float>(n);
    const Signal before = rig.run(ramp, ramp, 2 * blockFrames);
    rig.set({{7, 40}});
    const std::vector<float> rest(ramp.begin() + 2 * blockFrames, ramp.end());
    const Signal after = rig.run(rest, rest, 2 * blockFrames);

    const double r0 = delaySeconds(10) * rateHz; // 19.275 samples
    const double r1 = delaySeconds(40) * rateHz; // 143.987 samples
    // The read position keeps 2^-8 of a sample (see the pure delay), and the
    // ramp's samples are rounded to single precision.
    constexpr double tolerance = 1e-5;
    for (size_t n = blockFrames; n < ramp.size(); ++n)
    {
        SCOPED_TRACE(n);
        double m = r0;
        const size_t i = n % blockFrames;
        if (n >= 3 * blockFrames)
            m = r1;
        else if (n >= 2 * blockFrames)
            m = (r1 * i + r0 * (blockFrames - i)) / blockFrames;
        const float got = n < 2 * blockFrames ? before.l[n] : after.l[n - 2 * blockFrames];
        ASSERT_NEAR(got, centreGain * slope * (n - m), tolerance);
    }
}

// The constructor steps the oscillator once, after applying program 0, and
// the first block steps it again. Frozen right after construction, the
// oscillator holds the value of its second step, which a separate
// oscillator fed the same draws and settings reproduces.
TEST(ChorusConstruction, OscillatorStepsOnceBeforeTheFirstBlock)
{
    constexpr unsigned rateHz = 44100;
    constexpr int blockFrames = 4096; // long blocks make one step a large move
    prng_state = 0x5eed;
    Rig rig(rateHz, blockFrames);
    rig.set({{2, 0}, {6, 127}, {7, 0}, {8, 64}, {9, 0}});

    prng_state = 0x5eed;
    EffectLFO lfo(static_cast<float>(rateHz), static_cast<float>(blockFrames));
    const unsigned char* row = Chorus::presets[0];
    lfo.Pfreq = row[2];
    lfo.updateparams();
    lfo.Prandomness = row[3];
    lfo.updateparams();
    lfo.PLFOtype = row[4];
    lfo.updateparams();
    lfo.Pstereo = row[5];
    lfo.updateparams();
    float xl, xr;
    lfo.effectlfoout(&xl, &xr); // the constructor's step
    lfo.Pfreq = 0;
    lfo.updateparams();
    lfo.effectlfoout(&xl, &xr); // every block's value from now on

    rig.settle();
    const double depthSamples = depthSeconds(127) * rateHz;
    const Signal wet = rig.run({1.0f}, {1.0f}, 3 * static_cast<size_t>(blockFrames));
    const std::pair<const std::vector<float>*, float> channels[] = {{&wet.l, xl}, {&wet.r, xr}};
    for (const auto& [signal, x] : channels)
    {
        const double r = x * depthSamples;
        const size_t whole = static_cast<size_t>(std::floor(r));
        const float frac = static_cast<float>(r - std::floor(r));
        // Weight tolerance as for the pure delay, and x * depth in single precision.
        constexpr float weightTolerance = 2.5e-3f;
        EXPECT_NEAR((*signal)[whole], centreGain * (1.0f - frac), weightTolerance);
        EXPECT_NEAR((*signal)[whole + 1], centreGain * frac, weightTolerance);
    }
}

// --- Flange mode, feedback, subtract output and cross -------------------------

struct LoopCase
{
    const char* name;
    int feedback; //!< byte
    int subtract; //!< byte (any non-zero value switches it on)
    int cross;    //!< byte
    float fb;     //!< the feedback law's factor
    bool onRight; //!< where the left input comes out
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class ChorusLoopTest : public ::testing::TestWithParam<LoopCase>
{
};

// Flange mode makes a fixed delay of M samples whatever the oscillator does;
// each pass through the line scales by fb; subtract output flips the wet
// output but not what is fed back; cross 127 sends the left input through
// the right line only.
TEST_P(ChorusLoopTest, ImpulseRecirculatesThroughTheLine)
{
    const LoopCase& c = GetParam();
    constexpr unsigned rateHz = 4000;
    constexpr size_t lineLength = rateHz / 4;
    Rig rig(rateHz, 100);
    rig.set({{8, c.feedback}, {9, c.cross}, {10, 1}, {11, c.subtract}});
    rig.settle();

    const Signal wet = rig.run({1.0f}, {}, 4 * lineLength);
    const std::vector<float>& hit = c.onRight ? wet.r : wet.l;
    const std::vector<float>& quiet = c.onRight ? wet.l : wet.r;
    const float sign = c.subtract ? -1.0f : 1.0f;

    // The law's factors are known to five digits.
    constexpr float lawTolerance = 1e-5f;
    float expected = sign * centreGain;
    for (size_t pass = 1; pass <= 3; ++pass)
    {
        SCOPED_TRACE(pass);
        EXPECT_NEAR(hit[pass * lineLength], expected, lawTolerance);
        expected *= c.fb;
    }
    for (size_t i = 0; i < hit.size(); ++i)
    {
        ASSERT_EQ(quiet[i], 0.0f) << "frame " << i;
        if (i % lineLength != 0 || i == 0)
        {
            ASSERT_EQ(hit[i], 0.0f) << "frame " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ChorusLoopTest,
    ::testing::Values(LoopCase{"NoFeedback", 64, 0, 0, 0.0f, false},
                      LoopCase{"Feedback127", 127, 0, 0, 0.98284f, false},
                      LoopCase{"Feedback0", 0, 0, 0, -0.99844f, false},
                      LoopCase{"SubtractKeepsFedBackSign", 127, 1, 0, 0.98284f, false},
                      LoopCase{"SubtractByteAboveOne", 0, 99, 0, -0.99844f, false},
                      LoopCase{"FullCrossSwapsTheLines", 127, 0, 127, 0.98284f, true}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

// --- Parameters, programs, setters --------------------------------------------

// Programs apply their rows in order, clamp to the last one and record it.
TEST(ChorusParameters, ProgramsApplyTheirRows)
{
    Rig rig(44100, 64);
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5},
                                         {6, 6}, {7, 7}, {8, 8}, {9, 9}, {200, 9}};
    for (const auto& [requested, applied] : cases)
    {
        SCOPED_TRACE(requested);
        rig.fx.setpreset(static_cast<unsigned char>(requested));
        EXPECT_EQ(rig.fx.Ppreset, applied);
        for (int i = 0; i < Chorus::parameterCount; ++i)
            EXPECT_EQ(rig.fx.getpar(i), Chorus::presets[applied][i]) << "parameter " << i;
    }
}

// Unknown indices neither write nor read; the two switches store 0 or 1.
TEST(ChorusParameters, UnknownIndicesAndSwitches)
{
    Rig rig(44100, 64);
    effectrig::expectUnknownIndicesIgnored(rig.fx, Chorus::parameterCount, {12, -1, 100});

    for (int index : {10, 11})
    {
        SCOPED_TRACE(index);
        const std::pair<int, int> stored[] = {{0, 0}, {1, 1}, {2, 1}, {127, 1}, {255, 1}};
        for (const auto& [value, expected] : stored)
        {
            rig.fx.changepar(index, static_cast<unsigned char>(value));
            EXPECT_EQ(rig.fx.getpar(index), expected) << "value " << value;
        }
    }
}

// The volume law: v/127 for the output volume; volume follows it only for
// insertion effects.
TEST(ChorusParameters, VolumeLawDependsOnTheInsertionFlag)
{
    for (bool insertion : {false, true})
    {
        SCOPED_TRACE(insertion);
        Rig rig(44100, 64, insertion);
        for (int v : {0, 64, 127})
        {
            rig.fx.changepar(0, static_cast<unsigned char>(v));
            EXPECT_FLOAT_EQ(rig.fx.outvolume, v / 127.0f);
            EXPECT_FLOAT_EQ(rig.fx.volume, insertion ? v / 127.0f : 1.0f);
        }
    }
}

// The four named setters carry the same laws as changepar: a twin built
// from the same draws and driven through changepar processes noise into
// the same samples and reports the same bytes and volumes.
TEST(ChorusParameters, SettersMatchChangepar)
{
    using Setter = std::function<void(Chorus&, unsigned char)>;
    const std::pair<int, Setter> setters[] = {
        {0, [](Chorus& c, unsigned char v) { c.setvolume(v); }},
        {6, [](Chorus& c, unsigned char v) { c.setdepth(v); }},
        {7, [](Chorus& c, unsigned char v) { c.setdelay(v); }},
        {8, [](Chorus& c, unsigned char v) { c.setfb(v); }},
    };
    const Signal in = noise(2048, 7);
    for (const auto& [index, setter] : setters)
    {
        SCOPED_TRACE(index);
        prng_state = 0x77;
        Rig viaChangepar(44100, 256);
        prng_state = 0x77;
        Rig viaSetter(44100, 256);
        viaChangepar.fx.changepar(index, 110);
        setter(viaSetter.fx, 110);

        EXPECT_EQ(viaSetter.fx.getpar(index), 110);
        EXPECT_EQ(viaSetter.fx.outvolume, viaChangepar.fx.outvolume);
        EXPECT_EQ(viaSetter.fx.volume, viaChangepar.fx.volume);
        const Signal expected = viaChangepar.run(in);
        const Signal got = viaSetter.run(in);
        EXPECT_EQ(got.l, expected.l);
        EXPECT_EQ(got.r, expected.r);
    }
}

// --- Cleanup -----------------------------------------------------------------

// Cleanup silences the lines: after it, silent input gives silent output
// even with strong feedback.
TEST(ChorusCleanup, SilentInputAfterCleanupGivesSilence)
{
    for (int program : {0, 2, 6})
    {
        SCOPED_TRACE(program);
        Rig rig(44100, 256);
        rig.fx.setpreset(static_cast<unsigned char>(program));
        rig.set({{0, 127}, {1, 64}});
        const Signal loud = rig.run(noise(8192, 11));
        ASSERT_NE(loud.l.back(), 0.0f); // something is still circulating
        rig.fx.cleanup();
        const Signal wet = rig.run({}, {}, 16384);
        for (size_t i = 0; i < wet.l.size(); ++i)
        {
            ASSERT_EQ(wet.l[i], 0.0f) << "frame " << i;
            ASSERT_EQ(wet.r[i], 0.0f) << "frame " << i;
        }
    }
}

} // namespace
