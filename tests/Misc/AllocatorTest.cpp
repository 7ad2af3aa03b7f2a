#include "Misc/Allocator.h"

#include "tlsf.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr size_t MiB = 1 << 20;
// 10 MiB less the header, TLSF's control structure and the placement gaps.
constexpr size_t firstPoolUsableBytes = 10466072;
constexpr size_t blockHeaderBytes = 8;

struct Block
{
    char* ptr;
    size_t size;
    bool used;
};

std::vector<Block> walk(pool_t pool)
{
    std::vector<Block> blocks;
    tlsf_walk_pool(pool, [](void* ptr, size_t size, int used, void* user) {
        static_cast<std::vector<Block>*>(user)->push_back({static_cast<char*>(ptr), size, used != 0});
    }, &blocks);
    return blocks;
}

// A fresh pool hands out its lowest block first, and a pool begins at its
// first block's size word, one header before that block's data.
pool_t firstPoolOf(Allocator& memory)
{
    void* probe = memory.alloc_mem(1);
    memory.dealloc_mem(probe);
    return static_cast<char*>(probe) - blockHeaderBytes;
}

const Block* blockHolding(const std::vector<Block>& blocks, const void* address)
{
    const char* a = static_cast<const char*>(address);
    for (const Block& block : blocks)
        if (block.ptr <= a && a < block.ptr + block.size)
            return &block;
    return nullptr;
}

bool isWholeFreePool(const std::vector<Block>& blocks)
{
    return blocks.size() == 1 && !blocks[0].used && blocks[0].size == firstPoolUsableBytes;
}

class AllocatorTest : public testing::Test
{
protected:
    AllocatorClass memory;
};

} // namespace

// A wrong placement of TLSF inside the 10 MiB block shows as a first pool of
// another size (or as writes past the block).
TEST_F(AllocatorTest, FirstPoolIsOneFreeBlockOfTheExpectedSize)
{
    const std::vector<Block> blocks = walk(firstPoolOf(memory));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size, firstPoolUsableBytes);
    EXPECT_FALSE(blocks[0].used);
}

// Requests the pool cannot meet must raise, never return null or a block
// smaller than asked for, and must leave the pool as it was.
TEST_F(AllocatorTest, UnsatisfiableRequestsRaise)
{
    struct Huge { char bytes[16 * MiB]; };
    // Read at run time: a constant lets the compiler warn about the
    // element loop that the failed request never reaches.
    volatile size_t wrappingCount = SIZE_MAX / 4 + 2;
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"valloc of no elements", [&] { memory.valloc<float>(0); }},
        {"valloc of 2^32 bytes", [&] { memory.valloc<char>(size_t(1) << 32); }},
        {"valloc whose byte count wraps to 4", [&] { memory.valloc<float>(wrappingCount); }},
        {"valloc larger than the pool", [&] { memory.valloc<std::complex<float>>(2 * MiB); }},
        {"alloc of an object larger than the pool", [&] { memory.alloc<Huge>(); }},
    };
    const pool_t pool = firstPoolOf(memory);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_THROW(c.second(), std::bad_alloc);
        EXPECT_TRUE(isWholeFreePool(walk(pool)));
    }
}

// Pool memory is reused: valloc must zero what a previous user left behind,
// alloc must forward constructor arguments, and the release pattern must run
// the destructor and clear the owner's pointer.
TEST_F(AllocatorTest, TemplatesBuildAndRelease)
{
    float* dirty = memory.valloc<float>(1000);
    for (int i = 0; i < 1000; ++i)
        dirty[i] = 1.0f + i;
    memory.devalloc(dirty);
    EXPECT_EQ(dirty, nullptr);

    float* clean = memory.valloc<float>(1000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(clean[i], 0.0f) << "element " << i;
    memory.devalloc(clean);

    struct Counted
    {
        Counted(int& live, int value) : live(live), value(value) { ++live; }
        ~Counted() { --live; }
        int& live;
        int value;
    };
    int live = 0;
    Counted* object = memory.alloc<Counted>(live, 42);
    EXPECT_EQ(object->value, 42);
    EXPECT_EQ(live, 1);
    memory.dealloc(object);
    EXPECT_EQ(live, 0);
    EXPECT_EQ(object, nullptr);
    memory.dealloc(object); // a null pointer is skipped
}

// Without merging, space freed in pieces could never serve a larger request.
TEST_F(AllocatorTest, FreedNeighboursMergeToServeALargerRequest)
{
    const pool_t pool = firstPoolOf(memory);
    std::vector<char*> blocks;
    for (int i = 0; i < 9; ++i)
        blocks.push_back(memory.valloc<char>(MiB));
    EXPECT_THROW(memory.valloc<char>(2 * MiB), std::bad_alloc);

    // Odd ones first, so each even one then merges on both sides.
    for (size_t i = 1; i < blocks.size(); i += 2)
        memory.devalloc(blocks[i]);
    for (size_t i = 0; i < blocks.size(); i += 2)
        memory.devalloc(blocks[i]);
    EXPECT_TRUE(isWholeFreePool(walk(pool)));

    char* big = nullptr;
    EXPECT_NO_THROW(big = memory.valloc<char>(2 * MiB));
    memory.devalloc(big);
}

// The record holds 256 blocks: a rollback must return exactly those, not
// fewer and not the unrecorded ones.
TEST_F(AllocatorTest, RollbackReturnsTheFirst256Blocks)
{
    const pool_t pool = firstPoolOf(memory);
    std::vector<char*> blocks;
    memory.beginTransaction();
    for (int i = 0; i < 300; ++i)
        blocks.push_back(memory.valloc<char>(64));
    memory.rollbackTransaction();

    const std::vector<Block> walked = walk(pool);
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE("block " + std::to_string(i));
        const Block* holder = blockHolding(walked, blocks[i]);
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(holder->used, i >= Allocator::transactionCapacity);
    }
}

