#include "AlienWahPlugin.h"

#include "PluginHarness.h"
#include "WriteOrder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using harness::LoadedPlugin;
using harness::Signal;

constexpr int blockFrames = 512;
constexpr int delayIndex = 6; // the host parameter that reallocates the rings

class AlienWahPluginTest : public ::testing::Test
{
protected:
    const PluginParameter& row(int index) { return AlienWahPlugin::parameters[index]; }

    LoadedPlugin plugin{"MorvAlienWah", blockFrames};
    morvhost::Instance& fx = *plugin.fx;
};

// What a host shows about the plug-in before it processes anything.
TEST_F(AlienWahPluginTest, ReportsItsIdentity)
{
    harness::expectIdentity(fx, {"MorvAlienWah", "AlienWah", "MVaw", 9});
}

// Names, units and automation as declared (only the delay is fixed); fresh
// values are program 0's, which the table's defaults repeat.
TEST_F(AlienWahPluginTest, ParametersAreThoseOfTheTable)
{
    const char* names[] = {"LFO Frequency", "LFO Randomness", "LFO Type", "LFO Stereo", "Depth",
                           "Feedback", "Delay", "L/R Cross", "Phase"};
    ASSERT_NO_FATAL_FAILURE(harness::expectParameters(plugin, AlienWahPlugin::parameters, 9));
    for (int i = 0; i < fx.numParams(); ++i)
    {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(row(i).name, names[i]);
        EXPECT_EQ(fx.isAutomatable(i), i != delayIndex);
        EXPECT_EQ(row(i).def, Alienwah::presets[0][i + 2]);
    }
    // The delay's range is 1..100: its default 25 sits at 24/99 of the way.
    EXPECT_NEAR(fx.getParameter(delayIndex), 24.0f / 99.0f, 1e-6f);
}

// Every program, written through the host parameters, reads back as its row
// and processes noise into finite output that carries the effect.
TEST_F(AlienWahPluginTest, EveryProgramsValuesProcessNoise)
{
    fx.resume();
    const Signal in = harness::noise(64 * blockFrames, 5);
    for (int program = 0; program < Alienwah::presetCount; ++program)
    {
        SCOPED_TRACE(AlienWahPlugin::programNames[program]);
        const Signal out = harness::processProgram(plugin, AlienWahPlugin::parameters,
                                                   Alienwah::presets[program], in, blockFrames);
        EXPECT_TRUE(harness::allFinite(out));
        bool wet = false;
        for (size_t t = 0; t < in.frames() && !wet; ++t)
            wet = out.l[t] != in.l[t] * 0.5f || out.r[t] != in.r[t] * 0.5f;
        EXPECT_TRUE(wet) << "the output is only the dry half";
    }
}

// Hosts write in their own order, repeat writes and load programs between
// blocks: each request must land once, in order, as an immediate change.
TEST(AlienWahPluginRequests, LandInTheOrderMade)
{
    writeorder::expectRandomRequestsLandInOrder<Alienwah>("MorvAlienWah", AlienWahPlugin::parameters, AlienWahPlugin::programCount);
}

} // namespace
