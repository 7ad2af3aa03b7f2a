#include "DSP/Unison.h"

#include "Misc/CheckedAllocator.h"
#include "Misc/ReferenceDraws.h"
#include "Misc/Util.h"

#include "FilterRig.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using checkedpool::CheckedAllocator;
using filterrig::noise;
using referencedraws::Draws;

//! The stage written out sample by sample from its law, started from a
//! Unison's voices after its setters ran (and before it processed): voice
//! updates every p + 1 samples, the glide between the end points, the
//! interpolated read d samples behind the newest sample, wrapped into the
//! line from either side, and the alternating signs.
class ReferenceUnison
{
public:
    ReferenceUnison(const Unison& u, int period)
        : voices(u.voices(), u.voices() + u.voiceCount()), amplitude(u.amplitude()),
          length(u.lineSamples()), period(period), line(static_cast<size_t>(length), 0.0f)
    {
    }

    //! One call of the stage.
    void process(const float* in, float* out, int count)
    {
        const float gain = 1.0f / std::sqrt(static_cast<float>(voices.size()));
        const float h = 1.0f / static_cast<float>(period);
        float t = static_cast<float>(counter) * h;
        for (int i = 0; i < count; ++i)
        {
            if (counter >= period)
            {
                update();
                counter = 0;
                t = 0.0f;
            }
            else
            {
                ++counter;
            }
            t += h;
            float sum = 0.0f;
            for (size_t k = 0; k < voices.size(); ++k)
            {
                const Unison::UnisonVoice& v = voices[k];
                const float d = v.previousDelay * (1.0f - t) + v.currentDelay * t;
                const float q = static_cast<float>(write + length) - d - 1.0f;
                const float below = std::floor(q);
                const float f = q - below;
                long i0 = static_cast<long>(below) % length;
                if (i0 < 0)
                    i0 += length;
                const long i1 = (i0 + 1) % length;
                const float sign = k % 2 == 0 ? 1.0f : -1.0f;
                sum = sum + ((1.0f - f) * line[i0] + f * line[i1]) * sign;
            }
            out[i] = sum * gain;
            line[write] = in[i];
            write = (write + 1) % length;
        }
    }

private:
    void update()
    {
        for (Unison::UnisonVoice& v : voices)
        {
            float q = v.position + v.step;
            if (q <= -1.0f || q >= 1.0f)
            {
                q = q <= -1.0f ? -1.0f : 1.0f;
                v.step = -v.step;
            }
            float s = ((q * q) * -0.333333343f) * q + q; // q - q^3/3
            s = s * 0.75f + 0.5f;
            v.previousDelay = v.currentDelay;
            v.currentDelay = s * (v.relativeAmplitude * amplitude) + 1.0f;
            v.position = q;
        }
    }

    std::vector<Unison::UnisonVoice> voices;
    float amplitude;
    int length;
    int period;
    std::vector<float> line;
    int write = 0;
    int counter = 0;
};

struct GlideCase
{
    const char* name;
    float rateHz;
    float maxDelaySeconds;
    int periodAsked;
    int period; //!< the period the stage works with
    int voices;
    float bandwidthCents;
    float baseFrequency;
    std::vector<int> calls; //!< call lengths, repeated
    int frames;
    bool warns; //!< the swing is cut to the line, which some voices still leave

    friend void PrintTo(const GlideCase& c, std::ostream* os) { *os << c.name; }
};

class UnisonGlideTest : public ::testing::TestWithParam<GlideCase>
{
};

