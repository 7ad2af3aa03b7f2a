#include "DynamicFilterPlugin.h"

#include "DSP/AnalogFilter.h"
#include "Parameters/FilterParams.h"

#include "PluginHarness.h"
#include "WriteOrder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using harness::LoadedPlugin;
using harness::Signal;

constexpr int blockFrames = 512;
constexpr int sensitivityIndex = 5; // "Amp sns"
constexpr int inversionIndex = 6;   // "Amp sns inv", the one switch

class DynamicFilterPluginTest : public ::testing::Test
{
protected:
    const PluginParameter& row(int index) { return DynamicFilterPlugin::parameters[index]; }
    int byte(int index) { return static_cast<int>(std::lround(plugin.value(index, row(index)))); }

    LoadedPlugin plugin{"MorvDynamicFilter", blockFrames};
    morvhost::Instance& fx = *plugin.fx;
};

// What a host shows about the plug-in before it processes anything.
TEST_F(DynamicFilterPluginTest, ReportsItsIdentity)
{
    harness::expectIdentity(fx, {"MorvDynamicFilter", "DynamicFilter", "MVdf", 8});
}

// Names, ranges and automation as declared; fresh values are program 0's,
// which the table's defaults repeat; the inversion is the one switch.
TEST_F(DynamicFilterPluginTest, ParametersAreThoseOfTheTable)
{
    const char* names[] = {"LFO Frequency", "LFO Randomness", "LFO Type",    "LFO Stereo",
                           "LFO Depth",     "Amp sns",        "Amp sns inv", "Amp Smooth"};
    const char* symbols[] = {"lfofreq", "lforand", "lfotype", "lfostereo",
                             "lfodepth", "ampsns", "ampsnsinv", "ampsmooth"};
    ASSERT_NO_FATAL_FAILURE(harness::expectParameters(plugin, DynamicFilterPlugin::parameters, 8));
    for (int i = 0; i < fx.numParams(); ++i)
    {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(row(i).name, names[i]);
        EXPECT_STREQ(row(i).symbol, symbols[i]);
        EXPECT_TRUE(fx.isAutomatable(i));
        EXPECT_EQ(row(i).def, DynamicFilter::presets[0][i + 2]);
        EXPECT_EQ(row(i).min, 0.0f);
        EXPECT_EQ(row(i).max, i == 2 || i == inversionIndex ? 1.0f : 127.0f);
        EXPECT_EQ(fx.isSwitch(i), i == inversionIndex);
        EXPECT_EQ(row(i).hints & PluginParameter::integer, PluginParameter::integer);
    }
}

// Every program, written through the host parameters, reads back as its row
// and processes noise into finite output that carries the effect.
TEST_F(DynamicFilterPluginTest, EveryProgramsValuesProcessNoise)
{
    fx.resume();
    const Signal in = harness::noise(64 * blockFrames, 5);
    for (int program = 0; program < DynamicFilter::presetCount; ++program)
    {
        SCOPED_TRACE(DynamicFilterPlugin::programNames[program]);
        for (int i = 0; i < fx.numParams(); ++i)
            plugin.setValue(i, row(i), DynamicFilter::presets[program][i + 2]);
        for (int i = 0; i < fx.numParams(); ++i)
            EXPECT_EQ(byte(i), DynamicFilter::presets[program][i + 2]) << "parameter " << i;
        const Signal out = harness::process(fx, in, blockFrames);
        EXPECT_TRUE(harness::allFinite(out));
        bool wet = false;
        for (size_t t = 0; t < in.frames() && !wet; ++t)
            wet = out.l[t] != in.l[t] * 0.5f || out.r[t] != in.r[t] * 0.5f;
        EXPECT_TRUE(wet) << "the output is only the dry half";
    }
}

// With no oscillator depth and no sensitivity the filters stay at program
// 0's frequency (about 357 Hz): every output sample is half the input plus
// half of that fixed low-pass's output, panned to the centre.
TEST_F(DynamicFilterPluginTest, WithoutDepthOrSensitivityTheFilterStaysPut)
{
    plugin.setValue(sensitivityIndex, row(sensitivityIndex), 0);
    fx.resume();
    const Signal in = harness::noise(20 * blockFrames, 3);
    const Signal out = harness::process(fx, in, blockFrames);

    FilterParams program0(nullptr);
    program0.Pfreq = 45;
    program0.Pq = 64;
    const float hz = Filter::getrealfreq(program0.getfreq());
    EXPECT_NEAR(hz, 357.0f, 0.5f);
    const float q = program0.getq();
    AnalogFilter left(2, 1000.0f, q, 1, 44100, blockFrames);
    AnalogFilter right(2, 1000.0f, q, 1, 44100, blockFrames);
    for (size_t start = 0; start < in.frames(); start += blockFrames)
    {
        std::vector<float> l(in.l.begin() + start, in.l.begin() + start + blockFrames);
        std::vector<float> r(in.r.begin() + start, in.r.begin() + start + blockFrames);
        left.setfreq_and_q(hz, q);
        right.setfreq_and_q(hz, q);
        left.filterout(l.data());
        right.filterout(r.data());
        for (int i = 0; i < blockFrames; ++i)
        {
            const size_t t = start + i;
            ASSERT_EQ(out.l[t], in.l[t] * 0.5f + (l[i] * effectrig::centreGain) * 0.5f) << "frame " << t;
            ASSERT_EQ(out.r[t], in.r[t] * 0.5f + (r[i] * effectrig::centreGain) * 0.5f) << "frame " << t;
        }
    }
}

// Hosts write in their own order, repeat writes and load programs between
// blocks: each request must land once, in order, as an immediate change.
TEST(DynamicFilterPluginRequests, LandInTheOrderMade)
{
    writeorder::expectRandomRequestsLandInOrder<DynamicFilter>("MorvDynamicFilter", DynamicFilterPlugin::parameters, DynamicFilterPlugin::programCount);
}

} // namespace
