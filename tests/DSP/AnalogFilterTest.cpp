#include "DSP/AnalogFilter.h"

#include "DSP/FilterRig.h"
#include "DSP/PlainFilters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using filterrig::noise;
using filterrig::rateHz;
using filterrig::sameValue;

constexpr float rate = static_cast<float>(rateHz);
constexpr float limitHz = 21550.0f; // half of 44100, less 500
constexpr int blockFrames = 512;

using plain::analogLaw;
using plain::History;
using plain::SingleLaw;
using plain::singleLaw;
using plain::Weights;

//! The per-sample analog filter at 44.1 kHz.
struct Model : plain::Analog
{
    Model(int type, float freq, float q, int stages, int frames) : plain::Analog(type, freq, q, stages, filterrig::rateHz, frames) {}
};

float runSection(History& h, const Weights& c, float x)
{
    return plain::analogSection(h, c, x);
}

std::string weightsText(const Weights& w)
{
    std::ostringstream s;
    s.precision(9);
    s << w.w0 << " " << w.w1 << " " << w.w2 << " " << w.r1 << " " << w.r2;
    return s.str();
}

void expectWeights(const AnalogFilter& f, const Weights& w)
{
    const AnalogFilter::Coeff& c = f.coefficients();
    EXPECT_TRUE(sameValue(c.w0, w.w0) && sameValue(c.w1, w.w1) && sameValue(c.w2, w.w2) &&
                sameValue(c.r1, w.r1) && sameValue(c.r2, w.r2))
        << "filter " << weightsText({c.w0, c.w1, c.w2, c.r1, c.r2, 0}) << "\nlaw    "
        << weightsText(w);
}

std::vector<float> filtered(AnalogFilter& f, std::vector<float> x)
{
    f.filterout(x.data());
    return x;
}

// The worked numbers: a 1 kHz two-pole low-pass (unity gain at 0 Hz) and a
// one-pole low-pass at 44.1 kHz.
TEST(AnalogFilterCoefficients, MatchTheWorkedExamples)
{
    constexpr float sevenDecimals = 1.1e-7f; // half a unit of the seventh decimal, plus a float step near 1
    constexpr float sixDecimals = 6.2e-7f;  // half a unit of the sixth decimal, plus a float step near 2
    AnalogFilter lp2(2, 1000.0f, 1.0f, 0, rateHz, blockFrames);
    const AnalogFilter::Coeff& c = lp2.coefficients();
    EXPECT_NEAR(c.w0, 0.0047304f, sevenDecimals);
    EXPECT_EQ(c.w2, c.w0);
    EXPECT_NEAR(c.w1, 0.0094609f, sevenDecimals);
    EXPECT_NEAR(c.r1, 1.848497f, sixDecimals);
    EXPECT_NEAR(c.r2, -0.867419f, sixDecimals);
    EXPECT_NEAR((c.w0 + c.w1 + c.w2) / (1.0f - c.r1 - c.r2), 1.0f, 1e-4f); // DC gain, float sums

    AnalogFilter lp1(0, 1000.0f, 1.0f, 0, rateHz, blockFrames);
    EXPECT_NEAR(lp1.coefficients().r1, 0.867208f, sixDecimals);
    EXPECT_NEAR(lp1.coefficients().w0, 0.132792f, sixDecimals);
    EXPECT_EQ(lp1.coefficients().w0, 1.0f - lp1.coefficients().r1);
}

// Every type, frequency (below the floor, low, mid, high, the limit itself,
// above it), Q (negative, zero, below and above 1) and stage count gives the
// weights of the law; the stored type, Q, frequency and stage count follow
// the clamps.
TEST(AnalogFilterCoefficients, FollowTheLawForEveryTypeFrequencyQAndStageCount)
{
    const float freqs[] = {0.05f, 30.0f, 1000.0f, 8000.0f, limitHz, 21600.0f};
    const float qs[] = {-1.0f, 0.0f, 0.5f, 1.0f, 4.0f};
    const int stageCounts[] = {0, 1, 3, 5};
    const float gainsDb[] = {0.0f, 9.0f};
    for (int type = 0; type <= 9; ++type)
        for (float freq : freqs)
            for (float q : qs)
                for (int stages : stageCounts)
                    for (float dB : gainsDb)
                    {
                        SCOPED_TRACE("type " + std::to_string(type) + " freq " + std::to_string(freq) +
                                     " q " + std::to_string(q) + " stages " + std::to_string(stages) +
                                     " dB " + std::to_string(dB));
                        AnalogFilter f(static_cast<unsigned char>(type), freq, q,
                                       static_cast<unsigned char>(stages), rateHz, blockFrames);
                        f.setgain(dB);
                        const float clamped = freq < 0.1f ? 0.1f : freq;
                        const float ratio = expf(dB * 0.115129255f);
                        expectWeights(f, analogLaw(type, clamped, q, stages, ratio, rateHz));
                        EXPECT_EQ(f.filtertype(), type == 9 ? 0 : type);
                        EXPECT_EQ(f.quality(), q < 0.0f ? 0.0f : q);
                        EXPECT_EQ(f.frequency(), clamped);
                        EXPECT_EQ(f.stagecount(), stages);
                    }
}

