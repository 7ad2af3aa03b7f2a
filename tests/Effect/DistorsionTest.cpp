#include "Effect/Distorsion.h"

#include "DSP/AnalogFilter.h"
#include "DSP/WaveShapeSmps.h"

#include "EffectRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using effectrig::centreGain;
using effectrig::noise;
using effectrig::Settings;
using effectrig::Signal;

constexpr int blockFrames = 128;
// The stated filter frequencies are rounded to three or four figures, and a
// pole a few tens of hertz from 0 Hz moves with the last place of its
// single-precision weights (0.4 % at 41 Hz).
constexpr double responseTolerance = 6e-3;

struct Rig : effectrig::EffectRig<Distorsion>
{
    explicit Rig(unsigned rateHz = 44100, int block = blockFrames, bool insertion = false)
        : EffectRig(rateHz, block, insertion)
    {
    }
};

//! The effect's own bytes (parameters 2 to 10).
struct Config
{
    int cross;
    int drive;
    int level;
    int type; //!< 0..13, curve type + 1
    int negate;
    int lpf;
    int hpf;
    int stereo;
    int pre;

    Settings writes() const
    {
        return {{2, cross}, {3, drive}, {4, level}, {5, type}, {6, negate},
                {7, lpf},   {8, hpf},   {9, stereo}, {10, pre}};
    }
};

// Program 0: "Overdrive 1".
constexpr Config program0 = {35, 56, 70, 0, 0, 96, 0, 0, 0};

//! A filter byte's frequency in Hz as the effect defines it: e^(ln 25000
//! sqrt(v/127)) plus 40 Hz (low-pass) or 20 Hz (high-pass).
float bytefreq(int v, float floorHz)
{
    return expf(logf(25000.0f) * sqrtf(static_cast<float>(v) * 0.007874016f)) + floorHz;
}

//! The block written out step by step from the effect's definition, with
//! filters and shaper of its own, for an effect at panning 64 whose filter
//! histories were just cleared.
class Model
{
public:
    Model(const Config& c, unsigned rateHz = 44100, int block = blockFrames)
        : cfg(c), block(block),
          lpl(2, bytefreq(c.lpf, 40.0f), 1.0f, 0, rateHz, block),
          lpr(2, bytefreq(c.lpf, 40.0f), 1.0f, 0, rateHz, block),
          hpl(3, bytefreq(c.hpf, 20.0f), 1.0f, 0, rateHz, block),
          hpr(3, bytefreq(c.hpf, 20.0f), 1.0f, 0, rateHz, block)
    {
        for (AnalogFilter* f : {&lpl, &lpr, &hpl, &hpr})
            f->cleanup();
    }

    Signal run(const Signal& in)
    {
        float g = powf(5.0f, static_cast<float>(cfg.drive - 32) * 0.007874016f);
        if (cfg.negate)
            g = -g;
        const float level = expf(static_cast<float>(cfg.level) * 0.05439178f - 4.6051707f);
        const float G = level + level;
        const float c = static_cast<float>(cfg.cross) * 0.007874016f;

        Signal out;
        std::vector<float> L(block), R(block);
        for (size_t start = 0; start < in.frames(); start += block)
        {
            for (int i = 0; i < block; ++i)
            {
                const float inl = in.l[start + i];
                const float inr = in.r[start + i];
                if (cfg.stereo)
                {
                    L[i] = (inl * g) * centreGain;
                    R[i] = (inr * g) * centreGain;
                }
                else
                    L[i] = (centreGain * inl + centreGain * inr) * g;
            }
            if (cfg.pre)
                filter(L, R);
            const unsigned char curve = static_cast<unsigned char>(cfg.type + 1);
            waveShapeSmps(block, L.data(), curve, static_cast<unsigned char>(cfg.drive));
            if (cfg.stereo)
                waveShapeSmps(block, R.data(), curve, static_cast<unsigned char>(cfg.drive));
            if (!cfg.pre)
                filter(L, R);
            if (!cfg.stereo)
                R = L;
            for (int i = 0; i < block; ++i)
            {
                const float l = L[i];
                const float r = R[i];
                out.l.push_back((c * r + (1.0f - c) * l) * G);
                out.r.push_back((c * l + (1.0f - c) * r) * G);
            }
        }
        return out;
    }

private:
    void filter(std::vector<float>& L, std::vector<float>& R)
    {
        lpl.filterout(L.data());
        hpl.filterout(L.data());
        if (cfg.stereo)
        {
            lpr.filterout(R.data());
            hpr.filterout(R.data());
        }
    }

