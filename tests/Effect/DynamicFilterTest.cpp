#include "Effect/DynamicFilter.h"

#include "DSP/AnalogFilter.h"
#include "Misc/Util.h"
#include "Parameters/FilterParams.h"

#include "DSP/FilterRig.h"
#include "EffectRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int blockFrames = 512;
constexpr unsigned rateHz = 44100;
constexpr int lfoDraws = 4;      // the oscillator's amplitudes at construction
constexpr int defaultDraws = 72; // the record's formant frequencies

using effectrig::centreGain;
using effectrig::Settings;
using effectrig::Signal;
using Rig = effectrig::EffectRig<DynamicFilter>;

//! The generator's state after n steps from state, stepped here by its law.
uint32_t stepped(uint32_t state, int n)
{
    for (int i = 0; i < n; ++i)
        state = state * 1103515245u + 12345u;
    return state;
}

//! The amplitude follower by its law: the first stage per sample, the other
//! three once per block; returns the block's envelope term in octaves.
struct Follower
{
    Follower(int sensitivity, int inversion, int smoothing)
        : k(powf(sensitivity * 0.007874016f, 2.5f) * 10.0f * (inversion != 0 ? -1.0f : 1.0f)),
          s(expf(static_cast<float>(-smoothing) * 0.07874016f) * 0.99f),
          a(powf(s, 0.2f) * 0.3f)
    {
    }

    float block(const float* l, const float* r, int frames)
    {
        for (int i = 0; i < frames; ++i)
        {
            const float x = (std::fabs(r[i]) + std::fabs(l[i])) * 0.5f;
            m1 = static_cast<float>(static_cast<double>(x * s + (1.0f - s) * m1) + 1e-10);
        }
        const float b = 1.0f - a;
        m2 = m1 * a + m2 * b;
        m3 = m2 * a + m3 * b;
        m4 = m3 * a + m4 * b;
        return sqrtf(m4) * k;
    }

    const float k, s, a;
    float m1 = 0.0f, m2 = 0.0f, m3 = 0.0f, m4 = 0.0f;
};

//! Noise whose level steps between loud and quiet every few blocks, so the
//! follower rises and falls.
Signal steppedNoise(int blocks, uint32_t seed)
{
    Signal s = effectrig::noise(static_cast<size_t>(blocks) * blockFrames, seed, 1.0f);
    for (size_t i = 0; i < s.frames(); ++i)
    {
        const float level = (i / (4 * blockFrames)) % 2 == 0 ? 1.0f : 0.05f;
        s.l[i] *= level;
        s.r[i] *= level;
    }
    return s;
}

//! Block b of a signal.
Signal slice(const Signal& s, int b)
{
    Signal out(blockFrames);
    std::copy(s.l.begin() + b * blockFrames, s.l.begin() + (b + 1) * blockFrames, out.l.begin());
    std::copy(s.r.begin() + b * blockFrames, s.r.begin() + (b + 1) * blockFrames, out.r.begin());
    return out;
}

// The follower's reference must give the stated values at program 0's bytes.
TEST(DynamicFilterFollower, LawGivesTheStatedValues)
{
    const Follower f(90, 0, 60);
    EXPECT_NEAR(f.k, 4.2276f, 1e-4f);
    EXPECT_NEAR(f.s, 0.0087872f, 1e-7f);
    EXPECT_NEAR(f.a, 0.11638f, 1e-5f);
    EXPECT_LT(Follower(90, 1, 60).k, 0.0f);
    EXPECT_EQ(Follower(0, 0, 0).s, 0.99f);
}

// With no oscillator depth, the filters must sit at the record's frequency
// moved by the follower's four stages, block by block, sample for sample;
// an inverted sensitivity moves them down.
TEST(DynamicFilterFollower, FollowerMovesTheFiltersByItsLaw)
{
    struct Case
    {
        const char* name;
        int sensitivity, inversion, smoothing;
    };
    const Case cases[] = {
        {"program 0", 90, 0, 60},
        {"inverted by any non-zero byte", 90, 5, 60},
        {"fastest follower", 127, 0, 0},
        {"slowest follower", 64, 0, 127},
    };
    const Signal in = steppedNoise(24, 3);
    FilterParams program0(0, 0, 0, nullptr);
    program0.Pfreq = 45;
    program0.Pq = 64;
    const float f0 = program0.getfreq();
    const float q = program0.getq();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig(rateHz, blockFrames);
        rig.set({{7, c.sensitivity}, {8, c.inversion}, {9, c.smoothing}});
        EXPECT_EQ(rig.fx.getpar(8), c.inversion);
        const Signal wet = rig.run(in);

        Follower follower(c.sensitivity, c.inversion, c.smoothing);
        AnalogFilter left(2, 1000.0f, q, 1, rateHz, blockFrames);
        AnalogFilter right(2, 1000.0f, q, 1, rateHz, blockFrames);
        for (size_t start = 0; start < in.frames(); start += blockFrames)
        {
            const float e = follower.block(&in.l[start], &in.r[start], blockFrames);
            left.setfreq_and_q(Filter::getrealfreq((0.0f + f0) + e), q);
            right.setfreq_and_q(Filter::getrealfreq((e + f0) + 0.0f), q);
            std::vector<float> l(in.l.begin() + start, in.l.begin() + start + blockFrames);
            std::vector<float> r(in.r.begin() + start, in.r.begin() + start + blockFrames);
            left.filterout(l.data());
            right.filterout(r.data());
            for (int i = 0; i < blockFrames; ++i)
            {
                ASSERT_EQ(wet.l[start + i], l[i] * centreGain) << "frame " << start + i;
                ASSERT_EQ(wet.r[start + i], r[i] * centreGain) << "frame " << start + i;
            }
        }
    }
}

