#include "tlsf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t controlBytes = 6536; // null block, 1 + 25 bitmaps, 25 x 32 list heads
constexpr size_t poolOverheadBytes = 16; // first block's and sentinel's size words
constexpr size_t headerBytes = 8;        // per block
constexpr uint64_t requestLimit = uint64_t(1) << 32;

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

// 8-aligned memory for an instance or a pool.
struct Region
{
    explicit Region(size_t bytes) : words((bytes + 7) / 8) {}
    char* data() { return reinterpret_cast<char*>(words.data()); }
    std::vector<uint64_t> words;
};

} // namespace

// The allocator's placement arithmetic depends on these two sizes.
TEST(Tlsf, ControlAndPoolOverheadSizes)
{
    EXPECT_EQ(tlsf_size(), controlBytes);
    EXPECT_EQ(tlsf_pool_overhead(), poolOverheadBytes);
}

// A wrong pool layout shows as a first pool of the wrong size or shape.
TEST(Tlsf, FirstPoolIsOneFreeBlockOfTheRegionLessControlAndOverhead)
{
    struct Case { size_t usableBytes; size_t slack; };
    // slack: bytes past the usable size that do not make a whole 8-byte step
    for (const Case c : {Case{24, 0}, Case{1000, 0}, Case{1000, 7}, Case{1 << 20, 3}}) {
        SCOPED_TRACE(std::to_string(c.usableBytes) + " usable, " + std::to_string(c.slack) + " slack");
        const size_t bytes = controlBytes + poolOverheadBytes + c.usableBytes + c.slack;
        Region region(bytes);
        tlsf_t tlsf = tlsf_create_with_pool(region.data(), bytes);
        ASSERT_EQ(tlsf, static_cast<void*>(region.data()));
        ASSERT_EQ(tlsf_get_pool(tlsf), static_cast<void*>(region.data() + controlBytes));

        const std::vector<Block> blocks = walk(tlsf_get_pool(tlsf));
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].size, c.usableBytes);
        EXPECT_FALSE(blocks[0].used);
    }
}

// Requests must be padded to the alignment and the smallest block, and the
// out-of-range ones refused rather than wrapped into small blocks.
TEST(Tlsf, RequestSizes)
{
    struct Case { uint64_t request; size_t blockBytes; }; // 0: refused
    const Case cases[] = {
        {0, 0},  {1, 24},  {8, 24},    {24, 24},     {25, 32},
        {100, 104}, {255, 256}, {256, 256}, {1000, 1000}, {65537, 65544},
        {requestLimit, 0}, {requestLimit - 1, 0}, {requestLimit + 8, 0}, {UINT64_MAX, 0},
    };
    const size_t bytes = controlBytes + poolOverheadBytes + (1 << 20);
    Region region(bytes);
    tlsf_t tlsf = tlsf_create_with_pool(region.data(), bytes);
    ASSERT_NE(tlsf, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE("request " + std::to_string(c.request));
        void* p = tlsf_malloc(tlsf, static_cast<size_t>(c.request));
        if (c.blockBytes == 0) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(tlsf_block_size(p), c.blockBytes);
        tlsf_free(tlsf, p);
    }
}

// A block given back and asked for again at the same size must be served
// even when nothing larger is free: the rounded search alone skips the
// block's own list, and an effect that rebuilds a line in a nearly full pool
// would be refused.
TEST(Tlsf, FreedBlockServesItsOwnSizeAgain)
{
    constexpr size_t usable = 1 << 20;
    for (size_t request : {size_t{300000}, size_t{262152}, size_t{4000}, size_t{40}}) {
        SCOPED_TRACE("request " + std::to_string(request));
        const size_t bytes = controlBytes + poolOverheadBytes + usable;
        Region region(bytes);
        tlsf_t tlsf = tlsf_create_with_pool(region.data(), bytes);
        ASSERT_NE(tlsf, nullptr);
        void* freed = tlsf_malloc(tlsf, request);
        ASSERT_NE(freed, nullptr);
        // Everything else taken, so that the freed block is the only one that fits.
        void* rest = tlsf_malloc(tlsf, usable - request - 2 * headerBytes - 16);
        ASSERT_NE(rest, nullptr);
        tlsf_free(tlsf, freed);
        EXPECT_EQ(tlsf_malloc(tlsf, request), freed);
        EXPECT_EQ(tlsf_malloc(tlsf, request), nullptr) << "only one such block was free";
    }
}

