// The audio path of every built plug-in must not touch the general heap,
// counted through the allocation hooks of HeapHooks.h.

#include "HeapHooks.h"
#include "VstHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using heaphooks::HeapCount;
constexpr bool heapIsCounted = heaphooks::active;

constexpr int blockFrames = 512;
constexpr double sampleRateHz = 44100.0;
constexpr int warmUpBlocks = 4;
constexpr int countedBlocks = 200;
// Host blocks shorter and longer than the announced one, down to one frame.
constexpr int32_t oddLengths[] = {1, 7, 511, 513, 1024};
constexpr int32_t longestBlock = 1024;

// The test's own allocations go through the counters: keeps the compiler
// from dropping them and shows the interposition works at all.
void* volatile keep = nullptr;

//! More writes in one gap than a plug-in queues.
constexpr int burstWrites = 3 * 4096;

std::string testName(const ::testing::TestParamInfo<std::string>& info)
{
    const std::filesystem::path path(info.param);
    std::string name = path.stem().string();
    if (path.parent_path() == std::filesystem::path(MORV_TEST_PLUGIN_DIR))
        name += "WithProgramSelector";
    std::replace_if(name.begin(), name.end(), [](unsigned char c) { return !std::isalnum(c); }, '_');
    return name;
}

class Realtime : public ::testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        library = std::make_unique<morvhost::Library>(GetParam());
        plugin = library->open(blockFrames, sampleRateHz);
        std::mt19937 generator(20240601);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        for (auto* channel : {&inL, &inR})
        {
            channel->resize(longestBlock);
            for (float& s : *channel)
                s = uniform(generator);
        }
        outL.assign(longestBlock, 0.0f);
        outR.assign(longestBlock, 0.0f);
        badL = inL;
        badR = inR;
        badL[3] = std::numeric_limits<float>::quiet_NaN();
        badR[100] = std::numeric_limits<float>::infinity();
        badR[511] = -std::numeric_limits<float>::infinity();
    }

    void TearDown() override
    {
        plugin.reset();
        library.reset();
    }

    void processBlock(int32_t frames, bool badInput = false)
    {
        const float* inputs[2] = {badInput ? badL.data() : inL.data(), badInput ? badR.data() : inR.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        plugin->process(inputs, outputs, frames);
    }

    //! Writes every parameter (nothing for a value below 0).
    void writeAll(float normalised)
    {
        if (normalised >= 0.0f)
            for (int p = 0; p < plugin->numParams(); ++p)
                plugin->setParameter(p, normalised);
    }

    //! Heap calls made by writing the parameters and processing blocks of the
    //! announced size and of the odd lengths, where the plug-in applies the
    //! writes; the same writes again in the middle of the odd lengths; a
    //! burst of writes beyond what the plug-in queues; input with infinities
    //! and NaN.
    long heapCallsWhileProcessing(float normalised)
    {
        HeapCount count;
        writeAll(normalised);
        for (int i = 0; i < countedBlocks; ++i)
            processBlock(blockFrames);
        for (int32_t frames : oddLengths)
        {
            processBlock(frames);
            writeAll(normalised);
        }
        processBlock(blockFrames);
        if (normalised >= 0.0f)
            for (int w = 0; w < burstWrites; ++w)
                plugin->setParameter(w % plugin->numParams(), normalised);
        processBlock(blockFrames, true);
        processBlock(blockFrames);
        return count.calls();
    }

    std::unique_ptr<morvhost::Library> library;
    std::unique_ptr<morvhost::Instance> plugin;
    std::vector<float> inL, inR, badL, badR, outL, outR;
};

// Any allocation, lock or system call inside run can miss the audio deadline;
// the heap is where they usually hide.
TEST_P(Realtime, ProcessingTouchesNoHeap)
{
    // Each parameter set changes the effect's configuration (delay lengths,
    // stage counts, filter types); the plug-in applies the changes while it
    // processes, from its pool.
    struct Setting
    {
        const char* name;
        float value; // normalised value for every parameter; below 0: leave the defaults
    };
    const Setting settings[] = {{"defaults", -1.0f}, {"all minimum", 0.0f}, {"all middle", 0.5f}, {"all maximum", 1.0f}};
    plugin->resume();
    for (int i = 0; i < warmUpBlocks; ++i)
        processBlock(blockFrames);
    for (const auto& setting : settings)
    {
        SCOPED_TRACE(setting.name);
        const long calls = heapCallsWhileProcessing(setting.value);
        if (heapIsCounted)
        {
            EXPECT_EQ(calls, 0);
        }
    }

    // A suspended effect switches itself on at its first block.
    plugin->suspend();
    const long calls = heapCallsWhileProcessing(0.25f);
    if (!heapIsCounted)
        GTEST_SKIP() << "processed, but the heap is not counted: the sanitizers own the allocator";
    EXPECT_EQ(calls, 0);
}

// A counter that never counts would pass every plug-in; it must see both the
// test's own calls and a plug-in's.
TEST_P(Realtime, CounterSeesPluginAllocations)
{
    if (!heapIsCounted)
        GTEST_SKIP() << "the sanitizers own the allocator";
    {
        HeapCount count;
        keep = std::malloc(24);
        std::free(keep);
        keep = ::operator new(24);
        ::operator delete(keep);
        EXPECT_EQ(count.calls(), 4);
    }
    // A new block size rebuilds the plug-in's buffers and effect.
    HeapCount count;
    plugin->setBlockSize(2 * blockFrames);
    EXPECT_GT(count.calls(), 0);
}

//! The plug-ins, and their test builds, whose last parameter loads programs.
std::vector<std::string> pluginsAndTestBuilds()
{
    std::vector<std::string> paths = morvhost::findPlugins(MORV_PLUGIN_DIR);
    const std::vector<std::string> selectors = morvhost::findPlugins(MORV_TEST_PLUGIN_DIR);
    paths.insert(paths.end(), selectors.begin(), selectors.end());
    return paths;
}

INSTANTIATE_TEST_SUITE_P(Plugins, Realtime, ::testing::ValuesIn(pluginsAndTestBuilds()), testName);

// Without plug-ins the tests above would silently not exist.
TEST(RealtimeSetup, PluginsAreBuilt)
{
    EXPECT_FALSE(morvhost::findPlugins(MORV_PLUGIN_DIR).empty()) << "no plug-in in " << MORV_PLUGIN_DIR;
}

} // namespace
