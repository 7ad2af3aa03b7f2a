#include "DSP/SVFilter.h"

#include "DSP/FilterRig.h"
#include "DSP/PlainFilters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using filterrig::noise;
using filterrig::rateHz;
using filterrig::sameValue;

constexpr float rate = static_cast<float>(rateHz);
constexpr float limitHz = 21550.0f; // half of 44100, less 500
constexpr int blockFrames = 512;

using plain::svLaw;
using Params = plain::SvParams;

//! The per-sample state-variable filter at 44.1 kHz.
struct Model : plain::StateVariable
{
    Model(int type, float freq, float q, int stages, int frames) : plain::StateVariable(type, freq, q, stages, filterrig::rateHz, frames) {}
};

using State = plain::SvState;

float runSection(State& s, const Params& p, int type, float x)
{
    return plain::svSection(s, p, type, x);
}

void expectParams(const SVFilter& f, const Params& p)
{
    const SVFilter::parameters& c = f.coefficients();
    EXPECT_TRUE(sameValue(c.freqFactor, p.f) && sameValue(c.damping, p.d) &&
                sameValue(c.dampingRoot, p.droot))
        << "filter " << c.freqFactor << " " << c.damping << " " << c.dampingRoot << "\nlaw    "
        << p.f << " " << p.d << " " << p.droot;
}

std::vector<float> filtered(SVFilter& f, std::vector<float> x)
{
    f.filterout(x.data());
    return x;
}

//! Runs a block through filter and model and expects the same samples.
void expectBlock(SVFilter& f, Model& m, const std::vector<float>& x)
{
    const std::vector<float> y = filtered(f, x);
    m.beginBlock(x.data(), true);
    for (size_t j = 0; j < x.size(); ++j)
        ASSERT_EQ(y[j], m.step(x[j], static_cast<int>(j))) << "sample " << j;
    m.endBlock();
}

// The worked numbers at 44.1 kHz: F, D and its root at 1 kHz and Q 1, the
// cap of F from a quarter of the sample rate up, and D across Q and stages.
TEST(SVFilterParameters, MatchTheWorkedExamples)
{
    constexpr float sevenDecimals = 1.1e-7f; // half a unit of the seventh decimal, plus a float step near 1
    SVFilter f(0, 1000.0f, 1.0f, 0, rateHz, blockFrames);
    EXPECT_NEAR(f.coefficients().freqFactor, 0.0907029f, sevenDecimals);
    EXPECT_NEAR(f.coefficients().damping, 0.5f, sevenDecimals);
    EXPECT_NEAR(f.coefficients().dampingRoot, 0.7071068f, sevenDecimals);

    for (float hz : {rate * 0.2499975f, 11025.0f, 15000.0f, 22000.0f})
    {
        SCOPED_TRACE(hz);
        f.setfreq(hz);
        EXPECT_EQ(f.coefficients().freqFactor, 0.99999f);
    }
    f.setfreq(11000.0f);
    EXPECT_LT(f.coefficients().freqFactor, 0.99999f);

    f.setq(0.0f);
    EXPECT_EQ(f.coefficients().damping, 1.0f);
    EXPECT_EQ(f.coefficients().dampingRoot, 1.0f);
    SVFilter two(0, 1000.0f, 1.0f, 1, rateHz, blockFrames);
    EXPECT_NEAR(two.coefficients().damping, 0.7071f, 5e-5f);
    f.setq(1e6f);
    EXPECT_LT(f.coefficients().damping, 1e-3f);
    EXPECT_GT(f.coefficients().damping, 0.0f);
}

// Every frequency (below the floor to above the limit), Q and stage count
// gives the parameters of the law; the constructor caps the count at 5.
TEST(SVFilterParameters, FollowTheLawForEveryFrequencyQAndStageCount)
{
    const float freqs[] = {0.05f, 30.0f, 1000.0f, 11000.0f, 11025.0f, 20000.0f, 21600.0f};
    const float qs[] = {0.0f, 0.5f, 1.0f, 4.0f, 1000.0f};
    for (int type = 0; type <= 3; ++type)
        for (float freq : freqs)
            for (float q : qs)
                for (int stages : {0, 1, 3, 5, 7})
                {
                    SCOPED_TRACE("type " + std::to_string(type) + " freq " + std::to_string(freq) +
                                 " q " + std::to_string(q) + " stages " + std::to_string(stages));
                    SVFilter f(static_cast<unsigned char>(type), freq, q,
                               static_cast<unsigned char>(stages), rateHz, blockFrames);
                    const float clamped = freq < 0.1f ? 0.1f : freq;
                    const int capped = std::min(stages, 5);
                    expectParams(f, svLaw(clamped, q, capped, rate));
                    EXPECT_EQ(f.frequency(), clamped);
                    EXPECT_EQ(f.stagecount(), capped);
                    EXPECT_EQ(f.filtertype(), type);
                }
}

