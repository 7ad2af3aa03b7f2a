#include "Effect/Phaser.h"
#include "Misc/Util.h"

#include "EffectRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int blockFrames = 512;
constexpr unsigned rateHz = 44100;
constexpr uint32_t generatorSeed = 0x1234; // the library's state at load

using effectrig::centreGain;
using effectrig::noise;
using effectrig::Settings;
using effectrig::Signal;

double energy(const std::vector<float>& x, double gain = 1.0)
{
    double sum = 0.0;
    for (float v : x)
        sum += (v * gain) * (v * gain);
    return sum;
}

//! Puts the library's generator back to its load state.
struct GeneratorAtLoad
{
    GeneratorAtLoad() { prng_state = generatorSeed; }
};

//! A phaser as the shell leaves it (its program, volume 127, panning 64, the
//! settings of the case on top), built from the generator's load state so
//! that two rigs draw the same oscillator amplitudes.
class Rig : private GeneratorAtLoad, public effectrig::EffectRig<Phaser>
{
public:
    explicit Rig(Allocator& pool, const Settings& settings = {}, unsigned char program = 0)
        : EffectRig(pool, rateHz, blockFrames, false, program)
    {
        set(settings);
    }
};

//! Settings that stop the oscillator where it was built, so its values stay
//! put and it draws nothing more.
const Settings frozen = {{2, 0}};

struct GainCase
{
    float lfoValue;
    float expected;
};

// The coefficient law of each mode at the settings of programs 0 and 6,
// against the design values to seven decimals.
TEST(PhaserGain, NormalAndAnalogLawsGiveTheStatedValues)
{
    // Half a unit of the seventh decimal, plus one float step near 1.
    constexpr float sevenDecimals = 1.1e-7f;
    AllocatorClass pool;
    Rig normal(pool, {}, 0);
    for (const GainCase& c : {GainCase{0.0f, 0.9789200f}, GainCase{0.5f, 0.7826623f},
                              GainCase{1.0f, 0.2491785f}})
    {
        SCOPED_TRACE(c.lfoValue);
        EXPECT_NEAR(normal.fx.normalGain(c.lfoValue), c.expected, sevenDecimals);
    }
    Rig analog(pool, {}, 6);
    for (const GainCase& c : {GainCase{0.0f, 0.9999923f}, GainCase{0.5f, 0.8994577f},
                              GainCase{1.0f, 0.4929127f}})
    {
        SCOPED_TRACE(c.lfoValue);
        EXPECT_NEAR(analog.fx.analogTarget(c.lfoValue), c.expected, sevenDecimals);
    }
}

// Programs apply their rows in index order and clamp to the last one; every
// row stays inside the parameter clamps, so each reads back unchanged.
TEST(PhaserPrograms, ApplyTheirRowsAndClampToTheLast)
{
    AllocatorClass pool;
    Rig rig(pool);
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2},  {3, 3},  {4, 4},   {5, 5}, {6, 6},
                                         {7, 7}, {8, 8}, {9, 9}, {10, 10}, {11, 11}, {200, 11}};
    for (const auto& [requested, applied] : cases)
    {
        SCOPED_TRACE(requested);
        rig.fx.setpreset(static_cast<unsigned char>(requested));
        EXPECT_EQ(rig.fx.Ppreset, applied);
        for (int i = 0; i < Phaser::parameterCount; ++i)
            EXPECT_EQ(rig.fx.getpar(i), Phaser::presets[applied][i]) << "parameter " << i;
    }
    for (int index : {-1, 15, 100})
    {
        rig.fx.changepar(index, 99);
        EXPECT_EQ(rig.fx.getpar(index), 0) << index;
    }
}