// The generator advances in the stated order: the oscillator's four draws,
// then the record's defaults at construction and again at the preset; every
// later preset draws the record's 72 again, and writes its filter settings
// over them.
TEST(DynamicFilterPrograms, DrawsAndFilterSettingsOfEveryProgram)
{
    prng_state = 0x1234;
    Rig rig(rateHz, blockFrames);
    EXPECT_EQ(prng_state, stepped(0x1234, lfoDraws + 2 * defaultDraws));
    // The record holds the draws after the oscillator's and the first defaults'.
    uint32_t draws = stepped(0x1234, lfoDraws + defaultDraws);
    for (const auto& vowel : rig.fx.filterpars->Pvowels)
        for (const auto& f : vowel.Pformants)
        {
            draws = stepped(draws, 1);
            EXPECT_EQ(f.freq, static_cast<int>(static_cast<float>(draws & 0x7fffffffu) * 4.656613e-10f * 127.0f));
        }

    struct Row
    {
        int category, type, freq, q, stages, gain, sequenceSize, formants, clearness, volume;
        std::vector<std::vector<int>> formantBytes; // vowel, formant, freq, amp, q
    };
    const Row rows[] = {
        {0, 2, 45, 64, 1, 64, 3, 3, 64, 55, {}},
        {2, 0, 72, 64, 0, 64, 3, 3, 64, 55, {}},
        {0, 4, 64, 64, 2, 64, 3, 3, 64, 50, {}},
        {1, 0, 50, 70, 1, 64, 2, 3, 64, 55,
         {{0, 0, 34, 127, 64}, {0, 1, 99, 122, 64}, {0, 2, 108, 112, 64},
          {1, 0, 61, 127, 64}, {1, 1, 71, 121, 64}, {1, 2, 99, 117, 64}}},
        {1, 0, 64, 70, 1, 64, 2, 2, 0, 63,
         {{0, 0, 70, 127, 64}, {0, 1, 80, 122, 64}, {1, 0, 20, 127, 64}, {1, 1, 100, 121, 64}}},
    };
    for (int n : {0, 1, 2, 3, 4, 7})
    {
        SCOPED_TRACE("program " + std::to_string(n));
        const Row& row = rows[n < 5 ? n : 4];
        const uint32_t state = prng_state;
        rig.fx.setpreset(static_cast<unsigned char>(n));
        EXPECT_EQ(prng_state, stepped(state, defaultDraws));
        EXPECT_EQ(rig.fx.Ppreset, n < 5 ? n : 4);
        EXPECT_EQ(rig.fx.getpar(0), row.volume);
        const FilterParams& p = *rig.fx.filterpars;
        EXPECT_EQ((std::vector<int>{p.Pcategory, p.Ptype, p.Pfreq, p.Pq, p.Pstages, p.Pgain, p.Psequencesize,
                                    p.Pnumformants, p.Pvowelclearness}),
                  (std::vector<int>{row.category, row.type, row.freq, row.q, row.stages, row.gain,
                                    row.sequenceSize, row.formants, row.clearness}));
        EXPECT_EQ((std::vector<int>{p.Pfreqtrack, p.Pformantslowness, p.Psequencestretch, p.Pcenterfreq}),
                  (std::vector<int>{64, 64, 40, 64}))
            << "the rest keeps the defaults";
        for (const auto& b : row.formantBytes)
        {
            const FilterParams::Formant& f = p.Pvowels[b[0]].Pformants[b[1]];
            EXPECT_EQ((std::vector<int>{f.freq, f.amp, f.q}), (std::vector<int>{b[2], b[3], b[4]}));
        }
        EXPECT_FALSE(p.changed);
        for (int i = 2; i < DynamicFilter::parameterCount; ++i)
            EXPECT_EQ(rig.fx.getpar(i), DynamicFilter::presets[n < 5 ? n : 4][i]) << "parameter " << i;
    }
}