struct MoveCase
{
    float from;
    float to;
    bool fades;
};

// Only a ratio above 3 or a crossing of the limit fades, already on the first
// move after construction; the faded block is the model's.
TEST(SVFilterCrossfade, FastMovesFadeFromTheFirstMoveOn)
{
    const MoveCase cases[] = {
        {1000.0f, 3001.0f, true},   {1000.0f, 3000.0f, false},  {3001.0f, 1000.0f, true},
        {21000.0f, 21600.0f, true}, {21600.0f, 22000.0f, false}, {1000.0f, 0.01f, true},
    };
    const std::vector<float> x = noise(blockFrames, 21);
    for (int type = 0; type <= 3; ++type)
        for (const MoveCase& c : cases)
        {
            SCOPED_TRACE("type " + std::to_string(type) + " " + std::to_string(c.from) + " -> " +
                         std::to_string(c.to));
            SVFilter f(type, c.from, 1.0f, 1, rateHz, blockFrames);
            Model m(type, c.from, 1.0f, 1, blockFrames);
            EXPECT_FALSE(f.crossfading());
            expectBlock(f, m, x);
            f.setfreq(c.to);
            m.setfreq(c.to);
            EXPECT_EQ(f.crossfading(), c.fades);
            expectBlock(f, m, x);
            EXPECT_FALSE(f.crossfading());
            expectBlock(f, m, x);
        }
}

// A faded block starts at the previous parameters' output and ends one step
// short of the new; the second pass of a whole block continues from the
// first pass's end, and the sections then go on from the second pass's state.
TEST(SVFilterCrossfade, WeightsAtFirstAndLastSampleAndTheStateAfter)
{
    for (int n : {8, 100, blockFrames})
    {
        SCOPED_TRACE(n);
        SVFilter f(2, 1000.0f, 1.0f, 0, rateHz, n);
        f.setfreq(4000.0f);
        ASSERT_TRUE(f.crossfading());
        const std::vector<float> x = noise(n, 23);
        const std::vector<float> out = filtered(f, x);

        const Params now = svLaw(4000.0f, 1.0f, 0, rate);
        const Params before = svLaw(1000.0f, 1.0f, 0, rate);
        State first;
        std::vector<float> fresh(n), old(n);
        for (int j = 0; j < n; ++j)
            fresh[j] = runSection(first, now, 2, x[j]);
        State second = first; // a whole block: on from where the first pass ended
        for (int j = 0; j < n; ++j)
            old[j] = runSection(second, before, 2, fresh[j]);
        EXPECT_EQ(out[0], old[0]);
        const float last = static_cast<float>(n - 1) / static_cast<float>(n);
        EXPECT_EQ(out[n - 1], last * fresh[n - 1] + (1.0f - last) * old[n - 1]);

        const std::vector<float> next = filtered(f, x);
        for (int j = 0; j < n; ++j)
            ASSERT_EQ(next[j], runSection(second, now, 2, x[j])) << j;
    }
}

// A pending fade outlives setstages and cleanup (which zero the states) and
// runs on the next block.
TEST(SVFilterCrossfade, SurvivesSetstagesAndCleanup)
{
    const std::vector<float> x = noise(blockFrames, 25);
    for (bool viaStages : {true, false})
    {
        SCOPED_TRACE(viaStages ? "setstages" : "cleanup");
        SVFilter f(1, 500.0f, 2.0f, 0, rateHz, blockFrames);
        Model m(1, 500.0f, 2.0f, 0, blockFrames);
        expectBlock(f, m, x);
        f.setfreq(5000.0f);
        m.setfreq(5000.0f);
        if (viaStages)
        {
            f.setstages(2);
            m.setstages(2);
        }
        else
        {
            f.cleanup();
            m.cleanup();
        }
        EXPECT_TRUE(f.crossfading());
        expectBlock(f, m, x);
        EXPECT_FALSE(f.crossfading());
    }
}