// The stage count stops at the end of the mismatch table, and the clamped
// flags read back as 0 or 1.
TEST(PhaserParameters, StagesCapAtTwelveAndFlagsAtOne)
{
    AllocatorClass pool;
    Rig rig(pool);
    for (int v = 1; v <= 127; ++v)
    {
        rig.set({{8, v}});
        ASSERT_EQ(rig.fx.getpar(8), std::min(v, 12)) << v;
    }
    rig.run(noise(blockFrames)); // 127 requested stages run as 12
    for (int index : {10, 12})
    {
        rig.set({{index, 127}});
        EXPECT_EQ(rig.fx.getpar(index), 1) << index;
    }
    rig.set({{14, 77}});
    EXPECT_EQ(rig.fx.getpar(14), 77) << "any analog byte reads back as written";
}

struct TypeCase
{
    const char* name;
    Settings types;     //!< oscillator type bytes written in order
    int reads;          //!< getpar(4) afterwards
    int sameAsType;     //!< the plain type whose analog output it matches, -1 for none
};

class PhaserTypeTest : public ::testing::TestWithParam<TypeCase>
{
};

// Type 2 selects the triangle and, in analog mode only, the wrapping sweep;
// a later 0 or 1 switches the wrap off again.
TEST_P(PhaserTypeTest, TypeTwoAddsTheWrapOnlyUntilRewritten)
{
    const TypeCase& c = GetParam();
    AllocatorClass pool;
    Rig subject(pool, frozen, 6);
    subject.set(c.types);
    EXPECT_EQ(subject.fx.getpar(4), c.reads);

    const Signal in = noise(4 * blockFrames);
    for (int plain : {0, 1})
    {
        SCOPED_TRACE(plain);
        AllocatorClass otherPool;
        Rig reference(otherPool, frozen, 6);
        reference.set({{4, plain}});
        subject.fx.cleanup();
        const Signal got = subject.run(in);
        const Signal expected = reference.run(in);
        if (plain == c.sameAsType)
            EXPECT_EQ(got.l, expected.l);
        else
            EXPECT_NE(got.l, expected.l);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, PhaserTypeTest,
    ::testing::Values(TypeCase{"Two", {{4, 2}}, 1, -1},
                      TypeCase{"TwoThenOne", {{4, 2}, {4, 1}}, 1, 1},
                      TypeCase{"TwoThenZero", {{4, 2}, {4, 0}}, 0, 0}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

struct ModeCase
{
    const char* name;
    int program;
    Settings settings;
};

const ModeCase modes[] = {
    {"Normal", 0, {{8, 4}, {7, 90}, {9, 30}}},
    {"Analog", 6, {}},
    {"AnalogWrapping", 6, {{4, 2}}},
};

std::string modeName(const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; }

class PhaserModeTest : public ::testing::TestWithParam<ModeCase>
{
};

// The subtract flag negates the whole wet output, exactly, in both modes.
TEST_P(PhaserModeTest, SubtractNegatesExactly)
{
    const ModeCase& c = GetParam();
    AllocatorClass pool;
    Rig plain(pool, c.settings, static_cast<unsigned char>(c.program));
    Rig subtracting(pool, c.settings, static_cast<unsigned char>(c.program));
    plain.set({{10, 0}});
    subtracting.set({{10, 1}});
    // Randomness 0 makes every amplitude drawn at a cycle's end exactly 1,
    // so the two rigs sweep alike even though they share the generator.
    ASSERT_EQ(plain.fx.getpar(3), 0);
    const Signal in = noise(40 * blockFrames, 3);
    const Signal a = plain.run(in);
    const Signal b = subtracting.run(in);
    for (size_t i = 0; i < in.frames(); ++i)
    {
        ASSERT_EQ(b.l[i], -a.l[i]) << i;
        ASSERT_EQ(b.r[i], -a.r[i]) << i;
    }
}

// cleanup brings back the state of a new phaser: histories and carries
// cleared and the sweep starting again from 0, so the first normal sample
// goes through sections of coefficient 0 (unit delays of empty histories).
TEST_P(PhaserModeTest, CleanupRestartsLikeANewPhaser)
{
    const ModeCase& c = GetParam();
    Settings settings = c.settings;
    settings.insert(settings.end(), frozen.begin(), frozen.end());
    AllocatorClass pool;
    Rig used(pool, settings, static_cast<unsigned char>(c.program));
    Rig fresh(pool, settings, static_cast<unsigned char>(c.program));
    used.run(noise(6 * blockFrames, 9));
    used.fx.cleanup();

    const Signal in = noise(3 * blockFrames, 4);
    const Signal got = used.run(in);
    const Signal expected = fresh.run(in);
    EXPECT_EQ(got.l, expected.l);
    EXPECT_EQ(got.r, expected.r);
    if (c.program == 0)
    {
        EXPECT_EQ(got.l[0], 0.0f);
        EXPECT_EQ(got.r[0], 0.0f);
        EXPECT_NE(got.l[1], 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PhaserModeTest, ::testing::ValuesIn(modes), modeName);

struct ChainCase
{
    const char* name;
    int stages;
    int phase;    //!< with depth 0 the coefficient is 1 - phase/127, whatever the oscillator
    int feedback;
    int cross = 0;
};

class PhaserChainTest : public ::testing::TestWithParam<ChainCase>
{
};

// The normal chain is 2 x stages first-order all-pass sections
// (z^-1 - g) / (1 - g z^-1) per channel, whose outputs are crossed by
// cross/127 and fed back at the inputs by (byte - 64) / 64.2: the response
// to a left impulse matches that system simulated in double precision in
// direct form, a different path to the same filter.
TEST_P(PhaserChainTest, ImpulseResponseIsTheAllPassCascadeWithFeedback)
{
    const ChainCase& c = GetParam();
    constexpr float recursionTolerance = 2e-5f; // single-precision loop against double over three blocks
    AllocatorClass pool;
    Rig rig(pool, {{6, 0}, {8, c.stages}, {11, c.phase}, {7, c.feedback}, {9, c.cross}});

    // A silent block first: the coefficient glides up to its value while the
    // histories stay empty.
    Signal in(4 * blockFrames);
    in.l[blockFrames] = 1.0f;
    const Signal got = rig.run(in);

    const double g = std::clamp(1.0 - c.phase / 127.0, 1e-5, 0.99999);
    const double fb = (c.feedback - 64) / 64.2;
    const double cross = c.cross / 127.0;
    struct Channel
    {
        std::vector<double> x1, y1;
        double carry = 0.0;
    };
    Channel left{std::vector<double>(2 * c.stages), std::vector<double>(2 * c.stages)};
    Channel right = left;
    auto sections = [&](Channel& ch, double s) {
        for (int j = 0; j < 2 * c.stages; ++j)
        {
            const double y = -g * s + ch.x1[j] + g * ch.y1[j];
            ch.x1[j] = s;
            ch.y1[j] = y;
            s = y;
        }
        return s;
    };
    for (size_t n = 0; n < in.frames(); ++n)
    {
        const double l = sections(left, in.l[n] * static_cast<double>(centreGain) + left.carry);
        const double r = sections(right, right.carry);
        const double crossedL = l * (1.0 - cross) + r * cross;
        const double crossedR = r * (1.0 - cross) + l * cross;
        left.carry = fb * crossedL;
        right.carry = fb * crossedR;
        ASSERT_NEAR(got.l[n], crossedL, recursionTolerance) << "frame " << n;
        ASSERT_NEAR(got.r[n], crossedR, recursionTolerance) << "frame " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chains, PhaserChainTest,
    ::testing::Values(ChainCase{"OneStage", 1, 20, 64}, ChainCase{"ThreeStages", 3, 64, 64},
                      ChainCase{"TwelveStages", 12, 100, 64},
                      // phase 127 asks for 0, limited to 1e-5: nearly unit delays
                      ChainCase{"LimitedCoefficient", 2, 127, 64},
                      ChainCase{"LeastFeedback", 2, 20, 0}, ChainCase{"MostFeedback", 2, 64, 127},
                      ChainCase{"SomeFeedback", 5, 40, 100},
                      ChainCase{"HalfCross", 2, 30, 64, 64},
                      ChainCase{"CrossWithFeedback", 3, 50, 20, 100}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

// With the oscillator frozen, feedback byte 64 and (analog) no distortion
// or wrap, both chains at the programs' own coefficients are all-passes:
// noise keeps its panned energy while its waveform changes.
TEST(PhaserAllPass, FrozenChainsKeepTheEnergyOfNoise)
{
    // The tail rings out in the silent blocks; what remains is rounding.
    constexpr double energyTolerance = 1e-4; // relative
    const std::pair<int, int> cases[] = {{0, 1}, {0, 6}, {0, 12}, {6, 1}, {6, 5}, {6, 12}};
    for (const auto& [program, stages] : cases)
    {
        SCOPED_TRACE("program " + std::to_string(program) + ", stages " + std::to_string(stages));
        AllocatorClass pool;
        Rig rig(pool, {{2, 0}, {7, 64}, {8, stages}, {13, 0}}, static_cast<unsigned char>(program));
        Signal in(blockFrames);
        in.append(noise(32 * blockFrames, 11));
        in.append(Signal(8 * blockFrames));
        const Signal out = rig.run(in);

        EXPECT_NEAR(energy(out.l) / energy(in.l, centreGain), 1.0, energyTolerance);
        EXPECT_NEAR(energy(out.r) / energy(in.r, centreGain), 1.0, energyTolerance);
        float largestChange = 0.0f;
        for (size_t i = 0; i < in.frames(); ++i)
            largestChange = std::max(largestChange, std::abs(out.l[i] - in.l[i] * centreGain));
        EXPECT_GT(largestChange, 0.1f);
    }
}

struct CellCase
{
    const char* name;
    int offset;        //!< parameter 9
    float mismatch;    //!< of the first stage: 1 + offset/127 x its table entry
    int distortion;    //!< parameter 13
};

class PhaserCellTest : public ::testing::TestWithParam<CellCase>
{
};

// One analog stage is the bilinear image of the RC all-pass (1 - sRC)/(1 + sRC),
// a = (2RCfs - 1)/(2RCfs + 1) with C = 50 nF and R = mismatch x 625 ohm x d
// / (1 + mismatch x 625/22000 - g): the impulse response starts a, a^2 - 1
// (times the pan gain), where distortion raises d by 2 (g + 0.25) times the
// square of the carried distortion.
TEST_P(PhaserCellTest, OneAnalogStageIsTheBilinearRcAllPass)
{
    const CellCase& c = GetParam();
    constexpr double cellTolerance = 2e-6; // two single-precision divisions per sample
    AllocatorClass pool;
    Rig rig(pool, {{2, 0}, {8, 1}, {9, c.offset}, {13, c.distortion}}, 6);

    // The program's triangle, frozen at phase 0, gives 0.5 whatever its amplitude.
    ASSERT_EQ(rig.fx.getpar(4), 1);
    const double g = rig.fx.analogTarget(0.5f);

    Signal in(2 * blockFrames); // the first block glides the sweep up to g
    in.l[blockFrames] = 1.0f;
    const Signal got = rig.run(in);

    auto coefficient = [&](double d) {
        const double R = c.mismatch * 625.0 * d / (1.0 + c.mismatch * (625.0 / 22000.0) - g);
        const double rc2fs = 2.0 * R * 5e-8 * rateHz;
        return (rc2fs - 1.0) / (rc2fs + 1.0);
    };
    const double pan = centreGain;
    const double a0 = coefficient(1.0);
    const double y0 = a0 * pan;
    const double distortion = c.distortion / 127.0;
    // The carried distortion is the output plus (1 - a) times the previous input.
    auto d = [&](double carry) { return 1.0 + carry * carry * 2.0 * (g + 0.25) * distortion; };
    const double a1 = coefficient(d(y0));
    const double y1 = a1 * y0 - pan;
    const double a2 = coefficient(d(y1 + (1.0 - a1) * pan));
    EXPECT_NEAR(got.l[blockFrames], y0, cellTolerance);
    EXPECT_NEAR(got.l[blockFrames + 1], y1, cellTolerance);
    EXPECT_NEAR(got.l[blockFrames + 2], a2 * y1, cellTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, PhaserCellTest,
    ::testing::Values(CellCase{"Matched", 0, 1.0f, 0},
                      CellCase{"FullOffset", 127, 1.0f - 0.2509303f, 0},
                      CellCase{"Distorting", 10, 1.0f - 10 / 127.0f * 0.2509303f, 127}),
    [](const ::testing::TestParamInfo<CellCase>& info) { return std::string(info.param.name); });

struct AnalogFeedbackCase
{
    const char* name;
    int stages;
    int feedback;
};

class PhaserAnalogFeedbackTest : public ::testing::TestWithParam<AnalogFeedbackCase>
{
};

// Analog feedback joins after the second stage: one stage never hears it,
// and with two stages the output is the chain's own output (which feedback
// byte 64, exactly none, leaves alone) plus feedback times the last output.
TEST_P(PhaserAnalogFeedbackTest, FeedbackJoinsAfterTheSecondStage)
{
    const AnalogFeedbackCase& c = GetParam();
    AllocatorClass pool;
    Rig none(pool, {{8, c.stages}, {7, 64}}, 6);
    Rig some(pool, {{8, c.stages}, {7, c.feedback}}, 6);
    ASSERT_EQ(none.fx.getpar(3), 0); // the rigs share the generator: see SubtractNegatesExactly
    const Signal in = noise(16 * blockFrames, 5);
    const Signal base = none.run(in);
    const Signal fed = some.run(in);

    const float fb = (c.feedback - 64) * 0.015576324f; // 1/64.2
    Stereo<float> last(0.0f);
    for (size_t i = 0; i < in.frames(); ++i)
    {
        if (c.stages == 1)
        {
            ASSERT_EQ(fed.l[i], base.l[i]) << i;
            ASSERT_EQ(fed.r[i], base.r[i]) << i;
            continue;
        }
        ASSERT_EQ(fed.l[i], base.l[i] + fb * last.l) << i;
        ASSERT_EQ(fed.r[i], base.r[i] + fb * last.r) << i;
        last = Stereo<float>(fed.l[i], fed.r[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Feedback, PhaserAnalogFeedbackTest,
    ::testing::Values(AnalogFeedbackCase{"OneStageLeast", 1, 0},
                      AnalogFeedbackCase{"OneStageMost", 1, 127},
                      AnalogFeedbackCase{"TwoStagesLeast", 2, 0},
                      AnalogFeedbackCase{"TwoStagesMost", 2, 127},
                      AnalogFeedbackCase{"TwoStagesSome", 2, 90}),
    [](const ::testing::TestParamInfo<AnalogFeedbackCase>& info) {
        return std::string(info.param.name);
    });

//! The real pool, counting the blocks it holds out and able to refuse
//! every request after a number of grants.
class CountingPool : public AllocatorClass
{
public:
    void* alloc_mem(size_t n) override
    {
        if (grantsLeft == 0)
            return nullptr;
        if (grantsLeft > 0)
            --grantsLeft;
        void* block = AllocatorClass::alloc_mem(n);
        if (block != nullptr)
            ++live;
        return block;
    }
    void dealloc_mem(void* memory) override
    {
        if (memory != nullptr)
            --live;
        AllocatorClass::dealloc_mem(memory);
    }

    //! The largest single block the pool can give now.
    size_t largestBlock() const
    {
        size_t fits = 0, fails = firstPoolBytes;
        while (fails - fits > 1)
        {
            const size_t middle = fits + (fails - fits) / 2;
            (lowMemory(1, middle) ? fails : fits) = middle;
        }
        return fits;
    }

    int grantsLeft = -1; //!< -1: no limit
    int live = 0;
};

enum class Refusal
{
    zeroStages,    //!< a request the pool refuses as empty
    exhaustedPool, //!< everything taken by big blocks first
    afterGrants,   //!< refused once a number of the six arrays were granted
};

struct FailureCase
{
    const char* name;
    Refusal refusal;
    int grants; //!< afterGrants: arrays granted before the refusal
};

class PhaserFailureTest : public ::testing::TestWithParam<FailureCase>
{
};

// A stage change the pool cannot serve raises, keeps nothing it took,
// leaves the phaser with no stages and silent in both modes (without
// touching absent histories), and a later change that succeeds makes it
// process exactly like a phaser built with those stages.
TEST_P(PhaserFailureTest, RefusedStagesLeaveSilenceAndNoLeakUntilALaterChange)
{
    const FailureCase& c = GetParam();
    CountingPool pool;
    const size_t wholePool = pool.largestBlock();
    const Settings settings = {{2, 0}, {7, 90}, {9, 30}, {13, 40}};
    {
        Rig rig(pool, settings);
        const Signal in = noise(2 * blockFrames, 6);
        rig.run(in);

        std::vector<char*> hogs;
        unsigned char request = 12;
        switch (c.refusal)
        {
            case Refusal::zeroStages: request = 0; break;
            case Refusal::exhaustedPool:
                while (size_t size = pool.largestBlock())
                    hogs.push_back(pool.valloc<char>(size));
                break;
            case Refusal::afterGrants: pool.grantsLeft = c.grants; break;
        }
        const int heldBefore = pool.live - 6; // the phaser's six histories go back first
        EXPECT_THROW(rig.fx.changepar(8, request), std::bad_alloc);
        EXPECT_EQ(pool.live, heldBefore);
        EXPECT_EQ(rig.fx.getpar(8), std::min<int>(request, 12)) << "the count stays as asked";

        for (int analog : {0, 1})
        {
            SCOPED_TRACE(analog);
            rig.set({{14, analog}});
            const Signal wet = rig.run(in);
            EXPECT_EQ(wet.l, std::vector<float>(in.frames(), 0.0f));
            EXPECT_EQ(wet.r, std::vector<float>(in.frames(), 0.0f));
        }
        rig.fx.cleanup();

        for (char*& hog : hogs)
            pool.devalloc(hog);
        pool.grantsLeft = -1;
        rig.set({{8, 5}, {14, 0}});
        AllocatorClass otherPool;
        Rig reference(otherPool, settings);
        reference.set({{8, 5}});
        for (int analog : {0, 1})
        {
            SCOPED_TRACE(analog);
            rig.set({{14, analog}});
            reference.set({{14, analog}});
            const Signal got = rig.run(in);
            EXPECT_EQ(got.l, reference.run(in).l);
            EXPECT_GT(energy(got.l), 1.0);
        }
    }
    EXPECT_EQ(pool.live, 0);
    EXPECT_EQ(pool.largestBlock(), wholePool);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, PhaserFailureTest,
    ::testing::Values(FailureCase{"ZeroStages", Refusal::zeroStages, 0},
                      FailureCase{"ExhaustedPool", Refusal::exhaustedPool, 0},
                      FailureCase{"FirstArray", Refusal::afterGrants, 0},
                      FailureCase{"SecondArray", Refusal::afterGrants, 1},
                      FailureCase{"ThirdArray", Refusal::afterGrants, 2},
                      FailureCase{"SixthArray", Refusal::afterGrants, 5}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A phaser that cannot get its first histories fails to build and leaves
// nothing behind in the pool, whichever array was refused.
TEST(PhaserFailure, RefusedConstructionKeepsNothing)
{
    for (int grants = 0; grants < 6; ++grants)
    {
        SCOPED_TRACE(grants);
        CountingPool pool;
        pool.grantsLeft = grants;
        float l[blockFrames], r[blockFrames];
        EXPECT_THROW({ Phaser phaser(EffectParams(pool, false, l, r, 0, rateHz, blockFrames)); },
                     std::bad_alloc);
        EXPECT_EQ(pool.live, 0);
    }
}

} // namespace