// A region that cannot hold a pool must be refused without being written to.
TEST(Tlsf, AddPoolRefusesMisalignedOrOutOfRangeRegions)
{
    struct Case { const char* name; size_t offset; uint64_t bytes; bool accepted; };
    const Case cases[] = {
        {"misaligned by 4", 4, 4096, false},
        {"misaligned by 1", 1, 4096, false},
        {"smaller than the overhead", 0, 8, false},
        {"23 usable bytes", 0, poolOverheadBytes + 23, false},
        {"24 usable bytes", 0, poolOverheadBytes + 24, true},
        {"2^32 usable bytes", 0, poolOverheadBytes + requestLimit, false},
    };

    const size_t bytes = controlBytes + poolOverheadBytes + 4096;
    Region instance(bytes);
    tlsf_t tlsf = tlsf_create_with_pool(instance.data(), bytes);
    ASSERT_NE(tlsf, nullptr);

    // One slot per case, all alive until the instance is gone; the bytes
    // around each region catch a refusal that still writes.
    constexpr size_t slotBytes = 4096 + 64;
    Region slots(slotBytes * (sizeof(cases) / sizeof(cases[0])));
    std::memset(slots.data(), 0x5a, slotBytes * (sizeof(cases) / sizeof(cases[0])));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char* slot = slots.data() + slotBytes * static_cast<size_t>(&c - cases);
        char* mem = slot + 16 + c.offset;

        testing::internal::CaptureStderr();
        pool_t added = tlsf_add_pool(tlsf, mem, static_cast<size_t>(c.bytes));
        const std::string message = testing::internal::GetCapturedStderr();

        if (c.accepted) {
            ASSERT_EQ(added, static_cast<void*>(mem));
            EXPECT_TRUE(message.empty());
            const std::vector<Block> blocks = walk(added);
            ASSERT_EQ(blocks.size(), 1u);
            EXPECT_EQ(blocks[0].size, c.bytes - poolOverheadBytes);
            EXPECT_FALSE(blocks[0].used);
        } else {
            EXPECT_EQ(added, nullptr);
            EXPECT_FALSE(message.empty());
            EXPECT_TRUE(std::all_of(slot, slot + slotBytes, [](char b) { return b == 0x5a; }));
        }
        EXPECT_EQ(tlsf_pool_fits(mem, static_cast<size_t>(c.bytes)), c.accepted);
    }
}

// Fault in search, split, merge or the free lists shows as overlapping or
// misaligned blocks, lost space, adjacent free blocks, or a refusal while a
// block twice the request's size is free.
TEST(Tlsf, RandomWorkloadAgainstModel)
{
    constexpr size_t firstPoolBytes = 4 << 20;
    constexpr size_t secondPoolBytes = 1 << 20;
    constexpr int operations = 6000;
    constexpr size_t maxSmallRequest = 64 << 10;
    constexpr size_t maxBigRequest = 3 << 20;

    Region first(controlBytes + poolOverheadBytes + firstPoolBytes);
    Region second(poolOverheadBytes + secondPoolBytes);
    tlsf_t tlsf = tlsf_create_with_pool(first.data(), controlBytes + poolOverheadBytes + firstPoolBytes);
    ASSERT_NE(tlsf, nullptr);
    ASSERT_NE(tlsf_add_pool(tlsf, second.data(), poolOverheadBytes + secondPoolBytes), nullptr);
    const pool_t pools[] = {tlsf_get_pool(tlsf), second.data()};
    const size_t poolBytes[] = {firstPoolBytes, secondPoolBytes};

    struct Live { size_t request; unsigned char fill; };
    std::map<char*, Live> live;
    std::mt19937 rng(20240611);

    // Checks the pools against the model and returns the largest free block.
    auto check = [&]() -> size_t {
        size_t largestFree = 0;
        size_t usedSeen = 0;
        for (int i = 0; i < 2; ++i) {
            const std::vector<Block> blocks = walk(pools[i]);
            size_t span = 0;
            for (size_t b = 0; b < blocks.size(); ++b) {
                const Block& block = blocks[b];
                span += block.size + headerBytes;
                if (b > 0) {
                    EXPECT_EQ(block.ptr, blocks[b - 1].ptr + blocks[b - 1].size + headerBytes);
                    EXPECT_TRUE(block.used || blocks[b - 1].used) << "two adjacent free blocks";
                }
                if (block.used) {
                    ++usedSeen;
                    EXPECT_EQ(live.count(block.ptr), 1u) << "used block the model does not hold";
                } else {
                    largestFree = std::max(largestFree, block.size);
                }
            }
            EXPECT_EQ(span, poolBytes[i] + headerBytes) << "pool " << i << " lost or gained space";
        }
        EXPECT_EQ(usedSeen, live.size());
        return largestFree;
    };

    for (int op = 0; op < operations && !HasFailure(); ++op) {
        const bool allocate = live.empty() || rng() % 100 < 55;
        if (allocate) {
            const size_t largestFree = check();
            const size_t request = rng() % 50 == 0
                ? 256 * 1024 + rng() % (maxBigRequest - 256 * 1024)
                : 1 + rng() % maxSmallRequest;
            char* p = static_cast<char*>(tlsf_malloc(tlsf, request));
            if (p == nullptr) {
                EXPECT_LT(largestFree, 2 * request) << "refused " << request << " with a large block free";
                continue;
            }
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
            EXPECT_GE(tlsf_block_size(p), request);

            // No overlap with the neighbours in address order.
            auto next = live.lower_bound(p);
            if (next != live.end()) {
                EXPECT_LE(p + tlsf_block_size(p), next->first);
            }
            if (next != live.begin()) {
                auto prev = std::prev(next);
                EXPECT_LE(prev->first + tlsf_block_size(prev->first), p);
            }
            const unsigned char fill = static_cast<unsigned char>(rng());
            std::memset(p, fill, request);
            live[p] = {request, fill};
        } else {
            auto victim = live.begin();
            std::advance(victim, rng() % live.size());
            const Live& block = victim->second;
            const unsigned char* bytes = reinterpret_cast<unsigned char*>(victim->first);
            EXPECT_TRUE(std::all_of(bytes, bytes + block.request, [&](unsigned char b) { return b == block.fill; }))
                << "block contents overwritten";
            tlsf_free(tlsf, victim->first);
            live.erase(victim);
        }
    }
    check();

    for (auto& block : live)
        tlsf_free(tlsf, block.first);
    live.clear();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("pool " + std::to_string(i));
        const std::vector<Block> blocks = walk(pools[i]);
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].size, poolBytes[i]);
        EXPECT_FALSE(blocks[0].used);
    }
}
