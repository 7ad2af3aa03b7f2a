#include "DSP/FormantFilter.h"

#include "DSP/AnalogFilter.h"
#include "Misc/Allocator.h"
#include "Misc/Util.h"
#include "Parameters/FilterParams.h"

#include "DSP/FilterRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using filterrig::rateHz;

constexpr int blockFrames = 512;
constexpr unsigned char neutralStretch = 32; // one pass through the sequence per octave

//! The position law: octaves from 1 kHz.
float positionOf(float hz)
{
    return logf(hz) / 0.6931472f - 9.965784f; // ln 2, log2 1000
}

//! A frequency whose position is exactly pos.
float frequencyAt(float pos)
{
    float hz = 1000.0f * exp2f(pos);
    for (int step = 0; step < 100000; ++step)
    {
        const float u = positionOf(hz);
        if (u == pos)
            return hz;
        hz = nextafterf(hz, u < pos ? INFINITY : 0.0f);
    }
    ADD_FAILURE() << "no frequency at position " << pos;
    return hz;
}

//! The least negative position the law gives: one step below 1 kHz.
float justBelowOneKilohertz()
{
    return nextafterf(9.965784f, 0.0f) - 9.965784f;
}

//! A record whose vowels are told apart by every formant value.
FilterParams record(int formants, std::vector<int> sequence, unsigned char stretch = neutralStretch)
{
    FilterParams p(nullptr);
    p.Pcategory = 1;
    p.Pnumformants = static_cast<unsigned char>(formants);
    p.Pstages = 1;
    p.Pq = 70;
    p.Pgain = 76;
    p.Psequencestretch = stretch;
    p.Psequencesize = static_cast<unsigned char>(sequence.size());
    for (size_t i = 0; i < sequence.size() && i < 8; ++i)
        p.Pvowelsequence[i] = static_cast<unsigned char>(sequence[i]);
    for (int v = 0; v < FilterParams::vowelCount; ++v)
        for (int i = 0; i < FilterParams::formantsPerVowel; ++i)
            p.Pvowels[v].Pformants[i] = {static_cast<unsigned char>(10 + 20 * v + 3 * i),
                                         static_cast<unsigned char>(127 - 15 * v - i),
                                         static_cast<unsigned char>(40 + 8 * v + i)};
    return p;
}

struct Formant
{
    float freq, amp, q;
};

//! Formant i of vowel v as the record's getters give it.
Formant vowelFormant(const FilterParams& p, int v, int i)
{
    const FilterParams::Formant& f = p.Pvowels[v].Pformants[i];
    return {p.getformantfreq(f.freq), p.getformantamp(f.amp), p.getformantq(f.q)};
}

//! The bank a formant filter should hold: band-passes built as its own,
//! each tuned and weighted here, summed in formant order.
class Bank
{
public:
    Bank(const FilterParams& p, int count, int frames = blockFrames)
        : outgain(expf(p.getgain() * 0.115129255f)), frames(frames), previousAmp(count, 1.0f)
    {
        for (int i = 0; i < count; ++i)
        {
            bands.push_back(std::make_unique<AnalogFilter>(4, 1000.0f, 10.0f, p.Pstages, rateHz, frames));
            bands.back()->cleanup();
        }
    }

    void tune(int i, const Formant& f, float qFactor) { bands[i]->setfreq_and_q(f.freq, f.q * qFactor); }
    //! The amplitudes of a first position: the next block does not ramp to them.
    void takeAmps(const std::vector<float>& amps) { previousAmp = amps; }

    //! One block: amplitudes amps now, each ramping from the last block's
    //! when it moved by more than the ramp threshold.
    std::vector<float> block(const std::vector<float>& in, const std::vector<float>& amps)
    {
        std::vector<float> sum(frames, 0.0f);
        for (size_t i = 0; i < bands.size(); ++i)
        {
            std::vector<float> t(frames);
            for (int j = 0; j < frames; ++j)
                t[j] = in[j] * outgain;
            bands[i]->filterout(t.data());
            const float a = amps[i];
            const float o = previousAmp[i];
            const bool ramp = 2.0 * std::fabs(a - o) / std::fabs(a + 1e-10f + o) > static_cast<double>(0.0001f);
            for (int j = 0; j < frames; ++j)
                sum[j] = ramp ? (static_cast<float>(j) * (a - o) / static_cast<float>(frames) + o) * t[j] + sum[j]
                              : a * t[j] + sum[j];
            previousAmp[i] = a;
        }
        return sum;
    }

