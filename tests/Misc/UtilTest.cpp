#include "Misc/Util.h"

#include "Misc/ReferenceDraws.h"

#include <rtosc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

// The published draws are rounded to seven digits; the draws themselves are
// single precision.
constexpr double publishedDigits = 1e-7;

//! Inverse of the generator's multiplier modulo 2^32 (Newton's iteration),
//! so a test can place the state just before any value it wants.
uint32_t multiplierInverse()
{
    const uint32_t a = 1103515245u;
    uint32_t x = a; // correct to 3 bits for odd a
    for (int i = 0; i < 5; ++i)
        x *= 2u - a * x;
    return x;
}

} // namespace

// The library's random sequence must be the same on every load.
TEST(Generator, FirstDrawsAfterLoad)
{
    prng_state = 0x1234;
    const double expected[] = {0.6077815, 0.5917614, 0.1861332, 0.2863194};
    for (double e : expected)
        EXPECT_NEAR(SYNTH_T::numRandom(), e, publishedDigits);
}

// Draws on one thread keep the sequence bit for bit: from known states the
// first draws, and the state they leave, are those of the plain law.
TEST(Generator, DrawsFollowThePlainLawFromKnownStates)
{
    constexpr int draws = 1000;
    for (uint32_t seed : {0x1234u, 0u, 0x5eedu, 0xffffffffu})
    {
        SCOPED_TRACE(seed);
        prng_state = seed;
        referencedraws::Draws reference(seed);
        for (int i = 0; i < draws; ++i)
            ASSERT_EQ(SYNTH_T::numRandom(), reference.next()) << "draw " << i;
        EXPECT_EQ(prng_state, reference.state);
    }
}

// Two threads drawing at once (instances of one library on two audio
// threads) share out the sequence's next draws: each draw is one whole step,
// none lost, none repeated, and the state ends where as many draws on one
// thread leave it.
TEST(GeneratorThread, DrawsAtOnceShareOutTheSequence)
{
    constexpr int drawsPerThread = 100000;
    constexpr uint32_t seed = 0x1234;
    prng_state = seed;
    std::vector<float> first(drawsPerThread), second(drawsPerThread);
    std::atomic<bool> go{false};
    auto draw = [&go](std::vector<float>& into) {
        while (!go.load())
            std::this_thread::yield();
        for (float& x : into)
            x = SYNTH_T::numRandom();
    };
    std::thread one(draw, std::ref(first)), two(draw, std::ref(second));
    go = true;
    one.join();
    two.join();

    referencedraws::Draws reference(seed);
    std::vector<float> expected(2 * drawsPerThread);
    for (float& x : expected)
        x = reference.next();
    EXPECT_EQ(prng_state, reference.state);

    std::vector<float> got = first;
    got.insert(got.end(), second.begin(), second.end());
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(got == expected) << "the draws of the two threads are not the sequence's, each once";
}

// The conversion to single precision rounds the top 31-bit values up to 1;
// a draw is never negative and the top bit of the state is ignored.
TEST(Generator, RangeEnds)
{
    struct Case {
        uint32_t next;
        float expected;
    };
    const Case cases[] = {
        {0x7fffffc0u, 1.0f},                 // 2^31 - 64: rounds up
        {0x7fffffffu, 1.0f},
        {0xffffffc0u, 1.0f},                 // top bit cleared first
        {0x7fffffbfu, 1.0f - 5.9604645e-8f}, // 2^31 - 65: rounds down to 2^31 - 128
        {0x00000000u, 0.0f},
        {0x80000000u, 0.0f},
    };
    const uint32_t inverse = multiplierInverse();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next);
        prng_state = (c.next - 12345u) * inverse;
        EXPECT_EQ(SYNTH_T::numRandom(), c.expected);
        EXPECT_EQ(prng_state, c.next);
    }
}

// The chorus depends on the reversed weighting and on the wrap to index 0.
TEST(Interpolation, CircularRead)
{
    const float table[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        float pos;
        float expected;
    };
    const Case cases[] = {
        {5.0f, table[6]},
        {7.0f, table[0]},
        {7.25f, table[0] * 0.75f + table[7] * 0.25f},
        {0.5f, table[1] * 0.5f + table[0] * 0.5f},
        {15.0f, table[0]}, // past the end: modulo the length
        {10.75f, table[3] * 0.25f + table[2] * 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pos);
        EXPECT_FLOAT_EQ(cinterpolate(table, 8, c.pos), c.expected);
    }
}

// Same weighting as the circular read, inside the table.
TEST(Interpolation, LinearReadInside)
{
    const float table[4] = {1, 2, 4, 8};
    EXPECT_FLOAT_EQ(interpolate(table, 4, 0.0f), 2.0f);
    EXPECT_FLOAT_EQ(interpolate(table, 4, 1.25f), 4.0f * 0.75f + 2.0f * 0.25f);
    EXPECT_FLOAT_EQ(interpolate(table, 4, 2.0f), 8.0f); // last valid start
}

// A read past the end must stop the process even in a release build.
TEST(InterpolationDeathTest, LinearReadOutside)
{
    const float table[4] = {1, 2, 4, 8};
    const char* message = "Assertion `len > \\(size_t\\)pos \\+ 1' failed";
    for (float pos : {3.0f, 3.5f, 100.0f, -1.0f, -7.5f, NAN}) {
        SCOPED_TRACE(pos);
        EXPECT_DEATH(interpolate(table, 4, pos), message);
    }
}

