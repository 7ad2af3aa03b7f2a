#include "PhaserPlugin.h"

#include "PluginHarness.h"
#include "WriteOrder.h"
#include "ScopedFlushToZero.h"

#include "Misc/Util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using harness::LoadedPlugin;
using harness::Signal;

constexpr int blockFrames = 512;
constexpr unsigned rateHz = 44100;

//! What the shell makes of noise through a phaser built in
//! this process: program 0 applied twice, volume 127, panning 64, activated,
//! each frame half dry and half wet.
Signal mixedThroughPhaser(const Signal& in)
{
    AllocatorClass pool;
    std::vector<float> wetL(blockFrames), wetR(blockFrames);
    Phaser phaser(EffectParams(pool, false, wetL.data(), wetR.data(), 0, rateHz, blockFrames));
    phaser.setpreset(0);
    phaser.changepar(0, 127);
    phaser.changepar(1, 64);
    phaser.cleanup();

    const ScopedFlushToZero flushDenormals; // as the shell processes
    Signal out(in.frames());
    std::vector<float> l(blockFrames), r(blockFrames);
    for (size_t start = 0; start < in.frames(); start += blockFrames)
    {
        std::copy_n(in.l.begin() + start, blockFrames, l.begin());
        std::copy_n(in.r.begin() + start, blockFrames, r.begin());
        phaser.out(Stereo<float*>(l.data(), r.data()));
        for (int i = 0; i < blockFrames; ++i)
        {
            out.l[start + i] = l[i] * 0.5f + wetL[i] * 0.5f;
            out.r[start + i] = r[i] * 0.5f + wetR[i] * 0.5f;
        }
    }
    return out;
}

//! The library's generator after n draws from its load state.
uint32_t stateAfterDraws(int n)
{
    prng_state = 0x1234;
    for (int i = 0; i < n; ++i)
        SYNTH_T::numRandom();
    return prng_state;
}

// Every instance of one library draws from one generator: the framework's
// description instance takes the first four draws, the first working
// instance the next four, so the second working instance's oscillator starts
// from the state after eight. (First in the file: it needs the library
// freshly loaded in this process.)
TEST(PhaserPluginGenerator, SecondInstanceContinuesTheLibrarysSequence)
{
    morvhost::Library library(harness::pluginPath("MorvPhaser"));
    std::unique_ptr<morvhost::Instance> first = library.open(blockFrames);
    std::unique_ptr<morvhost::Instance> second = library.open(blockFrames);
    second->resume();
    const Signal in = harness::noise(16 * blockFrames, 3);
    const Signal got = harness::process(*second, in, blockFrames);
    second.reset();
    first.reset();

    prng_state = stateAfterDraws(8);
    const Signal continued = mixedThroughPhaser(in);
    EXPECT_EQ(got.l, continued.l);
    EXPECT_EQ(got.r, continued.r);

    prng_state = stateAfterDraws(4);
    const Signal likeTheFirst = mixedThroughPhaser(in);
    EXPECT_NE(got.l, likeTheFirst.l);
    EXPECT_NE(got.r, likeTheFirst.r);
}

class PhaserPluginTest : public ::testing::Test
{
protected:
    const PluginParameter& row(int index) { return PhaserPlugin::parameters[index]; }

    LoadedPlugin plugin{"MorvPhaser", blockFrames};
    morvhost::Instance& fx = *plugin.fx;
};

// What a host shows about the plug-in before it processes anything.
TEST_F(PhaserPluginTest, ReportsItsIdentity)
{
    harness::expectIdentity(fx, {"MorvPhaser", "Phaser", "MVph", 13});
}

// Names as the binding cuts them, automation, and fresh values equal to
// program 0's, which the table's defaults repeat.
TEST_F(PhaserPluginTest, ParametersAreThoseOfTheTable)
{
    const std::string names[] = {"LFO Frequency", "LFO Randomness",   "LFO Type",
                                 "LFO Stereo",    "Depth",            "Feedback",
                                 "Stages",        "L/R Cross|Offset", "Subtract Output",
                                 "Phase|Width",   "Hyper",            "Distortion",
                                 "Analog"};
    ASSERT_NO_FATAL_FAILURE(harness::expectParameters(plugin, PhaserPlugin::parameters, 13));
    for (int i = 0; i < fx.numParams(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(row(i).name, names[i]);
        EXPECT_TRUE(fx.isAutomatable(i));
        EXPECT_EQ(row(i).def, Phaser::presets[0][i + 2]);
    }
}

// Every program, written through the host parameters, reads back as its row
// and processes noise into finite output.
TEST_F(PhaserPluginTest, EveryProgramsValuesProcessNoise)
{
    fx.resume();
    const Signal in = harness::noise(64 * blockFrames, 5);
    for (int program = 0; program < Phaser::presetCount; ++program)
    {
        SCOPED_TRACE(PhaserPlugin::programNames[program]);
        const Signal out = harness::processProgram(plugin, PhaserPlugin::parameters,
                                                   Phaser::presets[program], in, blockFrames);
        EXPECT_TRUE(harness::allFinite(out));
        size_t wetFrames = 0;
        for (size_t t = 0; t < in.frames(); ++t)
            wetFrames += out.l[t] != in.l[t] * 0.5f;
        EXPECT_GT(wetFrames, in.frames() / 2) << "the wet half is there";
    }
}

// Hosts write in their own order, repeat writes and load programs between
// blocks: each request must land once, in order, as an immediate change.
TEST(PhaserPluginRequests, LandInTheOrderMade)
{
    writeorder::expectRandomRequestsLandInOrder<Phaser>("MorvPhaser", PhaserPlugin::parameters, PhaserPlugin::programCount);
}

} // namespace