// The glide, its timing, the interpolated read and the signs against the law
// written out sample by sample, for calls of any length; a delay that would
// leave the line wraps around it (the sanitizer build sees any read
// outside, every block being a heap block of its own).
TEST_P(UnisonGlideTest, FollowsTheLawSampleBySample)
{
    const GlideCase& c = GetParam();
    CheckedAllocator pool;
    prng_state = 4660;
    testing::internal::CaptureStderr();
    Unison u(&pool, c.periodAsked, c.maxDelaySeconds, c.rateHz);
    u.setSize(c.voices);
    u.setBaseFrequency(c.baseFrequency);
    u.setBandwidth(c.bandwidthCents);
    const std::string warnings = testing::internal::GetCapturedStderr();
    if (c.warns)
    {
        const size_t first = warnings.find(": BUG: Unison amplitude samples too big\n");
        EXPECT_NE(first, std::string::npos) << warnings;
        EXPECT_NE(warnings.find(": Unision max_delay should be larger\n", first), std::string::npos)
            << warnings;
        EXPECT_EQ(u.amplitude(), static_cast<float>(u.lineSamples() - 2));
    }
    else
    {
        EXPECT_EQ(warnings, "");
    }

    ReferenceUnison reference(u, c.period);
    const std::vector<float> in = noise(static_cast<size_t>(c.frames), 3);
    std::vector<float> out(in.size()), expected(in.size());
    size_t call = 0;
    for (int start = 0; start < c.frames; ++call)
    {
        const int n = std::min(c.calls[call % c.calls.size()], c.frames - start);
        u.process(n, const_cast<float*>(in.data()) + start, out.data() + start);
        reference.process(in.data() + start, expected.data() + start, n);
        start += n;
    }
    for (int i = 0; i < c.frames; ++i)
    {
        SCOPED_TRACE("sample " + std::to_string(i));
        ASSERT_EQ(out[i], expected[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Laws, UnisonGlideTest,
    ::testing::Values(
        // 0.125 * 44100 / 8 = 689 samples of swing in a 2206-sample line.
        GlideCase{"OneVoice", 44100, 0.05f, 8, 8, 1, 1200, 8, {64}, 6000, false},
        GlideCase{"ThreeVoicesUnevenCalls", 44100, 0.05f, 8, 8, 3, 600, 4, {1, 7, 64, 200, 3}, 6000, false},
        GlideCase{"FiftyVoicesAsInTheReverb", 44100, 2.0f, 129, 129, 50, 200, 1, {512}, 4096, false},
        // A swing of 125 samples cut to 8 in a 10-sample line: voices above
        // a relative amplitude of 1 reach delays up to 17.
        GlideCase{"DelayBeyondTheLineWraps", 1000, 0.001f, 1, 1, 4, 1200, 1, {5, 16}, 3000, true},
        GlideCase{"UpdatePeriodZeroCountsAsOne", 1000, 0.5f, 0, 1, 2, 1200, 1, {33}, 3000, false}),
    [](const ::testing::TestParamInfo<GlideCase>& info) { return std::string(info.param.name); });

// At bandwidth 0 every voice's delay becomes exactly 1 from the first update
// in processing on (sample p): the voices read the same sample, two behind
// the input, and their alternating signs leave the sum of the signs.
TEST(UnisonBandwidthZero, VoicesCancelOrDelayByTwo)
{
    constexpr int period = 129;
    struct Case
    {
        int voices;
        float signSum;
    };
    for (const Case c : {Case{50, 0.0f}, Case{2, 0.0f}, Case{1, 1.0f}, Case{3, 1.0f}})
    {
        SCOPED_TRACE(std::to_string(c.voices) + " voices");
        CheckedAllocator pool;
        Unison u(&pool, period, 2.0f, 44100.0f);
        u.setSize(c.voices);
        u.setBaseFrequency(1.0f);
        u.setBandwidth(0.0f);
        EXPECT_EQ(u.amplitude(), 0.0f);
        std::vector<float> in = noise(1024, 5);
        const std::vector<float> x = in;
        u.process(static_cast<int>(in.size()), in.data()); // in place
        const float gain = 1.0f / std::sqrt(static_cast<float>(c.voices));
        for (size_t i = period; i < in.size(); ++i)
            ASSERT_EQ(in[i], x[i - 2] * c.signSum * gain) << "sample " << i;
    }
}

struct LineCase
{
    float seconds;
    float rateHz;
    int samples;
};

// The line holds the maximum delay plus one sample, never fewer than 10;
// lengths past int ask for a line the pool refuses instead of wrapping.
TEST(UnisonSetup, LineLengths)
{
    const LineCase cases[] = {
        {2.0f, 44100.0f, 88201}, {2.0f, 48000.0f, 96001}, {0.0001f, 44100.0f, 10},
        {0.0f, 44100.0f, 10},    {-1.0f, 44100.0f, 10},   {0.0002f, 44100.0f, 10},
        {0.000227f, 44100.0f, 11},
    };
    for (const LineCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.seconds) + " s at " + std::to_string(c.rateHz));
        CheckedAllocator pool;
        // The initial 10 cents outgrow the shortest lines, which warns.
        testing::internal::CaptureStderr();
        Unison u(&pool, 1, c.seconds, c.rateHz);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(u.lineSamples(), c.samples);
    }
    CheckedAllocator pool;
    EXPECT_THROW(Unison(&pool, 1, 2.0f, 3.0e9f), std::bad_alloc);
    EXPECT_EQ(pool.blocksOut(), 0u);
}

// The setters' clamps, and the values that would poison every delay (NaN
// bandwidth, a base frequency that is not finite and above 0) kept out.
TEST(UnisonSetup, SettersClampAndRefuse)
{
    CheckedAllocator pool;
    Unison u(&pool, 129, 2.0f, 44100.0f);
    const std::pair<int, int> sizes[] = {{0, 1}, {-3, 1}, {50, 50}, {1, 1}};
    for (const auto& [asked, voices] : sizes)
    {
        u.setSize(asked);
        EXPECT_EQ(u.voiceCount(), voices) << "asked " << asked;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, float> bandwidths[] = {{-5.0f, 0.0f}, {1500.0f, 1200.0f}, {nan, 0.0f},
                                                  {600.0f, 600.0f}, {-inf, 0.0f}, {inf, 1200.0f}};
    for (const auto& [asked, stored] : bandwidths)
    {
        u.setBandwidth(asked);
        EXPECT_EQ(u.bandwidth(), stored) << "asked " << asked;
    }
    u.setBaseFrequency(2.0f);
    for (float refused : {0.0f, -1.0f, inf, -inf, nan})
    {
        const uint32_t state = prng_state;
        u.setBaseFrequency(refused);
        EXPECT_EQ(u.baseFrequency(), 2.0f) << refused;
        EXPECT_EQ(prng_state, state) << "a refused value draws nothing";
    }
    // 42 GB of voices: refused by the pool, not wrapped into a small array.
    EXPECT_THROW(u.setSize(INT_MAX), std::bad_alloc);
    EXPECT_EQ(u.voices(), nullptr);
}

// The swing in samples: (2^(cents/1200) - 1) / 8 of a second, over the base
// frequency.
TEST(UnisonSetup, AmplitudeLaw)
{
    // 2^x - 1 of a single-precision power near 1 keeps only the bits above
    // 1: 10 cents leave a relative precision of about 2e-5.
    constexpr double tolerance = 3e-5;
    CheckedAllocator pool;
    Unison u(&pool, 129, 2.0f, 44100.0f);
    struct Case
    {
        float cents;
        float baseFrequency;
        double samples;
    };
    const Case cases[] = {{10, 1, 31.93}, {200, 1, 675.07}, {1200, 1, 5512.5}, {0, 1, 0}, {1200, 4, 1378.125}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.cents) + " cents");
        u.setBaseFrequency(c.baseFrequency);
        u.setBandwidth(c.cents);
        const double law = (std::exp2(c.cents / 1200.0) - 1.0) * 0.125 * 44100.0 / c.baseFrequency;
        EXPECT_NEAR(u.amplitude(), law, tolerance * law + 1e-9);
        EXPECT_NEAR(u.amplitude(), c.samples, 0.005);
    }
}