// The setters recompute through the same law: a type outside 0..8 acts as
// (and is stored as) 0, a negative Q as 0, and a low or NaN frequency as 0.1 Hz.
TEST(AnalogFilterCoefficients, SettersClampTypeQAndFrequency)
{
    AnalogFilter f(4, 1000.0f, 2.0f, 0, rateHz, blockFrames);
    for (int type : {9, -1, 200})
    {
        SCOPED_TRACE(type);
        f.settype(type);
        EXPECT_EQ(f.filtertype(), 0);
        expectWeights(f, analogLaw(0, 1000.0f, 2.0f, 0, 1.0f, rateHz));
        f.settype(4);
    }
    f.setq(-3.0f);
    EXPECT_EQ(f.quality(), 0.0f);
    for (float freq : {0.05f, -5.0f, NAN, 0.0f})
    {
        SCOPED_TRACE(freq);
        f.setfreq(freq);
        EXPECT_EQ(f.frequency(), 0.1f);
        f.setfreq(1000.0f);
    }
    f.setfreq_and_q(2500.0f, 3.0f);
    EXPECT_EQ(f.frequency(), 2500.0f);
    EXPECT_EQ(f.quality(), 3.0f);
    expectWeights(f, analogLaw(4, 2500.0f, 3.0f, 0, 1.0f, rateHz));
}

// A cascade shares the Q out only when it is above 1 (Q 4 over two sections
// is Q 2 in each; Q 0.5 stays 0.5): checked against single sections.
TEST(AnalogFilterCoefficients, StagesRootOnlyAQAboveOne)
{
    for (int type = 2; type <= 5; ++type)
    {
        SCOPED_TRACE(type);
        AnalogFilter q4two(type, 1000.0f, 4.0f, 1, rateHz, blockFrames);
        AnalogFilter q2one(type, 1000.0f, 2.0f, 0, rateHz, blockFrames);
        const AnalogFilter::Coeff& a = q4two.coefficients();
        expectWeights(q2one, {a.w0, a.w1, a.w2, a.r1, a.r2, 2});
        AnalogFilter halfTwo(type, 1000.0f, 0.5f, 1, rateHz, blockFrames);
        AnalogFilter halfOne(type, 1000.0f, 0.5f, 0, rateHz, blockFrames);
        const AnalogFilter::Coeff& b = halfTwo.coefficients();
        expectWeights(halfOne, {b.w0, b.w1, b.w2, b.r1, b.r2, 2});
    }
}

// The gain reaches the peak and the shelves only.
TEST(AnalogFilterCoefficients, GainChangesOnlyPeakAndShelves)
{
    for (int type = 0; type <= 8; ++type)
    {
        SCOPED_TRACE(type);
        AnalogFilter f(type, 1000.0f, 1.0f, 0, rateHz, blockFrames);
        const AnalogFilter::Coeff before = f.coefficients();
        f.setgain(12.0f);
        const AnalogFilter::Coeff& after = f.coefficients();
        const bool same = before.w0 == after.w0 && before.w1 == after.w1 && before.w2 == after.w2 &&
                          before.r1 == after.r1 && before.r2 == after.r2;
        EXPECT_EQ(same, type < 6);
    }
}

struct ResponseCase
{
    int type;
    float freq;
    float q;
    int stages;
    float dB;
};