// Only the first n samples flip, by the sign bit alone, and twice is identity.
TEST(InvSignal, CountAndSignBit)
{
    const float original[] = {1.5f, -2.0f, 0.0f, -0.0f, INFINITY};
    float buffer[5];

    std::memcpy(buffer, original, sizeof buffer);
    invSignal(buffer, 0);
    EXPECT_EQ(std::memcmp(buffer, original, sizeof buffer), 0);

    invSignal(buffer, 3);
    EXPECT_EQ(buffer[0], -1.5f);
    EXPECT_EQ(buffer[1], 2.0f);
    EXPECT_TRUE(std::signbit(buffer[2])); // 0.0 becomes -0.0
    EXPECT_TRUE(std::signbit(buffer[3])); // beyond n: untouched
    EXPECT_EQ(buffer[4], INFINITY);

    invSignal(buffer, 3);
    EXPECT_EQ(std::memcmp(buffer, original, sizeof buffer), 0);
}

// Everything but digits, letters, space and '-' must go, byte by byte.
TEST(LegalizeFilename, ReplacesOtherCharacters)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"My Preset/1.x", "My Preset_1_x"},
        {"", ""},
        {"a-b\tc:d", "a-b_c_d"},
        {"\xc3\xa9t\xc3\xa9", "__t__"}, // each byte of a multi-byte character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(legalizeFilename(c.in), c.out);
    }
}

// Octave, coarse and fine parts, their signs and each type's law.
TEST(GetDetune, Cents)
{
    // powf and the single-precision products stay well inside this.
    constexpr float centsTolerance = 1e-4f;
    struct Case {
        unsigned char type;
        unsigned short coarse, fine;
        double expected;
    };
    const Case cases[] = {
        {0, 0, 8192, 0.0},
        {1, 0, 8192, 0.0},
        {2, 0, 8192, 0.0},
        {3, 0, 8192, 0.0},
        {4, 0, 8192, 0.0},
        {9, 0, 8192, 0.0},
        {1, 1024, 8192, 1200.0},
        {1, 8192, 8192, -9600.0},
        {1, 512, 8192, 25600.0},   // 512 * 50, not yet wrapped
        {1, 513, 8192, -25550.0},  // 513 - 1024 = -511
        {2, 5, 8192, 50.0},
        {3, 2, 8192, 200.0},
        {4, 1, 8192, 701.955},
        {1, 0, 16384, 35.0},       // full fine range: d = 1
        {1, 0, 0, -35.0},
        {2, 0, 0, -10.0},
        {3, 0, 12288, 3.0622776601683795}, // 10^1.5 / 10 - 0.1
        {4, 0, 12288, 18.461538461538462}, // (2^6 - 1) * 1200 / 4095
        {1, 1024 + 513, 4096, 1200.0 - 25550.0 - 17.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " coarse " << c.coarse
                                        << " fine " << c.fine);
        EXPECT_NEAR(getdetune(c.type, c.coarse, c.fine), c.expected, centsTolerance);
    }
}

// Full sensing and near-full velocity saturate; 64 is linear.
TEST(VelF, Curve)
{
    struct Case {
        float velocity;
        unsigned char sensing;
        float expected;
    };
    const Case cases[] = {
        {0.0f, 127, 1.0f},
        {0.3f, 127, 1.0f},
        {0.995f, 0, 1.0f},
        {0.0f, 64, 0.0f},
        {0.25f, 64, 0.25f},
        {0.99f, 64, 0.99f},
        {0.5f, 0, 0.00390625f},         // 0.5^8
        {0.25f, 96, 0.6125473265360659f}, // 0.25^(8^-0.5)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.velocity << " sensing " << int(c.sensing));
        EXPECT_FLOAT_EQ(VelF(c.velocity, c.sensing), c.expected);
    }
}

TEST(FileExists, StatsThePath)
{
    EXPECT_TRUE(fileexists("/"));
    EXPECT_FALSE(fileexists("/nonexistent-directory/nothing-here"));
}

// The padded id must have the system's pid width and end in our pid.
TEST(PidString, PaddedToSystemWidth)
{
    unsigned expectedLength = 12;
    std::ifstream pidMax("/proc/sys/kernel/pid_max");
    std::string word;
    if (pidMax >> word && word.find_first_not_of("0123456789") == std::string::npos)
        expectedLength = word.size() < 12 ? unsigned(word.size()) : 12;
    EXPECT_EQ(os_guess_pid_length(), expectedLength);

    const std::string padded = os_pid_as_padded_string();
    ASSERT_EQ(padded.size(), expectedLength);
    for (char c : padded)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << padded;

    const std::string pid = std::to_string(getpid());
    if (pid.size() <= padded.size()) {
        EXPECT_EQ(padded.substr(padded.size() - pid.size()), pid);
        EXPECT_EQ(padded.find_first_not_of('0'), padded.size() - pid.size());
    } else {
        EXPECT_EQ(padded, pid.substr(pid.size() - padded.size()));
    }
}

// The set's members come back as string arguments in ascending order, and
// the array holds exactly one whole message.
TEST(RtoscSplat, StringsInSetOrder)
{
    struct Case {
        std::set<std::string> values;
        size_t length; // by hand: address, tags, strings, each padded to 4
    };
    const Case cases[] = {
        {{"b", "a", "ccc"}, 4 + 8 + 4 + 4 + 4},
        {{}, 4 + 4},
        {{"four", ""}, 4 + 4 + 4 + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values.size());
        char* msg = rtosc_splat("/x", c.values);
        ASSERT_NE(msg, nullptr);
        EXPECT_STREQ(msg, "/x");
        EXPECT_EQ(rtosc_message_length(msg, c.length), c.length);
        EXPECT_EQ(rtosc_argument_string(msg), std::string(c.values.size(), 's'));
        unsigned i = 0;
        for (const std::string& v : c.values)
            EXPECT_STREQ(rtosc_argument(msg, i++).s, v.c_str());
        delete[] msg;
    }
}
