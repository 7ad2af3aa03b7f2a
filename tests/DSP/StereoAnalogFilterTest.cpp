/*
 * Feeds two channels of noise through StereoAnalogFilter::filterrange and compares each with a
 * per-sample model of its own filter, bit for bit. Before each block, random setter calls go to
 * filter and model alike. The block is then cut into ranges; a range the pass declines runs
 * through the two filters one by one, so their state carries on into the next range. Only when the
 * block is complete does the model step through the same input for the comparison. A second test
 * runs the pass with the output written over its input.
 */
#include "DSP/StereoAnalogFilter.h"

#include "DSP/AnalogFilter.h"

#include "DSP/FilterRig.h"
#include "DSP/PlainFilters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using filterrig::noise;

// Without SSE2 the pass always declines, and the channels run their own filters.
#if defined(__SSE2__)
constexpr bool lanes = true;
#else
constexpr bool lanes = false;
#endif

struct PairCase
{
    int stages;
    int block;
    unsigned rate;
};

void PrintTo(const PairCase& c, std::ostream* os)
{
    *os << "stages " << c.stages << " block " << c.block << " at " << c.rate;
}

// Joins the three numbers without separators, since googletest accepts only letters, digits and
// underscores here, and names must be unique: 1 stage, block 3 at 96000 gives
// Stages1Block3At96000.
std::string pairCaseName(const ::testing::TestParamInfo<PairCase>& info)
{
    return "Stages" + std::to_string(info.param.stages) + "Block" + std::to_string(info.param.block) + "At" +
           std::to_string(info.param.rate);
}

// Stricter than ==, which takes 0.0 and -0.0 as equal; it also lets a NaN match a NaN of the same
// bits.
bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

//! One channel: the filter and its per-sample model, driven alike.
struct Side
{
    // Filter and model get the same arguments and both are cleaned up, so they start alike. Any
    // setter later called on one must also be called on the other, or the comparison loses its
    // meaning.
    Side(int type, float hz, int stages, unsigned rate, int block)
        : filter(static_cast<unsigned char>(type), hz, 1.0f, static_cast<unsigned char>(stages), rate, block),
          model(type, hz, 1.0f, stages, rate, block)
    {
        filter.cleanup();
        model.cleanup();
    }

    AnalogFilter filter;
    plain::Analog model;
};

class StereoAnalogFilterPlain : public ::testing::TestWithParam<PairCase>
{
};