    Config cfg;
    int block;
    AnalogFilter lpl, lpr, hpl, hpr;
};

//! An effect at panning 64 with the bytes of c (then the extra writes) and
//! its filter histories cleared.
void configure(Rig& rig, const Config& c, const Settings& extra = {})
{
    rig.set(c.writes());
    rig.set(extra);
    rig.fx.cleanup();
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

bool silent(const Signal& wet)
{
    for (size_t i = 0; i < wet.frames(); ++i)
        if (wet.l[i] != 0.0f || wet.r[i] != 0.0f)
            return false;
    return true;
}

struct ModelCase
{
    const char* name;
    Config model;
    Settings extra; //!< bytes outside a parameter's range that must act like model's

    friend void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }
};

class DistorsionModelTest : public ::testing::TestWithParam<ModelCase>
{
};

// The order of the stages (drive, mixing or panning, filters before or
// after the curve, copy, level, cross), the right filters running in stereo
// only, and the bytes that stand for others, bit for bit.
TEST_P(DistorsionModelTest, OutputIsTheModelsBitForBit)
{
    const ModelCase& c = GetParam();
    Rig rig;
    configure(rig, c.model, c.extra);
    Model model(c.model);
    const Signal in = noise(24 * blockFrames, 3, 0.8f);
    const Signal wet = rig.run(in);
    const Signal expected = model.run(in);
    EXPECT_TRUE(sameBits(wet.l, expected.l));
    EXPECT_TRUE(sameBits(wet.r, expected.r));
}

