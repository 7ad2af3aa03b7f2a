#include "Effect/Echo.h"

#include "EffectRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using effectrig::centreGain;
using effectrig::Signal;

constexpr int blockFrames = 512;
constexpr unsigned rateHz = 44100;

//! An echo as the shell leaves it: program 0, volume 127, panning 64, and
//! the parameters of each case on top.
class EchoTest : public ::testing::Test, protected effectrig::EffectRig<Echo>
{
protected:
    EchoTest() : EffectRig(rateHz, blockFrames) {}

    static std::vector<float> impulse() { return {1.0f}; }

    //! Indices of the non-zero samples.
    static std::vector<size_t> nonZero(const std::vector<float>& signal)
    {
        std::vector<size_t> at;
        for (size_t i = 0; i < signal.size(); ++i)
            if (signal[i] != 0.0f)
                at.push_back(i);
        return at;
    }

    Echo& echo = fx;
};

struct DelayCase
{
    const char* name;
    int delay;
    int lrdelay;
    size_t left;  //!< samples until the echo of an impulse, as the line returns it
    size_t right;
};

class EchoDelayTest : public EchoTest, public ::testing::WithParamInterface<DelayCase>
{
};

// The delay laws, the clamp of a negative time to one sample, and the
// wrap of a delay longer than the two-second line.
TEST_P(EchoDelayTest, ImpulseReturnsAfterTheTargetDelay)
{
    const DelayCase& c = GetParam();
    set({{2, c.delay}, {3, c.lrdelay}, {4, 0}, {5, 0}, {6, 0}});
    const Signal wet = run(impulse(), impulse(), std::max(c.left, c.right) + blockFrames);
    EXPECT_EQ(nonZero(wet.l), std::vector<size_t>{c.left});
    EXPECT_EQ(nonZero(wet.r), std::vector<size_t>{c.right});
    EXPECT_FLOAT_EQ(wet.l[c.left], 2 * centreGain);
    EXPECT_FLOAT_EQ(wet.r[c.right], 2 * centreGain);
}

INSTANTIATE_TEST_SUITE_P(
    Laws, EchoDelayTest,
    ::testing::Values(
        // 0.41338584 s both sides
        DelayCase{"Program0", 35, 64, 18230, 18230},
        DelayCase{"Shortest", 0, 64, 1, 1},
        // left 2.011 s exceeds the 88200-sample line by 485; right 0.989 s
        DelayCase{"LongestLeftWraps", 127, 0, 485, static_cast<size_t>(0.989 * rateHz)},
        // left clamped to one sample; right 0.46344858 s
        DelayCase{"NegativeLeftClamps", 0, 127, 1, static_cast<size_t>(0.46344858 * rateHz)}),
    [](const ::testing::TestParamInfo<DelayCase>& info) { return std::string(info.param.name); });

// Feedback is subtracted: each pass inverts the echo and scales it by fb.
TEST_F(EchoTest, FeedbackAlternatesSignAndShrinks)
{
    set({{2, 0}, {3, 64}, {4, 0}, {5, 127}, {6, 0}});
    constexpr size_t period = 1; // delay byte 0 gives one sample
    const Signal wet = run(impulse(), {}, 64);
    float expected = 2 * centreGain;
    for (size_t pass = 1; pass <= 40; ++pass)
    {
        SCOPED_TRACE(pass);
        ASSERT_FLOAT_EQ(wet.l[pass * period], expected);
        expected *= -0.9921875f;
    }
}

// High damp 127 freezes the damping filter at its cleared state: no input
// ever reaches the lines.
TEST_F(EchoTest, FullHighDampKeepsTheWetOutputSilent)
{
    set({{2, 0}, {3, 64}, {5, 100}, {6, 127}});
    const Signal noise = effectrig::noise(4096, 12345);
    const Signal wet = run(noise);
    EXPECT_TRUE(nonZero(wet.l).empty());
    EXPECT_TRUE(nonZero(wet.r).empty());
}

