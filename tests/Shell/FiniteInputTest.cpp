#include "FiniteInput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using limits = std::numeric_limits<float>;

// The scan goes sixteen, then four samples at a time, then one by one: a bad
// sample at any position of any length must be replaced, and no extreme
// finite value (largest, smallest subnormal, negative zero) be taken for one
// or changed.
TEST(FiniteInput, ReplacesEveryBadSampleAndNoGoodOne)
{
    struct Value
    {
        const char* name;
        float x;
        bool bad;
    };
    const Value values[] = {
        {"NaN", limits::quiet_NaN(), true},
        {"negative NaN", -limits::quiet_NaN(), true},
        {"signalling NaN", limits::signaling_NaN(), true},
        {"+inf", limits::infinity(), true},
        {"-inf", -limits::infinity(), true},
        {"largest", limits::max(), false},
        {"most negative", -limits::max(), false},
        {"smallest subnormal", limits::denorm_min(), false},
        {"-0", -0.0f, false},
    };
    constexpr uint32_t longest = 37;
    FiniteInput finite;
    ASSERT_TRUE(finite.resize(longest));
    for (const Value& v : values)
        for (uint32_t length = 1; length <= longest; ++length)
            for (uint32_t at = 0; at < length; ++at)
            {
                SCOPED_TRACE(testing::Message() << v.name << " at " << at << " of " << length);
                std::vector<float> samples(length, 0.25f);
                samples[at] = v.x;
                const float* seen = finite.clean(0, samples.data(), length);
                EXPECT_EQ(seen != samples.data(), v.bad);
                for (uint32_t i = 0; i < length; ++i)
                {
                    const float expected = i == at && v.bad ? 0.0f : samples[i];
                    ASSERT_EQ(std::signbit(seen[i]), std::signbit(expected)) << i;
                    ASSERT_EQ(seen[i], expected) << i;
                }
            }
}

// Samples whose sum overflows are all finite: they reach the effect as
// they are (through the copy, which keeps them).
TEST(FiniteInput, HugeFiniteSamplesPassUnchanged)
{
    constexpr uint32_t frames = 20;
    FiniteInput finite;
    ASSERT_TRUE(finite.resize(frames));
    const std::vector<float> huge(frames, limits::max());
    const float* seen = finite.clean(1, huge.data(), frames);
    for (uint32_t i = 0; i < frames; ++i)
        EXPECT_EQ(seen[i], limits::max()) << i;
}

// A clean range is handed on as it is (no copy); a dirty one as a copy with
// 0 in every bad place and every other sample's bits unchanged.
TEST(FiniteInput, CopiesOnlyADirtyRange)
{
    constexpr uint32_t frames = 9;
    FiniteInput finite;
    ASSERT_TRUE(finite.resize(frames));
    std::vector<float> clean(frames, -0.0f);
    clean[4] = limits::denorm_min();
    EXPECT_EQ(finite.clean(0, clean.data(), frames), clean.data());

    std::vector<float> dirty = clean;
    dirty[1] = limits::quiet_NaN();
    dirty[8] = -limits::infinity();
    for (int channel : {0, 1})
    {
        const float* seen = finite.clean(channel, dirty.data(), frames);
        ASSERT_NE(seen, dirty.data());
        for (uint32_t i = 0; i < frames; ++i)
        {
            SCOPED_TRACE(i);
            const float expected = std::isfinite(dirty[i]) ? dirty[i] : 0.0f;
            EXPECT_EQ(std::signbit(seen[i]), std::signbit(expected));
            EXPECT_EQ(seen[i], expected);
        }
    }
    EXPECT_NE(finite.clean(0, dirty.data(), frames), finite.clean(1, dirty.data(), frames))
        << "each channel has its own scratch";
}

} // namespace