INSTANTIATE_TEST_SUITE_P(
    Stages, DistorsionModelTest,
    ::testing::Values(
        ModelCase{"Program0Mono", program0, {}},
        ModelCase{"StereoPostFiltered", {35, 56, 70, 0, 0, 96, 0, 1, 0}, {}},
        ModelCase{"MonoPreFiltered", {35, 56, 70, 0, 0, 96, 0, 0, 1}, {}},
        ModelCase{"StereoPreFiltered", {35, 85, 62, 1, 0, 127, 118, 1, 1}, {}},
        ModelCase{"NegatedAsymmetricSine", {0, 32, 64, 1, 1, 55, 30, 1, 0}, {}},
        ModelCase{"QuantiserFullCross", {127, 75, 80, 4, 0, 127, 105, 1, 0}, {}},
        ModelCase{"AnyNonZeroBytePreFilters", {20, 90, 50, 11, 0, 80, 40, 1, 5}, {}},
        ModelCase{"TypeAbove13IsTheSigmoid", {35, 100, 60, 13, 0, 127, 0, 1, 0}, {{5, 200}}},
        ModelCase{"NegateAndStereoAbove1AreOn", {35, 70, 60, 12, 1, 100, 10, 1, 0},
                  {{6, 7}, {9, 2}}}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

// Mono mixes both inputs into one channel, so different inputs give the same
// wet signal on both sides whatever the cross; stereo keeps them apart.
TEST(DistorsionChannels, MonoGivesEqualChannelsStereoDoesNot)
{
    const Signal in = noise(8 * blockFrames, 7);
    for (int cross : {0, 35, 127})
    {
        SCOPED_TRACE("cross " + std::to_string(cross));
        Config c = program0;
        c.cross = cross;
        Rig mono;
        configure(mono, c);
        const Signal monoWet = mono.run(in);
        EXPECT_TRUE(sameBits(monoWet.l, monoWet.r));

        c.stereo = 1;
        Rig stereo;
        configure(stereo, c);
        const Signal stereoWet = stereo.run(in);
        EXPECT_FALSE(sameBits(stereoWet.l, stereoWet.r));
    }
}

// The drive gain's sign reaches an odd curve unchanged, and every later
// stage is linear: negate flips the wet output exactly. An asymmetric curve
// gives another sound, not only the other sign.
TEST(DistorsionNegate, FlipsTheSignOfAnOddCurvesOutput)
{
    const Signal in = noise(8 * blockFrames, 9);
    for (int type : {0, 1})
    {
        SCOPED_TRACE("type " + std::to_string(type));
        Config c = {35, 64, 70, type, 0, 96, 10, 1, 0};
        Rig plain;
        configure(plain, c);
        const Signal plainWet = plain.run(in);
        c.negate = 1;
        Rig negated;
        configure(negated, c);
        const Signal negatedWet = negated.run(in);
        bool flipped = true;
        for (size_t i = 0; i < in.frames(); ++i)
            flipped = flipped && negatedWet.l[i] == -plainWet.l[i] && negatedWet.r[i] == -plainWet.r[i];
        EXPECT_EQ(flipped, type == 0);
    }
}

// Filtering before the curve is another sound than filtering after it.
TEST(DistorsionFiltering, PreAndPostFilteringDiffer)
{
    const Signal in = noise(8 * blockFrames, 11);
    Config c = {35, 80, 70, 0, 0, 60, 60, 1, 0};
    Rig post;
    configure(post, c);
    c.pre = 1;
    Rig pre;
    configure(pre, c);
    const Signal postWet = post.run(in);
    const Signal preWet = pre.run(in);
    EXPECT_FALSE(sameBits(postWet.l, preWet.l));
    EXPECT_FALSE(sameBits(postWet.r, preWet.r));
    EXPECT_TRUE(sameBits(preWet.l, Model(c).run(in).l));
}

//! The magnitude of a two-pole low- or high-pass of Q 1 at hz, from its
//! textbook coefficients in double precision; a pass when cutoffHz is 0.
double twoPoleGain(bool highPass, double cutoffHz, double hz, double rateHz)
{
    if (cutoffHz == 0.0)
        return 1.0;
    const double w0 = 2.0 * M_PI * cutoffHz / rateHz;
    const double cs = std::cos(w0);
    const double alpha = std::sin(w0) / 2.0;
    const double b0 = highPass ? (1.0 + cs) / 2.0 : (1.0 - cs) / 2.0;
    const double b1 = highPass ? -(1.0 + cs) : 1.0 - cs;
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / rateHz);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((b0 + b1 * z1 + b0 * z2) / ((1.0 + alpha) - 2.0 * cs * z1 + (1.0 - alpha) * z2));
}

struct ResponseCase
{
    const char* name;
    unsigned rateHz;
    int drive;
    int type;          //!< 9: the dead zone, an identity at drive 0; 7: twice the sample below w
    double shaperGain; //!< 1 or 2
    int level;
    int lpf;
    int hpf;
    int pre;
    double driveGain;  //!< the drive law's value
    double levelGain;  //!< G, twice the level law's value
    double lowPassHz;  //!< 0: a plain pass
    double highPassHz;
    double amplitude;  //!< of each test tone, so that the curve stays linear
    std::vector<double> tonesHz;

    friend void PrintTo(const ResponseCase& c, std::ostream* os) { *os << c.name; }
};

class DistorsionResponseTest : public ::testing::TestWithParam<ResponseCase>
{
};

// The filter frequency laws, the drive and level laws and the high-pass 127
// that becomes a real filter at 96 kHz: with the curve linear the effect is
// its two filters between two gains, so each tone comes out scaled by the
// laws' values and the two filters' response at its frequency.
TEST_P(DistorsionResponseTest, TonesComeOutScaledByTheLaws)
{
    const ResponseCase& c = GetParam();
    // Whole cycles of every tone (multiples of 4 Hz) in a quarter second.
    const size_t settle = c.rateHz / 5;
    const size_t window = c.rateHz / 4;
    Signal in(settle + window);
    for (size_t t = 0; t < in.frames(); ++t)
        for (double hz : c.tonesHz)
            in.l[t] += static_cast<float>(c.amplitude * std::sin(2.0 * M_PI * hz * t / c.rateHz));
    in.r = in.l;

    Rig rig(c.rateHz);
    configure(rig, {0, c.drive, c.level, c.type, 0, c.lpf, c.hpf, 0, c.pre});
    const Signal wet = rig.run(in);
    for (double hz : c.tonesHz)
    {
        SCOPED_TRACE(std::to_string(hz) + " Hz");
        double s = 0.0, co = 0.0;
        for (size_t t = settle; t < settle + window; ++t)
        {
            const double phase = 2.0 * M_PI * hz * t / c.rateHz;
            s += wet.l[t] * std::sin(phase);
            co += wet.l[t] * std::cos(phase);
        }
        const double measured = 2.0 * std::sqrt(s * s + co * co) / static_cast<double>(window);
        const double expected = c.amplitude * 2.0 * centreGain * c.driveGain * c.shaperGain
                                * c.levelGain * twoPoleGain(false, c.lowPassHz, hz, c.rateHz)
                                * twoPoleGain(true, c.highPassHz, hz, c.rateHz);
        EXPECT_NEAR(measured, expected, responseTolerance * expected);
    }
}

const double driveZero = std::pow(5.0, -32.0 / 127.0);
const double driveFull = std::pow(5.0, 95.0 / 127.0);
const double levelMid = 2.0 * std::pow(10.0, -2.0 + 3.0 * 64.0 / 127.0);
const std::vector<double> tones44k = {100, 1000, 5000, 15000};

INSTANTIATE_TEST_SUITE_P(
    Laws, DistorsionResponseTest,
    ::testing::Values(
        // Low-pass 127 lies above the limit at 44.1 kHz and passes; high-pass 0 is 21 Hz.
        ResponseCase{"OpenFilters", 44100, 0, 9, 1, 64, 127, 0, 0, driveZero, levelMid, 0, 21, 0.2,
                     tones44k},
        ResponseCase{"LowPass96", 44100, 0, 9, 1, 64, 96, 0, 0, driveZero, levelMid, 6703, 21, 0.2,
                     tones44k},
        ResponseCase{"LowPass55", 44100, 0, 9, 1, 64, 55, 0, 1, driveZero, levelMid, 824, 21, 0.2,
                     {100, 500, 1000, 2000}},
        ResponseCase{"LowPass0", 44100, 0, 9, 1, 64, 0, 0, 0, driveZero, levelMid, 41, 21, 0.2,
                     {24, 40, 100, 400}},
        ResponseCase{"HighPass105", 44100, 0, 9, 1, 64, 127, 105, 0, driveZero, levelMid, 0, 9990,
                     0.2, {2000, 5000, 10000, 15000}},
        ResponseCase{"HighPass118", 44100, 0, 9, 1, 64, 127, 118, 1, driveZero, levelMid, 0, 17370,
                     0.2, {5000, 10000, 15000, 20000}},
        ResponseCase{"BothAt127At96k", 96000, 0, 9, 1, 64, 127, 127, 0, driveZero, levelMid, 25040,
                     25020, 0.2, {1000, 10000, 25000, 40000}},
        ResponseCase{"DriveCentre", 44100, 32, 7, 2, 64, 127, 0, 0, 1.0, levelMid, 0, 21, 0.05,
                     tones44k},
        ResponseCase{"DriveFull", 44100, 127, 7, 2, 64, 127, 0, 0, driveFull, levelMid, 0, 21, 1.5e-4,
                     tones44k},
        ResponseCase{"LevelZero", 44100, 0, 9, 1, 0, 127, 0, 0, driveZero, 0.02, 0, 21, 0.2,
                     tones44k},
        ResponseCase{"LevelFull", 44100, 0, 9, 1, 127, 127, 0, 0, driveZero, 20.0, 0, 21, 0.2,
                     tones44k}),
    [](const ::testing::TestParamInfo<ResponseCase>& info) { return std::string(info.param.name); });

// High-pass 127 (25020 Hz) lies above the limit at 44.1 kHz, where the
// high-pass is silent: once the crossing's fade has run, the wet output is
// exactly silent, for every curve, before or after it.
TEST(DistorsionFiltering, HighPass127SilencesTheWetOutputAt44k)
{
    const Signal in = noise(8 * blockFrames, 13);
    for (int pre : {0, 1})
        for (int stereo : {0, 1})
            for (int type : {0, 4, 10, 13})
            {
                SCOPED_TRACE("pre " + std::to_string(pre) + " stereo " + std::to_string(stereo)
                             + " type " + std::to_string(type));
                Rig rig;
                rig.set({{5, type}, {9, stereo}, {10, pre}});
                rig.run(in);
                rig.set({{8, 127}});
                rig.run(in.l, in.r, blockFrames);
                EXPECT_TRUE(silent(rig.run(in)));
            }
}

// The filter histories are the effect's only signal state: a program, a
// volume of 0 and cleanup clear them, so silence then gives silence at once;
// any other volume leaves the filters ringing.
TEST(DistorsionCleanup, ProgramsAndVolumeZeroClearTheFilters)
{
    const std::pair<const char*, std::function<void(Distorsion&)>> actions[] = {
        {"cleanup", [](Distorsion& fx) { fx.cleanup(); }},
        {"volume 0", [](Distorsion& fx) { fx.changepar(0, 0); }},
        {"program", [](Distorsion& fx) { fx.setpreset(2); }},
        {"volume 1", [](Distorsion& fx) { fx.changepar(0, 1); }},
    };
    const Signal in = noise(8 * blockFrames, 15);
    for (const auto& [name, act] : actions)
    {
        SCOPED_TRACE(name);
        Rig rig;
        configure(rig, {35, 80, 70, 0, 0, 50, 30, 1, 0});
        rig.run(in);
        act(rig.fx);
        EXPECT_EQ(silent(rig.run({}, {}, 4 * blockFrames)), std::string(name) != "volume 1");
    }
}

// A sample that is not a number stays in the filter histories, block after
// block, until they are cleared.
TEST(DistorsionCleanup, ANonFiniteSampleStaysUntilCleared)
{
    Rig rig;
    Signal in = noise(4 * blockFrames, 17);
    in.l[200] = std::numeric_limits<float>::quiet_NaN();
    rig.run(in);
    const Signal later = rig.run({}, {}, 20 * blockFrames);
    for (size_t i = 19 * blockFrames; i < later.frames(); ++i)
        ASSERT_TRUE(std::isnan(later.l[i]) && std::isnan(later.r[i])) << "frame " << i;
    rig.fx.cleanup();
    EXPECT_TRUE(silent(rig.run({}, {}, blockFrames)));
}

// The bytes as stored: the limits of type, negate and stereo, the
// pre-filtering byte kept as given, the rest unchanged.
TEST(DistorsionParameters, BytesAreStoredWithinTheirLimits)
{
    const struct
    {
        int index, value, stored;
    } cases[] = {
        {2, 127, 127}, {3, 255, 255}, {4, 0, 0},   {5, 13, 13},  {5, 14, 13},  {5, 200, 13},
        {6, 1, 1},     {6, 7, 1},     {7, 0, 0},   {8, 127, 127}, {9, 1, 1},   {9, 2, 1},
        {10, 5, 5},    {10, 255, 255}, {0, 90, 90}, {1, 20, 20},
    };
    Rig rig;
    for (const auto& c : cases)
    {
        rig.fx.changepar(c.index, static_cast<unsigned char>(c.value));
        EXPECT_EQ(rig.fx.getpar(c.index), c.stored) << "parameter " << c.index << " byte " << c.value;
    }
}

// Unknown indices neither write nor read anything.
TEST(DistorsionParameters, UnknownIndicesAreIgnored)
{
    Rig rig;
    effectrig::expectUnknownIndicesIgnored(rig.fx, Distorsion::parameterCount, {11, 12, -1, -100});
}

// Programs apply their rows in order and clamp to the last one; outside an
// insertion the volume byte becomes two thirds of the row's (127 gives 84,
// 64 gives 42), and the volume law follows the insertion flag.
TEST(DistorsionPrograms, RowsApplyAndTheVolumeIsTwoThirds)
{
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {9, 5}, {255, 5}};
    const int twoThirds[] = {84, 84, 42, 42, 84, 84};
    Rig system;
    Rig insertion(44100, blockFrames, true);
    for (const auto& [requested, applied] : cases)
    {
        SCOPED_TRACE("program " + std::to_string(requested));
        system.fx.setpreset(static_cast<unsigned char>(requested));
        insertion.fx.setpreset(static_cast<unsigned char>(requested));
        EXPECT_EQ(system.fx.Ppreset, applied);
        EXPECT_EQ(insertion.fx.Ppreset, applied);
        EXPECT_EQ(system.fx.getpar(0), twoThirds[applied]);
        EXPECT_EQ(insertion.fx.getpar(0), Distorsion::presets[applied][0]);
        for (int i = 1; i < Distorsion::parameterCount; ++i)
        {
            EXPECT_EQ(system.fx.getpar(i), Distorsion::presets[applied][i]) << "parameter " << i;
            EXPECT_EQ(insertion.fx.getpar(i), Distorsion::presets[applied][i]) << "parameter " << i;
        }
    }
    // 4 * 0.01^(1 - 84/127) and 127/127; processing reads neither.
    EXPECT_FLOAT_EQ(system.fx.outvolume, 4.0 * std::pow(0.01, 1.0 - 84.0 / 127.0));
    EXPECT_EQ(system.fx.volume, 1.0f);
    EXPECT_FLOAT_EQ(insertion.fx.outvolume, 1.0f);
    EXPECT_EQ(insertion.fx.volume, insertion.fx.outvolume);
}