// A failed step of a multi-step construction must give back what the
// earlier steps took.
TEST_F(AllocatorTest, FailedRequestRollsBackTheOpenTransaction)
{
    const pool_t pool = firstPoolOf(memory);
    memory.beginTransaction();
    memory.valloc<float>(1000);
    memory.valloc<char>(MiB);
    memory.valloc<double>(3);
    EXPECT_THROW(memory.valloc<char>(20 * MiB), std::bad_alloc);
    EXPECT_TRUE(isWholeFreePool(walk(pool)));
}

// An object whose constructor raises never exists: its block must go back to
// the pool, except when an open transaction recorded it, whose rollback then
// returns it once (not twice).
TEST_F(AllocatorTest, ConstructorThatRaisesGivesItsBlockBack)
{
    struct Refuses
    {
        explicit Refuses(int) { throw std::runtime_error("refused"); }
        char payload[200];
    };
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in a transaction" : "without a transaction");
        AllocatorClass fresh;
        const pool_t pool = firstPoolOf(fresh);
        if (inTransaction)
            fresh.beginTransaction();
        EXPECT_THROW(fresh.alloc<Refuses>(1), std::runtime_error);
        if (inTransaction) {
            EXPECT_FALSE(isWholeFreePool(walk(pool)));
            fresh.rollbackTransaction();
        }
        EXPECT_TRUE(isWholeFreePool(walk(pool)));
    }
}

// A rollback outside a transaction must not free blocks the caller still owns.
TEST_F(AllocatorTest, RollbackOutsideATransactionReturnsNothing)
{
    enum class Before { nothing, endedTransaction, rolledBackTransaction };
    struct Case { const char* name; Before before; };
    for (const Case c : {Case{"never opened", Before::nothing},
                         Case{"after endTransaction", Before::endedTransaction},
                         Case{"after an earlier rollback", Before::rolledBackTransaction}}) {
        SCOPED_TRACE(c.name);
        AllocatorClass fresh;
        const pool_t pool = firstPoolOf(fresh);
        if (c.before != Before::nothing)
            fresh.beginTransaction();
        std::vector<char*> blocks = {fresh.valloc<char>(64), fresh.valloc<char>(128)};
        if (c.before == Before::endedTransaction)
            fresh.endTransaction();
        if (c.before == Before::rolledBackTransaction) {
            fresh.rollbackTransaction();
            blocks = {fresh.valloc<char>(64), fresh.valloc<char>(128)};
        }

        fresh.rollbackTransaction();
        const std::vector<Block> walked = walk(pool);
        for (char* block : blocks) {
            const Block* holder = blockHolding(walked, block);
            ASSERT_NE(holder, nullptr);
            EXPECT_TRUE(holder->used);
        }
    }
}

// The total counts requests, not live bytes, and failed requests as well.
TEST_F(AllocatorTest, TotalAllocedOnlyGrows)
{
    EXPECT_EQ(memory.totalAlloced(), 0u);
    char* block = memory.valloc<char>(100);
    EXPECT_EQ(memory.totalAlloced(), 100u);
    memory.devalloc(block);
    EXPECT_EQ(memory.totalAlloced(), 100u);
    EXPECT_THROW(memory.valloc<char>(20 * MiB), std::bad_alloc);
    EXPECT_EQ(memory.totalAlloced(), 100u + 20 * MiB);
}

