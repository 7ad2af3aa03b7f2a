#include "Effect/Alienwah.h"

#include "EffectRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace {

using effectrig::centreGain;
using effectrig::noise;
using effectrig::Signal;

constexpr double pi = 3.14159265358979323846;
// Ratios of two output samples carry a few single-precision roundings each.
constexpr double lawTolerance = 2e-6;
// Echo amplitudes compound the rounding of the angle and the glide over the passes.
constexpr double echoTolerance = 1e-5;

//! An alien-wah as the shell leaves it (program 0, volume 127, panning 64)
//! with its own pool and wet buffers.
struct Rig : effectrig::EffectRig<Alienwah>
{
    explicit Rig(int blockFrames = 64, bool insertion = false)
        : EffectRig(44100, blockFrames, insertion)
    {
    }
};

std::vector<float> impulseAt(size_t at)
{
    std::vector<float> x(at + 1, 0.0f);
    x[at] = 1.0f;
    return x;
}

bool silent(const Signal& wet)
{
    for (size_t i = 0; i < wet.l.size(); ++i)
        if (wet.l[i] != 0.0f || wet.r[i] != 0.0f)
            return false;
    return true;
}

//! The byte the phase law maps onto an angle, in radians.
double phaseRadians(int byte) { return (byte - 64) * pi / 64.0; }

// Feedback factors are the single-precision values the law gives; near 1 the
// input scale 1 - |fb| is only as precise as the float itself.
struct FeedbackCase
{
    int byte;
    float fb;
    double gain; //!< (fb + 0.1) * 10
};

// The feedback law with its 0.4 floor and its sign, the input scale 1 - |fb|
// and the output gain: with a one-sample ring and a real coefficient the
// first sample of an impulse response is gain * (1 - |fb|) * pan gain, and
// the next one is fb times it.
TEST(AlienwahLaws, FeedbackByteSetsFactorInputScaleAndGain)
{
    std::vector<FeedbackCase> cases = {
        {64, 0.4f, 5.0},              {63, -0.4f, -3.0},
        {0, -0.99921966f, -8.992197}, {105, 0.79976594f, 8.9976594},
        {127, 0.99138254f, 10.913825},
    };
    for (int byte = 54; byte <= 74; ++byte)
    {
        const float fb = byte < 64 ? -0.4f : 0.4f;
        cases.push_back({byte, fb, (fb + 0.1) * 10.0});
    }

    Rig rig;
    rig.set({{6, 0}, {10, 64}}); // the coefficient is fb itself
    for (const FeedbackCase& c : cases)
    {
        SCOPED_TRACE("feedback byte " + std::to_string(c.byte));
        rig.set({{7, c.byte}, {8, 1}});
        rig.settle();
        const Signal wet = rig.run(impulseAt(0), {}, 2);
        const double first = wet.l[0];
        const double second = wet.l[1];
        EXPECT_NEAR(second / first, c.fb, lawTolerance);
        EXPECT_NEAR(first / (centreGain * (1.0 - std::abs(c.fb))), c.gain,
                    lawTolerance * std::abs(c.gain));
    }
}

struct EchoCase
{
    const char* name;
    int delay;
    int ringLength; //!< what the ring holds for that delay byte
    int feedback;
    float fb;
    int depth;
    int phase;

    friend void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }
};

class AlienwahEchoTest : public ::testing::TestWithParam<EchoCase>
{
};

