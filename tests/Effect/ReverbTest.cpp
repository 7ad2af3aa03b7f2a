#include "Effect/Reverb.h"

#include "DSP/AnalogFilter.h"
#include "DSP/Unison.h"
#include "Misc/CheckedAllocator.h"
#include "Misc/ReferenceDraws.h"
#include "Misc/Util.h"

#include "EffectRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using checkedpool::CheckedAllocator;
using referencedraws::Draws;
using effectrig::centreGain;
using effectrig::noise;
using effectrig::Settings;
using effectrig::Signal;

constexpr int blockFrames = 512;
constexpr unsigned rateHz = 44100;
constexpr double pi = 3.14159265358979323846;
constexpr double ln1000th = -6.907755278982137; // ln 0.001: a fall of 60 dB
// Single-precision powers and exponentials of arguments up to about 10.
constexpr double lawTolerance = 5e-6;

//! Sets the generator before the rig's effect draws.
struct GeneratorAt
{
    explicit GeneratorAt(uint32_t seed) { prng_state = seed; }
};

//! A reverb as the shell leaves it (program 0, volume 127, panning 64, the
//! settings on top), built from a known generator state.
class Rig : private GeneratorAt, public effectrig::EffectRig<Reverb>
{
public:
    explicit Rig(const Settings& settings = {}, unsigned rate = rateHz, int block = blockFrames,
                 uint32_t seed = 0x1234)
        : GeneratorAt(seed), EffectRig(rate, block)
    {
        set(settings);
    }
    Rig(Allocator& pool, const Settings& settings, unsigned rate = rateHz, int block = blockFrames,
        uint32_t seed = 0x1234)
        : GeneratorAt(seed), EffectRig(pool, rate, block)
    {
        set(settings);
    }
};

bool finite(const Signal& s)
{
    for (size_t i = 0; i < s.frames(); ++i)
        if (!std::isfinite(s.l[i]) || !std::isfinite(s.r[i]))
            return false;
    return true;
}

bool silent(const Signal& s)
{
    for (size_t i = 0; i < s.frames(); ++i)
        if (s.l[i] != 0.0f || s.r[i] != 0.0f)
            return false;
    return true;
}

double reverbSeconds(int timeByte) { return std::pow(60.0, timeByte / 127.0) - 0.97; }

double combFeedback(int length, int timeByte, double rate = rateHz)
{
    return -std::exp(length / rate * ln1000th / reverbSeconds(timeByte));
}

double lowpassHz(int byte) { return std::exp(std::log(25000.0) * std::sqrt(byte / 127.0)) + 40.0; }
double highpassHz(int byte) { return std::exp(std::log(10000.0) * std::sqrt(byte / 127.0)) + 20.0; }

//! The first input weight of the two-pole low- or high-pass at Q 1.
double firstWeight(bool lowpass, double hz, double rate = rateHz)
{
    const double w = 2.0 * pi * hz / rate;
    const double n = std::sin(w) / 2.0 + 1.0;
    return lowpass ? 0.5 * (1.0 - std::cos(w)) / n : 0.5 * (std::cos(w) + 1.0) / n;
}

struct LawCase
{
    const char* name;
    int index;
    int byte;
    int stored;
    std::function<double(const Reverb&)> measure;
    double expected;
};

