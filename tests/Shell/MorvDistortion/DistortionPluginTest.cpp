#include "DistortionPlugin.h"

#include "PluginHarness.h"
#include "WriteOrder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using harness::LoadedPlugin;
using harness::Signal;

constexpr int blockFrames = 512;

class DistortionPluginTest : public ::testing::Test
{
protected:
    const PluginParameter& row(int index) { return DistortionPlugin::parameters[index]; }
    int byte(int index) { return static_cast<int>(std::lround(plugin.value(index, row(index)))); }

    LoadedPlugin plugin{"MorvDistortion", blockFrames};
    morvhost::Instance& fx = *plugin.fx;
};

// What a host shows about the plug-in before it processes anything.
TEST_F(DistortionPluginTest, ReportsItsIdentity)
{
    harness::expectIdentity(fx, {"MorvDistortion", "Distortion", "MVds", 9});
}

// Names, ranges and switches as declared, every parameter automatable; fresh
// values are program 0's, which the table's defaults repeat.
TEST_F(DistortionPluginTest, ParametersAreThoseOfTheTable)
{
    const struct
    {
        const char* name;
        const char* symbol;
        float max;
        bool isSwitch;
    } expected[] = {
        {"L/R Cross", "lrcross", 127, false},       {"Drive", "drive", 127, false},
        {"Level", "level", 127, false},             {"Type", "type", 13, false},
        {"Negate", "negate", 1, true},              {"Low-Pass Filter", "lpf", 127, false},
        {"High-Pass Filter", "hpf", 127, false},    {"Stereo", "stereo", 1, true},
        {"Pre-Filtering", "pf", 1, true},
    };
    ASSERT_NO_FATAL_FAILURE(harness::expectParameters(plugin, DistortionPlugin::parameters, 9));
    for (int i = 0; i < fx.numParams(); ++i)
    {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(row(i).name, expected[i].name);
        EXPECT_STREQ(row(i).symbol, expected[i].symbol);
        EXPECT_EQ(row(i).min, 0.0f);
        EXPECT_EQ(row(i).max, expected[i].max);
        EXPECT_TRUE(row(i).hints & PluginParameter::integer);
        EXPECT_EQ((row(i).hints & PluginParameter::boolean) != 0, expected[i].isSwitch);
        EXPECT_TRUE(fx.isAutomatable(i));
        EXPECT_EQ(row(i).def, Distorsion::presets[0][i + 2]);
    }
    // The type's range is 0..13: a host's half way is byte 6.5, rounded up.
    fx.setParameter(3, 0.5f);
    EXPECT_EQ(byte(3), 7);
}

// Every program, written through the host parameters, reads back as its row
// and processes noise into finite output that carries the effect.
TEST_F(DistortionPluginTest, EveryProgramsValuesProcessNoise)
{
    fx.resume();
    const Signal in = harness::noise(64 * blockFrames, 5);
    for (int program = 0; program < Distorsion::presetCount; ++program)
    {
        SCOPED_TRACE(DistortionPlugin::programNames[program]);
        const Signal out = harness::processProgram(plugin, DistortionPlugin::parameters,
                                                   Distorsion::presets[program], in, blockFrames);
        EXPECT_TRUE(harness::allFinite(out));
        bool wet = false;
        for (size_t t = 0; t < in.frames() && !wet; ++t)
            wet = out.l[t] != in.l[t] * 0.5f || out.r[t] != in.r[t] * 0.5f;
        EXPECT_TRUE(wet) << "the output is only the dry half";
    }
}

// The high-pass at 127 lies above the limit at 44.1 kHz: once its fade has
// run, the plug-in gives exactly the dry half.
TEST_F(DistortionPluginTest, HighPass127LeavesOnlyTheDryHalf)
{
    fx.resume();
    plugin.setValue(6, row(6), 127);
    const Signal in = harness::noise(16 * blockFrames, 7);
    harness::process(fx, in, blockFrames);
    const Signal out = harness::process(fx, in, blockFrames);
    for (size_t t = 0; t < in.frames(); ++t)
    {
        ASSERT_EQ(out.l[t], in.l[t] * 0.5f) << "frame " << t;
        ASSERT_EQ(out.r[t], in.r[t] * 0.5f) << "frame " << t;
    }
}

// Hosts write in their own order, repeat writes and load programs between
// blocks: each request must land once, in order, as an immediate change.
TEST(DistortionPluginRequests, LandInTheOrderMade)
{
    writeorder::expectRandomRequestsLandInOrder<Distorsion>("MorvDistortion", DistortionPlugin::parameters, DistortionPlugin::programCount);
}

} // namespace