// H is the magnitude a sine actually comes out with: measured on the steady
// state of a filtered sine at frequencies below, at and above each filter's.
TEST(AnalogFilterResponse, SineAmplitudeMatchesH)
{
    constexpr double relative = 1e-3; // float filtering over a second of samples
    constexpr double absolute = 1e-4; // the floor of a notch's centre
    const ResponseCase cases[] = {
        {0, 1000.0f, 1.0f, 0, 0.0f}, {1, 1000.0f, 1.0f, 0, 0.0f}, {2, 1000.0f, 1.0f, 0, 0.0f},
        {2, 2000.0f, 4.0f, 2, 0.0f}, {3, 1000.0f, 0.7f, 0, 0.0f}, {4, 1000.0f, 4.0f, 0, 0.0f},
        {5, 1000.0f, 1.0f, 0, 0.0f}, {6, 1000.0f, 2.0f, 0, 12.0f}, {7, 500.0f, 1.0f, 0, 9.0f},
        {8, 3000.0f, 1.0f, 1, -9.0f},
    };
    const int blocks = 2 * rateHz / blockFrames + 1;
    for (const ResponseCase& c : cases)
        for (double hz : {100.0, 700.0, 1000.0, 2000.0, 6000.0})
        {
            SCOPED_TRACE("type " + std::to_string(c.type) + " at " + std::to_string(c.freq) +
                         " measured at " + std::to_string(hz));
            AnalogFilter f(c.type, c.freq, c.q, c.stages, rateHz, blockFrames);
            f.setgain(c.dB);
            std::vector<float> x = filterrig::sine(blocks * blockFrames, hz);
            for (int b = 0; b < blocks; ++b)
                f.filterout(x.data() + b * blockFrames);
            const double measured = filterrig::amplitude(x.data() + x.size() - rateHz, rateHz, hz);
            const double expected = f.H(static_cast<float>(hz));
            EXPECT_NEAR(measured, expected, expected * relative + absolute);
        }
}

struct MoveCase
{
    float from;
    float to;
    bool fades;
};

// Only a ratio above 3 or a crossing of the limit (either way) cross-fades;
// the next block is then the model's cross-faded block and the request is
// gone after it.
TEST(AnalogFilterCrossfade, FastMovesAndLimitCrossingsFadeTheNextBlock)
{
    const MoveCase cases[] = {
        {1000.0f, 3001.0f, true},   {1000.0f, 3000.0f, false},  {3001.0f, 1000.0f, true},
        {21000.0f, 21600.0f, true}, {21600.0f, 21000.0f, true}, {limitHz, 21600.0f, true},
        {21600.0f, 22000.0f, false}, {1000.0f, 999.0f, false},  {1000.0f, 0.01f, true},
    };
    const std::vector<float> input = noise(3 * blockFrames, 7);
    for (int type : {0, 2, 7})
        for (const MoveCase& c : cases)
        {
            SCOPED_TRACE("type " + std::to_string(type) + " " + std::to_string(c.from) + " -> " +
                         std::to_string(c.to));
            AnalogFilter f(type, c.from, 1.0f, 1, rateHz, blockFrames);
            Model m(type, c.from, 1.0f, 1, blockFrames);
            f.cleanup();
            m.cleanup();
            f.setfreq(c.from); // the first move after construction never fades
            m.setfreq(c.from);
            EXPECT_FALSE(f.crossfading());
            std::vector<float> x = input;
            for (int b = 0; b < 3; ++b)
            {
                if (b == 1)
                {
                    f.setfreq(c.to);
                    m.setfreq(c.to);
                    EXPECT_EQ(f.crossfading(), c.fades);
                }
                float* block = x.data() + b * blockFrames;
                const std::vector<float> in(block, block + blockFrames);
                f.filterout(block);
                for (int j = 0; j < blockFrames; ++j)
                    ASSERT_EQ(block[j], m.step(in[j], j)) << "block " << b << " sample " << j;
                m.endBlock();
                EXPECT_FALSE(f.crossfading());
            }
        }
}

// The first move after construction never fades, the second can; a filter
// built above the limit (or below a third of 0.1 Hz) fades its first block up
// from silence unless it is cleaned first.
TEST(AnalogFilterCrossfade, FirstTimeFlagAndConstructionFade)
{
    AnalogFilter f(2, 1000.0f, 1.0f, 0, rateHz, blockFrames);
    EXPECT_FALSE(f.crossfading());
    f.setfreq(5000.0f);
    EXPECT_FALSE(f.crossfading());
    f.setfreq(500.0f);
    EXPECT_TRUE(f.crossfading());

    const std::vector<float> input = noise(blockFrames, 3);
    for (float freq : {21600.0f, 0.03f})
    {
        SCOPED_TRACE(freq);
        AnalogFilter fresh(4, freq, 1.0f, 0, rateHz, blockFrames);
        EXPECT_TRUE(fresh.crossfading());
        AnalogFilter cleaned(4, freq, 1.0f, 0, rateHz, blockFrames);
        cleaned.cleanup();
        EXPECT_FALSE(cleaned.crossfading());
        AnalogFilter plain(2, freq, 1.0f, 0, rateHz, blockFrames);
        plain.cleanup();
        AnalogFilter rising(2, freq, 1.0f, 0, rateHz, blockFrames);
        const std::vector<float> a = filtered(plain, input);
        const std::vector<float> b = filtered(rising, input);
        for (int j = 0; j < blockFrames; ++j)
            ASSERT_EQ(b[j], static_cast<float>(j) / blockFrames * a[j]) << j;
    }
    AnalogFilter slow(2, 0.04f, 1.0f, 0, rateHz, blockFrames); // ratio 2.5
    EXPECT_FALSE(slow.crossfading());
}

