#include "DSP/WaveShapeSmps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int typeCount = 14;

// Drives on both sides of every normaliser switch (types 2: 22/23; 12: 27/28;
// 6 and 13: 40/41; 3 and 4: 46/47; 14: 83/84) and the ends of the scale.
const int drives[] = {0, 1, 22, 23, 27, 28, 40, 41, 46, 47, 64, 83, 84, 100, 127};
const double inputs[] = {-2.5, -1.0, -0.62, -0.3, -0.07, 0.07, 0.3, 0.62, 1.0, 2.5};

// Single precision against the real-valued curves: a few roundings in the
// coefficient and the sample, relative to the result or to 1.
constexpr double lawTolerance = 2e-5;
// The sigmoid at low drives divides two differences of values near 0.5,
// each off by up to about one unit in the last place of 0.5 (from the
// exponential and the reciprocal), by a normaliser as small as 2.5e-5.
constexpr double sigmoidRounding = 6e-8;
// Where a curve jumps (a quantiser step, a wrap, a fixed level), samples this
// close to the jump may land on either side in single precision.
constexpr double edgeMargin = 1e-4;

//! One curve's value, in double precision from the real-valued laws; near is
//! set when the input lies within edgeMargin of a jump.
double curve(int type, int drive, double x, bool& near)
{
    const double d = drive;
    const double ws = d / 127.0;
    near = false;
    auto nearInteger = [&](double v) { near = std::abs(v - std::round(v)) < edgeMargin; };
    switch (type)
    {
    case 1:
    {
        const double w = std::pow(10.0, 3.0 * ws * ws) - 0.999;
        return std::atan(x * w) / std::atan(w);
    }
    case 2:
    {
        const double w = 32.0 * ws * ws + 0.0001;
        const double t = w >= 1.0 ? 1.1 : std::sin(w) + 0.1;
        return std::sin(x * (0.1 + w - w * x)) / t;
    }
    case 3:
    {
        const double w = 20.0 * ws * ws * ws + 0.0001;
        const double y = x * w;
        if (std::abs(y) >= 1.0)
            return 0.0;
        return 3.0 * (y - y * y * y) / (w < 1.0 ? w : 1.0);
    }
    case 4:
    {
        const double w = 32.0 * ws * ws * ws + 0.0001;
        return std::sin(x * w) / (w >= 1.57 ? 1.0 : std::sin(w));
    }
    case 5:
    {
        const double w = ws * ws + 0.000001;
        nearInteger(x / w + 0.5);
        // A step of a tiny w is within the tolerance either way.
        near = near && w > lawTolerance;
        return std::floor(x / w + 0.5) * w;
    }
    case 6:
    {
        const double w = 32.0 * ws * ws * ws + 0.0001;
        return std::asin(std::sin(x * w)) / (w >= 1.0 ? 1.0 : std::sin(w));
    }
    case 7:
    {
        const double w = std::pow(2.0, -8.0 * ws * ws);
        return std::abs(x) > w ? (x >= 0.0 ? 1.0 : -1.0) : x / w;
    }
    case 8: return 2.0 * std::min(x, std::pow(2.0, -8.0 * ws * ws));
    case 9: return 2.0 * std::max(x, -std::pow(2.0, -8.0 * ws * ws));
    case 10:
    {
        const double w = (std::pow(2.0, 6.0 * ws) - 1.0) / 64.0;
        return std::abs(x) > w ? (x >= 0.0 ? x - w : x + w) : 0.0;
    }
    case 11:
    {
        const double y = x * (std::pow(5.0, ws * ws) - 0.5) * 0.9999;
        nearInteger(y + 0.5);
        return y - std::floor(y + 0.5);
    }
    case 12:
    {
        const double w = 30.0 * ws * ws * ws + 0.001;
        const double y = x * w;
        if (!(y > -2.0 && y < 1.0))
            return 0.0;
        return (y + 2.0) * (1.0 - y) * y / (w < 0.3 ? w : 1.0);
    }
    case 13:
    {
        const double w = 32.0 * ws * ws * ws + 0.0001;
        const double y = x * w;
        near = std::abs(y + 1.0) < edgeMargin || std::abs(y - 1.618034) < edgeMargin;
        if (y > -1.0 && y < 1.618034)
            return (1.0 - y) * y / (w >= 1.0 ? 1.0 : w * (w + 1.0) / 2.0);
        return y > 0.0 ? -1.0 : -2.0;
    }
    case 14:
    {
        const double w = 80.0 * std::pow(ws, 5.0) + 0.0001;
        const double t = w > 10.0 ? 0.5 : 0.5 - 1.0 / (std::exp(w) + 1.0);
        const double y = std::max(-10.0, std::min(10.0, x * w));
        return (0.5 - 1.0 / (std::exp(y) + 1.0)) / t;
    }
    default: return x;
    }
}