    const float outgain;

private:
    const int frames;
    std::vector<std::unique_ptr<AnalogFilter>> bands;
    std::vector<float> previousAmp;
};

//! A formant filter in a pool of its own.
struct Built
{
    explicit Built(const FilterParams& p, int frames = blockFrames)
        : filter(pool.alloc<FormantFilter>(&p, &pool, rateHz, frames))
    {
    }
    ~Built() { pool.dealloc(filter); }

    std::vector<float> run(std::vector<float> block)
    {
        filter->filterout(block.data());
        return block;
    }

    AllocatorClass pool;
    FormantFilter* filter;
};

// A one-formant vowel must ring exactly as its band-pass: the formant's
// frequency and Q times the record's Q, its amplitude, the output gain on
// the input.
TEST(FormantFilterBank, OneFormantVowelIsItsBandPass)
{
    FilterParams p = record(1, {0});
    Built f(p);
    f.filter->setfreq_and_q(frequencyAt(0.0f), p.getq());

    AnalogFilter band(4, 1000.0f, 10.0f, p.Pstages, rateHz, blockFrames);
    band.cleanup();
    const Formant formant = vowelFormant(p, 0, 0);
    band.setfreq_and_q(formant.freq, formant.q * p.getq());
    std::vector<float> impulse(blockFrames, 0.0f);
    impulse[0] = 1.0f;
    for (int b = 0; b < 3; ++b)
    {
        SCOPED_TRACE("block " + std::to_string(b));
        std::vector<float> expected(blockFrames);
        for (int j = 0; j < blockFrames; ++j)
            expected[j] = impulse[j] * expf(p.getgain() * 0.115129255f);
        band.filterout(expected.data());
        const std::vector<float> got = f.run(impulse);
        for (int j = 0; j < blockFrames; ++j)
            ASSERT_EQ(got[j], formant.amp * expected[j]) << "sample " << j;
        impulse.assign(blockFrames, 0.0f);
    }
    EXPECT_NE(f.filter->outgain, 1.0f) << "the case must show where the output gain enters";
}

// The position picks two neighbouring vowels of the sequence and their
// weight; x rounding up to 1 must wrap to the first position (the sanitizer
// build sees a read past the sequence), sizes 0 and above 8 act as 1 and 8.
TEST(FormantFilterBank, PositionPicksTheVowelsAndTheirWeight)
{
    const float wrap = justBelowOneKilohertz();
    struct Case
    {
        const char* name;
        std::vector<int> sequence;
        unsigned char stretch;
        bool reversed;
        float pos;
        int vowelA, vowelB; // at k1 and k2
        float w;            // weight of vowelB
        int size;           // when it differs from the sequence's
    };
    const Case cases[] = {
        {"half an octave up: even blend of positions 0 and 1", {0, 1, 2}, neutralStretch, false, 0.5f, 0, 1, 0.5f, 0},
        {"at 1 kHz: the last position alone", {0, 1, 2}, neutralStretch, false, 0.0f, 2, 0, 0.0f, 0},
        {"an eighth of an octave over four positions", {0, 1, 2, 3}, neutralStretch, false, 0.125f, 3, 0, 0.5f, 0},
        {"reversed runs the sequence backwards", {0, 1, 2, 3}, neutralStretch, true, 0.125f, 2, 3, 0.5f, 0},
        {"x rounding to 1 wraps, two positions", {4, 5}, 127, false, wrap, 5, 4, 0.0f, 0},
        {"x rounding to 1 wraps, eight positions", {5, 4, 3, 2, 1, 0, 1, 2}, 127, false, wrap, 2, 5, 0.0f, 0},
        {"one position holds its vowel", {3}, neutralStretch, false, 0.5f, 3, 3, 0.5f, 0},
        {"size 0 acts as 1", {3}, neutralStretch, false, 0.5f, 3, 3, 0.5f, -1},
        {"sizes above 8 act as 8", {5, 4, 3, 2, 1, 0, 1, 2}, 127, false, wrap, 2, 5, 0.0f, 20},
    };
    const std::vector<float> in = filterrig::noise(3 * blockFrames, 4);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.pos == wrap)
        {
            // The case needs the position's fraction to round to 1.
            const float stretch = powf(0.1f, static_cast<float>(c.stretch - 32) * 0.020833334f);
            const float x = c.pos * stretch;
            ASSERT_EQ(x - floorf(x), 1.0f);
        }
        FilterParams p = record(2, c.sequence, c.stretch);
        p.Psequencereversed = c.reversed;
        if (c.size != 0)
            p.Psequencesize = static_cast<unsigned char>(c.size < 0 ? 0 : c.size);
        Built f(p);
        f.filter->setfreq_and_q(frequencyAt(c.pos), p.getq());

        Bank bank(p, 2);
        std::vector<float> amps;
        for (int i = 0; i < 2; ++i)
        {
            const Formant a = vowelFormant(p, c.vowelA, i);
            const Formant b = vowelFormant(p, c.vowelB, i);
            const Formant target = {b.freq * c.w + a.freq * (1.0f - c.w), b.amp * c.w + a.amp * (1.0f - c.w),
                                    b.q * c.w + a.q * (1.0f - c.w)};
            bank.tune(i, target, p.getq());
            amps.push_back(target.amp);
        }
        bank.takeAmps(amps);
        for (int b = 0; b < 3; ++b)
        {
            const std::vector<float> block(in.begin() + b * blockFrames, in.begin() + (b + 1) * blockFrames);
            const std::vector<float> got = f.run(block);
            ASSERT_EQ(got, bank.block(block, amps)) << "block " << b;
        }
    }
}

