// The audio path of every built plug-in must not touch the general heap. The
// test executable replaces the allocation functions with counting ones that
// forward to glibc; a plug-in loaded into it calls them like any other code.

#include "VstHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>

namespace {

std::atomic<bool> counting{false};
std::atomic<long> heapCalls{0};

} // namespace

#if !defined(MORV_SANITIZE)

// The sanitizers bring their own allocator; there these stay glibc's.

extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* ptr);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

inline void note()
{
    if (counting.load(std::memory_order_relaxed))
        heapCalls.fetch_add(1, std::memory_order_relaxed);
}

void* allocate(size_t size)
{
    note();
    if (void* ptr = __libc_malloc(size == 0 ? 1 : size))
        return ptr;
    throw std::bad_alloc();
}

void* allocateAligned(size_t size, std::align_val_t alignment)
{
    note();
    if (void* ptr = __libc_memalign(static_cast<size_t>(alignment), size == 0 ? 1 : size))
        return ptr;
    throw std::bad_alloc();
}

void release(void* ptr)
{
    note();
    __libc_free(ptr);
}

} // namespace

extern "C" {

void* malloc(size_t size)
{
    note();
    return __libc_malloc(size);
}

void free(void* ptr)
{
    note();
    __libc_free(ptr);
}

void* calloc(size_t count, size_t size)
{
    note();
    return __libc_calloc(count, size);
}

void* realloc(void* ptr, size_t size)
{
    note();
    return __libc_realloc(ptr, size);
}

void* memalign(size_t alignment, size_t size)
{
    note();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    note();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size)
{
    note();
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* ptr = __libc_memalign(alignment, size);
    if (ptr == nullptr)
        return ENOMEM;
    *result = ptr;
    return 0;
}

} // extern "C"

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    note();
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    note();
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    note();
    return __libc_memalign(static_cast<size_t>(alignment), size == 0 ? 1 : size);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    note();
    return __libc_memalign(static_cast<size_t>(alignment), size == 0 ? 1 : size);
}

void operator delete(void* ptr) noexcept { release(ptr); }
void operator delete[](void* ptr) noexcept { release(ptr); }
void operator delete(void* ptr, size_t) noexcept { release(ptr); }
void operator delete[](void* ptr, size_t) noexcept { release(ptr); }
void operator delete(void* ptr, const std::nothrow_t&) noexcept { release(ptr); }
void operator delete[](void* ptr, const std::nothrow_t&) noexcept { release(ptr); }
void operator delete(void* ptr, std::align_val_t) noexcept { release(ptr); }
void operator delete[](void* ptr, std::align_val_t) noexcept { release(ptr); }
void operator delete(void* ptr, size_t, std::align_val_t) noexcept { release(ptr); }
void operator delete[](void* ptr, size_t, std::align_val_t) noexcept { release(ptr); }
void operator delete(void* ptr, std::align_val_t, const std::nothrow_t&) noexcept { release(ptr); }
void operator delete[](void* ptr, std::align_val_t, const std::nothrow_t&) noexcept { release(ptr); }

#endif // !MORV_SANITIZE

namespace {

constexpr bool heapIsCounted =
#if defined(MORV_SANITIZE)
    false;
#else
    true;
#endif

//! Counts the heap calls made while it lives.
class HeapCount
{
public:
    HeapCount()
    {
        heapCalls = 0;
        counting = true;
    }
    ~HeapCount() { counting = false; }
    long calls() const { return heapCalls.load(); }
};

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

std::string testName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name = std::filesystem::path(info.param).stem().string();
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
    }

    void TearDown() override
    {
        plugin.reset();
        library.reset();
    }

    void processBlock(int32_t frames)
    {
        const float* inputs[2] = {inL.data(), inR.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        plugin->process(inputs, outputs, frames);
    }

    //! Heap calls made by processing blocks of the announced size and of the
    //! odd lengths, after a warm-up that is not counted.
    long heapCallsWhileProcessing()
    {
        for (int i = 0; i < warmUpBlocks; ++i)
            processBlock(blockFrames);
        HeapCount count;
        for (int i = 0; i < countedBlocks; ++i)
            processBlock(blockFrames);
        for (int32_t frames : oddLengths)
            processBlock(frames);
        return count.calls();
    }

    std::unique_ptr<morvhost::Library> library;
    std::unique_ptr<morvhost::Instance> plugin;
    std::vector<float> inL, inR, outL, outR;
};

// Any allocation, lock or system call inside run can miss the audio deadline;
// the heap is where they usually hide.
TEST_P(Realtime, ProcessingTouchesNoHeap)
{
    // Each parameter set changes the effect's configuration (delay lengths,
    // stage counts, filter types); the changes themselves may allocate.
    struct Setting
    {
        const char* name;
        float value; // normalised value for every parameter; below 0: leave the defaults
    };
    const Setting settings[] = {{"defaults", -1.0f}, {"all minimum", 0.0f}, {"all middle", 0.5f}, {"all maximum", 1.0f}};
    plugin->resume();
    for (const auto& setting : settings)
    {
        SCOPED_TRACE(setting.name);
        if (setting.value >= 0.0f)
            for (int p = 0; p < plugin->numParams(); ++p)
                plugin->setParameter(p, setting.value);
        const long calls = heapCallsWhileProcessing();
        if (heapIsCounted)
        {
            EXPECT_EQ(calls, 0);
        }
    }

    // A suspended effect switches itself on at its first block.
    plugin->suspend();
    const long calls = heapCallsWhileProcessing();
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

INSTANTIATE_TEST_SUITE_P(Plugins, Realtime, ::testing::ValuesIn(morvhost::findPlugins(MORV_PLUGIN_DIR)), testName);

// Without plug-ins the tests above would silently not exist.
TEST(RealtimeSetup, PluginsAreBuilt)
{
    EXPECT_FALSE(morvhost::findPlugins(MORV_PLUGIN_DIR).empty()) << "no plug-in in " << MORV_PLUGIN_DIR;
}

} // namespace