// The recursion, the ring length with its cap, and the depth and phase laws:
// with the oscillator frozen at the middle of its range the coefficient is
// fb * e^(i theta) with theta = depth * pi + phase, so an impulse comes back
// every D samples as the real part of its powers, and nothing in between.
TEST_P(AlienwahEchoTest, ImpulseReturnsEveryRingLength)
{
    const EchoCase& c = GetParam();
    Rig rig;
    // A triangle at phase 0 that never moves reads 0.5 on both sides.
    rig.set({{2, 0}, {4, 1}, {5, 64}, {6, c.depth}, {7, c.feedback}, {8, c.delay}, {9, 0},
             {10, c.phase}});
    EXPECT_EQ(rig.fx.getpar(8), c.ringLength);
    rig.settle();

    constexpr int passes = 12;
    const Signal wet = rig.run(impulseAt(0), {}, static_cast<size_t>(passes * c.ringLength + 1));
    const double theta = 0.5 * (c.depth / 127.0) * 2.0 * pi + phaseRadians(c.phase);
    const double first = (c.fb + 0.1) * 10.0 * centreGain * (1.0 - std::abs(c.fb));
    for (size_t t = 0; t <= static_cast<size_t>(passes * c.ringLength); ++t)
    {
        SCOPED_TRACE("sample " + std::to_string(t));
        ASSERT_EQ(wet.r[t], 0.0f) << "no cross: the right side stays silent";
        if (t % c.ringLength != 0)
        {
            ASSERT_EQ(wet.l[t], 0.0f);
            continue;
        }
        const double n = static_cast<double>(t / c.ringLength);
        const double expected = first * std::pow(c.fb, n) * std::cos(n * theta);
        ASSERT_NEAR(wet.l[t], expected, echoTolerance * std::abs(first));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Laws, AlienwahEchoTest,
    ::testing::Values(
        EchoCase{"RealCoefficient", 17, 17, 105, 0.79976594f, 0, 64},
        EchoCase{"NegativeFeedbackAlternates", 1, 1, 0, -0.99921966f, 0, 64},
        EchoCase{"RingCappedAt100", 200, 100, 127, 0.99138254f, 0, 64},
        EchoCase{"PhaseMinusPi", 25, 25, 64, 0.4f, 0, 0},
        EchoCase{"PhaseNearPi", 25, 25, 63, -0.4f, 0, 127},
        EchoCase{"DepthAndNegativePhase", 10, 10, 105, 0.79976594f, 64, 32},
        EchoCase{"DepthAndPositivePhase", 10, 10, 105, 0.79976594f, 40, 100},
        EchoCase{"FullDepth", 7, 7, 127, 0.99138254f, 127, 64}),
    [](const ::testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

// A new effect's first block glides from the real coefficient (fb, 0) to
// the block's own; the next block holds the new coefficient. With phase -pi
// the target is -fb, so the coefficient at sample i of the first block is
// fb * (1 - 2i/N).
TEST(AlienwahGlide, FirstBlockGlidesFromARealCoefficient)
{
    constexpr int block = 64;
    constexpr double fb = 0.79976594; // program 0's feedback 105
    const std::pair<int, double> cases[] = {
        // impulse at, coefficient one sample later
        {0, fb * (1.0 - 2.0 / block)}, {15, fb * 0.5},  {31, 0.0},
        {47, -fb * 0.5},               {62, -fb * (1.0 - 2.0 / block)},
        {block + 15, -fb}, // the second block
    };
    for (const auto& [at, coefficient] : cases)
    {
        SCOPED_TRACE("impulse at " + std::to_string(at));
        Rig rig(block);
        rig.set({{6, 0}, {8, 1}, {10, 0}});
        const Signal wet = rig.run(impulseAt(at), {}, 2 * block);
        EXPECT_NEAR(wet.l[at + 1] / wet.l[at], coefficient, lawTolerance);
    }
}

// L/R cross 0 keeps each wet channel on its side; 127 swaps them exactly.
TEST(AlienwahCross, ZeroKeepsAndFullSwapsTheChannels)
{
    const Signal in = noise(256, 3);
    auto wetWith = [&](int cross, bool rightInput) {
        Rig rig;
        rig.set({{6, 0}, {9, cross}}); // depth 0: the oscillator's draws do not matter
        return rig.run(in.l, rightInput ? in.r : std::vector<float>{}, in.frames());
    };
    const Signal kept = wetWith(0, true);
    const Signal swapped = wetWith(127, true);
    const Signal leftOnly = wetWith(0, false);
    EXPECT_EQ(swapped.l, kept.r);
    EXPECT_EQ(swapped.r, kept.l);
    EXPECT_EQ(leftOnly.l, kept.l);
    EXPECT_EQ(leftOnly.r, std::vector<float>(leftOnly.r.size(), 0.0f));
}

// Clearing empties the rings, whatever the coefficients: silence in gives
// silence out at once.
TEST(AlienwahCleanup, ClearedRingsGiveSilence)
{
    const std::pair<const char*, std::function<void(Alienwah&)>> clearing[] = {
        {"cleanup", [](Alienwah& fx) { fx.cleanup(); }},
        {"delay change", [](Alienwah& fx) { fx.changepar(8, 25); }},
    };
    for (const auto& [name, clear] : clearing)
    {
        SCOPED_TRACE(name);
        Rig rig;
        rig.set({{7, 127}});
        const std::vector<float> in = noise(512, 9).l;
        ASSERT_FALSE(silent(rig.run(in, in, in.size())));
        clear(rig.fx);
        EXPECT_TRUE(silent(rig.run({}, {}, 512)));
    }
}

// Programs apply their rows in order, clamp to the last one, and halve the
// volume byte of an effect that is not an insertion.
TEST(AlienwahPrograms, RowsApplyAndTheVolumeIsHalved)
{
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {200, 3}};
    const int halved[] = {63, 63, 63, 46};
    Rig system;
    Rig insertion(64, true);
    for (const auto& [requested, applied] : cases)
    {
        SCOPED_TRACE("program " + std::to_string(requested));
        system.fx.setpreset(static_cast<unsigned char>(requested));
        insertion.fx.setpreset(static_cast<unsigned char>(requested));
        EXPECT_EQ(system.fx.Ppreset, applied);
        EXPECT_EQ(system.fx.getpar(0), halved[applied]);
        EXPECT_EQ(insertion.fx.getpar(0), Alienwah::presets[applied][0]);
        for (int i = 1; i < Alienwah::parameterCount; ++i)
            EXPECT_EQ(system.fx.getpar(i), Alienwah::presets[applied][i]) << "parameter " << i;
    }
    // The volume law, which processing ignores.
    EXPECT_FLOAT_EQ(system.fx.outvolume, 46 / 127.0f);
    EXPECT_EQ(system.fx.volume, 1.0f);
    EXPECT_FLOAT_EQ(insertion.fx.outvolume, 93 / 127.0f);
    EXPECT_EQ(insertion.fx.volume, insertion.fx.outvolume);
}

// Unknown indices neither write nor read anything.
TEST(AlienwahParameters, UnknownIndicesAreIgnored)
{
    Rig rig;
    effectrig::expectUnknownIndicesIgnored(rig.fx, Alienwah::parameterCount, {11, 12, -1, -100});
}

// A delay byte of 0 cannot take rings: the change fails, the effect keeps
// processing into silence without touching a ring, and the next delay that
// fits brings the sweep back.
TEST(AlienwahRings, DelayZeroSilencesUntilTheNextDelay)
{
    Rig rig;
    rig.set({{6, 0}, {10, 64}, {7, 105}});
    const std::vector<float> in = noise(256, 11).l;
    rig.run(in, in, in.size());

    EXPECT_THROW(rig.fx.changepar(8, 0), std::bad_alloc);
    EXPECT_EQ(rig.fx.getpar(8), 0);
    EXPECT_TRUE(silent(rig.run(in, in, in.size())));
    rig.fx.cleanup();
    EXPECT_TRUE(silent(rig.run(in, in, in.size())));

    ASSERT_NO_THROW(rig.fx.changepar(8, 10));
    rig.settle();
    const Signal wet = rig.run(impulseAt(0), {}, 11);
    EXPECT_NE(wet.l[0], 0.0f);
    EXPECT_NEAR(wet.l[10] / wet.l[0], 0.79976594, lawTolerance);
}

//! The largest request the pool can meet now.
size_t largestBlock(Allocator& pool)
{
    size_t fits = 0, fails = Allocator::firstPoolBytes;
    while (fails - fits > 1)
    {
        const size_t n = fits + (fails - fits) / 2;
        if (void* p = pool.alloc_mem(n))
        {
            pool.dealloc_mem(p);
            fits = n;
        }
        else
            fails = n;
    }
    return fits;
}

//! A pool in which one block of roomBytes is the only space worth having.
class AlienwahTightPool : public ::testing::Test
{
protected:
    void leaveRoom(size_t roomBytes)
    {
        taken.push_back(rig.pool.alloc_mem(64)); // keeps the room apart from the rings
        void* room = rig.pool.alloc_mem(roomBytes);
        for (size_t n = largestBlock(rig.pool); n > 0; n = largestBlock(rig.pool))
            taken.push_back(rig.pool.alloc_mem(n));
        rig.pool.dealloc_mem(room);
    }

    void TearDown() override
    {
        for (void* p : taken)
            rig.pool.dealloc_mem(p);
    }

    static constexpr size_t ringBytes(int entries) { return entries * sizeof(std::complex<float>); }

    Rig rig;
    std::vector<void*> taken;
};

// Room for one ring of 100 but not two: the left ring is taken and must go
// back when the right one fails. The effect then plays silence until the
// pool has space again.
TEST_F(AlienwahTightPool, FailedRightRingReturnsTheLeftOne)
{
    leaveRoom(1200);
    const size_t before = largestBlock(rig.pool);
    ASSERT_GE(before, ringBytes(100));
    ASSERT_LT(before, 2 * ringBytes(100));

    EXPECT_THROW(rig.fx.changepar(8, 100), std::bad_alloc);
    EXPECT_EQ(largestBlock(rig.pool), before);
    const std::vector<float> in = noise(256, 13).l;
    EXPECT_TRUE(silent(rig.run(in, in, in.size())));
    rig.fx.cleanup();

    for (void* p : taken)
        rig.pool.dealloc_mem(p);
    taken.clear();
    ASSERT_NO_THROW(rig.fx.changepar(8, 100));
    EXPECT_FALSE(silent(rig.run(in, in, in.size())));
}

// The same inside construction, where no destructor runs to clean up.
TEST_F(AlienwahTightPool, FailedConstructionLeavesNoRingBehind)
{
    leaveRoom(300);
    const size_t before = largestBlock(rig.pool);
    const size_t presetRing = ringBytes(Alienwah::presets[0][8]);
    ASSERT_GE(before, presetRing);
    ASSERT_LT(before, 2 * presetRing);

    std::vector<float> l(64), r(64);
    EXPECT_THROW(Alienwah(EffectParams(rig.pool, false, l.data(), r.data(), 0, 44100, 64)),
                 std::bad_alloc);
    EXPECT_EQ(largestBlock(rig.pool), before);
}

} // namespace