// A cross-faded block is all previous output at its first sample and one
// step short of all new output at its last: weight (N - 1)/N on the new.
TEST(AnalogFilterCrossfade, WeightsAtFirstAndLastSample)
{
    for (int n : {8, 100, blockFrames})
    {
        SCOPED_TRACE(n);
        AnalogFilter f(2, 1000.0f, 1.0f, 0, rateHz, n);
        f.cleanup();
        f.setfreq(1000.0f);
        f.setfreq(4000.0f);
        ASSERT_TRUE(f.crossfading());
        const std::vector<float> x = noise(n, 11);
        const std::vector<float> out = filtered(f, x);

        const Weights now = analogLaw(2, 4000.0f, 1.0f, 0, 1.0f, rateHz);
        const Weights before = analogLaw(2, 1000.0f, 1.0f, 0, 1.0f, rateHz);
        History h, ph;
        std::vector<float> fresh(n), old(n);
        for (int j = 0; j < n; ++j)
        {
            fresh[j] = runSection(h, now, x[j]);
            old[j] = runSection(ph, before, fresh[j]);
        }
        EXPECT_EQ(out[0], old[0]);
        const float last = static_cast<float>(n - 1) / static_cast<float>(n);
        EXPECT_EQ(out[n - 1], last * fresh[n - 1] + (1.0f - last) * old[n - 1]);
    }
}

// A type change between a fast move and its faded block runs the previous
// two-pole weights as a two-pole section still: the block stays bounded.
TEST(AnalogFilterCrossfade, TypeChangeBeforeTheFadedBlockKeepsTheOldOrder)
{
    AnalogFilter f(2, 1000.0f, 1.0f, 0, rateHz, blockFrames);
    Model m(2, 1000.0f, 1.0f, 0, blockFrames);
    f.setfreq(1000.0f);
    m.setfreq(1000.0f);
    f.setfreq(5000.0f);
    m.setfreq(5000.0f);
    f.settype(0);
    m.settype(0);
    ASSERT_TRUE(f.crossfading());
    const std::vector<float> x = noise(blockFrames, 17);
    const std::vector<float> y = filtered(f, x);
    for (int j = 0; j < blockFrames; ++j)
    {
        ASSERT_LT(std::fabs(y[j]), 2.0f) << j;
        ASSERT_EQ(y[j], m.step(x[j], j)) << j;
    }
}

// The constructor caps the stage count at 5 (six sections run), setstages at
// 4 and a negative request at 0; a change clears histories and a pending
// cross-fade, the same count changes nothing.
TEST(AnalogFilterStages, CapsAndWhatAChangeClears)
{
    const std::vector<float> x = noise(blockFrames, 5);
    AnalogFilter six(2, 3000.0f, 2.0f, 7, rateHz, blockFrames);
    EXPECT_EQ(six.stagecount(), 5);
    const std::vector<float> out = filtered(six, x);
    const Weights w = analogLaw(2, 3000.0f, 2.0f, 5, 1.0f, rateHz);
    History h[6];
    for (int j = 0; j < blockFrames; ++j)
    {
        float v = x[j];
        for (History& s : h)
            v = runSection(s, w, v);
        ASSERT_EQ(out[j], v) << j;
    }

    six.setstages(7);
    EXPECT_EQ(six.stagecount(), 4);
    six.setstages(-3);
    EXPECT_EQ(six.stagecount(), 0);

    // Same count: the history runs on exactly as in a twin left alone.
    AnalogFilter a(3, 2000.0f, 1.0f, 2, rateHz, blockFrames);
    AnalogFilter b(3, 2000.0f, 1.0f, 2, rateHz, blockFrames);
    filtered(a, x);
    filtered(b, x);
    a.setstages(2);
    EXPECT_EQ(filtered(a, x), filtered(b, x));

    // A new count: from silence, the fade dropped, as a filter built with it.
    a.setfreq(2000.0f); // the first move after construction never fades
    a.setfreq(200.0f);
    ASSERT_TRUE(a.crossfading());
    a.setstages(1);
    EXPECT_FALSE(a.crossfading());
    AnalogFilter built(3, 200.0f, 1.0f, 1, rateHz, blockFrames);
    EXPECT_EQ(filtered(a, x), filtered(built, x));
}

