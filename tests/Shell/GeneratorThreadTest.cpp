// Instances of one library processing at once on two threads, as a host with
// two audio threads runs them: they share the library's one random generator,
// which their oscillators step at every cycle wrap. Run under
// ThreadSanitizer as well, which sees any unsynchronised step.

#include "PluginHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

namespace {

using harness::LibraryCopy;
using harness::Signal;

// At 44100 Hz a block of 1024 frames takes the fastest oscillator past half a
// cycle, its cap: each channel wraps every other block, one draw per block.
constexpr int blockFrames = 1024;
constexpr double sampleRateHz = 44100.0;
constexpr int busyBlocks = 400;
constexpr int laterBlocks = 8;

//! A deliverable whose effect draws while it processes, and the host
//! parameters that make its oscillator fast, random and heard.
struct Drawing
{
    const char* deliverable;
    int lfoDepth; //!< host parameter, or -1 when the oscillator is always heard
};

void PrintTo(const Drawing& d, std::ostream* os) { *os << d.deliverable; }

constexpr int lfoFrequency = 0; // host parameters of every deliverable below
constexpr int lfoRandomness = 1;

//! A working instance whose oscillator runs as fast as it can, draws every
//! new amplitude at random and moves the effect as far as it can.
std::unique_ptr<morvhost::Instance> openFast(LibraryCopy& library, const Drawing& d)
{
    auto fx = library.open(blockFrames, sampleRateHz);
    fx->setParameter(lfoFrequency, 1.0f);
    fx->setParameter(lfoRandomness, 1.0f);
    if (d.lfoDepth >= 0)
        fx->setParameter(d.lfoDepth, 1.0f);
    return fx;
}

enum class Busy
{
    none,
    oneAfterTheOther,
    atOnce, //!< on two threads
};

//! In a fresh library, two fast instances process busyBlocks blocks each (or
//! none); then a third instance opens, and its oscillator starts from
//! whatever state they left. Its output.
Signal laterInstanceAfter(const Drawing& d, Busy busy)
{
    LibraryCopy copy(harness::pluginPath(d.deliverable));
    auto first = openFast(copy, d);
    auto second = openFast(copy, d);
    const Signal in = harness::noise(busyBlocks * blockFrames, 17);
    Signal outFirst, outSecond;
    auto work = [&in](morvhost::Instance& fx, Signal& out) { out = harness::process(fx, in, blockFrames); };
    if (busy == Busy::atOnce)
    {
        std::thread one(work, std::ref(*first), std::ref(outFirst));
        std::thread two(work, std::ref(*second), std::ref(outSecond));
        one.join();
        two.join();
    }
    else if (busy == Busy::oneAfterTheOther)
    {
        work(*first, outFirst);
        work(*second, outSecond);
    }
    EXPECT_TRUE(harness::allFinite(outFirst));
    EXPECT_TRUE(harness::allFinite(outSecond));

    auto later = openFast(copy, d);
    return harness::process(*later, harness::noise(laterBlocks * blockFrames, 23), blockFrames);
}

class GeneratorThreadTest : public ::testing::TestWithParam<Drawing>
{
};

// Draws made at once on two threads each take a whole step of the one
// sequence: none is lost or repeated, so the library's state afterwards,
// which a later instance's oscillator starts from, is the one that the same
// draws made one after the other leave.
TEST_P(GeneratorThreadTest, InstancesOnTwoThreadsLeaveTheSequenceWhole)
{
    const Signal oneAfterTheOther = laterInstanceAfter(GetParam(), Busy::oneAfterTheOther);
    const Signal atOnce = laterInstanceAfter(GetParam(), Busy::atOnce);
    EXPECT_EQ(atOnce.l, oneAfterTheOther.l);
    EXPECT_EQ(atOnce.r, oneAfterTheOther.r);
    // The comparison sees the state: without the busy draws the later
    // instance sounds otherwise.
    EXPECT_NE(laterInstanceAfter(GetParam(), Busy::none).l, oneAfterTheOther.l);
}

INSTANTIATE_TEST_SUITE_P(Deliverables, GeneratorThreadTest,
                         ::testing::Values(Drawing{"MorvPhaser", -1}, Drawing{"MorvChorus", -1},
                                           Drawing{"MorvAlienWah", -1}, Drawing{"MorvDynamicFilter", 4}),
                         [](const ::testing::TestParamInfo<Drawing>& info) {
                             return std::string(info.param.deliverable);
                         });

} // namespace