//! Runs one block of the effect as consecutive ranges of random lengths.
void runSplit(Distorsion& fx, const float* l, const float* r, int frames, std::mt19937& rng)
{
    for (int start = 0; start < frames;)
    {
        const int left = frames - start;
        const int n = rng() % 3 == 0 ? 1 : 1 + static_cast<int>(rng() % static_cast<unsigned>(left));
        fx.outrange(Stereo<float*>(const_cast<float*>(l) + start, const_cast<float*>(r) + start),
                    start, n);
        start += n;
    }
}

// However a block is cut into ranges, the output is that of the whole block,
// bit for bit, through changes of every byte between blocks (fast filter
// moves that fade, limit crossings, mono and stereo, pre- and post-filtering).
TEST(DistorsionRanges, AnySplitGivesTheWholeBlockBitForBit)
{
    constexpr int blocks = 120;
    std::mt19937 rng(21);
    Rig whole;
    Rig split;
    const Signal in = noise(blocks * blockFrames, 19, 0.9f);
    for (int b = 0; b < blocks; ++b)
    {
        if (b % 3 == 1)
            for (int w = 0; w < 3; ++w)
            {
                const int index = 2 + static_cast<int>(rng() % 9);
                const int value = static_cast<int>(rng() % 128);
                whole.fx.changepar(index, static_cast<unsigned char>(value));
                split.fx.changepar(index, static_cast<unsigned char>(value));
            }
        const float* l = in.l.data() + b * blockFrames;
        const float* r = in.r.data() + b * blockFrames;
        whole.fx.out(Stereo<float*>(const_cast<float*>(l), const_cast<float*>(r)));
        runSplit(split.fx, l, r, blockFrames, rng);
        ASSERT_TRUE(sameBits(whole.outL, split.outL)) << "block " << b;
        ASSERT_TRUE(sameBits(whole.outR, split.outR)) << "block " << b;
    }
}