// cleanup silences the histories and drops a pending fade but keeps the
// settings, the first-time flag and the limit flags.
TEST(AnalogFilterStages, CleanupSilencesMemoryOnly)
{
    const std::vector<float> x = noise(blockFrames, 9);
    AnalogFilter f(6, 1000.0f, 2.0f, 1, rateHz, blockFrames);
    f.setgain(6.0f);
    f.setfreq(1000.0f);
    filtered(f, x);
    f.setfreq(5000.0f);
    ASSERT_TRUE(f.crossfading());
    f.cleanup();
    EXPECT_FALSE(f.crossfading());
    AnalogFilter built(6, 5000.0f, 2.0f, 1, rateHz, blockFrames);
    built.setgain(6.0f);
    EXPECT_EQ(filtered(f, x), filtered(built, x));

    f.setfreq(500.0f); // the first-time flag stays clear
    EXPECT_TRUE(f.crossfading());

    AnalogFilter high(2, 21600.0f, 1.0f, 0, rateHz, blockFrames);
    high.cleanup();
    high.setfreq(21700.0f); // still above: the flag survived cleanup
    EXPECT_FALSE(high.crossfading());
}

struct AboveCase
{
    int type;
    const char* does;
};

// Above the limit each type is a fixed section, times the output gain: a
// pass, the gain (low shelf), silence (high-pass, band-pass) or half the
// difference of successive inputs (one-pole high-pass).
TEST(AnalogFilterLimit, EachTypeAboveTheLimit)
{
    constexpr float outgain = 0.5f;
    constexpr float dB = 6.0f;
    const AboveCase cases[] = {{0, "pass"}, {1, "half difference"}, {2, "pass"},
                               {3, "silence"}, {4, "silence"}, {5, "pass"},
                               {6, "pass"}, {7, "gain"}, {8, "pass"}};
    const std::vector<float> x = noise(blockFrames, 13);
    for (const AboveCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.does);
        AnalogFilter f(c.type, 21600.0f, 1.0f, 0, rateHz, blockFrames);
        f.cleanup();
        f.setgain(dB);
        f.outgain = outgain;
        EXPECT_NEAR(f.gainratio(), std::pow(10.0, dB / 20.0), 1e-6); // float exp
        const std::vector<float> y = filtered(f, x);
        for (int j = 0; j < blockFrames; ++j)
        {
            const float prev = j > 0 ? x[j - 1] : 0.0f;
            const std::string does = c.does;
            const float expected = does == "pass"      ? x[j] * outgain
                                   : does == "silence" ? 0.0f
                                   : does == "gain"    ? f.gainratio() * x[j] * outgain
                                                       : (-0.5f * prev + 0.5f * x[j]) * outgain;
            ASSERT_EQ(y[j], expected) << j;
        }
    }
}

struct SplitCase
{
    int frames;
    int type;
    int stages;
    float startHz;
    bool whole; //!< whole blocks through filterout instead of random ranges
};

// Any block size and any cut of the blocks into ranges gives the model's
// per-sample output bit for bit, through random setter calls between blocks
// (fast moves, limit crossings, Q, gain, type and stage changes, cleanup);
// a Q of 0 stays out, its weights are NaN.
TEST(AnalogFilterBlocks, AnyBlockSizeAndSplitMatchesThePerSampleLaw)
{
    std::vector<SplitCase> cases;
    for (int frames : {1, 7, 8, 100, 512, 1000})
        for (int type = 0; type <= 8; ++type)
            for (int stages : {0, 2})
                cases.push_back({frames, type, stages, type == 4 ? 21600.0f : 1000.0f, false});
    cases.push_back({512, 2, 1, 1000.0f, true});
    cases.push_back({100, 7, 0, 1000.0f, true});

    for (const SplitCase& c : cases)
    {
        SCOPED_TRACE("frames " + std::to_string(c.frames) + " type " + std::to_string(c.type) +
                     " stages " + std::to_string(c.stages) + (c.whole ? " whole" : " split"));
        AnalogFilter f(c.type, c.startHz, 1.0f, c.stages, rateHz, c.frames);
        Model m(c.type, c.startHz, 1.0f, c.stages, c.frames);
        filterrig::expectModelOutput(f, m, c.frames, 10, 0.3f,
                                     1000 * c.frames + 10 * c.type + c.stages, c.whole);
    }
}