// Both channels side by side give each channel the bits of its own filter
// written out one sample at a time, times its gain, through random setter
// calls between blocks (fast moves, crossings of the limit, Q, gain, output
// gain, type, cleanup) and any cut of the blocks into ranges. The pass
// declines, leaving the outputs alone, exactly where a cross-fade is
// pending, a one-pole type is set or the stage counts differ; the channels
// then run their filters themselves.
TEST_P(StereoAnalogFilterPlain, EachChannelEqualsItsFilterAlone)
{
    const PairCase& c = GetParam();
    const float limit = static_cast<float>(c.rate) * 0.5f - 500.0f;
    const float freqs[] = {0.1f, 20.0f, 300.0f, 900.0f, 2500.0f, 7000.0f, limit, limit + 200.0f};
    // The seed depends only on the case, so a failing case repeats with the same setter calls and
    // cuts.
    std::mt19937 rng(static_cast<unsigned>(c.stages * 1000 + c.block) + c.rate);
    // Types 2 and 4 with equal stage counts, so both sides start in a form the pass can take.
    Side sides[2] = {{2, 1000.0f, c.stages, c.rate, c.block}, {4, 3000.0f, c.stages, c.rate, c.block}};
    // Short blocks get more rounds: 9000 blocks of 1 frame, but 24 of 512, where 9000 / 512 = 17
    // falls below the minimum.
    const int blocks = std::max(24, 9000 / c.block);
    const std::vector<float> inputs[2] = {noise(static_cast<size_t>(blocks) * c.block, 31, 0.8f),
                                          noise(static_cast<size_t>(blocks) * c.block, 32, 0.8f)};
    float gains[2] = {0.70710677f, 0.70710677f};
    std::vector<float> out[2] = {std::vector<float>(c.block), std::vector<float>(c.block)};
    bool declined = false, accepted = false;
    for (int b = 0; b < blocks; ++b)
    {
        for (Side& s : sides)
            switch (rng() % 10)
            {
            case 0:
            case 1:
            case 2:
            {
                const float hz = freqs[rng() % std::size(freqs)];
                s.filter.setfreq(hz);
                s.model.setfreq(hz);
                break;
            }
            case 3:
            {
                const float q = 0.3f + static_cast<float>(rng() % 30) * 0.5f;
                // Draws from the first six frequencies only, up to 7000 Hz; the two at and above
                // the limit are left to plain setfreq.
                const float hz = freqs[rng() % 6];
                s.filter.setfreq_and_q(hz, q);
                s.model.setfreq_and_q(hz, q);
                break;
            }
            case 4:
            {
                // The cast to int comes before the subtraction: on the generator's unsigned
                // result, 3 - 15 would wrap instead of giving -12.
                const float dB = static_cast<float>(static_cast<int>(rng() % 31) - 15);
                s.filter.setgain(dB);
                s.model.setgain(dB);
                break;
            }
            case 5:
                s.filter.outgain = s.model.outgain = 0.5f + static_cast<float>(rng() % 5) * 0.25f;
                break;
            case 6:
            {
                // Mostly two-pole types; now and then one pole, or another stage count.
                const int type = rng() % 6 == 0 ? static_cast<int>(rng() % 2) : 2 + static_cast<int>(rng() % 7);
                s.filter.settype(type);
                s.model.settype(type);
                break;
            }
            case 7:
                if (rng() % 3 == 0)
                {
                    // This side alone, or both sides to the same count.
                    const int stages = static_cast<int>(rng() % 5);
                    // When only one side changes, the counts can stay different over many blocks,
                    // and the pass has to decline for as long as they do.
                    const bool both = rng() % 2 == 0;
                    for (Side& t : sides)
                        if (&t == &s || both)
                        {
                            t.filter.setstages(stages);
                            t.model.setstages(stages);
                        }
                }
                break;
            case 8:
                if (rng() % 4 == 0)
                {
                    s.filter.cleanup();
                    s.model.cleanup();
                }
                break;
            default:
                // s refers to an element of sides, so the pointer difference is the channel index,
                // 0 or 1.
                gains[&s - sides] = static_cast<float>(rng() % 100) * 0.01f;
                break;
            }

        const size_t at = static_cast<size_t>(b) * c.block;
        for (int ch = 0; ch < 2; ++ch)
        {
            sides[ch].model.beginBlock(inputs[ch].data() + at, true);
            // A marker value that shows below whether a declined range was left alone.
            std::fill(out[ch].begin(), out[ch].end(), -7.0f);
        }
        for (int start = 0; start < c.block;)
        {
            const int left = c.block - start;
            // One time in three the rest of the block, otherwise 1 to 9 frames, cut to what is
            // left; n is at least 1, so the loop ends.
            const int n = rng() % 3 == 0 ? left : std::min(left, 1 + static_cast<int>(rng() % 9));
            AnalogFilter& l = sides[0].filter;
            AnalogFilter& r = sides[1].filter;
            // Read before the call and again for every range, so the expectation follows the
            // filters' state within a block too.
            const bool laneform = !l.crossfading() && !r.crossfading() && l.filtertype() >= 2 &&
                                  r.filtertype() >= 2 && l.stagecount() == r.stagecount();
            const bool took = StereoAnalogFilter::filterrange(l, r, inputs[0].data() + at + start,
                                                              inputs[1].data() + at + start, out[0].data() + start,
                                                              out[1].data() + start, gains[0], gains[1], n);
            ASSERT_EQ(took, lanes && laneform) << "block " << b << " at " << start;
            declined = declined || !took;
            accepted = accepted || took;
            if (!took)
                for (int ch = 0; ch < 2; ++ch)
                {
                    float* const o = out[ch].data() + start;
                    ASSERT_EQ(o[0], -7.0f) << "a declined range was written";
                    std::copy(inputs[ch].data() + at + start, inputs[ch].data() + at + start + n, o);
                    // Filters in place at the range's offset in the block; the gain follows
                    // afterwards, in the same order as in the expected value.
                    sides[ch].filter.filteroutrange(o, start, n);
                    for (int k = 0; k < n; ++k)
                        o[k] *= gains[ch];
                }
            start += n;
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int j = 0; j < c.block; ++j)
            {
                const float expected = sides[ch].model.step(inputs[ch][at + j], j) * gains[ch];
                ASSERT_TRUE(sameBits(out[ch][j], expected))
                    << "channel " << ch << " block " << b << " sample " << j << ": " << out[ch][j] << ", plain "
                    << expected;
            }
            sides[ch].model.endBlock();
        }
    }
    // Guards against a run that proves little: with SSE2, each case must have seen both an
    // accepted and a declined range.
    EXPECT_EQ(accepted, lanes);
    EXPECT_TRUE(declined);
}