// The formants glide towards each new target by the slowness, and each
// block after an amplitude move ramps from the last block's amplitude; an
// update that moves nothing by 0.001 changes nothing.
TEST(FormantFilterBank, SlownessGlidesAndAmplitudesRamp)
{
    struct Case
    {
        unsigned char slowness;
        float s; // share of the target taken per update
    };
    // Positions 0 and 0.5 over the sequence 0, 0, 1, 1 pick vowel 1 and
    // vowel 0 alone (weight 0 on the other).
    const float positions[] = {0.0f, 0.5f, 0.5f, 0.5f, 0.0f};
    const int vowelAt[] = {1, 0, 0, 0, 1};
    const std::vector<float> in = filterrig::noise(5 * blockFrames, 6);
    for (const Case c : {Case{0, 1.0f}, Case{64, 0.125f}, Case{127, 1.0f / 2097152.0f}})
    {
        SCOPED_TRACE("slowness " + std::to_string(c.slowness));
        FilterParams p = record(2, {0, 0, 1, 1});
        p.Pformantslowness = c.slowness;
        Built f(p);
        Bank bank(p, 2);
        std::vector<Formant> current(2);
        float smoothed = 0.0f;
        float previous = -1.0f;
        for (int u = 0; u < 5; ++u)
        {
            const float pos = positions[u];
            f.filter->setfreq_and_q(frequencyAt(pos), p.getq());
            smoothed = u == 0 ? pos : c.s * pos + (1.0f - c.s) * smoothed;
            const bool moves = std::fabs(previous - pos) >= 0.001f || std::fabs(smoothed - pos) >= 0.001f;
            std::vector<float> amps;
            for (int i = 0; i < 2; ++i)
            {
                const Formant t = vowelFormant(p, vowelAt[u], i);
                Formant& cur = current[i];
                if (u == 0)
                    cur = t;
                else if (moves)
                    cur = {t.freq * c.s + (1.0f - c.s) * cur.freq, t.amp * c.s + (1.0f - c.s) * cur.amp,
                           t.q * c.s + (1.0f - c.s) * cur.q};
                if (u == 0 || moves)
                    bank.tune(i, cur, p.getq());
                amps.push_back(cur.amp);
            }
            if (moves)
                previous = pos;
            if (u == 0)
                bank.takeAmps(amps);
            const std::vector<float> block(in.begin() + u * blockFrames, in.begin() + (u + 1) * blockFrames);
            ASSERT_EQ(f.run(block), bank.block(block, amps)) << "update " << u;
        }
    }
}

