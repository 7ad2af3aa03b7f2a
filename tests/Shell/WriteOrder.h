#pragma once

// A host's parameter writes and program loads between whole blocks, heard
// through our VST 2 host, against the plug-in's effect driven directly with
// one immediate change per request at the same block boundaries: every
// write must land, once, in the order the host made it.

#include "ParameterRequests.h"
#include "PluginHarness.h"
#include "PluginParameter.h"
#include "ScopedFlushToZero.h"

#include "Effect/EffectRig.h"
#include "Misc/Util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace writeorder {

using harness::Signal;

//! Event::index of a program load.
constexpr int programLoad = -1;

//! One host request: byte written to host parameter index, or program byte loaded.
struct Event
{
    int index;
    int byte;
};

//! The host's requests made just before given blocks.
using Schedule = std::map<size_t, std::vector<Event>>;

//! The generator's state when a library is loaded, and the framework's
//! description instance, which the library builds (and which draws) first.
constexpr uint32_t libraryLoadState = 0x1234;
constexpr unsigned descriptionRateHz = 44100;
constexpr int descriptionBlockFrames = 512;

//! The effect as a shell that changes it at once for every request drives it.
template <class Fx>
class ShellModel
{
public:
    ShellModel(unsigned rateHz, int blockFrames) : rig(rateHz, blockFrames) { load(0); }

    //! The host switches the plug-in on, then processes with its requests.
    Signal render(const Signal& in, const Schedule& schedule)
    {
        rig.fx.cleanup();
        const size_t block = static_cast<size_t>(rig.block);
        Signal out(in.frames());
        std::vector<float> l(block), r(block);
        for (size_t b = 0; b * block < in.frames(); ++b)
        {
            const auto found = schedule.find(b);
            if (found != schedule.end())
                for (const Event& e : found->second)
                    apply(e);
            const size_t start = b * block;
            std::copy_n(in.l.begin() + start, block, l.begin());
            std::copy_n(in.r.begin() + start, block, r.begin());
            {
                const ScopedFlushToZero flushDenormals;
                rig.fx.out(Stereo<float*>(l.data(), r.data()));
            }
            for (size_t i = 0; i < block; ++i)
            {
                out.l[start + i] = l[i] * 0.5f + rig.outL[i] * 0.5f;
                out.r[start + i] = r[i] * 0.5f + rig.outR[i] * 0.5f;
            }
        }
        return out;
    }

private:
    void apply(const Event& e)
    {
        if (e.index == programLoad)
            load(e.byte);
        else
            keepGoing([&] { rig.fx.changepar(e.index + 2, static_cast<unsigned char>(e.byte)); });
    }
    void load(int program)
    {
        keepGoing([&] { rig.fx.setpreset(static_cast<unsigned char>(program)); });
        rig.set({{0, 127}, {1, 64}});
    }
    //! A change the pool cannot fit leaves the effect as far as it got, and
    //! the shell goes on with it.
    template <class Change>
    static void keepGoing(Change change)
    {
        try
        {
            change();
        }
        catch (const std::bad_alloc&)
        {
        }
    }

    effectrig::EffectRig<Fx> rig;
};

//! What a freshly loaded library's first working instance plays.
template <class Fx>
Signal modelRender(unsigned rateHz, int blockFrames, const Signal& in, const Schedule& schedule)
{
    prng_state = libraryLoadState;
    {
        const ShellModel<Fx> description(descriptionRateHz, descriptionBlockFrames);
    }
    ShellModel<Fx> working(rateHz, blockFrames);
    return working.render(in, schedule);
}