//! A pool that refuses one request, counting the blocks it has out.
class RefusingPool : public AllocatorClass
{
public:
    explicit RefusingPool(int refused) : refused(refused) {}

    void* alloc_mem(size_t n) override
    {
        if (++requests == refused)
            return nullptr;
        void* p = AllocatorClass::alloc_mem(n);
        held += p != nullptr;
        return p;
    }
    void dealloc_mem(void* p) override
    {
        held -= p != nullptr;
        AllocatorClass::dealloc_mem(p);
    }

    int refused;
    int requests = 0;
    int held = 0;
};

// Whichever of the four filters the pool refuses, construction fails with
// the pool's exception and gives back the filters it took.
TEST(DistorsionPool, FailedConstructionReturnsTheFilters)
{
    std::vector<float> l(blockFrames), r(blockFrames);
    for (int refused = 1; refused <= 4; ++refused)
    {
        SCOPED_TRACE("request " + std::to_string(refused) + " refused");
        RefusingPool pool(refused);
        EXPECT_THROW(Distorsion(EffectParams(pool, false, l.data(), r.data(), 0, 44100, blockFrames)),
                     std::bad_alloc);
        EXPECT_EQ(pool.held, 0);
    }
    RefusingPool pool(0);
    {
        Distorsion fx(EffectParams(pool, false, l.data(), r.data(), 0, 44100, blockFrames));
        EXPECT_EQ(pool.held, 4);
    }
    EXPECT_EQ(pool.held, 0);
}

} // namespace