// Every draw is one generator step, in order: each voice's position as it
// is built, then its amplitude and the sign of its step at every update of
// the parameters.
TEST(UnisonDraws, PositionsThenAmplitudeAndSignPairs)
{
    constexpr float rate = 44100.0f;
    constexpr int period = 129;
    constexpr double updatesPerSecond = rate / period;
    CheckedAllocator pool;
    prng_state = 99;
    Draws draws(99);

    auto expectVoices = [&](const Unison& u, const std::vector<float>& positions) {
        ASSERT_EQ(u.voiceCount(), static_cast<int>(positions.size()));
        for (size_t k = 0; k < positions.size(); ++k)
        {
            SCOPED_TRACE("voice " + std::to_string(k));
            const float x = draws.next();
            const bool down = draws.next() < 0.5f;
            const double base = std::exp2(2.0 * x - 1.0);
            const Unison::UnisonVoice& v = u.voices()[k];
            EXPECT_FLOAT_EQ(v.relativeAmplitude, static_cast<float>(base));
            EXPECT_FLOAT_EQ(std::fabs(v.step),
                            static_cast<float>(4.0 * u.baseFrequency() / (base * updatesPerSecond)));
            EXPECT_EQ(v.step < 0.0f, down);
            // One update after the build moved the position one step on.
            if (positions[k] + v.step > -1.0f && positions[k] + v.step < 1.0f)
            {
                EXPECT_FLOAT_EQ(v.position, positions[k] + v.step);
            }
        }
        EXPECT_EQ(prng_state, draws.state);
    };

    Unison u(&pool, period, 2.0f, rate);
    expectVoices(u, {draws.next() * 1.8f - 0.9f});

    std::vector<float> positions;
    for (int k = 0; k < 50; ++k)
        positions.push_back(draws.next() * 1.8f - 0.9f);
    u.setSize(50);
    expectVoices(u, positions);

    for (int k = 0; k < 50; ++k)
        positions[k] = u.voices()[k].position;
    u.setBandwidth(20.0f);
    expectVoices(u, positions);
    for (int k = 0; k < 50; ++k)
        positions[k] = u.voices()[k].position;
    u.setBaseFrequency(1.5f);
    expectVoices(u, positions);
}

