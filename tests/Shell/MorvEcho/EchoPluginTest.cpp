#include "EchoPlugin.h"

#include "PluginHarness.h"
#include "WriteOrder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using harness::LoadedPlugin;
using harness::Signal;

constexpr int blockFrames = 512;
constexpr size_t programZeroDelay = 18230; // delay 35 at 44100 Hz, samples
constexpr float centreGain = 0.70710677f;

//! A signal length rounded up to whole blocks.
constexpr size_t wholeBlocks(size_t frames, size_t block = blockFrames)
{
    return (frames + block - 1) / block * block;
}

class EchoPluginTest : public ::testing::Test
{
protected:
    const PluginParameter& row(int index) { return EchoPlugin::parameters[index]; }
    int byte(int index) { return static_cast<int>(std::lround(plugin.value(index, row(index)))); }

    LoadedPlugin plugin{"MorvEcho", blockFrames};
    morvhost::Instance& fx = *plugin.fx;
};

// What a host shows about the plug-in before it processes anything.
TEST_F(EchoPluginTest, ReportsItsIdentity)
{
    harness::expectIdentity(fx, {"MorvEcho", "Echo", "MVec", 5});
    EXPECT_EQ(fx.version(), 132356);
    EXPECT_EQ(fx.vstVersion(), 2400);
    EXPECT_EQ(fx.flags() & 1, 0) << "no editor";
}

