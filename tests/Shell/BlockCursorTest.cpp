#include "BlockCursor.h"

#include "Effect/Effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace {

constexpr uint32_t blockFrames = 16;

//! Wet output = its input, so the mix gives back the input exactly; records
//! the ranges it is given.
class RangeProbe : public Effect
{
public:
    explicit RangeProbe(EffectParams pars) : Effect(pars) {}
    void setpreset(unsigned char) override {}
    void changepar(int, unsigned char) override {}
    unsigned char getpar(int) const override { return 0; }
    // The input pointers already stand at the range's first frame, so they are read from 0, while
    // the wet buffers span the whole block and are written from start.
    void outrange(const Stereo<float*>& in, int start, int frames) override
    {
        ranges.push_back({start, frames});
        for (int k = 0; k < frames; ++k)
        {
            efxoutl[start + k] = in.l[k];
            efxoutr[start + k] = in.r[k];
        }
    }
    struct Range
    {
        int start, frames;
    };
    std::vector<Range> ranges;
};

class BlockCursorTest : public ::testing::TestWithParam<std::vector<uint32_t>>
{
protected:
    AllocatorClass pool;
    float wetL[blockFrames] = {};
    float wetR[blockFrames] = {};
    RangeProbe effect{EffectParams(pool, false, wetL, wetR, 0, 44100, blockFrames)};
    BlockCursor cursor{blockFrames};
    FiniteInput finite;

    void SetUp() override { ASSERT_TRUE(finite.resize(blockFrames)); }
};

// Host blocks of any length: the effect sees consecutive ranges that never
// cross a block boundary, the block-start hook runs exactly at every
// boundary, and nothing is delayed, in place or not.
TEST_P(BlockCursorTest, RangesTileTheBlocksWithoutDelay)
{
    const std::vector<uint32_t>& hostBlocks = GetParam();
    const size_t total = std::accumulate(hostBlocks.begin(), hostBlocks.end(), size_t{0});
    std::vector<float> inL(total), inR(total);
    for (size_t t = 0; t < total; ++t)
    {
        inL[t] = static_cast<float>(t + 1);
        inR[t] = -static_cast<float>(t + 1);
    }
    for (bool inPlace : {false, true})
    {
        SCOPED_TRACE(inPlace);
        cursor.reset();
        effect.ranges.clear();
        std::vector<float> outL = inL, outR = inR;
        std::vector<size_t> blockStarts;
        size_t start = 0;
        for (uint32_t n : hostBlocks)
        {
            const float* inputs[2] = {(inPlace ? outL.data() : inL.data()) + start,
                                      (inPlace ? outR.data() : inR.data()) + start};
            float* outputs[2] = {outL.data() + start, outR.data() + start};
            size_t reached = start;
            cursor.process(
                effect, finite, inputs, outputs, n, [&] { blockStarts.push_back(reached); },
                [&](auto&& range) {
                    range();
                    reached += effect.ranges.back().frames;
                });
            start += n;
        }
        EXPECT_EQ(outL, inL);
        EXPECT_EQ(outR, inR);

        int position = 0;
        for (const RangeProbe::Range& r : effect.ranges)
        {
            ASSERT_EQ(r.start, position);
            ASSERT_GE(r.frames, 1);
            ASSERT_LE(r.start + r.frames, static_cast<int>(blockFrames));
            position = (position + r.frames) % static_cast<int>(blockFrames);
        }
        std::vector<size_t> expectedStarts;
        for (size_t t = 0; t < total; t += blockFrames)
            expectedStarts.push_back(t);
        EXPECT_EQ(blockStarts, expectedStarts);
    }
}

INSTANTIATE_TEST_SUITE_P(HostBlocks, BlockCursorTest,
                         ::testing::Values(std::vector<uint32_t>{blockFrames, 3 * blockFrames, blockFrames},
                                           std::vector<uint32_t>{1, 1, 1, 40, 2, 100},
                                           std::vector<uint32_t>{7, 7, 7, 7, 7, 7, 7, 7, 7},
                                           std::vector<uint32_t>{15, 17, 16, 64, 3},
                                           std::vector<uint32_t>{100, 1, 300}));

// Activation restarts the effect's block: the next frame opens a new block.
TEST_F(BlockCursorTest, ResetStartsANewBlock)
{
    std::vector<float> in(blockFrames, 0.25f), out(blockFrames);
    const float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {out.data(), out.data()};
    int blockStarts = 0;
    auto count = [&] { ++blockStarts; };
    auto plain = [](auto&& range) { range(); };
    cursor.process(effect, finite, inputs, outputs, 5, count, plain);
    EXPECT_EQ(cursor.blockPosition(), 5u);
    cursor.reset();
    cursor.process(effect, finite, inputs, outputs, 5, count, plain);
    EXPECT_EQ(blockStarts, 2);
    EXPECT_EQ(effect.ranges.back().start, 0);
}

