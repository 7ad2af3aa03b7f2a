// The effects' fast paths (groups of frames, channels side by side, ranges of
// a block) against the plain per-frame laws of PlainEffects.h, sample for
// sample and bit for bit: every program, parameter extremes, block sizes from
// 1 to 4096 frames, rates from 20 kHz to 96 kHz (the phaser's to 192 kHz),
// and the delays where the effects switch between grouped and frame-by-frame
// processing. The effect gets each block in random ranges; the plain version
// always whole blocks.

#include "Effect/Alienwah.h"
#include "Effect/Chorus.h"
#include "Effect/Echo.h"
#include "Effect/Phaser.h"

#include "EffectRig.h"
#include "PlainEffects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using effectrig::Settings;
using effectrig::Signal;

struct Case
{
    std::string name;
    int program;
    Settings settings; //!< after the program, volume 127 and panning 64
    unsigned rate;
    int block;
    size_t frames; //!< at least; the run rounds up to whole blocks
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
Signal runInRanges(effectrig::EffectRig<Fx>& rig, const Signal& in, std::mt19937& random)
{
    const int block = rig.block;
    Signal wet;
    std::vector<float> l(block), r(block);
    for (size_t start = 0; start < in.frames(); start += block)
    {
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
Signal runPlain(Plain& plain, int block, const Signal& in)
{
    Signal wet;
    std::vector<float> l(block), r(block), outL(block), outR(block);
    for (size_t start = 0; start < in.frames(); start += block)
    {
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
        got = runInRanges(rig, in, random);
    }
    prng_state = generator;
    Plain plain(c.rate, c.block, c.program);
    plain.set(0, 127);
    plain.set(1, 64);
    for (const auto& [index, value] : c.settings)
        plain.set(index, value);
    expectSameBits(got, runPlain(plain, c.block, in));
}

//! Every program, each at one of the block sizes and rates in turn.
std::vector<Case> programs(const std::string& prefix, int count, double seconds)
{
    std::vector<Case> cases;
    for (int p = 0; p < count; ++p)
    {
        const unsigned rate = rates[p % std::size(rates)];
        const int block = blockSizes[p % std::size(blockSizes)];
        cases.push_back({prefix + "Program" + std::to_string(p), p, {}, rate, block,
                         std::max(static_cast<size_t>(seconds * rate), shortRun(block))});
    }
    return cases;
}

//! One setting at every block size and rate.
void everyBlockAndRate(std::vector<Case>& cases, const std::string& prefix, const Settings& settings)
{
    for (int block : blockSizes)
        for (unsigned rate : rates)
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

constexpr unsigned phaserRates[] = {20000, 22050, 44100, 48000, 96000, 192000};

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
            const unsigned rate = phaserRates[(program + b) % std::size(phaserRates)];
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
                         phaserRates[(i / 2) % std::size(phaserRates)], block, shortRun(block)});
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
            const unsigned rate = phaserRates[i++ % std::size(phaserRates)];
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

} // namespace