// Every parameter's law at 0, 64 and 127 (and the bytes that mark a change of behaviour),
// with the values it stores: time through comb 0's feedback, the initial
// delay's length and feedback, the filter frequencies and their off values,
// damping, room size factor and gain, and the stage's bandwidth.
TEST(ReverbLaws, EveryParameterAtItsEndsAndMiddle)
{
    const auto feedback0 = [](const Reverb& fx) { return fx.combfeedback(0); };
    const auto idelay = [](const Reverb& fx) { return fx.idelaylength(); };
    const auto idelayLine = [](const Reverb& fx) { return fx.hasidelayline() ? 1.0 : 0.0; };
    const auto idelayFb = [](const Reverb& fx) { return fx.idelayfeedback(); };
    const auto lowpass = [](const Reverb& fx) {
        return fx.lowpassfilter() ? fx.lowpassfilter()->frequency() : -1.0;
    };
    const auto highpass = [](const Reverb& fx) {
        return fx.highpassfilter() ? fx.highpassfilter()->frequency() : -1.0;
    };
    const auto damping = [](const Reverb& fx) { return fx.dampingfactor(); };
    const auto factor = [](const Reverb& fx) { return fx.roomsizefactor(); };
    const auto gain = [](const Reverb& fx) { return fx.roomsizegain(); };
    const auto cents = [](const Reverb& fx) { return fx.bandwidthstage()->bandwidth(); };
    const auto outvolume = [](const Reverb& fx) { return fx.outvolume; };
    const double x64 = 64 * 50.0 / 127.0;

    const LawCase cases[] = {
        {"time 0", 2, 0, 0, feedback0, combFeedback(1116, 0)},
        {"time 63", 2, 63, 63, feedback0, combFeedback(1116, 63)},
        {"time 64", 2, 64, 64, feedback0, combFeedback(1116, 64)},
        {"time 127", 2, 127, 127, feedback0, combFeedback(1116, 127)},
        {"initial delay 0", 3, 0, 0, idelay, -44},
        {"no line at 0", 3, 0, 0, idelayLine, 0},
        {"initial delay 1", 3, 1, 1, idelay, -37},
        {"initial delay 2", 3, 2, 2, idelay, -16},
        {"initial delay 3", 3, 3, 3, idelay, 17},
        {"a line at 3", 3, 3, 3, idelayLine, 1},
        {"initial delay 24", 3, 24, 24, idelay, 3893},
        {"initial delay 64", 3, 64, 64, idelay, std::trunc((x64 * x64 - 1.0) * 0.001 * rateHz)},
        {"initial delay 127", 3, 127, 127, idelay, 110205},
        {"initial-delay feedback 0", 4, 0, 0, idelayFb, 0},
        {"initial-delay feedback 64", 4, 64, 64, idelayFb, 0.5},
        {"initial-delay feedback 127", 4, 127, 127, idelayFb, 127 / 128.0},
        {"low-pass 0", 7, 0, 0, lowpass, 41},
        {"low-pass 64", 7, 64, 64, lowpass, lowpassHz(64)},
        {"low-pass 85", 7, 85, 85, lowpass, lowpassHz(85)},
        {"low-pass 126", 7, 126, 126, lowpass, lowpassHz(126)},
        {"low-pass off at 127", 7, 127, 127, lowpass, -1},
        {"high-pass off at 0", 8, 0, 0, highpass, -1},
        {"high-pass 1", 8, 1, 1, highpass, highpassHz(1)},
        {"high-pass 5", 8, 5, 5, highpass, highpassHz(5)},
        {"high-pass 64", 8, 64, 64, highpass, highpassHz(64)},
        {"high-pass 127", 8, 127, 127, highpass, 10020},
        {"damping 0", 9, 0, 64, damping, 0},
        {"damping 64", 9, 64, 64, damping, 0},
        {"damping 83", 9, 83, 83, damping, std::pow(19 / 64.1, 2)},
        {"damping 127", 9, 127, 127, damping, std::pow(63 / 64.1, 2)},
        {"room size 0 factor", 11, 0, 64, factor, 1},
        {"room size 1 factor", 11, 1, 1, factor, std::pow(10.0, -63 / 64.0)},
        {"room size 1 gain", 11, 1, 1, gain, std::pow(10.0, -63 / 128.0)},
        {"room size 64 gain", 11, 64, 64, gain, 1},
        {"room size 127 factor", 11, 127, 127, factor, std::pow(10.0, 63 / 32.0)},
        {"room size 127 gain", 11, 127, 127, gain, std::pow(10.0, 63 / 64.0)},
        {"bandwidth 0", 12, 0, 0, cents, 0},
        {"bandwidth 20", 12, 20, 20, cents, 400 / 16129.0 * 200},
        {"bandwidth 64", 12, 64, 64, cents, 4096 / 16129.0 * 200},
        {"bandwidth 127", 12, 127, 127, cents, 200},
        {"volume 0", 0, 0, 0, outvolume, 0.04},
        {"volume 64", 0, 64, 64, outvolume, 4.0 * std::pow(0.01, 1.0 - 64 / 127.0)},
        {"volume 127", 0, 127, 127, outvolume, 4},
        {"type 3", 10, 3, 2, [](const Reverb& fx) { return fx.bandwidthstage() ? 1.0 : 0.0; }, 1},
    };
    for (const LawCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig({{10, 2}}); // type 2, so that the bandwidth reaches a stage
        rig.set({{c.index, c.byte}});
        EXPECT_EQ(rig.fx.getpar(c.index), c.stored);
        const double got = c.measure(rig.fx);
        EXPECT_NEAR(got, c.expected, std::max(lawTolerance * std::abs(c.expected), 1e-6));
    }
    // Program 0 at 44.1 kHz, to the digits its values are known by.
    Rig rig;
    EXPECT_NEAR(rig.fx.lowpassfilter()->frequency(), 4002.5, 0.05);
    EXPECT_NEAR(rig.fx.highpassfilter()->frequency(), 26.2, 0.05);
    EXPECT_NEAR(rig.fx.dampingfactor(), 0.0879, 0.00005);
    EXPECT_NEAR(reverbSeconds(63), 6.652, 0.0005);
    EXPECT_NEAR(rig.fx.combfeedback(0), -0.97406, 0.000005);
}