// The gain is stored but takes no part in the output.
TEST(SVFilterStages, GainNeverChangesTheOutput)
{
    const std::vector<float> x = noise(blockFrames, 27);
    for (int type = 0; type <= 3; ++type)
    {
        SCOPED_TRACE(type);
        SVFilter a(type, 2000.0f, 3.0f, 1, rateHz, blockFrames);
        SVFilter b(type, 2000.0f, 3.0f, 1, rateHz, blockFrames);
        b.setgain(20.0f);
        EXPECT_NEAR(b.gainratio(), 10.0f, 1e-5f); // float exp
        EXPECT_EQ(filtered(a, x), filtered(b, x));
        EXPECT_EQ(filtered(a, x), filtered(b, x));
    }
}

// setstages caps at 4 and a negative count at 0, and zeroes the states every
// time, the same count included.
TEST(SVFilterStages, SetstagesCapsAndAlwaysZeroesTheStates)
{
    const std::vector<float> x = noise(blockFrames, 29);
    SVFilter f(3, 1500.0f, 1.0f, 0, rateHz, blockFrames);
    f.setstages(7);
    EXPECT_EQ(f.stagecount(), 4);
    f.setstages(-3);
    EXPECT_EQ(f.stagecount(), 0);

    SVFilter built(3, 1500.0f, 1.0f, 2, rateHz, blockFrames);
    const std::vector<float> fromSilence = filtered(built, x);
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        filtered(f, x);
        f.setstages(2);
        EXPECT_EQ(filtered(f, x), fromSilence);
    }
}

// An invalid type must not end the host's process: it is reported once with
// the program's name, every block passes unchanged while it lasts, a valid
// type resumes the filter, and a later invalid type is reported again.
TEST(SVFilterType, InvalidTypeIsReportedOnceAndLeavesBlocksUnchanged)
{
    const std::string prefix = std::string(program_invocation_short_name) + ": ";
    const std::vector<float> x = noise(blockFrames, 31);
    SVFilter f(0, 1000.0f, 1.0f, 1, rateHz, blockFrames);
    Model m(0, 1000.0f, 1.0f, 1, blockFrames);
    expectBlock(f, m, x);

    f.settype(7);
    m.settype(7);
    f.setfreq(5000.0f); // a fade requested meanwhile waits for a valid type
    m.setfreq(5000.0f);
    testing::internal::CaptureStderr();
    for (int b = 0; b < 3; ++b)
    {
        EXPECT_EQ(filtered(f, x), x);
        std::vector<float> split = x;
        std::mt19937 rng(b);
        filterrig::filterSplit(f, split.data(), blockFrames, rng);
        EXPECT_EQ(split, x);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              prefix + "Impossible SVFilter type encountered [7]\n");

    f.settype(3);
    m.settype(3);
    EXPECT_TRUE(f.crossfading());
    expectBlock(f, m, x);
    expectBlock(f, m, x);

    testing::internal::CaptureStderr();
    f.settype(-2);
    EXPECT_EQ(filtered(f, x), x);
    EXPECT_EQ(filtered(f, x), x);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              prefix + "Impossible SVFilter type encountered [-2]\n");

    testing::internal::CaptureStderr();
    SVFilter built(9, 1000.0f, 1.0f, 0, rateHz, blockFrames);
    EXPECT_EQ(filtered(built, x), x);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              prefix + "Impossible SVFilter type encountered [9]\n");
}

struct SplitCase
{
    int frames;
    int type;
    int stages;
    bool whole; //!< whole blocks through filterout instead of random ranges
};