// ---------------------------------------------------------------------------
// Stability at every accepted sample rate

//! The byte laws of the filters the reverb and the distortion build (type,
//! frequency): a two-pole low-pass of 40 Hz plus e^(ln 25000 sqrt(v/127)),
//! a high-pass of 20 Hz plus e^(ln 10000 sqrt(v/127)) (reverb) or plus
//! e^(ln 25000 sqrt(v/127)) (distortion), all of Q 1 in one section.
std::vector<std::pair<int, float>> byteSections()
{
    std::vector<std::pair<int, float>> sections;
    for (int v = 0; v <= 127; ++v)
    {
        const float x = sqrtf(v * 0.007874016f); // 1/127
        sections.push_back({2, expf(logf(25000.0f) * x) + 40.0f});
        sections.push_back({3, expf(logf(25000.0f) * x) + 20.0f});
        sections.push_back({3, expf(logf(10000.0f) * x) + 20.0f});
    }
    return sections;
}

//! The record's Q at a byte (0.1 at 0, 999.1 at 127).
float recordQ(int byte)
{
    const float x = byte * 0.007874016f; // 1/127
    return expf(6.9077554f * (x * x)) - 0.9f; // ln 1000
}

//! Frequencies from 0.1 Hz (the floor) to the near-Nyquist limit in steps of
//! a quarter octave, the limit itself and one just above it.
std::vector<float> frequencyGrid(unsigned rateHz, float octaveStep = 0.25f)
{
    const float limit = static_cast<float>(rateHz) * 0.5f - 500.0f;
    std::vector<float> freqs;
    for (float f = 0.1f; f < limit; f *= exp2f(octaveStep))
        freqs.push_back(f);
    freqs.push_back(limit);
    freqs.push_back(limit * 1.001f + 1.0f);
    return freqs;
}

// Q values a section meets: the record's lowest and highest, the reverb's
// and the distortion's 1, the dynamic filter's programs (bytes 64 and 70),
// and a formant's, up to 118 times the record's highest.
const float reachedQs[] = {recordQ(0), 0.5f, 1.0f, recordQ(64), recordQ(70), 36.0f, recordQ(127), 1.2e5f};

// No type, frequency down to the floor, Q, stage count or gain may give a
// section a pole on or outside the unit circle at any rate the shell
// accepts: the poles come from the float weights the filter runs.
TEST(AnalogFilterStability, EverySectionHasItsPolesInsideTheUnitCircle)
{
    const int stageCounts[] = {0, 1, 2, 5};
    const float gainsDb[] = {-30.0f, 0.0f, 29.53125f};
    for (unsigned rate : filterrig::stabilityRatesHz)
        for (int type = 0; type <= 8; ++type)
        {
            SCOPED_TRACE("rate " + std::to_string(rate) + " type " + std::to_string(type));
            int failures = 0;
            for (float freq : frequencyGrid(rate))
                for (float q : reachedQs)
                    for (int stages : stageCounts)
                        for (float dB : gainsDb)
                        {
                            if ((type < 6 && dB != 0.0f) || (type < 2 && (stages > 0 || q != 1.0f)))
                                continue;
                            AnalogFilter f(static_cast<unsigned char>(type), freq, q,
                                           static_cast<unsigned char>(stages), rate, blockFrames);
                            f.setgain(dB);
                            const AnalogFilter::Coeff& c = f.coefficients();
                            const long double pole = filterrig::largestPole(c.r1, -static_cast<long double>(c.r2));
                            if (!(pole < 1.0L) && ++failures <= 3)
                                ADD_FAILURE() << "freq " << freq << " q " << q << " stages " << stages << " dB "
                                              << dB << ": pole " << static_cast<double>(pole) << " (r1 "
                                              << c.r1 << ", r2 " << c.r2 << ")";
                        }
        }
}