// At full cross both channels carry the right line's sample.
TEST_F(EchoTest, FullCrossSendsTheRightLineToBothSides)
{
    set({{2, 10}, {3, 64}, {4, 127}, {5, 0}, {6, 0}});
    const size_t delay = static_cast<size_t>(10 * 0.011811024f * rateHz);
    const Signal fromRight = run({}, impulse(), delay + blockFrames);
    EXPECT_EQ(nonZero(fromRight.l), std::vector<size_t>{delay});
    EXPECT_EQ(nonZero(fromRight.r), std::vector<size_t>{delay});
    echo.cleanup();
    const Signal fromLeft = run(impulse(), {}, delay + blockFrames);
    EXPECT_TRUE(nonZero(fromLeft.l).empty());
    EXPECT_TRUE(nonZero(fromLeft.r).empty());
}

// Volume 0 and every delay change clear the echoes in flight.
TEST_F(EchoTest, VolumeZeroAndDelayChangesClearTheLines)
{
    const std::pair<int, int> clearing[] = {{0, 0}, {2, 35}, {3, 64}};
    for (const auto& [index, value] : clearing)
    {
        SCOPED_TRACE(index);
        set({{2, 35}, {3, 64}, {5, 0}, {6, 0}});
        run(impulse(), impulse(), blockFrames);
        echo.changepar(index, static_cast<unsigned char>(value));
        const Signal wet = run({}, {}, 18230 + blockFrames);
        EXPECT_TRUE(nonZero(wet.l).empty());
        EXPECT_TRUE(nonZero(wet.r).empty());
    }
}

// Unknown indices neither write nor read anything.
TEST_F(EchoTest, UnknownIndicesAreIgnored)
{
    effectrig::expectUnknownIndicesIgnored(echo, Echo::parameterCount, {7, -1, 100});
}

// Programs apply their rows in order and clamp to the last one.
TEST_F(EchoTest, ProgramsApplyTheirRows)
{
    const std::pair<int, int> cases[] = {{0, 0}, {4, 4}, {8, 8}, {200, 8}};
    for (const auto& [requested, applied] : cases)
    {
        SCOPED_TRACE(requested);
        echo.setpreset(static_cast<unsigned char>(requested));
        EXPECT_EQ(echo.Ppreset, applied);
        for (int i = 0; i < Echo::parameterCount; ++i)
            EXPECT_EQ(echo.getpar(i), Echo::presets[applied][i]) << "parameter " << i;
    }
}

// The volume laws: insertion effects use the byte directly, others a
// logarithmic curve up to 4, which out() ignores.
TEST(EchoVolume, LawsDependOnTheInsertionFlag)
{
    AllocatorClass pool;
    float l[8], r[8];
    Echo system(EffectParams(pool, false, l, r, 0, 8000, 8));
    system.changepar(0, 127);
    EXPECT_FLOAT_EQ(system.outvolume, 4.0f);
    EXPECT_EQ(system.volume, 1.0f);
    system.changepar(0, 0);
    EXPECT_FLOAT_EQ(system.outvolume, 0.04f);

    Echo insertion(EffectParams(pool, true, l, r, 3, 8000, 8));
    // setpreset halves the row's volume byte for insertion effects
    EXPECT_EQ(insertion.getpar(0), 67 / 2);
    EXPECT_FLOAT_EQ(insertion.volume, (67 / 2) * 0.007874016f);
    insertion.changepar(0, 127);
    EXPECT_FLOAT_EQ(insertion.outvolume, 1.0f);
}

// The lines need 16 bytes per hertz: they fit the pool at 384 kHz but not
// at 768 kHz, where the second line fails after the first was taken; that
// first line must go back, or the pool is short by 6 MB until the plug-in closes.
TEST(EchoMemory, LinesFitThePoolUpTo384kHzAndAFailedBuildLeavesItWhole)
{
    AllocatorClass pool;
    float l[8], r[8];
    EXPECT_NO_THROW({ Echo fits(EffectParams(pool, false, l, r, 0, 384000, 8)); });
    EXPECT_THROW({ Echo tooBig(EffectParams(pool, false, l, r, 0, 768000, 8)); }, std::bad_alloc);
    constexpr size_t nearlyWholePoolBytes = 10 * 1000 * 1000;
    void* block = pool.alloc_mem(nearlyWholePoolBytes);
    EXPECT_NE(block, nullptr);
    pool.dealloc_mem(block);
}

} // namespace