// Any block size and any cut of the blocks into ranges gives the model's
// per-sample output bit for bit, through random setter calls between blocks.
TEST(SVFilterBlocks, AnyBlockSizeAndSplitMatchesThePerSampleLaw)
{
    std::vector<SplitCase> cases;
    for (int frames : {1, 7, 8, 100, 512, 1000})
        for (int type = 0; type <= 3; ++type)
            for (int stages : {0, 2})
                cases.push_back({frames, type, stages, false});
    cases.push_back({512, 2, 1, true});
    cases.push_back({100, 3, 0, true});

    for (const SplitCase& c : cases)
    {
        SCOPED_TRACE("frames " + std::to_string(c.frames) + " type " + std::to_string(c.type) +
                     " stages " + std::to_string(c.stages) + (c.whole ? " whole" : " split"));
        SVFilter f(c.type, 1000.0f, 1.0f, c.stages, rateHz, c.frames);
        Model m(c.type, 1000.0f, 1.0f, c.stages, c.frames);
        filterrig::expectModelOutput(f, m, c.frames, 4, 0.0f,
                                     1000 * c.frames + 10 * c.type + c.stages, c.whole);
    }
}

// ---------------------------------------------------------------------------
// Stability at every accepted sample rate

//! The record's Q at a byte (0.1 at 0, 999.1 at 127).
float recordQ(int byte)
{
    const float x = byte * 0.007874016f; // 1/127
    return expf(6.9077554f * (x * x)) - 0.9f; // ln 1000
}

// One section with input 0 maps (low, band) to (low + F band,
// band - F low - (F^2 + F D) band): the poles are the roots of
// z^2 - (2 - F^2 - F D) z + (1 - F D). Its discriminant F^2 ((F + D)^2 - 4)
// is negative while F + D < 2, and the poles are then a complex pair of
// radius sqrt(1 - F D). Over every accepted rate, frequencies from the floor
// to above the limit and the record's Q, from the float parameters the
// filter runs, both poles lie strictly inside the unit circle.
TEST(SVFilterStability, EverySectionHasItsPolesInsideTheUnitCircle)
{
    for (unsigned rate : filterrig::stabilityRatesHz)
    {
        SCOPED_TRACE("rate " + std::to_string(rate));
        const float limit = static_cast<float>(rate) * 0.5f - 500.0f;
        std::vector<float> freqs;
        for (float f = 0.1f; f < limit; f *= exp2f(0.25f))
            freqs.push_back(f);
        freqs.push_back(limit);
        freqs.push_back(static_cast<float>(rate)); // far above: F at its cap
        for (float freq : freqs)
            for (int qByte : {0, 32, 64, 70, 100, 127})
                for (int stages : {0, 1, 5})
                {
                    const SVFilter f(0, freq, recordQ(qByte), static_cast<unsigned char>(stages), rate, blockFrames);
                    const SVFilter::parameters& p = f.coefficients();
                    const long double F = p.freqFactor, D = p.damping;
                    const long double pole = (F + D) * (F + D) < 4.0L ? std::sqrt(1.0L - F * D)
                                                                      : filterrig::largestPole(2.0L - F * F - F * D, 1.0L - F * D);
                    ASSERT_LT(pole, 1.0L) << "freq " << freq << " q byte " << qByte << " stages " << stages
                                          << ": F " << p.freqFactor << " D " << p.damping;
                }
    }
}

// At the highest rate and the lowest frequency (F about 1.9e-10) the float
// recursion of every type stays finite and bounded on noise: the high-pass
// and the notch pass it at sqrt D, the low-pass and the band-pass almost
// nothing.
TEST(SVFilterStability, LowestFrequencyAtTheHighestRateStaysBounded)
{
    constexpr int blocks = 400;
    constexpr float bound = 2.0f; // the input's own peak of 1, with room
    const std::vector<float> input = noise(static_cast<size_t>(blocks) * blockFrames, 23, 1.0f);
    for (int type = 0; type <= 3; ++type)
        for (int stages : {0, 5})
        {
            SCOPED_TRACE("type " + std::to_string(type) + " stages " + std::to_string(stages));
            SVFilter f(static_cast<unsigned char>(type), 0.1f, recordQ(64), static_cast<unsigned char>(stages),
                       2147483647u, blockFrames);
            std::vector<float> x = input;
            for (int b = 0; b < blocks; ++b)
                f.filterout(x.data() + static_cast<size_t>(b) * blockFrames);
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_TRUE(std::isfinite(x[i]) && std::fabs(x[i]) <= bound) << "sample " << i << ": " << x[i];
        }
}

} // namespace