// Nothing to process: no samples, or no voices (a voice array the pool
// refused). Neither touches a buffer, and a separate output leaves the input
// as it was.
TEST(UnisonProcess, EmptyCallsTouchNothing)
{
    CheckedAllocator pool;
    Unison u(&pool, 8, 0.05f, 44100.0f);
    u.setSize(5);
    u.setBandwidth(300.0f);
    std::vector<float> in = noise(512, 7);
    const std::vector<float> original = in;
    std::vector<float> out(512, 7.0f);
    u.process(0, in.data(), out.data());
    EXPECT_EQ(out, std::vector<float>(512, 7.0f));
    u.process(512, in.data(), out.data());
    EXPECT_EQ(in, original);

    pool.serveOnly(0);
    EXPECT_THROW(u.setSize(3), std::bad_alloc);
    pool.serveOnly(-1);
    EXPECT_EQ(u.voices(), nullptr);
    u.process(512, in.data());
    EXPECT_EQ(in, original);
    // A later size that fits brings the voices back.
    u.setSize(3);
    u.process(512, in.data(), out.data());
    EXPECT_NE(out, std::vector<float>(512, 7.0f));
}

// In place is exact: each input sample is read before its output is written.
TEST(UnisonProcess, InPlaceEqualsSeparateOutput)
{
    std::vector<float> separate(2048), inPlace = noise(2048, 11);
    const std::vector<float> in = inPlace;
    for (bool place : {false, true})
    {
        CheckedAllocator pool;
        prng_state = 31;
        Unison u(&pool, 17, 0.05f, 44100.0f);
        u.setSize(7);
        u.setBandwidth(300.0f);
        if (place)
            u.process(2048, inPlace.data());
        else
            u.process(2048, const_cast<float*>(in.data()), separate.data());
    }
    EXPECT_EQ(inPlace, separate);
}

// A call that arrives in ranges gives the numbers of the whole call: the
// glide fraction restarts only where a call starts.
TEST(UnisonProcess, RangesOfACallGiveTheWholeCall)
{
    const std::vector<float> in = noise(8 * 300, 13);
    std::vector<float> whole(in.size()), ranged(in.size());
    std::mt19937 rng(17);
    for (bool split : {false, true})
    {
        CheckedAllocator pool;
        prng_state = 41;
        Unison u(&pool, 76, 2.0f, 44100.0f);
        u.setSize(50);
        u.setBaseFrequency(1.0f);
        u.setBandwidth(150.0f);
        std::vector<float>& out = split ? ranged : whole;
        for (int call = 0; call < 8; ++call)
        {
            float* const src = const_cast<float*>(in.data()) + call * 300;
            if (!split)
            {
                u.process(300, src, out.data() + call * 300);
                continue;
            }
            for (int start = 0; start < 300;)
            {
                const int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(300 - start));
                u.processRange(start, n, src + start, out.data() + call * 300 + start);
                start += n;
            }
        }
    }
    EXPECT_EQ(ranged, whole);
}

// A constructor that cannot have its line or its voice gives back what it
// took before the exception leaves it.
TEST(UnisonSetup, FailedConstructionLeavesNothingTaken)
{
    for (long served : {0L, 1L})
    {
        SCOPED_TRACE(served);
        CheckedAllocator pool;
        pool.serveOnly(served);
        EXPECT_THROW(Unison(&pool, 8, 0.05f, 44100.0f), std::bad_alloc);
        EXPECT_EQ(pool.blocksOut(), 0u);
    }
}

} // namespace
