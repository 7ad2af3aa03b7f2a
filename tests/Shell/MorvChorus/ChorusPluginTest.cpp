#include "ChorusPlugin.h"

#include "PluginHarness.h"
#include "WriteOrder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using harness::LoadedPlugin;
using harness::Signal;

constexpr int blockFrames = 512;
constexpr float centreGain = 0.70710677f;
constexpr size_t lineLength = 44100 / 4; // a quarter second, samples

class ChorusPluginTest : public ::testing::Test
{
protected:
    const PluginParameter& row(int index) { return ChorusPlugin::parameters[index]; }

    LoadedPlugin plugin{"MorvChorus", blockFrames};
    morvhost::Instance& fx = *plugin.fx;
};

// What a host shows about the plug-in before it processes anything.
TEST_F(ChorusPluginTest, ReportsItsIdentity)
{
    harness::expectIdentity(fx, {"MorvChorus", "Chorus", "MVch", 10});
}

// Names, units and automation as the table declares them; fresh values are
// program 0's, which the table's defaults repeat.
TEST_F(ChorusPluginTest, ParametersAreThoseOfTheTable)
{
    const char* names[] = {"LFO Frequency", "LFO Randomness", "LFO Type", "LFO Stereo",
                           "Depth", "Delay", "Feedback", "L/R Cross", "Flange Mode",
                           "Subtract Output"};
    ASSERT_NO_FATAL_FAILURE(harness::expectParameters(plugin, ChorusPlugin::parameters, 10));
    for (int i = 0; i < fx.numParams(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_STREQ(row(i).name, names[i]);
        EXPECT_TRUE(fx.isAutomatable(i));
        EXPECT_EQ(row(i).def, Chorus::presets[0][i + 2]);
    }
}

// Every program, written through the host parameters, reads back as its row
// and processes noise into finite output.
TEST_F(ChorusPluginTest, EveryProgramsValuesProcessNoise)
{
    fx.resume();
    const Signal in = harness::noise(64 * blockFrames, 5);
    for (int program = 0; program < Chorus::presetCount; ++program)
    {
        SCOPED_TRACE(ChorusPlugin::programNames[program]);
        const Signal out = harness::processProgram(plugin, ChorusPlugin::parameters,
                                                   Chorus::presets[program], in, blockFrames);
        EXPECT_TRUE(harness::allFinite(out));
    }
}

// Flange mode with no feedback and no cross, switched on from the host: the
// dry half at once, then half the panned wet impulse a quarter second later.
TEST_F(ChorusPluginTest, FlangeModeDelaysByTheWholeLine)
{
    plugin.setValue(6, row(6), 64); // feedback 0
    plugin.setValue(7, row(7), 0);  // no cross
    plugin.setValue(8, row(8), 1);  // flange mode
    fx.resume();
    const size_t frames = (2 * lineLength / blockFrames + 1) * blockFrames;
    const Signal out = harness::process(fx, harness::impulse(frames, true, false), blockFrames);
    for (size_t t = 0; t < out.frames(); ++t)
    {
        const float expected = t == 0 ? 0.5f : t == lineLength ? 0.5f * centreGain : 0.0f;
        ASSERT_FLOAT_EQ(out.l[t], expected) << t;
        ASSERT_EQ(out.r[t], 0.0f) << t;
    }
}

// The plug-ins build their effects from 1 Hz on, as the README says: at 1 to
// 3 Hz a quarter second is less than a sample, and the chorus builds lines of
// one sample instead of passing audio through. Its wet half is then program
// 0's cross-mix of the input one sample before (no feedback at byte 64).
TEST(ChorusPluginRates, BuildsAndDelaysByOneSampleAtOneToThreeHertz)
{
    // Half the input plus half the panned wet value, a few single-precision
    // roundings on values below 1.
    constexpr float mixRounding = 1e-6f;
    const float cross = Chorus::presets[0][9] / 127.0f;
    for (double rateHz : {1.0, 2.0, 3.0})
    {
        SCOPED_TRACE(rateHz);
        testing::internal::CaptureStderr();
        LoadedPlugin plugin("MorvChorus", blockFrames, rateHz);
        plugin.fx->resume();
        const Signal in = harness::noise(4 * blockFrames, 11);
        const Signal out = harness::process(*plugin.fx, in, blockFrames);
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_EQ(messages, "");
        for (size_t t = 0; t < in.frames(); ++t)
        {
            const float l = t == 0 ? 0.0f : (1.0f - cross) * in.l[t - 1] + cross * in.r[t - 1];
            const float r = t == 0 ? 0.0f : (1.0f - cross) * in.r[t - 1] + cross * in.l[t - 1];
            ASSERT_NEAR(out.l[t], 0.5f * in.l[t] + 0.5f * centreGain * l, mixRounding) << t;
            ASSERT_NEAR(out.r[t], 0.5f * in.r[t] + 0.5f * centreGain * r, mixRounding) << t;
        }
    }
}

// Hosts write in their own order, repeat writes and load programs between
// blocks: each request must land once, in order, as an immediate change.
TEST(ChorusPluginRequests, LandInTheOrderMade)
{
    writeorder::expectRandomRequestsLandInOrder<Chorus>("MorvChorus", ChorusPlugin::parameters, ChorusPlugin::programCount);
}

} // namespace