// Time sets every comb's feedback from its own length: each falls by 60 dB
// in the reverb time.
TEST(ReverbLaws, EveryCombDecaysBy60dBInTheReverbTime)
{
    for (int time : {0, 63, 127})
    {
        SCOPED_TRACE("time " + std::to_string(time));
        Rig rig({{2, time}, {11, 100}});
        for (int j = 0; j < Reverb::combCount; ++j)
        {
            const double fb = combFeedback(rig.fx.comblength(j), time);
            // At time 0 the long combs' feedbacks fall below what a float holds.
            EXPECT_NEAR(rig.fx.combfeedback(j), fb, std::max(lawTolerance * std::abs(fb), 1e-30))
                << "comb " << j;
        }
    }
}

// Insertion volume is the byte over 127, and 0 silences the effect (and
// clears it) while its outputs are still written.
TEST(ReverbLaws, InsertionVolume)
{
    CheckedAllocator pool;
    prng_state = 1;
    std::vector<float> l(blockFrames, 9.0f), r(blockFrames, 9.0f);
    Reverb fx(EffectParams(pool, true, l.data(), r.data(), 0, rateHz, blockFrames));
    EXPECT_EQ(fx.getpar(0), 40) << "an insertion program's volume is halved";
    for (int v : {0, 64, 127})
    {
        fx.changepar(0, static_cast<unsigned char>(v));
        EXPECT_FLOAT_EQ(fx.outvolume, v / 127.0f);
        EXPECT_EQ(fx.volume, fx.outvolume);
    }
    fx.changepar(0, 0);
    std::vector<float> in = noise(blockFrames, 4).l;
    fx.out(Stereo<float*>(in.data(), in.data()));
    EXPECT_EQ(l, std::vector<float>(blockFrames, 0.0f));
    EXPECT_EQ(r, std::vector<float>(blockFrames, 0.0f));
}

struct LengthCase
{
    const char* name;
    unsigned rate;
    int roomSize;
    int type;
};

class ReverbLengthTest : public ::testing::TestWithParam<LengthCase>
{
};

//! The tuning table's lengths scaled by the room-size factor, 23 samples
//! more for the second channel, then scaled by the sample rate.
int tunedLength(int base, bool secondChannel, int roomSize, unsigned rate)
{
    const double c = roomSize - 64;
    const double factor = std::pow(10.0, c > 0 ? c / 32.0 : c / 64.0);
    // The rate's factor is formed in single precision: exactly 1 at 44100 Hz.
    const double rateScale = static_cast<float>(rate) * 2.26757365e-05f;
    const double length = (base * factor + (secondChannel ? 23 : 0)) * rateScale;
    return length < 10 ? 10 : static_cast<int>(length);
}