// A broken upstream plug-in's infinities and NaN must never reach the
// effect (they would stay in its lines for good): it sees 0 in their place,
// while the dry half passes the host's samples as they came.
TEST_F(BlockCursorTest, BadSamplesReachOnlyTheDryHalf)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const size_t total = 3 * blockFrames;
    std::vector<float> inL(total, 0.5f), inR(total, -0.5f);
    inL[3] = nan;
    inL[blockFrames + 1] = inf;
    inR[blockFrames + 1] = -inf;
    for (size_t t = 2 * blockFrames; t < total; ++t)
        inR[t] = nan;
    std::vector<float> outL(total), outR(total), seenL, seenR;
    // Host blocks that cut the effect's blocks, so bad samples sit in
    // ranges of every position.
    size_t start = 0;
    for (uint32_t n : {5u, 14u, 1u, 20u, 8u})
    {
        const float* inputs[2] = {inL.data() + start, inR.data() + start};
        float* outputs[2] = {outL.data() + start, outR.data() + start};
        cursor.process(effect, finite, inputs, outputs, n, [] {}, [&](auto&& range) {
            range();
            const RangeProbe::Range& r = effect.ranges.back();
            seenL.insert(seenL.end(), wetL + r.start, wetL + r.start + r.frames);
            seenR.insert(seenR.end(), wetR + r.start, wetR + r.start + r.frames);
        });
        start += n;
    }
    ASSERT_EQ(seenL.size(), total);
    for (size_t t = 0; t < total; ++t)
    {
        SCOPED_TRACE(t);
        const bool badL = !std::isfinite(inL[t]), badR = !std::isfinite(inR[t]);
        EXPECT_EQ(seenL[t], badL ? 0.0f : inL[t]);
        EXPECT_EQ(seenR[t], badR ? 0.0f : inR[t]);
        if (badL)
            EXPECT_EQ(std::isnan(outL[t]), std::isnan(inL[t]));
        else
            EXPECT_EQ(outL[t], inL[t]);
        if (badR)
            EXPECT_EQ(std::isnan(outR[t]), std::isnan(inR[t]));
        else
            EXPECT_EQ(outR[t], inR[t]);
    }
    EXPECT_EQ(outL[blockFrames + 1], inf);
    EXPECT_EQ(outR[blockFrames + 1], -inf);
}

// The mix works on groups of frames: every length, group remainders and
// unaligned buffers included, must round each frame as the plain formula
// does, in place or not.
TEST(BlockCursorMix, EveryLengthGivesThePlainFormulasBits)
{
    std::mt19937 generator(2718);
    std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
    constexpr uint32_t longest = 40;
    constexpr size_t unaligned = 1; // one float past the start
    for (uint32_t frames = 0; frames <= longest; ++frames)
        for (bool inPlace : {false, true})
        {
            SCOPED_TRACE(testing::Message() << frames << (inPlace ? " frames in place" : " frames"));
            std::vector<float> in(longest + unaligned), wet(longest + unaligned), out(longest + unaligned);
            for (size_t i = 0; i < in.size(); ++i)
            {
                in[i] = uniform(generator);
                wet[i] = uniform(generator);
            }
            // Tiny values, whose halves round away, and a signed zero.
            in[unaligned] = wet[unaligned] = 1e-45f;
            wet[unaligned + 1] = -0.0f;
            // Taken before the mix, which overwrites the input when in place. In the first frame
            // each half of 1e-45f rounds to zero, so the sum is zero; adding before halving would
            // give 1e-45f instead.
            std::vector<float> expected = in;
            for (uint32_t i = 0; i < frames; ++i)
                expected[unaligned + i] = in[unaligned + i] * 0.5f + wet[unaligned + i] * 0.5f;
            float* target = inPlace ? in.data() : out.data();
            BlockCursor::mix(in.data() + unaligned, wet.data() + unaligned, target + unaligned, frames);
            for (uint32_t i = 0; i < frames; ++i)
            {
                // Comparing bytes tells -0.0f from 0.0f, which == does not.
                ASSERT_EQ(std::memcmp(&target[unaligned + i], &expected[unaligned + i], sizeof(float)), 0)
                    << "frame " << i;
            }
            if (inPlace)
            {
                // The expected values past the mixed frames are still the original input, so a
                // group write running over the end shows up here.
                EXPECT_EQ(std::memcmp(in.data() + unaligned + frames, expected.data() + unaligned + frames,
                                      (longest - frames) * sizeof(float)),
                          0)
                    << "past the end";
            }
        }
}

} // namespace