// Names, units and automation as the table declares them; fresh values are
// program 0's, which the table's defaults repeat.
TEST_F(EchoPluginTest, ParametersAreThoseOfTheTable)
{
    ASSERT_NO_FATAL_FAILURE(harness::expectParameters(plugin, EchoPlugin::parameters, 5));
    for (int i = 0; i < fx.numParams(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_TRUE(fx.isAutomatable(i));
        EXPECT_EQ(row(i).def, Echo::presets[0][i + 2]);
    }
    const int fresh[] = {35, 64, 30, 59, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(byte(i), fresh[i]);
}

// The framework answers capability queries; ours has no MIDI and no time info.
TEST_F(EchoPluginTest, AnswersCapabilityQueries)
{
    const std::pair<const char*, intptr_t> cases[] = {
        {"receiveVstEvents", -1}, {"receiveVstMidiEvent", -1}, {"sendVstEvents", -1},
        {"sendVstMidiEvent", -1}, {"receiveVstTimeInfo", -1},  {"bypass", 0},
        {"sendVstTimeInfo", 0},
        // answered by the framework itself
        {"offline", -1},          {"supportsViewDpiScaling", 1},
    };
    for (const auto& [capability, answer] : cases)
        EXPECT_EQ(fx.canDo(capability), answer) << capability;
}

// Host values become bytes rounding halves up; out-of-range and NaN clamp.
TEST_F(EchoPluginTest, HostValuesBecomeClampedRoundedBytes)
{
    const std::pair<float, int> cases[] = {
        {0.5f, 64},     {0.4999f, 63}, {1.0f, 127}, {0.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0}, {-3.0f, 0}, {1000.0f, 127},
    };
    for (const auto& [normalised, expected] : cases)
    {
        SCOPED_TRACE(normalised);
        fx.setParameter(3, normalised);
        EXPECT_EQ(byte(3), expected);
    }
}

// While the effect writes silence the output is exactly half the input.
TEST_F(EchoPluginTest, SilentEffectGivesHalfTheInput)
{
    fx.resume();
    const Signal in = harness::noise(wholeBlocks(programZeroDelay) - blockFrames);
    const Signal out = harness::process(fx, in, blockFrames);
    for (size_t t = 0; t < in.frames(); ++t)
    {
        ASSERT_EQ(out.l[t], in.l[t] * 0.5f) << t;
        ASSERT_EQ(out.r[t], in.r[t] * 0.5f) << t;
    }
}

// Hosts may pass one buffer as input and output.
TEST_F(EchoPluginTest, InPlaceBuffersGiveTheSameOutput)
{
    LoadedPlugin other("MorvEcho", blockFrames);
    for (morvhost::Instance* instance : {&fx, other.fx.get()})
    {
        instance->setParameter(0, 2.0f / 127.0f);
        instance->setParameter(3, 100.0f / 127.0f);
        instance->resume();
    }
    const Signal in = harness::noise(8 * blockFrames);
    const Signal separate = harness::process(fx, in, blockFrames);
    Signal inPlace = in;
    for (size_t start = 0; start < in.frames(); start += blockFrames)
    {
        float* io[2] = {inPlace.l.data() + start, inPlace.r.data() + start};
        other.fx->process(io, io, blockFrames);
    }
    EXPECT_EQ(inPlace.l, separate.l);
    EXPECT_EQ(inPlace.r, separate.r);
}

// An impulse: the dry half at once, then half the wet echo at the delay.
TEST_F(EchoPluginTest, ImpulseEchoesAfterTheDelay)
{
    fx.setParameter(2, 0.0f); // no cross
    fx.setParameter(3, 0.0f); // no feedback
    fx.resume();
    const Signal out = harness::process(fx, harness::impulse(wholeBlocks(2 * programZeroDelay), true, false), blockFrames);
    for (size_t t = 0; t < out.frames(); ++t)
    {
        const float expected = t == 0 ? 0.5f : t == programZeroDelay ? centreGain : 0.0f;
        ASSERT_FLOAT_EQ(out.l[t], expected) << t;
        ASSERT_EQ(out.r[t], 0.0f) << t;
    }
}

// A new sample rate rebuilds the effect: the parameters stay, the lines
// start empty, and the delay follows the new rate.
TEST_F(EchoPluginTest, SampleRateChangeKeepsParametersAndEmptiesTheLines)
{
    const int written[] = {20, 64, 0, 0, 10};
    for (int i = 0; i < 5; ++i)
        plugin.setValue(i, row(i), static_cast<float>(written[i]));
    fx.resume();
    harness::process(fx, harness::impulse(blockFrames), blockFrames);

    fx.suspend();
    fx.setSampleRate(48000.0);
    fx.resume();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(byte(i), written[i]) << i;

    const size_t delay = static_cast<size_t>(20 * 0.011811024f * 48000.0f);
    const Signal silent = harness::process(fx, Signal(wholeBlocks(2 * delay)), blockFrames);
    for (size_t t = 0; t < silent.frames(); ++t)
        ASSERT_EQ(silent.l[t], 0.0f) << t;
    const Signal echoed = harness::process(fx, harness::impulse(wholeBlocks(2 * delay)), blockFrames);
    EXPECT_EQ(echoed.l[0], 0.5f);
    EXPECT_GT(std::abs(echoed.l[delay]), 0.1f);
}

// Announcing the block size the effect already has leaves its state alone;
// a new size rebuilds it and processing goes on.
TEST_F(EchoPluginTest, BlockSizeAnnouncementsRebuildOnlyOnChange)
{
    fx.resume();
    harness::process(fx, harness::impulse(blockFrames), blockFrames);
    fx.setBlockSize(blockFrames);
    const Signal kept = harness::process(fx, Signal(wholeBlocks(programZeroDelay)), blockFrames);
    EXPECT_FLOAT_EQ(kept.l[programZeroDelay - blockFrames], centreGain);

    fx.suspend();
    fx.setBlockSize(256);
    fx.resume();
    const Signal rebuilt = harness::process(fx, harness::impulse(wholeBlocks(programZeroDelay + 1, 256)), 256);
    EXPECT_EQ(rebuilt.l[0], 0.5f);
    EXPECT_FLOAT_EQ(rebuilt.l[programZeroDelay], centreGain);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(byte(i), Echo::presets[0][i + 2]);
}

// An effect that cannot be built never reaches the host as an exception:
// the plug-in passes audio through, says so once, and a later rebuild at a
// rate that fits the pool brings the echo back.
TEST(EchoPluginFailure, UnbuildableRatePassesAudioThroughUntilARebuild)
{
    testing::internal::CaptureStderr();
    LoadedPlugin plugin("MorvEcho", blockFrames, 768000.0);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("MorvEcho: cannot build the effect at 768000 Hz"), std::string::npos) << messages;
    EXPECT_EQ(messages.find("cannot build", messages.find("cannot build") + 1), std::string::npos) << messages;

    plugin.fx->resume();
    const Signal in = harness::noise(4 * blockFrames);
    const Signal through = harness::process(*plugin.fx, in, blockFrames);
    EXPECT_EQ(through.l, in.l);
    EXPECT_EQ(through.r, in.r);
    EXPECT_NEAR(plugin.fx->getParameter(0) * 127.0f, 35.0f, 1e-4f);

    plugin.fx->suspend();
    plugin.fx->setSampleRate(44100.0);
    plugin.fx->resume();
    const Signal mixed = harness::process(*plugin.fx, in, blockFrames);
    for (size_t t = 0; t < programZeroDelay && t < in.frames(); ++t)
        ASSERT_EQ(mixed.l[t], in.l[t] * 0.5f) << t;
}

// Hosts pass blocks shorter or longer than announced: whatever the length,
// the output is exactly that of whole blocks, with no added delay.
class EchoBlockLengthTest : public ::testing::TestWithParam<size_t>
{
};

TEST_P(EchoBlockLengthTest, AnyHostLengthGivesTheWholeBlockOutput)
{
    // Full cross, feedback and a one-sample echo make every wet frame differ.
    auto configure = [](morvhost::Instance& fx) {
        fx.setParameter(0, 0.0f);
        fx.setParameter(2, 0.5f);
        fx.setParameter(3, 0.7f);
        fx.resume();
    };
    LoadedPlugin reference("MorvEcho", blockFrames);
    LoadedPlugin subject("MorvEcho", blockFrames);
    configure(*reference.fx);
    configure(*subject.fx);
    const Signal in = harness::noise(24 * blockFrames, 7); // also whole 4096-frame blocks
    const Signal expected = harness::process(*reference.fx, in, blockFrames);
    const Signal got = harness::process(*subject.fx, in, GetParam());
    EXPECT_EQ(got.l, expected.l);
    EXPECT_EQ(got.r, expected.r);
}

INSTANTIATE_TEST_SUITE_P(HostBlocks, EchoBlockLengthTest,
                         ::testing::Values(1, 7, 511, 513, 1024, 4096),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return "Frames" + std::to_string(info.param);
                         });

// Hosts write in their own order, repeat writes and load programs between
// blocks: each request must land once, in order, as an immediate change.
TEST(EchoPluginRequests, LandInTheOrderMade)
{
    writeorder::expectRandomRequestsLandInOrder<Echo>("MorvEcho", EchoPlugin::parameters, EchoPlugin::programCount);
}

} // namespace