// Added pools must be listed, serve requests, and be reported free only
// while nothing in them is allocated.
TEST_F(AllocatorTest, AddedPoolsAreCountedAndQueried)
{
    EXPECT_EQ(memory.memPools(), 1u);
    EXPECT_EQ(memory.freePools(), 0u);

    next_t* added = static_cast<next_t*>(std::malloc(12 * MiB));
    ASSERT_NE(added, nullptr);
    memory.addMemory(added, 12 * MiB);
    EXPECT_EQ(memory.memPools(), 2u);
    EXPECT_EQ(memory.freePools(), 1u);
    EXPECT_TRUE(memory.memFree(added));

    // Larger than the whole first pool: only the added one can serve it.
    char* block = memory.valloc<char>(11 * MiB);
    EXPECT_EQ(memory.freePools(), 0u);
    EXPECT_FALSE(memory.memFree(added));
    memory.devalloc(block);
    EXPECT_EQ(memory.freePools(), 1u);
}

// A block too small for a pool must be reported, kept in the list (the
// destructor frees it) and never walked as if it held blocks.
TEST_F(AllocatorTest, RefusedPoolIsReportedAndListed)
{
    void* tiny = std::malloc(48);
    ASSERT_NE(tiny, nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    memory.addMemory(tiny, 48);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "FAILED TO INSERT MEMORY POOL\n");
    EXPECT_EQ(memory.memPools(), 2u);
    EXPECT_EQ(memory.freePools(), 0u);

    // The list still grows past the refused block.
    memory.addMemory(std::malloc(MiB), MiB);
    EXPECT_EQ(memory.memPools(), 3u);
    EXPECT_EQ(memory.freePools(), 1u);
}

// A block that cannot even hold its pool header must be refused before
// anything is written to it (the sanitizer build sees a write past it), and
// leave the list as it was.
TEST_F(AllocatorTest, BlockSmallerThanItsHeaderIsRefusedUnwritten)
{
    for (size_t bytes : {size_t{0}, size_t{8}, sizeof(next_t) - 1})
    {
        SCOPED_TRACE(bytes);
        void* small = std::malloc(bytes == 0 ? 1 : bytes);
        ASSERT_NE(small, nullptr);
        testing::internal::CaptureStdout();
        memory.addMemory(small, bytes);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "FAILED TO INSERT MEMORY POOL\n");
        EXPECT_EQ(memory.memPools(), 1u);
    }
    testing::internal::CaptureStdout();
    memory.addMemory(nullptr, MiB);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "FAILED TO INSERT MEMORY POOL\n");
    EXPECT_EQ(memory.memPools(), 1u);
}

// The probe must answer whether n blocks fit at once and give back every
// block it took, including when only some of them fitted.
TEST_F(AllocatorTest, LowMemoryProbesWithoutKeepingAnything)
{
    struct Case { unsigned n; size_t chunk; bool low; };
    const Case cases[] = {
        {0, MiB, false},     {0, 20 * MiB, false}, {1, 20 * MiB, true},
        {4, MiB, false},     {9, MiB, false},      {20, MiB, true},
        {1000, 1000, false}, {1, 0, true},
    };
    const pool_t pool = firstPoolOf(memory);
    const uint64_t total = memory.totalAlloced();
    const Allocator& probe = memory;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " x " + std::to_string(c.chunk));
        EXPECT_EQ(probe.lowMemory(c.n, c.chunk), c.low);
        EXPECT_TRUE(isWholeFreePool(walk(pool)));
        EXPECT_EQ(memory.totalAlloced(), total);
    }
}

// Every operation of the refusing allocator must raise its text, including
// through the templates.
TEST(DummyAllocatorTest, EveryOperationRaises)
{
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"alloc_mem", [] { DummyAlloc.alloc_mem(8); }},
        {"dealloc_mem", [] { DummyAlloc.dealloc_mem(nullptr); }},
        {"addMemory", [] { DummyAlloc.addMemory(nullptr, 0); }},
        {"lowMemory", [] { DummyAlloc.lowMemory(1, 8); }},
        {"valloc", [] { DummyAlloc.valloc<float>(4); }},
        {"alloc", [] { DummyAlloc.alloc<int>(7); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        try {
            c.second();
            ADD_FAILURE() << "returned";
        } catch (const char* what) {
            EXPECT_STREQ(what, "(de)allocation forbidden");
        }
    }
}
