#pragma once

// A pool stand-in for tests of classes that take several blocks: every block
// comes from the system heap on its own, so the sanitizer build sees any
// access outside one, and the allocator can be told to refuse requests from
// some point on, to see what a class leaves behind when the pool runs out.

#include "Misc/Allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace checkedpool {

class CheckedAllocator : public AllocatorClass
{
public:
    //! The largest block served, as from a pool of the usual size.
    static constexpr size_t maxBlockBytes = Allocator::firstPoolBytes;

    ~CheckedAllocator() override
    {
        for (void* block : live)
            std::free(block);
    }

    void* alloc_mem(size_t n) override
    {
        ++requests;
        if (servable == 0 || n > maxBlockBytes)
            return nullptr;
        if (servable > 0)
            --servable;
        void* block = std::malloc(n == 0 ? 1 : n);
        live.insert(block);
        return block;
    }

    void dealloc_mem(void* block) override
    {
        EXPECT_EQ(live.erase(block), 1u) << "a block returned twice, or never handed out";
        std::free(block);
    }

    //! Serves the next n requests, then refuses every one; below 0: serves all.
    void serveOnly(long n) { servable = n; }
    size_t blocksOut() const { return live.size(); }
    long requestCount() const { return requests; }

private:
    std::set<void*> live;
    long servable = -1;
    long requests = 0;
};

} // namespace checkedpool