// Where the single-precision law already gives a stable section, as for
// the reverb's and the distortion's filters and the dynamic filter's
// sections at the rates hosts use, the weights stay exactly its own. There
// its few failures are high-passes near 20 Hz from 352.8 kHz up whose
// rounded weights put a pole exactly on z = 1.
TEST(AnalogFilterStability, StableSectionsKeepTheSinglePrecisionLaw)
{
    const unsigned rates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
    struct Section
    {
        int type, stages;
        float q;
    };
    // Wah Wah, Sweep, and the formants of the vowel programs.
    std::vector<Section> dynamic = {{2, 1, recordQ(64)}, {4, 2, recordQ(64)}};
    for (int formantQ : {0, 32, 64, 96, 127})
        dynamic.push_back({4, 1, powf(25.0f, static_cast<float>(formantQ - 32) * 0.015625f) * recordQ(70)});
    for (unsigned rate : rates)
    {
        SCOPED_TRACE("rate " + std::to_string(rate));
        for (const auto& [type, freq] : byteSections())
        {
            SCOPED_TRACE("type " + std::to_string(type) + " at " + std::to_string(freq));
            const SingleLaw law = singleLaw(type, freq, 1.0f, 0, 1.0f, rate);
            if (!law.stands)
            {
                EXPECT_TRUE(type == 3 && freq < 26.0f && rate >= 352800);
                EXPECT_EQ(filterrig::largestPole(law.weights.r1, -static_cast<long double>(law.weights.r2)), 1.0L);
                continue;
            }
            AnalogFilter f(static_cast<unsigned char>(type), freq, 1.0f, 0, rate, blockFrames);
            expectWeights(f, law.weights);
        }
        for (const Section& s : dynamic)
            for (float freq : frequencyGrid(rate, 1.0f / 12.0f))
            {
                const SingleLaw law = singleLaw(s.type, freq, s.q, s.stages, 1.0f, rate);
                // Down to about 1.5e-4 of the rate (20 Hz at 96 kHz, 58 Hz at 384 kHz) no law fails.
                if (freq >= 1.5e-4f * static_cast<float>(rate))
                {
                    ASSERT_TRUE(law.stands) << "type " << s.type << " q " << s.q << " at " << freq << " Hz";
                }
                if (!law.stands)
                    continue;
                SCOPED_TRACE("type " + std::to_string(s.type) + " q " + std::to_string(s.q) + " at " +
                             std::to_string(freq));
                AnalogFilter f(static_cast<unsigned char>(s.type), freq, s.q,
                               static_cast<unsigned char>(s.stages), rate, blockFrames);
                expectWeights(f, law.weights);
            }
    }
}

// Where the single-precision law fails, the filter builds the stable
// section written out above (the law in double, moved from the crowded end
// of the band by sixteenths of an octave until its rounding is faithful):
// every type, Q, stage count and gain at the rates where the law fails.
TEST(AnalogFilterStability, FailingSectionsGiveWayToTheNearestStableOne)
{
    const unsigned rates[] = {44100, 705600, 768000, 1536000, 100000000, 2147483647u};
    const int stageCounts[] = {0, 2};
    const float gainsDb[] = {-30.0f, 12.0f};
    for (unsigned rate : rates)
        for (int type = 0; type <= 8; ++type)
        {
            SCOPED_TRACE("rate " + std::to_string(rate) + " type " + std::to_string(type));
            for (float freq : frequencyGrid(rate, 0.5f))
                for (float q : reachedQs)
                    for (int stages : stageCounts)
                        for (float dB : gainsDb)
                        {
                            if ((type < 6 && dB != gainsDb[0]) || (type < 2 && (stages > 0 || q != 1.0f)))
                                continue;
                            SCOPED_TRACE("freq " + std::to_string(freq) + " q " + std::to_string(q) +
                                         " stages " + std::to_string(stages));
                            AnalogFilter f(static_cast<unsigned char>(type), freq, q,
                                           static_cast<unsigned char>(stages), rate, blockFrames);
                            f.setgain(dB);
                            const Weights w = analogLaw(type, freq, q, stages, expf(dB * 0.115129255f), rate);
                            expectWeights(f, w);
                            if (HasFailure())
                                return;
                        }
        }
}

// A Q far beyond any the deliverables reach (the class takes any) puts r2 at
// 1 or -1 at every frequency: the law at the frequency itself then has its
// recursion weights drawn just inside the stable region.
TEST(AnalogFilterStability, QsThatNoFrequencyServesStillGiveStableSections)
{
    for (unsigned rate : {44100u, 2147483647u})
        for (int type = 2; type <= 8; ++type)
            for (float q : {1e-30f, 1e12f})
                for (float freq : {0.1f, 1000.0f, 0.25f * static_cast<float>(rate)})
                {
                    SCOPED_TRACE("rate " + std::to_string(rate) + " type " + std::to_string(type) + " q " +
                                 std::to_string(q) + " at " + std::to_string(freq));
                    AnalogFilter f(static_cast<unsigned char>(type), freq, q, 0, rate, blockFrames);
                    const AnalogFilter::Coeff& c = f.coefficients();
                    expectWeights(f, analogLaw(type, freq, q, 0, 1.0f, rate));
                    if (std::isfinite(c.r1) && std::isfinite(c.r2))
                    {
                        EXPECT_LT(filterrig::largestPole(c.r1, -static_cast<long double>(c.r2)), 1.0L);
                    }
                }
}