//! What the plug-in at path plays through our host, given the requests
//! between whole blocks (program loads through its program selector).
template <size_t Rows>
Signal pluginRender(const std::string& path, const PluginParameter (&rows)[Rows], int programs,
                    unsigned rateHz, int blockFrames, const Signal& in, const Schedule& schedule)
{
    harness::LibraryCopy library(path);
    auto fx = library.open(blockFrames, rateHz);
    const size_t block = static_cast<size_t>(blockFrames);
    Signal out(in.frames());
    for (size_t b = 0; b * block < in.frames(); ++b)
    {
        const auto found = schedule.find(b);
        if (found != schedule.end())
            for (const Event& e : found->second)
            {
                if (e.index == programLoad)
                    fx->setParameter(static_cast<int>(Rows), static_cast<float>(e.byte) / static_cast<float>(programs - 1));
                else
                {
                    const PluginParameter& row = rows[e.index];
                    fx->setParameter(e.index, (static_cast<float>(e.byte) - row.min) / (row.max - row.min));
                }
            }
        const float* inputs[2] = {in.l.data() + b * block, in.r.data() + b * block};
        float* outputs[2] = {out.l.data() + b * block, out.r.data() + b * block};
        fx->process(inputs, outputs, blockFrames);
    }
    return out;
}

//! Random requests before some blocks: several at a time, repeats of one
//! parameter (with its value or another) among them, each byte within its
//! row's range, and program loads when asked for.
template <size_t Rows>
Schedule randomSchedule(const PluginParameter (&rows)[Rows], int programs, size_t blocks, uint32_t seed,
                        bool withPrograms)
{
    std::mt19937 generator(seed);
    Schedule schedule;
    for (size_t b = 1; b < blocks; ++b)
    {
        if (generator() % 3 != 0)
            continue;
        std::vector<Event>& events = schedule[b];
        for (int n = 1 + static_cast<int>(generator() % 6); n > 0; --n)
        {
            if (withPrograms && generator() % 6 == 0)
            {
                events.push_back({programLoad, static_cast<int>(generator() % static_cast<uint32_t>(programs))});
                continue;
            }
            const int index = static_cast<int>(generator() % Rows);
            const auto span = static_cast<uint32_t>(rows[index].max - rows[index].min) + 1;
            auto byte = [&] { return static_cast<int>(rows[index].min) + static_cast<int>(generator() % span); };
            events.push_back({index, byte()});
            if (generator() % 3 == 0)
                events.push_back({index, generator() % 2 == 0 ? events.back().byte : byte()});
        }
    }
    return schedule;
}

//! Whether the effect's half is heard from frame from on: the output is not
//! just half the input.
inline bool audible(const Signal& in, const Signal& out, size_t from)
{
    for (size_t t = from; t < in.frames(); ++t)
        if (out.l[t] != in.l[t] * 0.5f || out.r[t] != in.r[t] * 0.5f)
            return true;
    return false;
}

//! Every request lands once and in order: the plug-in plays, bit for bit,
//! what its effect plays when changed at once for every request. False,
//! having checked nothing, when that effect stays silent (which would show
//! nothing) and silence is allowed.
template <class Fx, size_t Rows>
bool checkImmediateChanges(const std::string& deliverable, const PluginParameter (&rows)[Rows], int programs,
                           unsigned rateHz, int blockFrames, size_t blocks, const Schedule& schedule,
                           bool mayBeSilent)
{
    bool loadsPrograms = false;
    for (const auto& [block, events] : schedule)
        for (const Event& e : events)
            loadsPrograms = loadsPrograms || e.index == programLoad;
    const Signal in = harness::noise(blocks * static_cast<size_t>(blockFrames), 7);
    const Signal expected = modelRender<Fx>(rateHz, blockFrames, in, schedule);
    if (!audible(in, expected, 0))
    {
        EXPECT_TRUE(mayBeSilent) << "a silent effect would show nothing";
        return false;
    }
    const std::string path =
        loadsPrograms ? harness::programSelectorPath(deliverable) : harness::pluginPath(deliverable);
    const Signal got = pluginRender(path, rows, programs, rateHz, blockFrames, in, schedule);
    EXPECT_TRUE(harness::allFinite(got));
    EXPECT_EQ(harness::firstDifference(got, expected), -1);
    return true;
}

