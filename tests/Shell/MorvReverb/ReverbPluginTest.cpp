#include "ReverbPlugin.h"

#include "PluginHarness.h"
#include "WriteOrder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using harness::LoadedPlugin;
using harness::Signal;

constexpr int blockFrames = 512;
// Host parameters.
constexpr int delayIndex = 1;
constexpr int typeIndex = 8;
constexpr int roomSizeIndex = 9;

const PluginParameter& row(int index) { return ReverbPlugin::parameters[index]; }

bool carriesTheEffect(const Signal& in, const Signal& out)
{
    for (size_t t = 0; t < in.frames(); ++t)
        if (out.l[t] != in.l[t] * 0.5f || out.r[t] != in.r[t] * 0.5f)
            return true;
    return false;
}

class ReverbPluginTest : public ::testing::Test
{
protected:
    int byte(int index) { return static_cast<int>(std::lround(plugin.value(index, row(index)))); }

    LoadedPlugin plugin{"MorvReverb", blockFrames};
    morvhost::Instance& fx = *plugin.fx;
};

// What a host shows about the plug-in before it processes anything.
TEST_F(ReverbPluginTest, ReportsItsIdentity)
{
    harness::expectIdentity(fx, {"MorvReverb", "Reverb", "MVrv", 11});
}

// Names, ranges and automation as declared (time, feedback and damp only);
// fresh values are program 0's, which the table's defaults repeat.
TEST_F(ReverbPluginTest, ParametersAreThoseOfTheTable)
{
    struct Expected
    {
        const char* name;
        const char* symbol;
        bool automatable;
        float min, max;
    };
    const Expected expected[] = {
        {"Time", "time", true, 0, 127},
        {"Delay", "delay", false, 0, 127},
        {"Feedback", "fb", true, 0, 127},
        {"bw (unused)", "unused_bw", false, 0, 127},
        {"E/R (unused)", "unused_er", false, 0, 127},
        {"Low-Pass Filter", "lpf", false, 0, 127},
        {"High-Pass Filter", "hpf", false, 0, 127},
        {"Damp", "damp", true, 64, 127},
        {"Type", "type", false, 0, 2},
        {"Room size", "size", false, 1, 127},
        {"Bandwidth", "bw", false, 0, 127},
    };
    ASSERT_NO_FATAL_FAILURE(harness::expectParameters(plugin, ReverbPlugin::parameters, 11));
    for (int i = 0; i < fx.numParams(); ++i)
    {
        const Expected& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(row(i).name, e.name);
        EXPECT_STREQ(row(i).symbol, e.symbol);
        EXPECT_EQ(fx.isAutomatable(i), e.automatable);
        EXPECT_EQ(row(i).hints & PluginParameter::integer, PluginParameter::integer);
        EXPECT_EQ(row(i).min, e.min);
        EXPECT_EQ(row(i).max, e.max);
        EXPECT_EQ(row(i).def, Reverb::presets[0][i + 2]);
    }
    // Damp's default 83 sits 19/63 of the way up its range 64..127.
    EXPECT_NEAR(fx.getParameter(7), 19.0f / 63.0f, 1e-6f);
    const char* names[] = {"Cathedral 1", "Cathedral 2", "Cathedral 3", "Hall 1", "Hall 2",
                           "Room 1", "Room 2", "Basement", "Tunnel", "Echoed 1", "Echoed 2",
                           "Very Long 1", "Very Long 2"};
    for (int p = 0; p < Reverb::presetCount; ++p)
        EXPECT_STREQ(ReverbPlugin::programNames[p], names[p]);
}

// Every program, written through the host parameters, reads back as its row
// and processes noise into finite output that carries the reverb (the
// longest initial delay, Echoed 2's, is 1.2 s).
TEST_F(ReverbPluginTest, EveryProgramsValuesProcessNoise)
{
    fx.resume();
    const Signal in = harness::noise(176 * blockFrames, 5);
    for (int program = 0; program < Reverb::presetCount; ++program)
    {
        SCOPED_TRACE(ReverbPlugin::programNames[program]);
        for (int i = 0; i < fx.numParams(); ++i)
            plugin.setValue(i, row(i), Reverb::presets[program][i + 2]);
        for (int i = 0; i < fx.numParams(); ++i)
            EXPECT_EQ(byte(i), Reverb::presets[program][i + 2]) << "parameter " << i;
        const Signal out = harness::process(fx, in, blockFrames);
        EXPECT_TRUE(harness::allFinite(out));
        EXPECT_TRUE(carriesTheEffect(in, out)) << "the output is only the dry half";
    }
}