// The bytes read back as stored (the oscillator's type capped at 1), the
// volume is halved only outside an insertion, unknown indices are ignored.
TEST(DynamicFilterPrograms, ParameterBytes)
{
    Rig rig(rateHz, blockFrames);
    rig.set({{4, 5}, {6, 127}, {8, 200}, {10, 3}});
    EXPECT_EQ(rig.fx.getpar(4), 1);
    EXPECT_EQ(rig.fx.getpar(6), 127);
    EXPECT_EQ(rig.fx.getpar(8), 200);
    EXPECT_EQ(rig.fx.getpar(10), 0);
    EXPECT_EQ(rig.fx.getpar(-1), 0);
    rig.set({{0, 100}});
    EXPECT_NEAR(rig.fx.outvolume, 100.0f / 127.0f, 1e-7f);
    EXPECT_EQ(rig.fx.volume, 1.0f);

    Rig insertion(rateHz, blockFrames, true);
    insertion.fx.setpreset(1);
    EXPECT_EQ(insertion.fx.getpar(0), 110);
    EXPECT_NEAR(insertion.fx.volume, 110.0f / 127.0f, 1e-7f);
}

// Whoever changes the record sets its changed flag: the next block must
// clear it and start from new filters made from the record and a silent
// follower, exactly as a cleanup would.
TEST(DynamicFilterPrograms, ChangedFlagRebuildsTheFilters)
{
    const Signal in = steppedNoise(2, 5);
    const Signal first = slice(in, 0);
    const Signal second = slice(in, 1);

    Rig flagged(rateHz, blockFrames), cleaned(rateHz, blockFrames), unchanged(rateHz, blockFrames);
    for (Rig* rig : {&flagged, &cleaned, &unchanged})
        rig->run(first);
    for (Rig* rig : {&flagged, &cleaned})
    {
        rig->fx.filterpars->Pcategory = 2;
        rig->fx.filterpars->Ptype = 1;
    }
    flagged.fx.filterpars->changed = true;
    cleaned.fx.cleanup();
    const Signal got = flagged.run(second);
    const Signal expected = cleaned.run(second);
    EXPECT_FALSE(flagged.fx.filterpars->changed);
    EXPECT_EQ(got.l, expected.l);
    EXPECT_EQ(got.r, expected.r);
    EXPECT_NE(got.l, unchanged.run(second).l) << "the case must change the filters";
}

// A side whose filter the pool cannot supply is reported, writes silence and
// is never touched, until a later rebuild succeeds; nothing stays taken.
TEST(DynamicFilterPool, SideWithoutAFilterIsSilentUntilARebuild)
{
    filterrig::LimitedPool pool;
    const size_t before = filterrig::blocksThatFit(pool);
    const Signal in = steppedNoise(3, 7);
    const auto silent = [](const std::vector<float>& x) {
        return std::all_of(x.begin(), x.end(), [](float v) { return v == 0.0f; });
    };
    const auto audible = [](const std::vector<float>& x) {
        return std::any_of(x.begin(), x.end(), [](float v) { return v != 0.0f; })
               && std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
    };
    {
        Rig rig(pool, rateHz, blockFrames);
        struct Case
        {
            const char* name;
            long granted;
            bool left, right;
            const char* message;
        };
        const Case cases[] = {
            {"right refused", 1, true, false, "failed to generate right filter for dynamic filter: std::bad_alloc\n"},
            {"both refused", 0, false, false,
             "failed to generate left filter for dynamic filter: std::bad_alloc\n"
             "failed to generate right filter for dynamic filter: std::bad_alloc\n"},
            {"both again", filterrig::LimitedPool::unlimited, true, true, ""},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            pool.left = c.granted;
            testing::internal::CaptureStderr();
            rig.fx.cleanup();
            EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
            pool.left = filterrig::LimitedPool::unlimited;
            const Signal wet = rig.run(in);
            EXPECT_TRUE(c.left ? audible(wet.l) : silent(wet.l));
            EXPECT_TRUE(c.right ? audible(wet.r) : silent(wet.r));
        }
        // The changed flag's rebuild takes the same path.
        pool.left = 0;
        rig.fx.filterpars->changed = true;
        testing::internal::CaptureStderr();
        const Signal wet = rig.run(in);
        testing::internal::GetCapturedStderr();
        pool.left = filterrig::LimitedPool::unlimited;
        EXPECT_TRUE(silent(wet.l) && silent(wet.r));
    }
    EXPECT_EQ(filterrig::blocksThatFit(pool), before);
}

} // namespace
