// What the shell promises every plug-in's host, checked on every built
// plug-in through our VST 2 host: any cut of the host's blocks gives the
// sound of whole blocks, parameter writes from another thread never race the
// audio path, and parameter reads answer at once.

#include "PluginHarness.h"
#include "VstHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using harness::Signal;

constexpr int blockFrames = 512;
constexpr double sampleRateHz = 44100.0;
constexpr size_t renderBlocks = 40;

//! Sets its filters from a follower that reads its whole block first: exact
//! only when the host's cuts fall on block boundaries.
const std::set<std::string> exactOnlyOnBoundaries = {"MorvDynamicFilter"};

std::string deliverable(const std::string& path) { return std::filesystem::path(path).stem().string(); }

std::string testName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name = deliverable(info.param);
    std::replace_if(name.begin(), name.end(), [](unsigned char c) { return !std::isalnum(c); }, '_');
    return name;
}

struct Write
{
    int index;
    float normalised;
};

//! Host blocks and the parameter writes a host makes before some of them.
struct HostSchedule
{
    std::vector<size_t> lengths;
    std::map<size_t, std::vector<Write>> writesBeforeCall;
    //! The effect block at whose start each call's writes are applied: the
    //! first block boundary at or after the call's first frame.
    std::map<size_t, std::vector<Write>> writesAtBlock;
};

//! Cuts of 1 to 3 blocks (or whole blocks only), with writes of random
//! values to random parameters before every third call.
HostSchedule makeSchedule(uint32_t seed, size_t frames, int params, bool wholeBlocksOnly)
{
    std::mt19937 generator(seed);
    std::uniform_int_distribution<size_t> length(1, 3 * blockFrames);
    std::uniform_int_distribution<size_t> blocks(1, 3);
    std::uniform_int_distribution<int> parameter(0, params - 1);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    HostSchedule schedule;
    size_t start = 0;
    for (size_t call = 0; start < frames; ++call)
    {
        const size_t n = std::min(frames - start, wholeBlocksOnly ? blocks(generator) * blockFrames : length(generator));
        if (call % 3 == 1)
        {
            std::vector<Write> writes;
            for (int w = 0; w < 3; ++w)
                writes.push_back({parameter(generator), value(generator)});
            schedule.writesBeforeCall[call] = writes;
            auto& landing = schedule.writesAtBlock[(start + blockFrames - 1) / blockFrames];
            landing.insert(landing.end(), writes.begin(), writes.end());
        }
        schedule.lengths.push_back(n);
        start += n;
    }
    return schedule;
}

void write(morvhost::Instance& fx, const std::vector<Write>& writes)
{
    for (const Write& w : writes)
        fx.setParameter(w.index, w.normalised);
}

//! The host's cuts, with its writes before the calls, in place or not.
Signal renderCut(morvhost::Instance& fx, const Signal& in, const HostSchedule& schedule, bool inPlace)
{
    Signal out = in;
    size_t start = 0;
    for (size_t call = 0; call < schedule.lengths.size(); ++call)
    {
        const auto found = schedule.writesBeforeCall.find(call);
        if (found != schedule.writesBeforeCall.end())
            write(fx, found->second);
        const float* inputs[2] = {(inPlace ? out.l.data() : in.l.data()) + start,
                                  (inPlace ? out.r.data() : in.r.data()) + start};
        float* outputs[2] = {out.l.data() + start, out.r.data() + start};
        fx.process(inputs, outputs, static_cast<int32_t>(schedule.lengths[call]));
        start += schedule.lengths[call];
    }
    return out;
}

//! Whole blocks, with the same writes just before the blocks they land on.
Signal renderWhole(morvhost::Instance& fx, const Signal& in, const HostSchedule& schedule)
{
    Signal out(in.frames());
    for (size_t block = 0; block * blockFrames < in.frames(); ++block)
    {
        const auto found = schedule.writesAtBlock.find(block);
        if (found != schedule.writesAtBlock.end())
            write(fx, found->second);
        const size_t start = block * blockFrames;
        const float* inputs[2] = {in.l.data() + start, in.r.data() + start};
        float* outputs[2] = {out.l.data() + start, out.r.data() + start};
        fx.process(inputs, outputs, blockFrames);
    }
    return out;
}

using harness::LibraryCopy;

class ShellContract : public ::testing::TestWithParam<std::string>
{
protected:
    std::unique_ptr<morvhost::Instance> open() { return library.open(blockFrames, sampleRateHz); }

    LibraryCopy library{GetParam()};
};