// At 96 kHz the largest room does not fit the pool, for the tuned lines and
// for type 0's random ones: the change is reported, the plug-in keeps
// processing finite sound, and a smaller room brings the reverb back (for
// the tuned lines, exactly the sound of a fresh instance).
TEST(ReverbPluginPool, LargestRoomAt96kHzFailsAndRecovers)
{
    for (int type : {1, 0})
    {
        SCOPED_TRACE("type " + std::to_string(type));
        LoadedPlugin plugin{"MorvReverb", blockFrames, 96000.0};
        morvhost::Instance& fx = *plugin.fx;
        fx.resume();
        plugin.setValue(delayIndex, row(delayIndex), 0); // the combs answer at once
        plugin.setValue(typeIndex, row(typeIndex), static_cast<float>(type));
        const Signal in = harness::noise(16 * blockFrames, 6);
        harness::process(fx, in, blockFrames);

        // A host repeating the write hears of the failure once.
        const std::string failure = "MorvReverb: parameter 11 could not be set to 127 (out of memory)";
        testing::internal::CaptureStderr();
        Signal stuck;
        for (int repeat = 0; repeat < 3; ++repeat)
        {
            plugin.setValue(roomSizeIndex, row(roomSizeIndex), 127);
            stuck = harness::process(fx, in, blockFrames);
        }
        const std::string report = testing::internal::GetCapturedStderr();
        EXPECT_NE(report.find(failure), std::string::npos) << report;
        EXPECT_EQ(report.find(failure, report.find(failure) + 1), std::string::npos) << report;
        EXPECT_TRUE(harness::allFinite(stuck));
        EXPECT_EQ(std::lround(plugin.value(roomSizeIndex, row(roomSizeIndex))), 127);

        plugin.setValue(roomSizeIndex, row(roomSizeIndex), 64);
        const Signal recovered = harness::process(fx, in, blockFrames);
        EXPECT_TRUE(harness::allFinite(recovered));
        EXPECT_TRUE(carriesTheEffect(in, recovered));
        if (type != 1)
            continue;
        // Once a change has fitted again, a new failure is news.
        {
            LoadedPlugin again{"MorvReverb", blockFrames, 96000.0};
            again.fx->resume();
            testing::internal::CaptureStderr();
            for (int room : {127, 64, 127})
            {
                again.setValue(roomSizeIndex, row(roomSizeIndex), static_cast<float>(room));
                harness::process(*again.fx, Signal(blockFrames), blockFrames);
            }
            const std::string twice = testing::internal::GetCapturedStderr();
            EXPECT_NE(twice.find(failure, twice.find(failure) + 1), std::string::npos) << twice;
        }
        auto fresh = plugin.library.open(blockFrames, 96000.0);
        fresh->resume();
        fresh->setParameter(delayIndex, 0.0f);
        const Signal expected = harness::process(*fresh, in, blockFrames);
        EXPECT_EQ(recovered.l, expected.l);
        EXPECT_EQ(recovered.r, expected.r);
    }
}

// A host restoring a setting writes in its own order and may write one
// parameter twice: the type and the room size rebuild the bandwidth stage at
// 10 cents whatever the bandwidth byte says, and each type-0 write draws its
// lengths anew, so only one change per write, in order, sounds right.
TEST(ReverbPluginRequests, OrdersAndRepeatsSoundAsImmediateChanges)
{
    using writeorder::Event;
    using writeorder::programLoad;
    constexpr int bandwidthIndex = 10;
    struct Case
    {
        const char* name;
        writeorder::Schedule schedule;
    };
    const Case cases[] = {
        {"type 2, then bandwidth, then room size", {{4, {{typeIndex, 2}, {bandwidthIndex, 90}, {roomSizeIndex, 70}}}}},
        {"room size, then bandwidth", {{2, {{typeIndex, 2}}}, {5, {{roomSizeIndex, 100}, {bandwidthIndex, 60}}}}},
        {"type 0 twice", {{3, {{typeIndex, 0}, {typeIndex, 0}}}}},
        {"a program load between two writes", {{3, {{bandwidthIndex, 70}, {programLoad, 9}, {roomSizeIndex, 40}}}}},
        {"a program load, then a type 2 setting", {{2, {{programLoad, 3}, {typeIndex, 2}, {bandwidthIndex, 100}}}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        writeorder::expectImmediateChanges<Reverb>("MorvReverb", ReverbPlugin::parameters,
                                                   ReverbPlugin::programCount, 48000, blockFrames, 200,
                                                   c.schedule);
    }
}

// Hosts write in their own order, repeat writes and load programs between
// blocks: each request must land once, in order, as an immediate change.
TEST(ReverbPluginRequests, LandInTheOrderMade)
{
    writeorder::expectRandomRequestsLandInOrder<Reverb>("MorvReverb", ReverbPlugin::parameters, ReverbPlugin::programCount);
}

} // namespace