//! The complex response of a section at an angular frequency, in double.
std::complex<double> response(const AnalogFilter::Coeff& c, double omega)
{
    const std::complex<double> z1 = std::polar(1.0, -omega);
    const std::complex<double> z2 = z1 * z1;
    return (static_cast<double>(c.w0) + static_cast<double>(c.w1) * z1 + static_cast<double>(c.w2) * z2)
           / (1.0 - static_cast<double>(c.r1) * z1 - static_cast<double>(c.r2) * z2);
}

// A section that replaces a failing one keeps its type's shape: a Q 1
// low-pass or high-pass (the reverb's and the distortion's) with its gain in
// the pass band and no resonance, moved no further up than the float pair
// needs. The single-precision law there gives sharp resonances (Q in the
// hundreds) or a pole outside the circle.
TEST(AnalogFilterStability, ReplacedSectionsKeepTheirShape)
{
    // The rounded Jury values lie within a factor of 2 of the exact law's: the
    // pass band within a factor of 2, the Q within 2 sqrt 2 of 1 (a peak of at
    // most 2.9 where the law's is 1.155).
    constexpr double passBandFactor = 2.0;
    constexpr double highestPeak = 2.9;
    // The float pair holds poles a distance of about 2^-11 from z = 1 faithfully:
    // a section asked for below that sits not much above it.
    constexpr double highestCutoff = 0x1p-10;
    const unsigned rates[] = {705600, 768000, 1536000, 10000000, 2147483647u};
    int replaced = 0;
    for (unsigned rate : rates)
        for (const auto& [type, requested] : byteSections())
            for (float freq : {requested, 0.1f})
            {
                if (freq > 30000.0f || singleLaw(type, freq, 1.0f, 0, 1.0f, rate).stands)
                    continue;
                ++replaced;
                SCOPED_TRACE("rate " + std::to_string(rate) + " type " + std::to_string(type) + " at " +
                             std::to_string(freq) + " Hz");
                AnalogFilter f(static_cast<unsigned char>(type), freq, 1.0f, 0, rate, blockFrames);
                const AnalogFilter::Coeff& c = f.coefficients();
                const double pass = std::abs(response(c, type == 2 ? 0.0 : M_PI));
                EXPECT_GE(pass, 1.0 / passBandFactor);
                EXPECT_LE(pass, passBandFactor);
                double peak = 0.0;
                double cutoff = M_PI;
                for (double omega = 1e-6; omega < M_PI; omega *= 1.01)
                {
                    const double g = std::abs(response(c, omega));
                    peak = std::max(peak, g);
                    // The low-pass's gain first falls, the high-pass's first rises, through 1/sqrt 2 of the pass band.
                    if (cutoff == M_PI && (type == 2 ? g < pass * M_SQRT1_2 : g > pass * M_SQRT1_2))
                        cutoff = omega;
                }
                EXPECT_LE(peak / pass, highestPeak);
                const double asked = 2.0 * M_PI * freq / rate;
                EXPECT_LE(cutoff, std::max(highestCutoff, 2.0 * asked));
            }
    EXPECT_GT(replaced, 0) << "the rates must include failing sections";
}

// One pole rounds to 1 (e^-omega for omega below 2^-25) at 0.1 Hz from about
// 21 MHz up: the largest float below 1 takes its place, a low-pass that
// still passes 0 Hz whole and a high-pass that still blocks it.
TEST(AnalogFilterStability, OnePoleAtOneBecomesTheLargestFloatBelowIt)
{
    constexpr float belowOne = 0x1.fffffep-1f;
    for (unsigned rate : {100000000u, 2147483647u})
    {
        SCOPED_TRACE(rate);
        AnalogFilter lp(0, 0.1f, 1.0f, 0, rate, blockFrames);
        AnalogFilter hp(1, 0.1f, 1.0f, 0, rate, blockFrames);
        EXPECT_EQ(lp.coefficients().r1, belowOne);
        EXPECT_EQ(hp.coefficients().r1, belowOne);
        const AnalogFilter::Coeff& l = lp.coefficients();
        const AnalogFilter::Coeff& h = hp.coefficients();
        EXPECT_EQ((l.w0 + l.w1) / (1.0f - l.r1), 1.0f);
        EXPECT_EQ(h.w0 + h.w1, 0.0f);
    }
}

} // namespace