template <class Fx, size_t Rows>
void expectImmediateChanges(const std::string& deliverable, const PluginParameter (&rows)[Rows], int programs,
                            unsigned rateHz, int blockFrames, size_t blocks, const Schedule& schedule)
{
    checkImmediateChanges<Fx>(deliverable, rows, programs, rateHz, blockFrames, blocks, schedule, false);
}

//! More writes in one gap than the plug-in queues (a fast automation sweep):
//! the queued ones land in order, then of the rest only each parameter's
//! last value, in the order those last writes were made.
template <class Fx, size_t Rows>
void expectBurstBeyondTheQueueKeepsEveryLastValue(const std::string& deliverable,
                                                  const PluginParameter (&rows)[Rows], int programs)
{
    constexpr int blockFrames = 512;
    constexpr size_t blocks = 200;
    constexpr size_t burstAt = 2;
    const Signal in = harness::noise(blocks * static_cast<size_t>(blockFrames), 5);
    // Random settings may not fit the pool or may leave the effect silent
    // for the whole run; such a burst would show nothing.
    for (uint32_t seed = 9; seed < 29; ++seed)
    {
        const Schedule random = randomSchedule(rows, programs, 200 * ParameterRequests::queueCapacity, seed, false);
        std::vector<Event> burst;
        for (const auto& [block, events] : random)
            burst.insert(burst.end(), events.begin(), events.end());
        ASSERT_GT(burst.size(), 2 * ParameterRequests::queueCapacity);

        std::vector<Event> landing(burst.begin(), burst.begin() + ParameterRequests::queueCapacity);
        std::vector<size_t> lastWrite(Rows, burst.size());
        for (size_t k = ParameterRequests::queueCapacity; k < burst.size(); ++k)
            lastWrite[static_cast<size_t>(burst[k].index)] = k;
        std::sort(lastWrite.begin(), lastWrite.end());
        for (size_t k : lastWrite)
            if (k < burst.size())
                landing.push_back(burst[k]);

        const Signal expected = modelRender<Fx>(44100, blockFrames, in, {{burstAt, landing}});
        if (!audible(in, expected, burstAt * static_cast<size_t>(blockFrames)))
            continue;
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const Signal got = pluginRender(harness::pluginPath(deliverable), rows, programs, 44100, blockFrames, in,
                                        {{burstAt, burst}});
        ASSERT_TRUE(harness::allFinite(got));
        EXPECT_EQ(harness::firstDifference(got, expected), -1);
        return;
    }
    ADD_FAILURE() << "no burst left the effect audible";
}

//! The same for random requests, without and with program loads, and for a
//! burst beyond the queue.
template <class Fx, size_t Rows>
void expectRandomRequestsLandInOrder(const std::string& deliverable, const PluginParameter (&rows)[Rows],
                                     int programs)
{
    constexpr int blockFrames = 512;
    constexpr size_t blocks = 200;
    constexpr int schedules = 2;
    for (bool withPrograms : {false, true})
    {
        // Random settings may not fit the pool or leave the effect silent
        // throughout: such schedules are passed over.
        int checked = 0;
        for (uint32_t seed = 1; seed < 40 && checked < schedules; ++seed)
        {
            SCOPED_TRACE(testing::Message() << (withPrograms ? "writes and program loads" : "writes")
                                            << ", seed " << seed);
            if (checkImmediateChanges<Fx>(deliverable, rows, programs, 44100, blockFrames, blocks,
                                          randomSchedule(rows, programs, blocks, seed, withPrograms), true))
                ++checked;
        }
        EXPECT_EQ(checked, schedules) << "too few schedules left the effect audible";
    }
    SCOPED_TRACE("a burst beyond the queue");
    expectBurstBeyondTheQueueKeepsEveryLastValue<Fx>(deliverable, rows, programs);
}

} // namespace writeorder