// Hosts cut their blocks anywhere (at automation points, for instance): the
// sound must be that of whole blocks, bit for bit and with no delay, with
// parameter changes landing on the same effect block boundaries.
TEST_P(ShellContract, AnyHostCutGivesTheWholeBlockSound)
{
    const bool exactAnywhere = exactOnlyOnBoundaries.count(deliverable(GetParam())) == 0;
    const Signal in = harness::noise(renderBlocks * blockFrames, 11);
    struct Case
    {
        const char* name;
        uint32_t seed;
        bool wholeBlocksOnly;
        bool inPlace;
    };
    const Case cases[] = {
        {"random cuts", 1, false, false},
        {"random cuts in place", 2, false, true},
        {"cuts on block boundaries", 3, true, false},
        {"cuts on block boundaries in place", 4, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LibraryCopy referenceLibrary(GetParam()), subjectLibrary(GetParam());
        auto reference = referenceLibrary.open(blockFrames, sampleRateHz);
        auto subject = subjectLibrary.open(blockFrames, sampleRateHz);
        const HostSchedule schedule = makeSchedule(c.seed, in.frames(), reference->numParams(), c.wholeBlocksOnly);
        const Signal expected = renderWhole(*reference, in, schedule);
        const Signal got = renderCut(*subject, in, schedule, c.inPlace);
        ASSERT_TRUE(harness::allFinite(got));
        if (exactAnywhere || c.wholeBlocksOnly)
        {
            EXPECT_EQ(harness::firstDifference(got, expected), -1);
        }
        for (int p = 0; p < reference->numParams(); ++p)
            EXPECT_EQ(subject->getParameter(p), reference->getParameter(p)) << "parameter " << p;
    }
}

// A host's interface threads (its user interface, its automation) write
// while its audio thread processes: the writes must neither corrupt nor
// crash the audio path (the sanitizer builds see any use of freed memory or
// data race), and in the end the last one of each parameter must be applied.
TEST_P(ShellContract, WritesFromOtherThreadsNeverRaceTheAudio)
{
    constexpr auto runFor = std::chrono::milliseconds(1500);
    constexpr int writers = 3;
    auto fx = open();
    const int params = fx->numParams();
    std::vector<float> last(params, -1.0f);
    std::atomic<bool> stop{false};
    // Each writer has parameters of its own, so each parameter's last write is known.
    std::vector<std::thread> hosts;
    for (int w = 0; w < writers; ++w)
        hosts.emplace_back([&, w] {
            std::mt19937 generator(5 + w);
            std::uniform_real_distribution<float> value(0.0f, 1.0f);
            while (!stop.load())
                for (int p = w; p < params; p += writers)
                    fx->setParameter(p, last[p] = value(generator));
        });

    const Signal in = harness::noise(3 * blockFrames, 9);
    Signal out(in.frames());
    std::mt19937 generator(6);
    std::uniform_int_distribution<int32_t> length(1, 3 * blockFrames);
    bool finite = true;
    const auto until = std::chrono::steady_clock::now() + runFor;
    while (std::chrono::steady_clock::now() < until && finite)
    {
        const int32_t n = length(generator);
        const float* inputs[2] = {in.l.data(), in.r.data()};
        float* outputs[2] = {out.l.data(), out.r.data()};
        fx->process(inputs, outputs, n);
        for (int32_t t = 0; t < n; ++t)
            finite = finite && std::isfinite(out.l[t]) && std::isfinite(out.r[t]);
    }
    stop = true;
    for (std::thread& host : hosts)
        host.join();
    EXPECT_TRUE(finite);

    // The last writes are applied at the next block; a plug-in given them
    // between two blocks must end up the same.
    harness::process(*fx, in, blockFrames);
    auto reference = open();
    for (int p = 0; p < params; ++p)
        reference->setParameter(p, last[p]);
    harness::process(*reference, in, blockFrames);
    for (int p = 0; p < params; ++p)
        EXPECT_EQ(fx->getParameter(p), reference->getParameter(p)) << "parameter " << p;
}

// Hosts should switch a plug-in off before they change its sample rate or
// block size, but some do it from another thread while audio runs: a change
// must never rebuild the effect under a block in progress (the sanitizer
// build sees any use of freed memory), and every block must come out whole
// and finite; afterwards the plug-in plays as before.
TEST_P(ShellContract, RateAndBlockChangesFromAnotherThreadNeverRaceTheAudio)
{
    constexpr auto runFor = std::chrono::milliseconds(1000);
    auto fx = open();
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::thread host([&] {
        const double rates[] = {48000.0, 96000.0, sampleRateHz};
        const int blocks[] = {256, 1024, 100, blockFrames};
        for (int k = 0; !stop.load(); ++k)
        {
            fx->setSampleRate(rates[k % 3]);
            fx->setBlockSize(blocks[k % 4]);
            ++changes;
        }
    });

    const Signal in = harness::noise(3 * blockFrames, 9);
    Signal out(in.frames());
    std::mt19937 generator(6);
    std::uniform_int_distribution<int32_t> length(1, 3 * blockFrames);
    bool finite = true;
    int calls = 0;
    const auto until = std::chrono::steady_clock::now() + runFor;
    while ((std::chrono::steady_clock::now() < until || changes.load() < 10) && finite)
    {
        const int32_t n = length(generator);
        const float* inputs[2] = {in.l.data(), in.r.data()};
        float* outputs[2] = {out.l.data(), out.r.data()};
        fx->process(inputs, outputs, n);
        ++calls;
        for (int32_t t = 0; t < n; ++t)
            finite = finite && std::isfinite(out.l[t]) && std::isfinite(out.r[t]);
    }
    stop = true;
    host.join();
    EXPECT_TRUE(finite);
    EXPECT_GT(calls, 0);

    // Back at the first rate and block size, the effect plays: its wet half
    // is no longer silent or a copy of the dry one.
    fx->setSampleRate(sampleRateHz);
    fx->setBlockSize(blockFrames);
    const Signal again = harness::noise(64 * blockFrames, 3);
    const Signal after = harness::process(*fx, again, blockFrames);
    EXPECT_TRUE(harness::allFinite(after));
    bool wet = false;
    for (size_t t = 0; t < again.frames() && !wet; ++t)
        wet = after.l[t] != again.l[t] * 0.5f || after.r[t] != again.r[t] * 0.5f;
    EXPECT_TRUE(wet) << "the effect is gone";
}

// A broken upstream plug-in sends infinities or NaN: they must not ruin the
// effect until it is reset. The plug-in must play exactly what it plays for
// zeros in their place (the dry half passes the host's samples as they came),
// and stay finite wherever its input is.
TEST_P(ShellContract, BadInputSamplesPlayAsZeros)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr size_t badAt = 5 * blockFrames + 100;
    struct Case
    {
        const char* name;
        float value;
        size_t length;
        bool left, right;
    };
    const Case cases[] = {
        {"one NaN on the left", nan, 1, true, false},
        {"one NaN on the right", nan, 1, false, true},
        {"one +inf in both", inf, 1, true, true},
        {"one -inf on the left", -inf, 1, true, false},
        {"a block of NaN on the right", nan, blockFrames, false, true},
        {"a block of NaN in both", nan, blockFrames, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Signal bad = harness::noise(renderBlocks * blockFrames, 21);
        Signal zeros = bad;
        for (size_t t = badAt; t < badAt + c.length; ++t)
        {
            if (c.left)
                bad.l[t] = c.value, zeros.l[t] = 0.0f;
            if (c.right)
                bad.r[t] = c.value, zeros.r[t] = 0.0f;
        }
        LibraryCopy badLibrary(GetParam()), zeroLibrary(GetParam());
        auto badFx = badLibrary.open(blockFrames, sampleRateHz);
        auto zeroFx = zeroLibrary.open(blockFrames, sampleRateHz);
        // Host blocks that cut the effect's blocks, the same for both.
        const HostSchedule cuts = makeSchedule(31, bad.frames(), 1, deliverable(GetParam()) == "MorvDynamicFilter");
        const Signal got = renderCut(*badFx, bad, {cuts.lengths, {}, {}}, false);
        const Signal expected = renderCut(*zeroFx, zeros, {cuts.lengths, {}, {}}, false);
        long firstWrong = -1;
        for (size_t t = 0; t < got.frames() && firstWrong < 0; ++t)
        {
            const bool sameL = std::isfinite(bad.l[t]) ? got.l[t] == expected.l[t] : !std::isfinite(got.l[t]);
            const bool sameR = std::isfinite(bad.r[t]) ? got.r[t] == expected.r[t] : !std::isfinite(got.r[t]);
            if (!sameL || !sameR)
                firstWrong = static_cast<long>(t);
        }
        EXPECT_EQ(firstWrong, -1);
    }
}

// A host reads a parameter right after writing it, before any block: it must
// see what it wrote. NaN is no value and changes nothing, except where the
// framework itself turns it into a switch's "off" before the shell sees it.
TEST_P(ShellContract, ReadsAnswerAtOnceAndNaNIsIgnored)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    auto fx = open();
    for (int p = 0; p < fx->numParams(); ++p)
    {
        SCOPED_TRACE(p);
        for (float written : {1.0f, 0.0f, 1.0f})
        {
            fx->setParameter(p, written);
            EXPECT_EQ(fx->getParameter(p), written);
        }
        fx->setParameter(p, nan);
        EXPECT_EQ(fx->getParameter(p), fx->isSwitch(p) ? 0.0f : 1.0f);
        fx->setParameter(p, 1.0f);
    }
    // The same once applied: NaN between blocks leaves the effect as it is.
    harness::process(*fx, harness::noise(blockFrames), blockFrames);
    for (int p = 0; p < fx->numParams(); ++p)
        if (!fx->isSwitch(p))
            fx->setParameter(p, nan);
    harness::process(*fx, harness::noise(blockFrames), blockFrames);
    auto reference = open();
    for (int p = 0; p < fx->numParams(); ++p)
        reference->setParameter(p, 1.0f);
    harness::process(*reference, harness::noise(blockFrames), blockFrames);
    for (int p = 0; p < fx->numParams(); ++p)
        EXPECT_EQ(fx->getParameter(p), reference->getParameter(p)) << "parameter " << p;
}

INSTANTIATE_TEST_SUITE_P(Plugins, ShellContract, ::testing::ValuesIn(morvhost::findPlugins(MORV_PLUGIN_DIR)), testName);

} // namespace