std::vector<PairCase> pairCases()
{
    std::vector<PairCase> cases;
    const int blocks[] = {1, 3, 7, 64, 333, 512};
    const unsigned rates[] = {20000, 44100, 96000, 192000};
    // The rate index shifts with the stage count, so 36 cases pair every block size and every
    // stage count with all four rates. Block 7 (i = 2) at 3 stages gets rates[5 % 4], 44100.
    for (int stages = 0; stages <= 5; ++stages)
        for (size_t i = 0; i < std::size(blocks); ++i)
            cases.push_back({stages, blocks[i], rates[(i + stages) % std::size(rates)]});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Pairs, StereoAnalogFilterPlain, ::testing::ValuesIn(pairCases()), pairCaseName);

// The output may be the input itself: the pass reads each frame before it
// writes over it.
TEST(StereoAnalogFilterInPlace, OutputOverItsInput)
{
    for (int stages : {0, 1, 2, 5})
    {
        SCOPED_TRACE(stages);
        AnalogFilter l(2, 800.0f, 2.0f, static_cast<unsigned char>(stages), 44100, 256);
        AnalogFilter r(3, 200.0f, 0.7f, static_cast<unsigned char>(stages), 44100, 256);
        // Twins of l and r: a pass moves the filters' state on, so each of the two runs needs a
        // fresh pair.
        AnalogFilter l2(2, 800.0f, 2.0f, static_cast<unsigned char>(stages), 44100, 256);
        AnalogFilter r2(3, 200.0f, 0.7f, static_cast<unsigned char>(stages), 44100, 256);
        std::vector<float> a = noise(256, 5), b = noise(256, 6);
        std::vector<float> outa(256), outb(256);
        if (!lanes)
            GTEST_SKIP() << "no lanes without SSE2";
        // The separate output must come first, because the in-place call below overwrites a and b.
        ASSERT_TRUE(StereoAnalogFilter::filterrange(l2, r2, a.data(), b.data(), outa.data(), outb.data(), 0.5f,
                                                    0.25f, 256));
        ASSERT_TRUE(StereoAnalogFilter::filterrange(l, r, a.data(), b.data(), a.data(), b.data(), 0.5f, 0.25f, 256));
        for (int k = 0; k < 256; ++k)
        {
            ASSERT_TRUE(sameBits(a[k], outa[k])) << k;
            ASSERT_TRUE(sameBits(b[k], outb[k])) << k;
        }
    }
}

} // namespace