// The tuned lengths of types 1 and 2 at both rates, against the table and
// the room-size and sample-rate scaling.
TEST_P(ReverbLengthTest, TunedLinesScaleWithRoomAndRate)
{
    const LengthCase& c = GetParam();
    Rig rig({{10, c.type}, {11, c.roomSize}}, c.rate);
    const int combs[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    const int allpasses[] = {225, 341, 441, 556};
    for (int j = 0; j < Reverb::combCount; ++j)
    {
        EXPECT_EQ(rig.fx.comblength(j), tunedLength(combs[j % 8], j >= 8, c.roomSize, c.rate)) << "comb " << j;
        EXPECT_TRUE(rig.fx.hascombline(j));
    }
    for (int j = 0; j < Reverb::allpassCount; ++j)
    {
        EXPECT_EQ(rig.fx.allpasslength(j), tunedLength(allpasses[j % 4], j >= 4, c.roomSize, c.rate))
            << "all-pass " << j;
        EXPECT_TRUE(rig.fx.hasallpassline(j));
    }
    EXPECT_EQ(rig.fx.bandwidthstage() != nullptr, c.type == 2);
}

INSTANTIATE_TEST_SUITE_P(
    Tunings, ReverbLengthTest,
    ::testing::Values(LengthCase{"Type1At44100", 44100, 64, 1}, LengthCase{"Type2At44100", 44100, 64, 2},
                      LengthCase{"Type1LargestRoomAt44100", 44100, 127, 1},
                      LengthCase{"Type2SmallestRoomAt44100", 44100, 1, 2},
                      LengthCase{"Type1At96000", 96000, 64, 1}, LengthCase{"Type2At96000", 96000, 64, 2},
                      LengthCase{"Type1SmallRoomAt96000", 96000, 30, 1},
                      LengthCase{"Type2LargeRoomAt96000", 96000, 100, 2}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

// The known lengths at 44100 Hz and room size 64, and combs 0 and 8 at 48 kHz.
TEST(ReverbLengths, KnownLengths)
{
    const int combs[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617,
                         1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640};
    const int allpasses[] = {225, 341, 441, 556, 248, 364, 464, 579};
    Rig rig;
    for (int j = 0; j < Reverb::combCount; ++j)
        EXPECT_EQ(rig.fx.comblength(j), combs[j]) << "comb " << j;
    for (int j = 0; j < Reverb::allpassCount; ++j)
        EXPECT_EQ(rig.fx.allpasslength(j), allpasses[j]) << "all-pass " << j;
    Rig at48({}, 48000);
    EXPECT_EQ(at48.fx.comblength(0), 1214);
    EXPECT_EQ(at48.fx.comblength(8), 1239);
}

// Type 0 draws its 24 lengths, combs first, one generator step each, at
// every rebuild; the constructor's 24 draws and a type-2 stage's draws come
// in their places, and a type-1 rebuild draws nothing.
TEST(ReverbDraws, RandomLengthsInOrderAtEveryRebuild)
{
    Draws draws(777);
    Rig rig({}, rateHz, blockFrames, 777);
    for (int j = 0; j < 24; ++j)
        draws.next();
    EXPECT_EQ(prng_state, draws.state) << "the constructor draws 24 lengths, program 0 nothing";

    for (int rebuild = 0; rebuild < 2; ++rebuild)
    {
        SCOPED_TRACE("rebuild " + std::to_string(rebuild));
        rig.set({{10, 0}});
        for (int j = 0; j < Reverb::combCount; ++j)
        {
            const int base = 800 + static_cast<int>(draws.next() * 1400.0f);
            EXPECT_EQ(rig.fx.comblength(j), base + (j >= 8 ? 23 : 0)) << "comb " << j;
        }
        for (int j = 0; j < Reverb::allpassCount; ++j)
        {
            const int base = 500 + static_cast<int>(draws.next() * 500.0f);
            EXPECT_EQ(rig.fx.allpasslength(j), base + (j >= 4 ? 23 : 0)) << "all-pass " << j;
        }
        EXPECT_EQ(prng_state, draws.state);
    }

    // Type 0 at another room size and rate: the same draws, scaled.
    prng_state = 31337;
    Draws scaled(31337);
    Rig large({{11, 100}}, 48000);
    prng_state = 31337;
    large.set({{10, 0}});
    const double factor = std::pow(10.0, 36 / 32.0);
    const double rate = 48000.0f * 2.26757365e-05f;
    for (int j = 0; j < Reverb::combCount; ++j)
    {
        const int base = 800 + static_cast<int>(scaled.next() * 1400.0f);
        EXPECT_EQ(large.fx.comblength(j), static_cast<int>((base * factor + (j >= 8 ? 23 : 0)) * rate))
            << "comb " << j;
    }

    struct Case
    {
        int type;
        int draws;
    };
    // Type 2: the stage's voice, its 50 positions, then amplitude and sign
    // pairs at the size and at the base frequency.
    for (const Case c : {Case{1, 0}, Case{0, 24}, Case{2, 3 + 150 + 100}})
    {
        SCOPED_TRACE("type " + std::to_string(c.type));
        prng_state = 5;
        Draws expected(5);
        for (int d = 0; d < c.draws; ++d)
            expected.next();
        rig.set({{10, c.type}});
        EXPECT_EQ(prng_state, expected.state);
    }
    prng_state = 5;
    Draws pairs(5);
    for (int d = 0; d < 100; ++d)
        pairs.next();
    rig.set({{12, 64}});
    EXPECT_EQ(prng_state, pairs.state) << "a bandwidth write draws new pairs for the 50 voices";
}

// An impulse through program 0: each channel stays silent until the
// initial delay plus its shortest comb, then gives the first echo of that
// comb through both filters' first weights, the damping, the four
// all-passes (-0.7 each) and the output gain.
TEST(ReverbImpulse, ProgramZeroFirstEcho)
{
    // A chain of single-precision coefficients and filter weights.
    constexpr double echoTolerance = 2e-5;
    Rig rig;
    Signal in(12 * blockFrames);
    in.l[0] = in.r[0] = 1.0f;
    const Signal wet = rig.run(in);

    const int idelay = 3893;
    const double filters = firstWeight(true, lowpassHz(85)) * firstWeight(false, highpassHz(5));
    const double undamped = 1.0 - std::pow(19 / 64.1, 2);
    const double allpasses = std::pow(0.7, 4);
    const double outputGain = 0.125 * centreGain;
    const struct
    {
        const char* name;
        const std::vector<float>& channel;
        int shortestComb;
    } channels[] = {{"left", wet.l, 1116}, {"right", wet.r, 1139}};
    for (const auto& c : channels)
    {
        SCOPED_TRACE(c.name);
        const int first = idelay + c.shortestComb;
        for (int i = 0; i < first; ++i)
            ASSERT_EQ(c.channel[i], 0.0f) << "sample " << i;
        const double expected = outputGain * allpasses * undamped * combFeedback(c.shortestComb, 63) * filters;
        EXPECT_NEAR(c.channel[first], expected, echoTolerance * std::abs(expected));
    }
}

// Type 2 with bandwidth 0 written after the stage was built: from the
// stage's first voice update (sample 129 of its first block) every voice
// reads the same sample and the fifty cancel, so once the combs are cleared
// nothing more reaches them.
TEST(ReverbBandwidth, ZeroCancelsAfterTwoBlocks)
{
    for (int bandwidth : {0, 20})
    {
        SCOPED_TRACE("bandwidth " + std::to_string(bandwidth));
        Rig rig({{10, 2}, {3, 0}, {12, bandwidth}});
        rig.run(noise(2 * blockFrames, 21));
        rig.fx.cleanup();
        const Signal after = rig.run(noise(4 * blockFrames, 22));
        EXPECT_EQ(silent(after), bandwidth == 0);
    }
}

// A rebuild builds the stage anew at its own 10 cents; the stored bandwidth
// reaches it only when written again.
TEST(ReverbBandwidth, RebuiltStageStartsAtTenCents)
{
    constexpr float byte20Cents = 4.96f; // (20/127)^2 x 200
    Rig rig({{10, 2}, {12, 20}});
    EXPECT_NEAR(rig.fx.bandwidthstage()->bandwidth(), byte20Cents, 0.0001f);
    for (int index : {10, 11})
    {
        SCOPED_TRACE("rebuild through parameter " + std::to_string(index));
        rig.set({{index, rig.fx.getpar(index)}});
        EXPECT_EQ(rig.fx.bandwidthstage()->bandwidth(), 10.0f);
        EXPECT_EQ(rig.fx.getpar(12), 20);
        rig.set({{12, 20}});
        EXPECT_NEAR(rig.fx.bandwidthstage()->bandwidth(), byte20Cents, 0.0001f);
    }
    rig.set({{10, 1}});
    EXPECT_EQ(rig.fx.bandwidthstage(), nullptr);
    rig.set({{12, 90}});
    EXPECT_EQ(rig.fx.getpar(12), 90) << "without a stage only the byte is stored";
}

struct SplitCase
{
    const char* name;
    Settings settings;
    int block;

    friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }
};

class ReverbSplitTest : public ::testing::TestWithParam<SplitCase>
{
};

// Hosts cut blocks anywhere: ranges of any length, in order, must give the
// whole blocks' output bit for bit, through the initial delay, the stage,
// both filters (including a cross-fading block), the combs and all-passes,
// and across the fixed chunks of the mono signal.
TEST_P(ReverbSplitTest, RandomRangesGiveTheWholeBlock)
{
    const SplitCase& c = GetParam();
    const Signal in = noise(static_cast<size_t>(std::max(12 * c.block, 8192)), 8);
    Rig whole(c.settings, rateHz, c.block, 2024);
    Rig split(c.settings, rateHz, c.block, 2024);
    std::mt19937 rng(c.block);
    const Signal expected = whole.run(in);
    const Signal got = split.runSplit(in, rng);
    ASSERT_TRUE(finite(expected));
    EXPECT_FALSE(silent(expected));
    EXPECT_EQ(got.l, expected.l);
    EXPECT_EQ(got.r, expected.r);

    // A low-pass jump of more than a factor of 3 cross-fades the next block.
    whole.set({{7, 40}});
    split.set({{7, 40}});
    const Signal expectedFade = whole.run(in);
    const Signal gotFade = split.runSplit(in, rng);
    EXPECT_EQ(gotFade.l, expectedFade.l);
    EXPECT_EQ(gotFade.r, expectedFade.r);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, ReverbSplitTest,
    ::testing::Values(SplitCase{"ProgramZero", {}, 512},
                      SplitCase{"BandwidthStageOverChunks", {{10, 2}, {12, 60}, {3, 5}}, 1500},
                      SplitCase{"InitialDelayFeedback", {{3, 20}, {4, 71}, {7, 114}, {8, 0}}, 777},
                      SplitCase{"TypeZeroSmallBlocks", {{10, 0}, {11, 30}, {9, 127}}, 64},
                      SplitCase{"ShortInitialDelayOddBlock", {{3, 3}, {4, 127}, {10, 2}, {12, 127}}, 333}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// The reverb writes its outputs whole on every block: whatever the buffers
// held before (the last block's output, for instance) must not show.
TEST(ReverbOutput, EveryBlockIsWrittenWhole)
{
    const Signal in = noise(6 * blockFrames, 12);
    Rig clean, dirty;
    const Signal expected = clean.run(in);
    Signal got;
    std::vector<float> l(blockFrames), r(blockFrames);
    for (size_t start = 0; start < in.frames(); start += blockFrames)
    {
        std::copy(in.l.begin() + start, in.l.begin() + start + blockFrames, l.begin());
        std::copy(in.r.begin() + start, in.r.begin() + start + blockFrames, r.begin());
        std::fill(dirty.outL.begin(), dirty.outL.end(), 1e3f);
        std::fill(dirty.outR.begin(), dirty.outR.end(), -1e3f);
        dirty.fx.out(Stereo<float*>(l.data(), r.data()));
        got.l.insert(got.l.end(), dirty.outL.begin(), dirty.outL.end());
        got.r.insert(got.r.end(), dirty.outR.begin(), dirty.outR.end());
    }
    EXPECT_EQ(got.l, expected.l);
    EXPECT_EQ(got.r, expected.r);
}

// Type and room size rebuild even with their stored byte: every line is
// cleared and the tail stops at once. Clearing keeps the lines' sizes.
TEST(ReverbCleanup, RebuildsAndCleanupSilenceTheTail)
{
    const std::pair<const char*, std::function<void(Reverb&)>> clearing[] = {
        {"cleanup", [](Reverb& fx) { fx.cleanup(); }},
        {"same type", [](Reverb& fx) { fx.changepar(10, fx.getpar(10)); }},
        {"same room size", [](Reverb& fx) { fx.changepar(11, fx.getpar(11)); }},
    };
    for (const auto& [name, clear] : clearing)
    {
        SCOPED_TRACE(name);
        Rig rig({{4, 100}});
        ASSERT_FALSE(silent(rig.run(noise(12 * blockFrames, 3))));
        clear(rig.fx);
        EXPECT_TRUE(silent(rig.run(Signal(8 * blockFrames))));
    }
}

// The same initial-delay byte again leaves the line as it is: the echoes go on.
TEST(ReverbInitialDelay, SameByteKeepsTheLine)
{
    Signal in(8 * blockFrames);
    in.l[0] = in.r[0] = 1.0f;
    Rig straight({{3, 30}, {4, 100}});
    const Signal expected = straight.run(in);

    Rig rewritten({{3, 30}, {4, 100}});
    Signal got = rewritten.run(in.l, in.r, blockFrames);
    rewritten.set({{3, 30}});
    const std::vector<float> rest(in.l.begin() + blockFrames, in.l.end());
    got.append(rewritten.run(rest, rest, rest.size()));
    EXPECT_EQ(got.l, expected.l);
}

// Programs apply their rows in order and clamp to the last; an insertion
// effect halves the volume byte.
TEST(ReverbPrograms, RowsApplyInOrder)
{
    CheckedAllocator pool;
    Rig system(pool, {});
    std::vector<float> l(blockFrames), r(blockFrames);
    Reverb insertion(EffectParams(pool, true, l.data(), r.data(), 0, rateHz, blockFrames));
    for (int requested : {0, 5, 8, 12, 13, 200})
    {
        const int row = std::min(requested, 12);
        SCOPED_TRACE("program " + std::to_string(requested));
        system.fx.setpreset(static_cast<unsigned char>(requested));
        insertion.setpreset(static_cast<unsigned char>(requested));
        EXPECT_EQ(system.fx.Ppreset, row);
        for (int i = 0; i < Reverb::parameterCount; ++i)
        {
            const int expected = i == 5 || i == 6 ? 0 : Reverb::presets[row][i];
            EXPECT_EQ(system.fx.getpar(i), expected) << "parameter " << i;
            EXPECT_EQ(insertion.getpar(i), i == 0 ? expected / 2 : expected) << "parameter " << i;
        }
    }
}

// Unknown and unused indices neither write nor read anything.
TEST(ReverbParameters, UnusedAndUnknownIndicesAreIgnored)
{
    Rig rig;
    std::vector<int> before;
    for (int i = 0; i < Reverb::parameterCount; ++i)
        before.push_back(rig.fx.getpar(i));
    for (int index : {5, 6, 13, 100, -1})
    {
        SCOPED_TRACE(index);
        rig.fx.changepar(index, 99);
        EXPECT_EQ(rig.fx.getpar(index), 0);
    }
    for (int i = 0; i < Reverb::parameterCount; ++i)
        EXPECT_EQ(rig.fx.getpar(i), before[i]) << "parameter " << i;
}

//! Lines, filters and stage present.
int presentElements(const Reverb& fx)
{
    int n = 0;
    for (int j = 0; j < Reverb::combCount; ++j)
        n += fx.hascombline(j);
    for (int j = 0; j < Reverb::allpassCount; ++j)
        n += fx.hasallpassline(j);
    return n + fx.hasidelayline() + (fx.lowpassfilter() != nullptr) + (fx.highpassfilter() != nullptr)
           + (fx.bandwidthstage() != nullptr);
}

// A constructor that runs out of pool at any of its requests gives back
// everything it took before the exception leaves it.
TEST(ReverbPool, FailedConstructionLeavesNothingTaken)
{
    std::vector<float> l(blockFrames), r(blockFrames);
    long needed;
    {
        CheckedAllocator pool;
        Reverb fx(EffectParams(pool, false, l.data(), r.data(), 0, rateHz, blockFrames));
        needed = pool.requestCount();
    }
    ASSERT_GT(needed, 20);
    for (long served = 0; served < needed; ++served)
    {
        SCOPED_TRACE("served " + std::to_string(served));
        CheckedAllocator pool;
        pool.serveOnly(served);
        EXPECT_THROW(Reverb(EffectParams(pool, false, l.data(), r.data(), 0, rateHz, blockFrames)),
                     std::bad_alloc);
        EXPECT_EQ(pool.blocksOut(), 0u);
    }
}

// A rebuild that runs out of pool at any request leaves what it built, the
// element it failed on absent and the rest as it was: the reverb keeps
// processing finite sound without touching anything absent (the sanitizer
// build sees every block on its own), and a later rebuild that fits gives
// exactly a fresh reverb's sound.
TEST(ReverbPool, RebuildFailingAnywhereRecovers)
{
    const Settings type2 = {{10, 2}, {12, 40}};
    const Signal in = noise(4 * blockFrames, 14);
    long needed;
    {
        CheckedAllocator pool;
        Rig rig(pool, type2);
        const long before = pool.requestCount();
        rig.set({{11, 100}});
        needed = pool.requestCount() - before;
    }
    ASSERT_GE(needed, 25);
    for (long served = 0; served < needed; ++served)
    {
        SCOPED_TRACE("served " + std::to_string(served));
        CheckedAllocator pool;
        Rig rig(pool, type2);
        pool.serveOnly(served);
        EXPECT_THROW(rig.fx.changepar(11, 100), std::bad_alloc);
        pool.serveOnly(-1);
        EXPECT_EQ(rig.fx.getpar(11), 100);
        EXPECT_LT(presentElements(rig.fx), 28);
        EXPECT_TRUE(finite(rig.run(in)));
        rig.fx.cleanup();
        EXPECT_TRUE(finite(rig.run(in)));

        prng_state = 99;
        rig.set({{11, 64}, {12, 40}});
        EXPECT_EQ(presentElements(rig.fx), 28);
        Rig fresh(type2);
        prng_state = 99;
        fresh.set({{11, 64}, {12, 40}});
        const Signal expected = fresh.run(in);
        const Signal got = rig.run(in);
        ASSERT_EQ(got.l, expected.l);
        ASSERT_EQ(got.r, expected.r);
    }
}

// The pool runs out for real: type 0's random lengths at the largest room
// size overflow it at 44.1 kHz (for this generator state), as do the tuned
// lines at 96 kHz. The reverb keeps processing finite sound from what it
// has, and a smaller room brings back the sound of a fresh reverb.
TEST(ReverbPool, ExhaustedPoolRecoversOnASmallerRoom)
{
    struct Case
    {
        const char* name;
        unsigned rate;
        Settings settings;
        uint32_t seed;
    };
    const Case cases[] = {
        {"type 0 at 44100 Hz", 44100, {{10, 0}}, 1},
        {"type 1 at 96000 Hz", 96000, {}, 1},
        {"type 2 at 96000 Hz", 96000, {{10, 2}}, 1},
    };
    const Signal in = noise(24 * blockFrames, 15);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig(c.settings, c.rate);
        ASSERT_FALSE(silent(rig.run(in)));
        prng_state = c.seed;
        EXPECT_THROW(rig.fx.changepar(11, 127), std::bad_alloc);
        EXPECT_EQ(rig.fx.getpar(11), 127);
        EXPECT_TRUE(finite(rig.run(in)));

        prng_state = 7;
        ASSERT_NO_THROW(rig.fx.changepar(11, 64));
        Rig fresh(c.settings, c.rate);
        prng_state = 7;
        fresh.set({{11, 64}});
        const Signal expected = fresh.run(in);
        const Signal got = rig.run(in);
        EXPECT_EQ(got.l, expected.l);
        EXPECT_EQ(got.r, expected.r);
    }
}

// A failed initial-delay line keeps its new length; writing the same byte
// again retries the line.
TEST(ReverbPool, SameInitialDelayByteRetriesAFailedLine)
{
    CheckedAllocator pool;
    Rig rig(pool, {});
    pool.serveOnly(0);
    EXPECT_THROW(rig.fx.changepar(3, 30), std::bad_alloc);
    pool.serveOnly(-1);
    EXPECT_EQ(rig.fx.getpar(3), 30);
    EXPECT_FALSE(rig.fx.hasidelayline());
    EXPECT_TRUE(finite(rig.run(noise(2 * blockFrames, 16))));
    rig.fx.changepar(3, 30);
    EXPECT_TRUE(rig.fx.hasidelayline());
}

} // namespace
