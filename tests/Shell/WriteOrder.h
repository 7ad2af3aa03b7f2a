#pragma once

// A host's parameter writes and program loads between whole blocks, heard
// through our VST 2 host, against the plug-in's effect driven directly with
// one immediate change per request at the same block boundaries: every
// write must land, once, in the order the host made it.

#include "PluginHarness.h"
#include "PluginParameter.h"
#include "ScopedFlushToZero.h"

#include "Effect/EffectRig.h"
#include "Misc/Util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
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
            rig.fx.changepar(e.index + 2, static_cast<unsigned char>(e.byte));
    }
    void load(int program)
    {
        rig.fx.setpreset(static_cast<unsigned char>(program));
        rig.set({{0, 127}, {1, 64}});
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

//! Every request lands once and in order: the plug-in plays, bit for bit,
//! what its effect plays when changed at once for every request.
template <class Fx, size_t Rows>
void expectImmediateChanges(const std::string& deliverable, const PluginParameter (&rows)[Rows], int programs,
                            unsigned rateHz, int blockFrames, size_t blocks, const Schedule& schedule)
{
    bool loadsPrograms = false;
    for (const auto& [block, events] : schedule)
        for (const Event& e : events)
            loadsPrograms = loadsPrograms || e.index == programLoad;
    const Signal in = harness::noise(blocks * static_cast<size_t>(blockFrames), 7);
    const Signal expected = modelRender<Fx>(rateHz, blockFrames, in, schedule);
    const std::string path =
        loadsPrograms ? harness::programSelectorPath(deliverable) : harness::pluginPath(deliverable);
    const Signal got = pluginRender(path, rows, programs, rateHz, blockFrames, in, schedule);
    ASSERT_TRUE(harness::allFinite(got));
    EXPECT_EQ(harness::firstDifference(got, expected), -1);
}

//! The same for random requests, without and with program loads.
template <class Fx, size_t Rows>
void expectRandomRequestsLandInOrder(const std::string& deliverable, const PluginParameter (&rows)[Rows],
                                     int programs)
{
    constexpr int blockFrames = 512;
    constexpr size_t blocks = 32;
    for (bool withPrograms : {false, true})
        for (uint32_t seed : {1u, 2u})
        {
            SCOPED_TRACE(testing::Message() << (withPrograms ? "writes and program loads" : "writes")
                                            << ", seed " << seed);
            expectImmediateChanges<Fx>(deliverable, rows, programs, 44100, blockFrames, blocks,
                                       randomSchedule(rows, programs, blocks, seed, withPrograms));
        }
}

} // namespace writeorder
