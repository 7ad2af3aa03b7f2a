// What a plug-in does when the general heap refuses it memory outside the
// audio path: a library that loads without its refusing allocator's pool,
// and a block-size change whose wet buffers cannot be had. The refusals come
// from the allocation hooks of HeapHooks.h.

#include "HeapHooks.h"
#include "PluginHarness.h"
#include "VstHost.h"

#include "Misc/Allocator.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using harness::Signal;

constexpr size_t poolBytes = Allocator::firstPoolBytes;

#define SKIP_WITHOUT_HOOKS()                                                                       \
    if (!heaphooks::active)                                                                        \
    GTEST_SKIP() << "the sanitizers own the allocator"

// The refusing allocator is built while a library loads, where an exception
// ends the host: without its pool it must still be built, and still refuse.
TEST(HeapFailure, RefusingAllocatorIsBuiltWithoutItsPool)
{
    SKIP_WITHOUT_HOOKS();
    const heaphooks::Refusal refusal(poolBytes);
    DummyAllocator dummy;
    EXPECT_GT(refusal.refused(), 0);
    EXPECT_EQ(dummy.memPools(), 0u);
    EXPECT_EQ(dummy.freePools(), 0u);
    EXPECT_EQ(dummy.totalAlloced(), 0u);
    try
    {
        dummy.alloc_mem(8);
        ADD_FAILURE() << "returned";
    }
    catch (const char* what)
    {
        EXPECT_STREQ(what, "(de)allocation forbidden");
    }
    // A working allocator without its pool is no allocator at all.
    EXPECT_THROW(AllocatorClass(), std::bad_alloc);
}

// A host loading the library when the heap cannot spare 10 MiB must not be
// ended by it; the plug-in then opens and works once memory is back.
TEST(HeapFailure, LibraryLoadsWhenTheFirstPoolIsRefused)
{
    SKIP_WITHOUT_HOOKS();
    std::unique_ptr<morvhost::Library> library;
    {
        const heaphooks::Refusal refusal(poolBytes);
        library = std::make_unique<morvhost::Library>(harness::pluginPath("MorvEcho"));
        EXPECT_EQ(refusal.refused(), 1) << "the library's refusing allocator asks for its pool once";
    }
    auto fx = library->open(512, 44100.0);
    fx->resume();
    const Signal in = harness::noise(4 * 512);
    const Signal out = harness::process(*fx, in, 512);
    for (size_t t = 0; t < in.frames(); ++t)
        ASSERT_EQ(out.l[t], in.l[t] * 0.5f) << t; // the echo has not arrived yet
    fx.reset();
}

// Wet buffers the heap refuses, at the start and at a block-size change: the
// plug-in says so once, keeps no effect (none may write into freed buffers),
// passes audio through, and a later block size that fits brings it back.
TEST(HeapFailure, RefusedWetBuffersPassAudioThroughUntilARebuild)
{
    SKIP_WITHOUT_HOOKS();
    constexpr int refusedBlock = 3001; // no other request of this size
    for (bool atOpen : {true, false})
    {
        SCOPED_TRACE(atOpen ? "at open" : "at a block-size change");
        morvhost::Library library(harness::pluginPath("MorvEcho"));
        std::unique_ptr<morvhost::Instance> fx;
        testing::internal::CaptureStderr();
        {
            const heaphooks::Refusal refusal(refusedBlock * sizeof(float));
            if (atOpen)
            {
                fx = library.open(refusedBlock, 44100.0);
            }
            else
            {
                fx = library.open(512, 44100.0);
                fx->resume();
                harness::process(*fx, harness::noise(2048), 512);
                fx->suspend();
                fx->setBlockSize(refusedBlock);
            }
            EXPECT_GT(refusal.refused(), 0);
        }
        const std::string messages = testing::internal::GetCapturedStderr();
        const std::string expected = "MorvEcho: cannot build the effect at 44100 Hz with 3001-frame blocks "
                                     "(out of memory for the wet buffers); passing audio through";
        EXPECT_NE(messages.find(expected), std::string::npos) << messages;
        EXPECT_EQ(messages.find("cannot build", messages.find("cannot build") + 1), std::string::npos) << messages;

        fx->resume();
        const Signal in = harness::noise(3 * refusedBlock);
        const Signal through = harness::process(*fx, in, refusedBlock);
        EXPECT_EQ(through.l, in.l);
        EXPECT_EQ(through.r, in.r);

        fx->suspend();
        fx->setBlockSize(1024);
        fx->resume();
        const Signal mixed = harness::process(*fx, in, 1024);
        for (size_t t = 0; t < in.frames(); ++t)
            ASSERT_EQ(mixed.l[t], in.l[t] * 0.5f) << t;
        fx.reset();
    }
}

} // namespace