//! How far single precision may take a curve's value from the real one.
double tolerance(int type, int drive, double expected)
{
    const double scale = std::max(1.0, std::abs(expected));
    if (type == 14)
    {
        const double w = 80.0 * std::pow(drive / 127.0, 5.0) + 0.0001;
        const double t = w > 10.0 ? 0.5 : 0.5 - 1.0 / (std::exp(w) + 1.0);
        return lawTolerance * scale + sigmoidRounding * (1.0 + std::abs(expected)) / t;
    }
    return lawTolerance * scale;
}

//! The samples shaped in one call.
std::vector<float> shaped(std::vector<float> x, int type, int drive)
{
    waveShapeSmps(static_cast<int>(x.size()), x.data(), static_cast<unsigned char>(type),
                  static_cast<unsigned char>(drive));
    return x;
}

float shapedOne(float x, int type, int drive)
{
    waveShapeSmps(1, &x, static_cast<unsigned char>(type), static_cast<unsigned char>(drive));
    return x;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every curve and its drive law, through the branch points of its normaliser,
// against the real-valued curve.
TEST(WaveShapeLaws, EveryCurveFollowsItsLawAtEveryDrive)
{
    std::vector<float> x(std::begin(inputs), std::end(inputs));
    for (int type = 1; type <= typeCount; ++type)
        for (int drive : drives)
        {
            const std::vector<float> y = shaped(x, type, drive);
            for (size_t i = 0; i < x.size(); ++i)
            {
                bool near = false;
                const double expected = curve(type, drive, x[i], near);
                if (near)
                    continue;
                EXPECT_NEAR(y[i], expected, tolerance(type, drive, expected))
                    << "type " << type << " drive " << drive << " x " << x[i];
            }
        }
}

struct ExactCase
{
    int type;
    int drive;
    float x;
    float expected;
};

// The values the curves give exactly: a sample of 1 where the normaliser is
// the curve's own value at 1, the clip points of the limiters at drive 0
// (w = 1) and 127 (w = 2^-8), the dead zone's identity at drive 0, and the
// fixed levels and silences beyond a curve's range.
TEST(WaveShapeLaws, ExactValuesAtBranchPointsAndLimits)
{
    const float big = 1e6f;
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<ExactCase> cases = {
        {7, 0, 1.0f, 1.0f},         {7, 0, -1.0f, -1.0f},        {7, 0, 0.5f, 0.5f},
        {7, 127, 0.00390625f, 1.0f}, {7, 127, -0.00390625f, -1.0f}, {7, 127, 0.001953125f, 0.5f},
        {7, 127, big, 1.0f},        {7, 127, -big, -1.0f},       {7, 64, inf, 1.0f},
        {8, 0, 3.0f, 2.0f},         {8, 0, -3.0f, -6.0f},        {8, 127, 1.0f, 0.0078125f},
        {8, 127, -big, -2.0f * big}, {9, 0, -3.0f, -2.0f},       {9, 0, 3.0f, 6.0f},
        {9, 127, -1.0f, -0.0078125f}, {9, 127, big, 2.0f * big},
        {10, 0, 0.3f, 0.3f},        {10, 0, -0.77f, -0.77f},     {10, 0, 1e-30f, 1e-30f},
        {3, 127, big, 0.0f},        {3, 127, -big, 0.0f},        {3, 64, 2.5f, 0.0f},
        {12, 127, big, 0.0f},       {12, 127, -big, 0.0f},       {12, 64, 3.0f, 0.0f},
        {13, 127, big, -1.0f},      {13, 127, -big, -2.0f},      {13, 0, big, -1.0f},
        {13, 0, -big, -2.0f},       {13, 64, inf, -1.0f},
    };
    for (int drive = 0; drive <= 127; ++drive)
    {
        cases.push_back({1, drive, 1.0f, 1.0f});
        if (drive <= 46) // w < 1.57
            cases.push_back({4, drive, 1.0f, 1.0f});
        if (drive <= 83) // w <= 10
            cases.push_back({14, drive, 1.0f, 1.0f});
    }
    for (const ExactCase& c : cases)
        EXPECT_EQ(shapedOne(c.x, c.type, c.drive), c.expected)
            << "type " << c.type << " drive " << c.drive << " x " << c.x;
}

// The limits of the bounded curves far out: the arctangent's pi/2 over its
// normaliser, and the sigmoid's one value for every scaled input beyond 10.
TEST(WaveShapeLaws, BoundedCurvesReachTheirLimits)
{
    for (int drive : {0, 56, 127})
    {
        SCOPED_TRACE("drive " + std::to_string(drive));
        const double ws = drive / 127.0;
        const double w1 = std::pow(10.0, 3.0 * ws * ws) - 0.999;
        const double limit = (M_PI / 2.0) / std::atan(w1);
        EXPECT_NEAR(shapedOne(1e30f, 1, drive), limit, lawTolerance * limit);
        EXPECT_NEAR(shapedOne(-1e30f, 1, drive), -limit, lawTolerance * limit);

        const float w14 = static_cast<float>(80.0 * std::pow(ws, 5.0) + 0.0001);
        const float beyond = shapedOne(10.5f / w14, 14, drive);
        for (float x : {11.0f / w14, 1e20f, std::numeric_limits<float>::infinity()})
            EXPECT_EQ(shapedOne(x, 14, drive), beyond) << "x " << x;
        bool near = false;
        const double expected = curve(14, drive, 1e9, near);
        EXPECT_NEAR(beyond, expected, tolerance(14, drive, expected));
    }
}

// Zero stays zero on every curve at every drive byte, the out-of-scale ones
// included.
TEST(WaveShapeLaws, ZeroMapsToZero)
{
    for (int type = 1; type <= typeCount; ++type)
        for (int drive = 0; drive <= 255; ++drive)
            ASSERT_EQ(shapedOne(0.0f, type, drive), 0.0f) << "type " << type << " drive " << drive;
}

// The odd curves give exactly the negated value for a negated sample; the
// sigmoid is odd up to rounding; the two one-sided clippers mirror each other.
TEST(WaveShapeLaws, SignSymmetry)
{
    const int odd[] = {1, 3, 4, 6, 7, 10};
    for (int drive : drives)
        for (double xd : inputs)
        {
            const float x = static_cast<float>(xd);
            for (int type : odd)
                EXPECT_EQ(shapedOne(-x, type, drive), -shapedOne(x, type, drive))
                    << "type " << type << " drive " << drive << " x " << x;
            const float y14 = shapedOne(x, 14, drive);
            EXPECT_NEAR(shapedOne(-x, 14, drive), -y14, 2.0 * tolerance(14, drive, y14))
                << "drive " << drive << " x " << x;
            EXPECT_EQ(shapedOne(-x, 9, drive), -shapedOne(x, 8, drive))
                << "drive " << drive << " x " << x;
        }
}

// However many samples one call takes, each gets exactly the result it gets
// alone: nothing is approximated for speed, and the last few samples of an
// odd count take the same law.
TEST(WaveShapeLaws, ABlockEqualsItsSamplesOneByOne)
{
    std::vector<float> x(37);
    uint32_t seed = 5;
    for (float& v : x)
    {
        seed = seed * 1664525u + 1013904223u;
        v = (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f) * 1.5f;
    }
    for (int type = 1; type <= typeCount; ++type)
        for (int drive : drives)
        {
            const std::vector<float> y = shaped(x, type, drive);
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_TRUE(sameBits(y[i], shapedOne(x[i], type, drive)))
                    << "type " << type << " drive " << drive << " sample " << i;
        }
}

// Types outside 1..14 and counts of 0 or less leave the samples as they were.
TEST(WaveShapeLaws, OtherTypesAndEmptyCountsChangeNothing)
{
    const std::vector<float> x = {0.5f, -0.25f, 3.0f, std::numeric_limits<float>::quiet_NaN()};
    for (int type : {0, 15, 16, 200, 255})
    {
        const std::vector<float> y = shaped(x, type, 64);
        for (size_t i = 0; i < x.size(); ++i)
            EXPECT_TRUE(sameBits(y[i], x[i])) << "type " << type << " sample " << i;
    }
    for (int count : {0, -1, -1000})
        for (int type = 1; type <= typeCount; ++type)
        {
            std::vector<float> y = x;
            waveShapeSmps(count, y.data(), static_cast<unsigned char>(type), 127);
            for (size_t i = 0; i < x.size(); ++i)
                EXPECT_TRUE(sameBits(y[i], x[i])) << "count " << count << " type " << type;
        }
}

} // namespace
