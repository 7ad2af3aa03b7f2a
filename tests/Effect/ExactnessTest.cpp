// The effects' fast paths (groups of frames, channels or lines side by side,
// filters in a row in one pass, ranges of a block) against the plain
// per-frame laws of PlainEffects.h, sample for sample and bit for bit: every
// program, parameter extremes, block sizes from 1 to 4096 frames, rates from
// 20 kHz to 96 kHz (the phaser's, the reverb's and the distortion's to
// 192 kHz), parameter changes between blocks, and the delays and lengths
// where the effects switch between grouped and frame-by-frame processing.
// The effect gets each block in random ranges; the plain version always
// whole blocks.

#include "Effect/Alienwah.h"
#include "Effect/Chorus.h"
#include "Effect/Distorsion.h"
#include "Effect/DynamicFilter.h"
#include "Effect/Echo.h"
#include "Effect/Phaser.h"
#include "Effect/Reverb.h"

#include "DSP/FilterRig.h"
#include "EffectRig.h"
#include "PlainEffects.h"
#include "Parameters/FilterParams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using effectrig::Settings;
using effectrig::Signal;

//! Settings written before the block of the given index.
using Changes = std::vector<std::pair<size_t, Settings>>;

struct Case
{
    std::string name;
    int program;
    Settings settings; //!< after the program, volume 127 and panning 64
    unsigned rate;
    int block;
    size_t frames; //!< at least; the run rounds up to whole blocks
    Changes later = {};
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

constexpr int blockSizes[] = {1, 3, 7, 64, 333, 512, 4096};
constexpr unsigned rates[] = {20000, 22050, 44100, 48000, 96000};
constexpr unsigned wideRates[] = {20000, 22050, 44100, 48000, 96000, 192000};

//! Long enough for several blocks and for short delays to come round.
size_t shortRun(int block)
{
    return std::max<size_t>(3 * static_cast<size_t>(block), 6000);
}

//! Noise with stretches of negative and positive zeros: a zero's sign is
//! part of the bits.
Signal testSignal(size_t frames)
{
    Signal s = effectrig::noise(frames, 4711);
    for (size_t i = frames / 3; i < frames / 3 + frames / 12; ++i)
        s.l[i] = s.r[i] = -0.0f;
    for (size_t i = frames / 2; i < frames / 2 + frames / 12; ++i)
        s.l[i] = s.r[i] = 0.0f;
    return s;
}

//! The effect's output for the signal, each block given in random ranges
//! (a third of the blocks whole).
template <class Fx>
Signal runInRanges(effectrig::EffectRig<Fx>& rig, const Signal& in, std::mt19937& random,
                   const Changes& later = {})
{
    const int block = rig.block;
    Signal wet;
    std::vector<float> l(block), r(block);
    for (size_t start = 0; start < in.frames(); start += block)
    {
        for (const auto& [at, settings] : later)
            if (at * block == start)
                rig.set(settings);
        for (int i = 0; i < block; ++i)
        {
            l[i] = start + i < in.frames() ? in.l[start + i] : 0.0f;
            r[i] = start + i < in.frames() ? in.r[start + i] : 0.0f;
        }
        const bool whole = random() % 3 == 0;
        for (int done = 0; done < block;)
        {
            const int n = whole ? block : std::min(block - done, 1 + static_cast<int>(random() % (block / 2 + 9)));
            rig.fx.outrange(Stereo<float*>(l.data() + done, r.data() + done), done, n);
            done += n;
        }
        wet.l.insert(wet.l.end(), rig.outL.begin(), rig.outL.end());
        wet.r.insert(wet.r.end(), rig.outR.begin(), rig.outR.end());
    }
    return wet;
}

template <class Plain>
Signal runPlain(Plain& plain, int block, const Signal& in, const Changes& later = {})
{
    Signal wet;
    std::vector<float> l(block), r(block), outL(block), outR(block);
    for (size_t start = 0; start < in.frames(); start += block)
    {
        for (const auto& [at, settings] : later)
            if (at * block == start)
                for (const auto& [index, value] : settings)
                    plain.set(index, value);
        for (int i = 0; i < block; ++i)
        {
            l[i] = start + i < in.frames() ? in.l[start + i] : 0.0f;
            r[i] = start + i < in.frames() ? in.r[start + i] : 0.0f;
        }
        plain.process(l.data(), r.data(), outL.data(), outR.data());
        wet.l.insert(wet.l.end(), outL.begin(), outL.end());
        wet.r.insert(wet.r.end(), outR.begin(), outR.end());
    }
    return wet;
}

//! The first frame whose bits differ, reported with both values.
void expectSameBits(const Signal& got, const Signal& expected)
{
    ASSERT_EQ(got.frames(), expected.frames());
    for (size_t i = 0; i < got.frames(); ++i)
    {
        if (std::memcmp(&got.l[i], &expected.l[i], sizeof(float)) != 0
            || std::memcmp(&got.r[i], &expected.r[i], sizeof(float)) != 0)
        {
            ADD_FAILURE() << "frame " << i << ": got " << got.l[i] << ", " << got.r[i] << "; plain "
                          << expected.l[i] << ", " << expected.r[i];
            return;
        }
    }
}

//! The effect and its plain version from the same generator state: the
//! effect runs first, then the plain one repeats its draws.
template <class Fx, class Plain>
void expectPlainResult(const Case& c)
{
    const Signal in = testSignal(c.frames);
    const uint32_t generator = prng_state;
    AllocatorClass pool;
    Signal got;
    {
        effectrig::EffectRig<Fx> rig(pool, c.rate, c.block, false, static_cast<unsigned char>(c.program));
        rig.set(c.settings);
        std::mt19937 random(c.block * 7919u + c.rate);
        got = runInRanges(rig, in, random, c.later);
    }
    prng_state = generator;
    Plain plain(c.rate, c.block, c.program);
    plain.set(0, 127);
    plain.set(1, 64);
    for (const auto& [index, value] : c.settings)
        plain.set(index, value);
    expectSameBits(got, runPlain(plain, c.block, in, c.later));
}

//! Every program, each at one of the block sizes and rates in turn.
template <size_t Rates = std::size(rates)>
std::vector<Case> programs(const std::string& prefix, int count, double seconds,
                           const unsigned (&rateList)[Rates] = rates)
{
    std::vector<Case> cases;
    for (int p = 0; p < count; ++p)
    {
        const unsigned rate = rateList[p % Rates];
        const int block = blockSizes[p % std::size(blockSizes)];
        cases.push_back({prefix + "Program" + std::to_string(p), p, {}, rate, block,
                         std::max(static_cast<size_t>(seconds * rate), shortRun(block))});
    }
    return cases;
}

//! One setting at every block size and rate.
template <size_t Rates = std::size(rates)>
void everyBlockAndRate(std::vector<Case>& cases, const std::string& prefix, const Settings& settings,
                       const unsigned (&rateList)[Rates] = rates)
{
    for (int block : blockSizes)
        for (unsigned rate : rateList)
            cases.push_back({prefix + "Block" + std::to_string(block) + "At" + std::to_string(rate), 0,
                             settings, rate, block, shortRun(block)});
}

//! Each setting once, at block sizes taken in turn.
void eachOnce(std::vector<Case>& cases, const std::vector<std::pair<std::string, Settings>>& settings,
              unsigned rate, size_t frames = 0)
{
    for (size_t i = 0; i < settings.size(); ++i)
    {
        const int block = blockSizes[(i + 2) % std::size(blockSizes)];
        cases.push_back({settings[i].first, 0, settings[i].second, rate, block,
                         std::max(frames, shortRun(block))});
    }
}

// ---------------------------------------------------------------------------
// Echo

struct DelayCase
{
    const char* name;
    int delay, lrdelay;
    unsigned rate;
    unsigned left, right; //!< samples
};

// Delay byte 0 is one sample on both sides; left/right byte 65 adds 0.1024 ms
// on the right, 63 on the left. Delay byte 1 (11.811 ms) with left/right
// byte 90 (11.607 ms) leaves 0.204 ms on the left, 38 the same on the right.
const DelayCase echoDelayCases[] = {
    {"DelaysOneAndOne", 0, 64, 44100, 1, 1},
    {"DelaysOneAndTwo", 0, 65, 20000, 1, 2},
    {"DelaysOneAndThree", 0, 65, 30000, 1, 3},
    {"DelaysFourAndOne", 0, 63, 44100, 4, 1},
    {"LeftDelayThree", 1, 90, 15000, 3, 351},
    {"LeftDelayFour", 1, 90, 20000, 4, 468},
    {"LeftDelayFive", 1, 90, 25000, 5, 585},
    {"RightDelayFour", 1, 38, 20000, 468, 4},
    {"RightDelayFive", 1, 38, 25000, 585, 5},
};

std::vector<Case> echoCases()
{
    // The longest program delay is 1.2 s (Canyon).
    std::vector<Case> cases = programs("", 9, 1.3);
    // Short delays, so that echoes return within the run.
    everyBlockAndRate(cases, "Short", {{2, 2}, {3, 70}, {4, 80}, {5, 100}, {6, 30}});
    // Delays of 1 to 4 samples, where a frame reads what one of the previous
    // three wrote, and 5, the shortest that goes four frames at a time.
    for (const DelayCase& d : echoDelayCases)
        cases.push_back({d.name, 0, {{2, d.delay}, {3, d.lrdelay}, {4, 40}, {5, 120}, {6, 20}}, d.rate,
                         blockSizes[cases.size() % std::size(blockSizes)], 6000});
    eachOnce(cases,
             {{"AllZero", {{2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}},
              {"AllMaximum", {{2, 127}, {3, 127}, {4, 127}, {5, 127}, {6, 127}}},
              // The left delay of 2.011 s wraps round the 2 s line.
              {"LongestLeftWraps", {{2, 127}, {3, 0}, {4, 60}, {5, 90}, {6, 0}}},
              {"FullCrossFullFeedback", {{2, 3}, {3, 64}, {4, 127}, {5, 127}, {6, 0}}}},
             20000, 50000);
    return cases;
}

class EchoExactness : public ::testing::TestWithParam<Case>
{
};

// Grouped frames and compare-and-wrap positions must give the plain law's bits.
TEST_P(EchoExactness, EqualsThePlainLaws)
{
    expectPlainResult<Echo, plain::Echo>(GetParam());
}

// The short-delay cases above have the delays they claim.
TEST(EchoExactnessCases, ShortDelaysAreAsNamed)
{
    for (const DelayCase& d : echoDelayCases)
    {
        SCOPED_TRACE(d.name);
        plain::Echo echo(d.rate, 64, 0);
        echo.set(2, d.delay);
        echo.set(3, d.lrdelay);
        EXPECT_EQ(echo.targets(), std::make_pair(d.left, d.right));
    }
}

INSTANTIATE_TEST_SUITE_P(Echo, EchoExactness, ::testing::ValuesIn(echoCases()), caseName);

// ---------------------------------------------------------------------------
// Chorus

std::vector<Case> chorusCases()
{
    std::vector<Case> cases = programs("", 10, 0.0);
    everyBlockAndRate(cases, "Program0", {});
    eachOnce(cases,
             {{"AllZero", {{2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}}},
              {"AllMaximum", {{2, 127}, {3, 127}, {4, 127}, {5, 127}, {6, 127}, {7, 127}, {8, 127},
                              {9, 127}, {10, 127}, {11, 127}}},
              {"FlangeMode", {{8, 100}, {10, 1}}},
              {"SubtractFullFeedback", {{8, 0}, {11, 1}}},
              // The delay sweeps from 5 to 22 samples: blocks both above and
              // below the grouping limit.
              {"SweepAcrossEightSamples", {{2, 100}, {6, 10}, {7, 3}, {8, 110}}}},
             44100);
    // Fixed delays (depth 0): delay byte 3 is 0.1149 ms, 3.4 samples, where
    // a frame reads what the frame three before it wrote; delay byte 5 is
    // 0.19879 ms, just below and just above 8 samples.
    cases.push_back({"DelayThreeSamples", 0, {{6, 0}, {7, 3}, {8, 100}}, 30000, 333, 6000});
    cases.push_back({"DelaySevenSamples", 0, {{6, 0}, {7, 5}, {8, 100}}, 40200, 64, 6000});
    cases.push_back({"DelayEightSamples", 0, {{6, 0}, {7, 5}, {8, 100}}, 40300, 64, 6000});
    return cases;
}

class ChorusExactness : public ::testing::TestWithParam<Case>
{
};

// Grouped frames, the inlined interpolation and the folded inversion must
// give the plain law's bits, signed zeros included.
TEST_P(ChorusExactness, EqualsThePlainLaws)
{
    expectPlainResult<Chorus, plain::Chorus>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Chorus, ChorusExactness, ::testing::ValuesIn(chorusCases()), caseName);

// The two boundary cases above are where they claim to be.
TEST(ChorusExactnessCases, FixedDelaysLieEitherSideOfEightSamples)
{
    const std::pair<unsigned, bool> rateAndBelow[] = {{40200, true}, {40300, false}};
    for (const auto& [rate, below] : rateAndBelow)
    {
        SCOPED_TRACE(rate);
        AllocatorClass pool;
        effectrig::EffectRig<Chorus> rig(pool, rate, 64);
        rig.set({{6, 0}, {7, 5}});
        const float samples = rig.fx.getdelay(0.5f);
        EXPECT_NEAR(samples, 8.0f, 0.1f);
        EXPECT_EQ(samples < 8.0f, below);
    }
}

// ---------------------------------------------------------------------------
// Phaser

//! Settings that switch the analog mode on.
Settings analog(Settings settings)
{
    settings.push_back({14, 1});
    return settings;
}

std::vector<Case> phaserCases()
{
    std::vector<Case> cases = programs("", 12, 0.0);
    everyBlockAndRate(cases, "Program0", {});
    std::vector<std::pair<std::string, Settings>> settings;
    // Every chain length of the normal mode, with feedback and cross-over.
    for (int stages = 1; stages <= 12; ++stages)
        settings.push_back({"NormalStages" + std::to_string(stages),
                            {{7, 20 + 8 * stages}, {8, stages}, {9, 10 * stages}, {11, 9 * stages}}});
    settings.push_back({"AllMinimum", {{2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 1}, {9, 0},
                                       {10, 0}, {11, 0}, {12, 0}, {13, 0}, {14, 0}}});
    settings.push_back({"AllMaximum", {{2, 127}, {3, 127}, {4, 127}, {5, 127}, {6, 127}, {7, 127}, {8, 127},
                                       {9, 127}, {10, 127}, {11, 127}, {12, 127}, {13, 127}, {14, 127}}});
    settings.push_back({"NormalSubtractFullFeedback", {{7, 0}, {8, 5}, {10, 1}}});
    settings.push_back({"AnalogWrapping", {{4, 2}, {8, 6}, {14, 1}}});
    eachOnce(cases, settings, 48000);

    // The analog programs at every block size (groups of four frames and the
    // frames left over), the rates taken in turn.
    for (int program = 6; program < 12; ++program)
        for (size_t b = 0; b < std::size(blockSizes); ++b)
        {
            const unsigned rate = wideRates[(program + b) % std::size(wideRates)];
            const int block = blockSizes[b];
            cases.push_back({"Program" + std::to_string(program) + "Block" + std::to_string(block) + "At"
                                 + std::to_string(rate),
                             program, {}, rate, block, shortRun(block)});
        }

    // Each analog chain length (each has its own unrolled chain) and counts
    // requested above the cap, at a block length of groups only and at one
    // with frames left over; feedback, mismatch and distortion vary with it.
    std::vector<std::pair<std::string, Settings>> analogSettings;
    for (int stages : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 127})
        for (int feedback : {10, 120})
            analogSettings.push_back(
                {"AnalogStages" + std::to_string(stages) + "Feedback" + std::to_string(feedback),
                 analog({{7, feedback}, {8, stages}, {9, 9 * (stages % 13)}, {13, 10 * (stages % 13)}})});
    // One parameter at an end of its range, the others as program 6 has them.
    const std::pair<const char*, Settings> extremes[] = {
        {"AnalogAllMinimum", {{2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 1}, {9, 0}, {10, 0}, {11, 0},
                              {12, 0}, {13, 0}}},
        {"AnalogAllMaximum", {{2, 127}, {3, 127}, {4, 1}, {5, 127}, {6, 127}, {7, 127}, {8, 12}, {9, 127},
                              {10, 1}, {11, 127}, {12, 1}, {13, 127}}},
        {"AnalogNoDistortion", {{13, 0}}},
        {"AnalogFullDistortion", {{13, 127}, {8, 12}}},
        {"AnalogLeastFeedback", {{7, 0}, {8, 12}}},
        {"AnalogMostFeedback", {{7, 127}}},
        {"AnalogNoFeedback", {{7, 64}}},
        {"AnalogNoDepth", {{6, 0}}},
        {"AnalogFullDepth", {{6, 127}}},
        {"AnalogNoHyper", {{12, 0}}},
        {"AnalogSubtract", {{10, 1}, {8, 9}}},
        {"AnalogNoOffset", {{9, 0}}},
        {"AnalogFullOffset", {{9, 127}, {8, 12}}},
        {"AnalogNoWidth", {{11, 0}}},
        {"AnalogFullWidth", {{11, 127}}},
        {"AnalogFastRandomSweep", {{2, 127}, {3, 127}, {5, 0}}},
        {"AnalogByteOtherThanOne", {{14, 77}}},
    };
    for (const auto& [name, extreme] : extremes)
        analogSettings.push_back({name, analog(extreme)});
    // The wrapping sweep keeps the portable path; across its chain lengths.
    for (int stages : {1, 2, 3, 7, 12})
        analogSettings.push_back({"AnalogWrappingStages" + std::to_string(stages),
                                  analog({{4, 2}, {7, 100}, {8, stages}, {10, stages % 2}, {13, 60}})});
    for (size_t i = 0; i < analogSettings.size(); ++i)
    {
        const int block = blockSizes[i % std::size(blockSizes)];
        cases.push_back({analogSettings[i].first, 6, analogSettings[i].second,
                         wideRates[(i / 2) % std::size(wideRates)], block, shortRun(block)});
    }
    return cases;
}

class PhaserExactness : public ::testing::TestWithParam<Case>
{
};

// Both channels' chains side by side must give each channel's own bits.
TEST_P(PhaserExactness, EqualsThePlainLaws)
{
    expectPlainResult<Phaser, plain::Phaser>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Phaser, PhaserExactness, ::testing::ValuesIn(phaserCases()), caseName);

struct SwitchCase
{
    std::string name;
    int program;
    std::vector<Settings> phases; //!< written before each stretch of blocks
    unsigned rate;
    int block;
};

void PrintTo(const SwitchCase& c, std::ostream* os)
{
    *os << c.name;
}

//! Effect and plain version through the same stretches of noise, the
//! settings of each stretch written into both between blocks.
void expectPlainAcrossSwitches(const SwitchCase& c)
{
    const int blocksPerStretch = std::max(3, 2000 / c.block);
    const Signal in = testSignal(c.phases.size() * blocksPerStretch * c.block);
    auto stretch = [&](size_t n) {
        Signal part(blocksPerStretch * c.block);
        const size_t from = n * part.frames();
        std::copy(in.l.begin() + from, in.l.begin() + from + part.frames(), part.l.begin());
        std::copy(in.r.begin() + from, in.r.begin() + from + part.frames(), part.r.begin());
        return part;
    };
    const uint32_t generator = prng_state;
    AllocatorClass pool;
    Signal got;
    {
        effectrig::EffectRig<Phaser> rig(pool, c.rate, c.block, false, static_cast<unsigned char>(c.program));
        std::mt19937 random(c.block * 7919u + c.rate);
        for (size_t n = 0; n < c.phases.size(); ++n)
        {
            rig.set(c.phases[n]);
            got.append(runInRanges(rig, stretch(n), random));
        }
    }
    prng_state = generator;
    plain::Phaser plain(c.rate, c.block, c.program);
    plain.set(0, 127);
    plain.set(1, 64);
    Signal expected;
    for (size_t n = 0; n < c.phases.size(); ++n)
    {
        for (const auto& [index, value] : c.phases[n])
            plain.set(index, value);
        expected.append(runPlain(plain, c.block, stretch(n)));
    }
    expectSameBits(got, expected);
}

std::vector<SwitchCase> phaserSwitchCases()
{
    const std::pair<const char*, std::vector<Settings>> schedules[] = {
        // Between the portable wrapping chain and the paired one, which keeps
        // fewer input histories of its own, at chain lengths on both sides of
        // the third stage, where the feedback joins.
        {"WrapOnAndOffStages12", {{{8, 12}}, {{4, 2}}, {{4, 1}}, {{4, 2}}, {{4, 0}}}},
        {"WrapOnAndOffStages2", {{{8, 2}}, {{4, 2}}, {{4, 1}}, {{4, 2}}, {{4, 0}}}},
        {"WrapOnAndOffStages3", {{{8, 3}, {4, 2}}, {{4, 1}}, {{4, 2}}, {{4, 0}}}},
        // The modes share the previous sweep value and the feedback carry.
        {"ModeSwitches", {{}, {{14, 0}}, {{14, 1}}, {{14, 0}, {8, 7}}, {{14, 1}}}},
        // A new chain length clears the histories and carries.
        {"StageChanges", {{{8, 1}}, {{8, 12}}, {{8, 3}}, {{8, 7}, {7, 120}}, {{8, 2}}}},
        {"SubtractToggles", {{{10, 1}}, {{10, 0}}, {{10, 1}, {4, 2}}, {{4, 0}}, {{10, 0}}}},
    };
    std::vector<SwitchCase> cases;
    size_t i = 0;
    for (const auto& [name, phases] : schedules)
        for (int block : {7, 64, 333})
        {
            const unsigned rate = wideRates[i++ % std::size(wideRates)];
            cases.push_back({name + std::string("Block") + std::to_string(block), 6, phases, rate, block});
        }
    return cases;
}

class PhaserSwitchExactness : public ::testing::TestWithParam<SwitchCase>
{
};

// Switching between the portable and the paired chains, or the modes, or
// the chain length, between blocks must carry each chain's state unchanged.
TEST_P(PhaserSwitchExactness, EqualsThePlainLawsAcrossSwitches)
{
    expectPlainAcrossSwitches(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Phaser, PhaserSwitchExactness, ::testing::ValuesIn(phaserSwitchCases()),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Alien-wah

std::vector<Case> alienwahCases()
{
    std::vector<Case> cases = programs("", 4, 0.0);
    everyBlockAndRate(cases, "Program0", {});
    std::vector<std::pair<std::string, Settings>> settings;
    // Rings shorter than a group of four reuse an entry within it.
    for (int delay : {1, 2, 3, 4, 5, 7, 100})
        settings.push_back({"Ring" + std::to_string(delay), {{7, 120}, {8, delay}, {9, 40}}});
    settings.push_back({"AllMinimum", {{2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 1}, {9, 0}, {10, 0}}});
    settings.push_back({"AllMaximum", {{2, 127}, {3, 127}, {4, 127}, {5, 127}, {6, 127}, {7, 127}, {8, 127},
                                       {9, 127}, {10, 127}}});
    eachOnce(cases, settings, 96000);
    return cases;
}

class AlienwahExactness : public ::testing::TestWithParam<Case>
{
};

// Grouped ring entries and the paired double-precision input term must give
// the plain law's bits.
TEST_P(AlienwahExactness, EqualsThePlainLaws)
{
    expectPlainResult<Alienwah, plain::Alienwah>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Alienwah, AlienwahExactness, ::testing::ValuesIn(alienwahCases()), caseName);

// ---------------------------------------------------------------------------
// Reverb and distortion: settings that hold from the start, or that change
// between blocks, each taken at the next block size and rate of a list.

struct Scenario
{
    std::string name;
    Settings settings;
    Changes later = {};
};

//! Each scenario once, block sizes and rates taken in turn, long enough for
//! its last change to play three blocks.
template <size_t Rates>
void eachScenario(std::vector<Case>& cases, const std::vector<Scenario>& scenarios,
                  const unsigned (&rateList)[Rates], size_t frames, size_t offset = 0)
{
    for (size_t i = 0; i < scenarios.size(); ++i)
    {
        const Scenario& sc = scenarios[i];
        const int block = blockSizes[(i + offset) % std::size(blockSizes)];
        const unsigned rate = rateList[(i + offset) % Rates];
        size_t blocks = 0;
        for (const auto& change : sc.later)
            blocks = std::max(blocks, change.first + 3);
        cases.push_back({sc.name, 0, sc.settings, rate, block,
                         std::max({frames, shortRun(block), blocks * block}), sc.later});
    }
}

std::vector<Case> reverbCases()
{
    std::vector<Case> cases = programs("", 13, 0.3, wideRates);
    everyBlockAndRate(cases, "Program0", {}, wideRates);
    eachScenario(cases,
                 {{"TypeZero", {{10, 0}}},
                  {"TypeTwoWithBandwidth", {{10, 2}, {12, 90}}},
                  {"TypeTwoBandwidthZero", {{10, 2}, {12, 0}}},
                  {"TypeZeroLargeRoom", {{10, 0}, {11, 110}}},
                  {"FiltersOff", {{7, 127}, {8, 0}}},
                  {"LowPassOnly", {{8, 0}}},
                  {"HighPassOnly", {{7, 127}}},
                  {"LowestLowPassHighestHighPass", {{7, 0}, {8, 127}}},
                  {"HighestLowPassLowestHighPass", {{7, 126}, {8, 1}}},
                  {"NoDamping", {{9, 64}}},
                  {"FullDamping", {{9, 127}}},
                  {"ShortestInitialDelayFullFeedback", {{3, 3}, {4, 127}}},
                  {"NoInitialDelay", {{3, 0}}},
                  {"LongTimeLongDelayFeedback", {{2, 127}, {3, 60}, {4, 100}}},
                  {"AllZero", {{2, 0}, {3, 0}, {4, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 0}, {12, 0}}},
                  {"AllMaximum", {{2, 127}, {3, 127}, {4, 127}, {7, 127}, {8, 127}, {9, 127}, {10, 127},
                                  {12, 127}}}},
                 wideRates, 20000);
    // Room size 1 at 20 kHz makes all-passes of 10 to 21 samples and combs
    // of 50 to 85: their ends come every few groups of four frames, so the
    // frames across the wraps, at every offset, are many.
    cases.push_back({"SmallestRoomShortLines", 0, {{11, 1}, {10, 1}}, 20000, 333, 20000});
    cases.push_back({"SmallestRoomOddBlock", 0, {{11, 1}, {10, 0}}, 22050, 7, 8000});
    // The largest room that the pool holds at 44.1 kHz, and at 20 kHz.
    cases.push_back({"LargestRoom", 0, {{11, 127}}, 44100, 4096, 30000});
    cases.push_back({"LargestRoomTypeTwo", 0, {{11, 127}, {10, 2}}, 20000, 333, 20000});
    // Filters switched on and off between blocks, built above the limit
    // (their first block fades in from silence), moved fast (the next block
    // cross-fades), and both fading in the same block.
    eachScenario(cases,
                 {{"LowPassOnOffAndFades", {{7, 127}},
                   {{2, {{7, 60}}}, {4, {{7, 127}}}, {5, {{7, 126}}}, {7, {{7, 20}}}, {9, {{7, 30}}}}},
                  {"HighPassOnOffAndFades", {{8, 0}},
                   {{1, {{8, 1}}}, {3, {{8, 120}}}, {4, {{8, 0}}}, {6, {{8, 50}}}, {8, {{8, 2}}}}},
                  {"BothFadeInOneBlock", {}, {{3, {{7, 10}, {8, 100}}}, {6, {{7, 120}, {8, 3}}}}},
                  {"OnlyOneOfThePairFades", {}, {{2, {{7, 20}}}, {5, {{8, 110}}}}},
                  {"RebuildsAndRetunes", {},
                   {{2, {{11, 30}}}, {4, {{10, 0}}}, {6, {{9, 127}, {2, 10}}}, {8, {{3, 50}, {4, 90}}}}},
                  {"TypeTwoBandwidthLater", {{10, 2}}, {{3, {{12, 127}}}, {6, {{12, 0}}}}}},
                 wideRates, 0, 3);
    return cases;
}

class ReverbExactness : public ::testing::TestWithParam<Case>
{
};

// The combs and all-passes of a channel in one pass over groups of frames,
// the damping recursions side by side, frame by frame across each line's
// wrap, and the low-pass and high-pass run in a row in one pass must give
// the plain law's bits.
TEST_P(ReverbExactness, EqualsThePlainLaws)
{
    expectPlainResult<Reverb, plain::Reverb>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Reverb, ReverbExactness, ::testing::ValuesIn(reverbCases()), caseName);

// The room-size-1 cases above do have lines short enough to wrap every few
// groups, of lengths that are not all multiples of four.
TEST(ReverbExactnessCases, SmallestRoomHasShortLinesOfEveryRemainder)
{
    plain::Reverb reverb(20000, 333, 0);
    reverb.set(11, 1);
    reverb.set(10, 1);
    std::set<int> remainders;
    for (int length : reverb.lengths())
    {
        EXPECT_LE(length, 90);
        remainders.insert(length % 4);
    }
    EXPECT_EQ(remainders.size(), 4u);
}

struct MissingLineCase
{
    int line; //!< combs 0 to 15, then all-passes 16 to 23
    int block;
};

// A channel that lost a line to a full pool runs what it has line by line;
// its other channel keeps the one-pass path. Both must still give the plain
// law's bits for the lines that are there, with the state the failure left
// (lines after the missing one, and every feedback, as they were).
TEST(ReverbExactnessMissingLine, EachChannelRunsTheLinesItHas)
{
    const MissingLineCase cases[] = {{0, 64}, {5, 333}, {8, 7}, {15, 512}, {16, 64}, {19, 100}, {20, 333}, {23, 1}};
    constexpr unsigned rate = 44100;
    const Signal in = testSignal(12000);
    for (const MissingLineCase& c : cases)
    {
        SCOPED_TRACE("line " + std::to_string(c.line) + " block " + std::to_string(c.block));
        const uint32_t generator = prng_state;
        filterrig::LimitedPool pool;
        Signal got;
        {
            effectrig::EffectRig<Reverb> rig(pool, rate, c.block);
            // Every line changes length from room size 64 to 60: the rebuild
            // takes one block per line, in order.
            pool.left = c.line;
            EXPECT_THROW(rig.fx.changepar(11, 60), std::bad_alloc);
            pool.left = filterrig::LimitedPool::unlimited;
            ASSERT_FALSE(c.line < 16 ? rig.fx.hascombline(c.line)
                                     : rig.fx.hasallpassline(c.line - 16));
            std::mt19937 random(static_cast<unsigned>(c.line * 31 + c.block));
            got = runInRanges(rig, in, random, {});
        }
        prng_state = generator;
        plain::Reverb plain(rate, c.block, 0);
        plain.set(0, 127);
        plain.set(1, 64);
        plain.failrebuild(60, c.line);
        expectSameBits(got, runPlain(plain, c.block, in, {}));
    }
}

std::vector<Case> distorsionCases()
{
    std::vector<Case> cases = programs("", 6, 0.3, wideRates);
    everyBlockAndRate(cases, "Program0", {}, wideRates);
    std::vector<Scenario> curves;
    // Every curve, at drives across the scale, in mono and in stereo.
    for (int type = 0; type <= 13; ++type)
    {
        curves.push_back({"Curve" + std::to_string(type) + "Mono", {{5, type}, {3, 9 * type + 5}}});
        curves.push_back({"Curve" + std::to_string(type) + "StereoNegated",
                          {{5, type}, {3, 127 - 9 * type}, {9, 1}, {6, 1}, {2, 90}}});
    }
    eachScenario(cases, curves, wideRates, 0);
    eachScenario(cases,
                 {{"PreFilteredMono", {{10, 1}}},
                  {"PreFilteredStereo", {{10, 1}, {9, 1}}},
                  {"AnyPreFilteringByte", {{10, 77}, {9, 1}}},
                  {"DriveZero", {{3, 0}}},
                  {"DriveMaximumNegated", {{3, 127}, {6, 1}}},
                  {"NoCross", {{2, 0}, {9, 1}}},
                  {"FullCross", {{2, 127}, {9, 1}}},
                  {"LowestLowPassHighestHighPass", {{7, 0}, {8, 127}, {9, 1}}},
                  {"HighestLowPassLowestHighPass", {{7, 127}, {8, 0}}},
                  {"LevelExtremes", {{4, 0}, {9, 1}, {2, 10}}},
                  {"AllMaximum", {{2, 127}, {3, 127}, {4, 127}, {5, 127}, {6, 127}, {7, 127}, {8, 127},
                                  {9, 127}, {10, 127}}},
                  {"AllZero", {{2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}}}},
                 wideRates, 0, 1);
    // Filter moves between blocks: fast ones cross-fade the next block (in
    // one channel or in both), crossings of the limit too; stereo switched
    // on finds the right filters as mono left them; volume 0 clears.
    eachScenario(cases,
                 {{"LowPassFastMoves", {}, {{2, {{7, 20}}}, {4, {{7, 127}}}, {6, {{7, 90}}}}},
                  {"HighPassFastMovesStereo", {{9, 1}}, {{1, {{8, 110}}}, {3, {{8, 5}}}, {6, {{8, 127}}}}},
                  {"BothFadeInOneBlock", {{10, 1}}, {{3, {{7, 10}, {8, 100}}}}},
                  {"StereoOnAndOff", {}, {{2, {{9, 1}}}, {4, {{9, 0}}}, {5, {{7, 30}, {9, 1}}}}},
                  {"PreFilteringOnAndOff", {{9, 1}}, {{2, {{10, 1}}}, {5, {{10, 0}}}}},
                  {"VolumeZeroClears", {}, {{3, {{0, 0}}}, {4, {{0, 127}}}}}},
                 wideRates, 0, 2);
    return cases;
}

class DistorsionExactness : public ::testing::TestWithParam<Case>
{
};

// The low-pass and high-pass of a channel run in a row in one pass, and the
// arctangent curve's unrolled loop, must give the plain law's bits.
TEST_P(DistorsionExactness, EqualsThePlainLaws)
{
    expectPlainResult<Distorsion, plain::Distorsion>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Distorsion, DistorsionExactness, ::testing::ValuesIn(distorsionCases()), caseName);

// ---------------------------------------------------------------------------
// Dynamic filter

//! Fields of the filter record written before a block, which then marks the
//! record changed: the effect and the plain version rebuild their filters.
struct RecordEdit
{
    size_t at; //!< block index
    int category, type, stages, formants;
    int slowness = 64; //!< of the formants' glide; 0 jumps
    int gain = 64;     //!< 0 dB
};

struct DynamicCase
{
    std::string name;
    int program;
    Settings settings; //!< after the program, volume 127 and panning 64
    unsigned rate;
    int block;
    size_t frames; //!< at least; the run rounds up to whole blocks
    std::vector<RecordEdit> edits = {};
};

void PrintTo(const DynamicCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string dynamicCaseName(const ::testing::TestParamInfo<DynamicCase>& info)
{
    return info.param.name;
}

void edit(FilterParams& p, const RecordEdit& e)
{
    p.Pcategory = static_cast<unsigned char>(e.category);
    p.Ptype = static_cast<unsigned char>(e.type);
    p.Pstages = static_cast<unsigned char>(e.stages);
    p.Pnumformants = static_cast<unsigned char>(e.formants);
    p.Pformantslowness = static_cast<unsigned char>(e.slowness);
    p.Pgain = static_cast<unsigned char>(e.gain);
    p.changed = true;
}

//! The dynamic filter in random ranges (a third of the blocks whole) against
//! the plain one, which learns the length of each block's first range, from
//! the same generator state.
void expectDynamicFilterPlain(const DynamicCase& c)
{
    Signal in = testSignal(c.frames);
    // Loud stretches drive the follower far: the frequencies sweep wide.
    for (size_t i = c.frames / 6; i < c.frames / 4; ++i)
    {
        in.l[i] *= 2.0f;
        in.r[i] *= 1.5f;
    }
    const uint32_t generator = prng_state;
    const int block = c.block;
    std::vector<int> firsts;
    Signal got;
    {
        AllocatorClass pool;
        effectrig::EffectRig<DynamicFilter> rig(pool, c.rate, block, false, static_cast<unsigned char>(c.program));
        rig.set(c.settings);
        std::mt19937 random(static_cast<unsigned>(block) * 7919u + c.rate);
        std::vector<float> l(block), r(block);
        for (size_t start = 0; start < in.frames(); start += block)
        {
            for (const RecordEdit& e : c.edits)
                if (e.at * block == start)
                    edit(*rig.fx.filterpars, e);
            for (int i = 0; i < block; ++i)
            {
                l[i] = start + i < in.frames() ? in.l[start + i] : 0.0f;
                r[i] = start + i < in.frames() ? in.r[start + i] : 0.0f;
            }
            const bool whole = random() % 3 == 0;
            for (int done = 0; done < block;)
            {
                const int n =
                    whole ? block : std::min(block - done, 1 + static_cast<int>(random() % (block / 2 + 9)));
                if (done == 0)
                    firsts.push_back(n);
                rig.fx.outrange(Stereo<float*>(l.data() + done, r.data() + done), done, n);
                done += n;
            }
            got.l.insert(got.l.end(), rig.outL.begin(), rig.outL.end());
            got.r.insert(got.r.end(), rig.outR.begin(), rig.outR.end());
        }
    }
    prng_state = generator;
    plain::DynamicFilter plain(c.rate, block, c.program);
    plain.set(0, 127);
    plain.set(1, 64);
    for (const auto& [index, value] : c.settings)
        plain.set(index, value);
    Signal expected;
    std::vector<float> l(block), r(block), outL(block), outR(block);
    for (size_t start = 0, b = 0; start < in.frames(); start += block, ++b)
    {
        for (const RecordEdit& e : c.edits)
            if (e.at * block == start)
                edit(plain.record, e);
        for (int i = 0; i < block; ++i)
        {
            l[i] = start + i < in.frames() ? in.l[start + i] : 0.0f;
            r[i] = start + i < in.frames() ? in.r[start + i] : 0.0f;
        }
        plain.process(l.data(), r.data(), outL.data(), outR.data(), firsts[b]);
        expected.l.insert(expected.l.end(), outL.begin(), outL.end());
        expected.r.insert(expected.r.end(), outR.begin(), outR.end());
    }
    expectSameBits(got, expected);
}

std::vector<DynamicCase> dynamicFilterCases()
{
    std::vector<DynamicCase> cases;
    const auto run = [](unsigned rate, int block) { return std::max<size_t>(rate / 4, 3 * static_cast<size_t>(block)); };
    // Every program at every block size and every rate.
    for (int p = 0; p < 5; ++p)
    {
        for (size_t i = 0; i < std::size(blockSizes); ++i)
        {
            const unsigned rate = wideRates[(i + p) % std::size(wideRates)];
            cases.push_back({"Program" + std::to_string(p) + "Block" + std::to_string(blockSizes[i]) + "At" +
                                 std::to_string(rate),
                             p, {}, rate, blockSizes[i], run(rate, blockSizes[i])});
        }
        for (size_t i = 0; i < std::size(wideRates); ++i)
        {
            const int block = blockSizes[(i + p + 3) % std::size(blockSizes)];
            cases.push_back({"Program" + std::to_string(p) + "At" + std::to_string(wideRates[i]) + "Block" +
                                 std::to_string(block),
                             p, {}, wideRates[i], block, run(wideRates[i], block)});
        }
    }
    // Parameter extremes with every program: a still filter, a fast and deep
    // sweep (across the limit at the lower rates), the fastest follower at
    // full and at inverted sensitivity, and every byte at its top.
    const std::pair<std::string, Settings> extremes[] = {
        {"AllZero", {{2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}}},
        {"FastDeepSweep", {{2, 127}, {3, 60}, {5, 0}, {6, 127}, {7, 0}}},
        {"FastestFollower", {{6, 0}, {7, 127}, {9, 0}}},
        {"FastestFollowerInverted", {{6, 30}, {7, 127}, {8, 1}, {9, 0}}},
        {"AllMaximum", {{1, 127}, {2, 127}, {3, 127}, {4, 1}, {5, 127}, {6, 127}, {7, 127}, {8, 1}, {9, 127}}},
        {"PannedLeft", {{1, 1}, {6, 60}, {7, 90}}},
        {"PannedRight", {{1, 100}, {6, 60}, {7, 90}}},
    };
    for (int p = 0; p < 5; ++p)
        for (size_t i = 0; i < std::size(extremes); ++i)
        {
            const int block = blockSizes[(i + 2 * p) % std::size(blockSizes)];
            const unsigned rate = wideRates[(i + p) % std::size(wideRates)];
            cases.push_back({"Program" + std::to_string(p) + extremes[i].first, p, extremes[i].second, rate, block,
                             run(rate, block)});
        }
    // Filter records the programs do not reach, from the second block on:
    // analog filters of one and two poles at every stage count, formant
    // banks of every size up to beyond twelve and every stage count, the
    // state-variable filter, and changes from one kind to another.
    std::vector<std::pair<std::string, std::vector<RecordEdit>>> records;
    for (int type : {0, 1, 2, 4, 5, 6, 8})
        for (int stages = 0; stages <= 5; ++stages)
            records.push_back({"AnalogType" + std::to_string(type) + "Stages" + std::to_string(stages),
                               {{1, 0, type, stages, 3}}});
    for (int formants : {0, 1, 2, 3, 4, 5, 8, 12, 13})
        records.push_back({"Formants" + std::to_string(formants), {{1, 1, 0, 1, formants}}});
    for (int stages = 0; stages <= 5; ++stages)
        records.push_back({"FormantStages" + std::to_string(stages), {{1, 1, 0, stages, 3}}});
    for (int type = 0; type <= 3; ++type)
        records.push_back({"StateVariableType" + std::to_string(type), {{1, 2, type, 2, 3}}});
    records.push_back({"KindAfterKind", {{2, 1, 0, 1, 4}, {4, 0, 2, 1, 3}, {6, 2, 1, 0, 3}, {8, 1, 0, 2, 2}}});
    // Gains away from 0 dB: on the output of the analog and the
    // state-variable filters and on the formants' input.
    for (int gain : {0, 30, 100, 127})
    {
        records.push_back({"AnalogGain" + std::to_string(gain), {{1, 0, 2, 1, 3, 64, gain}}});
        records.push_back({"AnalogStagesGain" + std::to_string(gain), {{1, 0, 4, 4, 3, 64, gain}}});
        records.push_back({"FormantGain" + std::to_string(gain), {{1, 1, 0, 1, 3, 64, gain}}});
        records.push_back({"StateVariableGain" + std::to_string(gain), {{1, 2, 1, 1, 3, 64, gain}}});
    }
    for (size_t i = 0; i < records.size(); ++i)
    {
        const int block = blockSizes[i % std::size(blockSizes)];
        const unsigned rate = wideRates[i % std::size(wideRates)];
        // Panned away from the middle on every other case: the channels' gains differ.
        Settings settings = {{6, 90}, {7, 100}, {9, 20}};
        if (i % 2 == 1)
            settings.push_back({1, static_cast<int>(10 + 9 * (i % 13))});
        cases.push_back({"Record" + records[i].first, static_cast<int>(i % 5), settings, rate, block,
                         std::max(run(rate, block), 12 * static_cast<size_t>(block)), records[i].second});
    }
    // Formants that jump (no glide) across vowels far apart, swept fast and
    // deep: a band-pass moving by more than a factor of 3 cross-fades its
    // next block, which the formants then take one by one.
    for (int block : {64, 512, 4096})
        for (int formants : {2, 6})
            cases.push_back({"FormantsJump" + std::to_string(formants) + "Block" + std::to_string(block), 4,
                             {{2, 127}, {6, 127}, {7, 60}, {9, 0}}, 22050, block,
                             std::max<size_t>(22050, 12 * static_cast<size_t>(block)),
                             {{1, 1, 0, 1, formants, 0}}});
    return cases;
}

class DynamicFilterExactness : public ::testing::TestWithParam<DynamicCase>
{
};

// Both channels' filter sections side by side, the formants in lanes and
// the follower's level four frames at a time must give the plain law's
// bits, whatever the host's cut of the blocks.
TEST_P(DynamicFilterExactness, EqualsThePlainLaws)
{
    expectDynamicFilterPlain(GetParam());
}

INSTANTIATE_TEST_SUITE_P(DynamicFilter, DynamicFilterExactness, ::testing::ValuesIn(dynamicFilterCases()),
                         dynamicCaseName);

} // namespace
