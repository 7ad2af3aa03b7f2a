#include "DSP/AnalogFilterPair.h"

#include "DSP/AnalogFilter.h"

#include "DSP/FilterRig.h"
#include "DSP/PlainFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using filterrig::noise;

constexpr int blockSizes[] = {1, 3, 7, 64, 333, 512, 4096};
constexpr unsigned rates[] = {20000, 44100, 96000, 192000};

//! Filters one block through the pair in consecutive ranges of random
//! lengths (often one sample, sometimes the whole rest, a third of the blocks
//! whole).
void pairSplit(AnalogFilter* first, AnalogFilter* second, float* block, int frames,
               std::mt19937& rng)
{
    const bool whole = rng() % 3 == 0;
    for (int start = 0; start < frames;)
    {
        const int left = frames - start;
        int n = left;
        if (!whole)
            switch (rng() % 4)
            {
            case 0: n = 1; break;
            case 1: n = left; break;
            default: n = 1 + static_cast<int>(rng() % static_cast<unsigned>(left)); break;
            }
        AnalogFilterPair::filteroutrange(first, second, block + start, start, n);
        start += n;
    }
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct PlainCase
{
    unsigned rate;
    int block;
    bool withFirst;
    bool withSecond;
};

std::string plainCaseName(const ::testing::TestParamInfo<PlainCase>& info)
{
    const PlainCase& c = info.param;
    std::string name = std::string(c.withFirst ? "LowPass" : "") + (c.withSecond ? "HighPass" : "");
    return name + "Block" + std::to_string(c.block) + "At" + std::to_string(c.rate);
}

class AnalogFilterPairPlainTest : public ::testing::TestWithParam<PlainCase>
{
};

// A two-pole low-pass then high-pass, run side by side in one pass with the
// high-pass a frame behind, gives each sample the bits of the two filters
// written out one sample after the other: through fast moves and crossings
// of the limit between blocks (whose next block cross-fades, outside the
// pass), moves that do not fade, output gains, cleanups, and any cut of the
// blocks into ranges; with either filter absent, the other alone.
TEST_P(AnalogFilterPairPlainTest, EqualsTheFiltersOneSampleAtATime)
{
    const PlainCase& c = GetParam();
    const float limit = static_cast<float>(c.rate) * 0.5f - 500.0f;
    // Moves by less than a factor of 3 among the first three, fast ones to
    // the others; the last two lie either side of the limit.
    const float freqs[] = {1000.0f, 1500.0f, 2400.0f, 30.0f, 9000.0f, limit - 100.0f, limit + 100.0f, 0.01f};

    std::optional<AnalogFilter> lowpass, highpass;
    std::optional<plain::TwoPole> plainLow, plainHigh;
    if (c.withFirst)
    {
        lowpass.emplace(2, 1000.0f, 1.0f, 0, c.rate, c.block);
        plainLow.emplace(plain::TwoPole::lowpass, 1000.0f, c.rate, c.block);
    }
    if (c.withSecond)
    {
        // Built above the limit: the first block fades in from silence.
        highpass.emplace(3, limit + 100.0f, 1.0f, 0, c.rate, c.block);
        plainHigh.emplace(plain::TwoPole::highpass, limit + 100.0f, c.rate, c.block);
    }
    AnalogFilter* first = lowpass ? &*lowpass : nullptr;
    AnalogFilter* second = highpass ? &*highpass : nullptr;

    std::mt19937 rng(c.rate + static_cast<unsigned>(c.block));
    const int blocks = std::max(24, 12000 / c.block);
    const std::vector<float> input = noise(static_cast<size_t>(blocks) * c.block, c.rate, 0.9f);
    std::vector<float> block(c.block);
    bool faded = false;
    for (int b = 0; b < blocks; ++b)
    {
        const auto both = [&](auto&& step) {
            if (lowpass)
                step(*lowpass, *plainLow);
            if (highpass)
                step(*highpass, *plainHigh);
        };
        switch (rng() % 8)
        {
        case 0:
        case 1:
        case 2:
        {
            const float hz = freqs[rng() % std::size(freqs)];
            const bool firstOnly = rng() % 2 == 0;
            if (lowpass)
            {
                lowpass->setfreq(hz);
                plainLow->setfreq(hz);
            }
            if (highpass && !firstOnly)
            {
                highpass->setfreq(hz);
                plainHigh->setfreq(hz);
            }
            break;
        }
        case 3:
            both([&](AnalogFilter& f, plain::TwoPole& p) {
                f.outgain = p.outgain = 0.25f + static_cast<float>(rng() % 8) * 0.25f;
            });
            break;
        case 4:
            if (rng() % 3 == 0)
                both([](AnalogFilter& f, plain::TwoPole& p) {
                    f.cleanup();
                    p.cleanup();
                });
            break;
        default:
            break;
        }
        faded = faded || (plainLow && plainLow->fading()) || (plainHigh && plainHigh->fading());

        const float* in = input.data() + static_cast<size_t>(b) * c.block;
        std::copy(in, in + c.block, block.begin());
        pairSplit(first, second, block.data(), c.block, rng);
        std::vector<float> expected(in, in + c.block);
        if (plainLow)
            plainLow->process(expected.data());
        if (plainHigh)
            plainHigh->process(expected.data());
        for (int j = 0; j < c.block; ++j)
            ASSERT_TRUE(sameBits(block[j], expected[j]))
                << "block " << b << " sample " << j << ": " << block[j] << ", plain " << expected[j];
    }
    EXPECT_TRUE(faded) << "no block cross-faded";
}

std::vector<PlainCase> plainCases()
{
    std::vector<PlainCase> cases;
    for (unsigned rate : rates)
        for (int block : blockSizes)
            cases.push_back({rate, block, true, true});
    for (int block : {7, 512})
    {
        cases.push_back({44100, block, true, false});
        cases.push_back({44100, block, false, true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Pairs, AnalogFilterPairPlainTest, ::testing::ValuesIn(plainCases()),
                         plainCaseName);

// Any two analog filters, whatever their types and stage counts, give in the
// pair exactly what each gives on its own, one after the other: the pair runs
// its one pass only while both are single two-pole sections without a
// pending cross-fade, and hands every other combination (one-pole types,
// several stages, fades, type and stage changes between blocks) to the
// filters themselves.
TEST(AnalogFilterPairKinds, EqualsEachFilterInTurn)
{
    constexpr int frames = 100;
    const float freqs[] = {40.0f, 500.0f, 1000.0f, 2900.0f, 12000.0f, 21600.0f};
    for (int firstType = 0; firstType <= 8; ++firstType)
        for (int secondType = 0; secondType <= 8; ++secondType)
        {
            SCOPED_TRACE("types " + std::to_string(firstType) + " then " + std::to_string(secondType));
            const unsigned char firstStages = firstType % 3 == 0 ? 1 : 0;
            AnalogFilter first(firstType, 1000.0f, 2.0f, firstStages, filterrig::rateHz, frames);
            AnalogFilter second(secondType, 3000.0f, 0.7f, 0, filterrig::rateHz, frames);
            AnalogFilter firstAlone = first;
            AnalogFilter secondAlone = second;
            std::mt19937 rng(static_cast<unsigned>(firstType * 9 + secondType));
            const std::vector<float> input = noise(30 * frames, rng(), 0.7f);
            for (int b = 0; b < 30; ++b)
            {
                const auto both = [&](auto&& step) {
                    step(first, firstAlone);
                    step(second, secondAlone);
                };
                switch (rng() % 7)
                {
                case 0:
                case 1:
                {
                    const float hz = freqs[rng() % std::size(freqs)];
                    both([&](AnalogFilter& f, AnalogFilter& g) {
                        f.setfreq(hz);
                        g.setfreq(hz);
                    });
                    break;
                }
                case 2:
                {
                    const float dB = static_cast<float>(static_cast<int>(rng() % 25) - 12);
                    both([&](AnalogFilter& f, AnalogFilter& g) {
                        f.setgain(dB);
                        g.setgain(dB);
                    });
                    break;
                }
                case 3:
                {
                    const int stages = static_cast<int>(rng() % 3);
                    both([&](AnalogFilter& f, AnalogFilter& g) {
                        f.setstages(stages);
                        g.setstages(stages);
                    });
                    break;
                }
                case 4:
                {
                    const int type = static_cast<int>(rng() % 9);
                    first.settype(type);
                    firstAlone.settype(type);
                    break;
                }
                case 5:
                {
                    const float gain = 0.5f + static_cast<float>(rng() % 4) * 0.5f;
                    second.outgain = secondAlone.outgain = gain;
                    break;
                }
                default:
                    break;
                }
                const float* in = input.data() + b * frames;
                std::vector<float> got(in, in + frames), expected(in, in + frames);
                pairSplit(&first, &second, got.data(), frames, rng);
                firstAlone.filterout(expected.data());
                secondAlone.filterout(expected.data());
                for (int j = 0; j < frames; ++j)
                    ASSERT_TRUE(sameBits(got[j], expected[j]) || (std::isnan(got[j]) && std::isnan(expected[j])))
                        << "block " << b << " sample " << j;
            }
        }
}

} // namespace