// A position that is not finite (a frequency of 0 or infinity, or NaN) must
// leave the filter where it was: exactly as if the last frequency came again,
// also when the Q moves at the same time; a first one leaves the
// construction's settings.
TEST(FormantFilterBank, NonFinitePositionKeepsThePreviousOne)
{
    const float nonFinite[] = {0.0f, std::numeric_limits<float>::infinity(), -1.0f,
                               std::numeric_limits<float>::quiet_NaN()};
    const std::vector<float> in = filterrig::noise(4 * blockFrames, 8);
    const auto block = [&](int b) {
        return std::vector<float>(in.begin() + b * blockFrames, in.begin() + (b + 1) * blockFrames);
    };
    FilterParams p = record(3, {0, 1, 2}, 40);
    for (const float bad : nonFinite)
    {
        SCOPED_TRACE("frequency " + std::to_string(bad));
        Built subject(p), reference(p);
        subject.filter->setfreq_and_q(700.0f, 2.0f);
        reference.filter->setfreq_and_q(700.0f, 2.0f);
        ASSERT_EQ(subject.run(block(0)), reference.run(block(0)));
        subject.filter->setfreq(bad);
        reference.filter->setfreq(700.0f);
        ASSERT_EQ(subject.run(block(1)), reference.run(block(1)));
        subject.filter->setfreq_and_q(bad, 3.0f);
        reference.filter->setfreq_and_q(700.0f, 3.0f);
        const std::vector<float> got = subject.run(block(2));
        ASSERT_EQ(got, reference.run(block(2)));
        for (float s : got)
            ASSERT_TRUE(std::isfinite(s));

        Built first(p), untouched(p);
        first.filter->setfreq(bad);
        ASSERT_EQ(first.run(block(3)), untouched.run(block(3)));
    }
}

// Hosts cut blocks anywhere: any split of the filter's blocks, of a size
// above its stack chunk and not a multiple of 8, must give the whole blocks'
// numbers while positions, Q and amplitudes move.
TEST(FormantFilterBlocks, AnySplitMatchesWholeBlocks)
{
    constexpr int frames = 1000;
    FilterParams p = record(4, {0, 3, 1, 5, 2});
    p.Pformantslowness = 30;
    Built whole(p, frames), split(p, frames);
    std::mt19937 rng(12);
    const std::vector<float> in = filterrig::noise(20 * frames, 9);
    for (int b = 0; b < 20; ++b)
    {
        const float hz = 200.0f + static_cast<float>(rng() % 5000);
        const float q = 1.0f + static_cast<float>(rng() % 8);
        if (b % 3 == 0)
        {
            whole.filter->setfreq_and_q(hz, q);
            split.filter->setfreq_and_q(hz, q);
        }
        else if (b % 3 == 1)
        {
            whole.filter->setq(q);
            split.filter->setq(q);
        }
        std::vector<float> a(in.begin() + b * frames, in.begin() + (b + 1) * frames);
        std::vector<float> c = a;
        whole.filter->filterout(a.data());
        filterrig::filterSplit(*split.filter, c.data(), frames, rng);
        ASSERT_EQ(c, a) << "block " << b;
    }
}

// The bank holds 12 formants: more act as 12 (the 13th is never read);
// none gives silence; setgain changes nothing.
TEST(FormantFilterBank, FormantCountLimitsAndFixedGain)
{
    const std::vector<float> in = filterrig::noise(blockFrames, 10);
    FilterParams twelve = record(12, {0, 1});
    FilterParams many = record(20, {0, 1});
    Built a(twelve), b(many);
    a.filter->setfreq(1500.0f);
    b.filter->setfreq(1500.0f);
    b.filter->setgain(12.0f);
    EXPECT_EQ(b.run(in), a.run(in));

    Built none(record(0, {0, 1}));
    none.filter->setfreq(1500.0f);
    EXPECT_EQ(none.run(in), std::vector<float>(blockFrames, 0.0f));
}

// A bank that cannot be completed must give back every band-pass it placed
// (and its own block), whichever placement fails; a built one gives back
// everything when released.
TEST(FormantFilterPool, FailedOrReleasedBuildLeavesThePoolAsItWas)
{
    filterrig::LimitedPool pool;
    const size_t before = filterrig::blocksThatFit(pool);
    FilterParams p = record(12, {0, 1, 2});
    for (long granted = 0; granted <= 12; ++granted)
    {
        SCOPED_TRACE("requests granted: " + std::to_string(granted));
        pool.left = granted;
        EXPECT_THROW(pool.alloc<FormantFilter>(&p, &pool, rateHz, blockFrames), std::bad_alloc);
        EXPECT_EQ(filterrig::blocksThatFit(pool), before);
    }
    pool.left = 13;
    FormantFilter* f = pool.alloc<FormantFilter>(&p, &pool, rateHz, blockFrames);
    EXPECT_LT(filterrig::blocksThatFit(pool), before);
    pool.dealloc(f);
    EXPECT_EQ(filterrig::blocksThatFit(pool), before);
}

} // namespace
