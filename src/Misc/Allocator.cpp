#include "Allocator.h"

#include <cstdio>
#include <cstdlib>

#include "tlsf.h"

struct Allocator::AllocatorImpl
{
    tlsf_t tlsf;
    next_t* pools;          //!< head of the pool list: the block the constructor took
    uint64_t totalAlloced;  //!< only grows: failed requests count too
};

namespace {

// Bytes TLSF needs around one pool besides its usable space.
size_t tlsfBookkeeping() { return tlsf_size() + tlsf_pool_overhead(); }

// Where the region handed to TLSF lies inside a block given to addMemory:
// past the header and one pool overhead, and a word short of the block's end.
constexpr size_t addedPoolTailBytes = 8;

char* addedPoolStart(const next_t* pool)
{
    return const_cast<char*>(reinterpret_cast<const char*>(pool)) + sizeof(next_t) + tlsf_pool_overhead();
}

size_t addedPoolBytes(const next_t* pool)
{
    // A block too small to hold even this bookkeeping wraps around to a
    // length TLSF refuses, which is the answer such a block deserves.
    return pool->pool_size - (sizeof(next_t) + tlsf_pool_overhead()) - addedPoolTailBytes;
}

struct PoolUse
{
    unsigned blocks = 0;
    unsigned used = 0;
};

void countBlock(void*, size_t, int used, void* user)
{
    PoolUse* use = static_cast<PoolUse*>(user);
    ++use->blocks;
    if (used)
        ++use->used;
}

} // namespace

Allocator::Allocator()
    : Allocator(WithoutPoolOnFailure{})
{
    if (impl == nullptr)
        throw std::bad_alloc();
}

Allocator::Allocator(WithoutPoolOnFailure)
    : impl(nullptr)
    , transaction_alloc_index(0)
    , transaction_active(false)
{
    void* block = std::malloc(firstPoolBytes);
    AllocatorImpl* state = new (std::nothrow) AllocatorImpl{nullptr, nullptr, 0};
    if (block == nullptr || state == nullptr) {
        std::free(block);
        delete state;
        return;
    }

    next_t* pool = static_cast<next_t*>(block);
    pool->next = nullptr;
    pool->pool_size = firstPoolBytes;

    // The region leaves a header's size plus one TLSF bookkeeping allowance
    // unused at each end of the block; TLSF keeps its control structure at
    // the region's start, so the block holds the whole instance.
    const size_t margin = sizeof(next_t) + tlsfBookkeeping();
    char* region = static_cast<char*>(block) + margin;
    state->tlsf = tlsf_create_with_pool(region, firstPoolBytes - 2 * margin);
    if (state->tlsf == nullptr) {
        std::free(block);
        delete state;
        return;
    }
    state->pools = pool;
    impl = state;
}

Allocator::~Allocator()
{
    if (impl == nullptr)
        return;
    // TLSF's control structure lives inside the first pool, so freeing the
    // pools is its whole teardown.
    next_t* pool = impl->pools;
    while (pool != nullptr) {
        next_t* next = pool->next;
        std::free(pool);
        pool = next;
    }
    delete impl;
}

void* Allocator::takeBlock(size_t bytes, bool* recorded)
{
    void* block = alloc_mem(bytes);
    if (block == nullptr) {
        rollbackTransaction();
        throw std::bad_alloc();
    }
    const bool record = transaction_active && transaction_alloc_index < transactionCapacity;
    if (record)
        transaction_alloc_content[transaction_alloc_index++] = block;
    if (recorded != nullptr)
        *recorded = record;
    return block;
}

void Allocator::beginTransaction()
{
    transaction_alloc_index = 0;
    transaction_active = true;
}

void Allocator::endTransaction() { transaction_active = false; }

void Allocator::rollbackTransaction()
{
    if (!transaction_active)
        return;
    for (size_t i = 0; i < transaction_alloc_index; ++i)
        dealloc_mem(transaction_alloc_content[i]);
    transaction_active = false;
}

unsigned Allocator::memPools() const
{
    if (impl == nullptr)
        return 0;
    unsigned count = 0;
    for (const next_t* pool = impl->pools; pool != nullptr; pool = pool->next)
        ++count;
    return count;
}

bool Allocator::memFree(const next_t* pool) const
{
    if (impl == nullptr || pool == nullptr)
        return false;
    void* start;
    if (pool == impl->pools) {
        // The first pool's blocks begin after a gap and TLSF's control
        // structure, not where an added pool's do.
        start = tlsf_get_pool(impl->tlsf);
    } else {
        // A region TLSF refused holds no blocks at all, only whatever the
        // heap left there: never walk it.
        start = addedPoolStart(pool);
        if (!tlsf_pool_fits(start, addedPoolBytes(pool)))
            return false;
    }

    PoolUse use;
    tlsf_walk_pool(start, countBlock, &use);
    return use.blocks == 1 && use.used == 0;
}

unsigned Allocator::freePools() const
{
    if (impl == nullptr)
        return 0;
    unsigned count = 0;
    for (const next_t* pool = impl->pools->next; pool != nullptr; pool = pool->next)
        if (memFree(pool))
            ++count;
    return count;
}

uint64_t Allocator::totalAlloced() const { return impl == nullptr ? 0 : impl->totalAlloced; }

void* AllocatorClass::alloc_mem(size_t n)
{
    impl->totalAlloced += n;
    return tlsf_malloc(impl->tlsf, n);
}

void AllocatorClass::dealloc_mem(void* memory) { tlsf_free(impl->tlsf, memory); }

void AllocatorClass::addMemory(void* memory, size_t size)
{
    if (memory == nullptr || size < sizeof(next_t)) {
        // Not even the header fits: writing it would land past the block.
        std::puts("FAILED TO INSERT MEMORY POOL");
        std::free(memory);
        return;
    }
    next_t* last = impl->pools;
    while (last->next != nullptr)
        last = last->next;

    next_t* pool = static_cast<next_t*>(memory);
    last->next = pool;
    pool->next = nullptr;
    pool->pool_size = size;

    // A refused block stays listed so that the destructor still frees it.
    if (tlsf_add_pool(impl->tlsf, addedPoolStart(pool), addedPoolBytes(pool)) == nullptr)
        std::puts("FAILED TO INSERT MEMORY POOL");
}

bool AllocatorClass::lowMemory(unsigned n, size_t chunk) const
{
    // The probe must not reach the heap either, so the blocks that succeed are
    // chained through their own first word (TLSF never hands out fewer than
    // 24 bytes). Nothing is freed while probing, so once one request fails
    // every later one of the same size would fail too.
    void* held = nullptr;
    bool failed = false;
    for (unsigned i = 0; i < n; ++i) {
        void* block = tlsf_malloc(impl->tlsf, chunk);
        if (block == nullptr) {
            failed = true;
            break;
        }
        *static_cast<void**>(block) = held;
        held = block;
    }
    while (held != nullptr) {
        void* next = *static_cast<void**>(held);
        tlsf_free(impl->tlsf, held);
        held = next;
    }
    return failed;
}

DummyAllocator::DummyAllocator() : Allocator(WithoutPoolOnFailure{}) {}

void* DummyAllocator::alloc_mem(size_t) { not_allowed(); }
void DummyAllocator::dealloc_mem(void*) { not_allowed(); }
void DummyAllocator::addMemory(void*, size_t) { not_allowed(); }
bool DummyAllocator::lowMemory(unsigned, size_t) const { not_allowed(); }

void DummyAllocator::not_allowed() const { throw "(de)allocation forbidden"; }

DummyAllocator DummyAlloc;

void* data(next_t* pool) { return reinterpret_cast<char*>(pool) + 256; }
