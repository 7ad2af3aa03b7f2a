#include "tlsf.h"

#include <cstdint>
#include <cstdio>

// Two-level segregated fit.
//
// Free blocks are filed in lists by size: the first level splits sizes by
// powers of two, the second level splits each power-of-two range into 32
// equal slices. Two bitmap levels say which lists are non-empty, so finding a
// list that holds a large enough block is a pair of find-first-set operations
// and never walks a list. Freed blocks merge with both physical neighbours at
// once, so the pool never holds two adjacent free blocks.
//
// Block layout. A block is addressed by its header, which begins 8 bytes
// *before* the block's size word: those 8 bytes are the last 8 bytes of the
// previous block and hold a pointer back to it, written only while the
// previous block is free (a used block owns all its bytes). The size word
// carries two flags in its low bits, which 8-byte alignment leaves unused:
// this block is free, and the previous block is free. A free block keeps its
// two free-list links in the first 16 bytes of its payload, which is why no
// block is smaller than 24 bytes: the links, plus room for the next block's
// back pointer.
//
//     header -> [prev_phys (inside previous block)]
//               [size | flags]                      <- 8 bytes of overhead
//     payload-> [next_free][prev_free] ...  [next block's prev_phys]
//
// A pool is one free block followed by a zero-sized used sentinel, which stops
// both merging and walking at the pool's end. The first block's back pointer
// would lie before the pool; its previous-free flag is never set, so it is
// never read.

namespace {

constexpr int alignSizeLog2 = 3;
constexpr size_t alignSize = size_t(1) << alignSizeLog2;

// 32 second-level lists per power of two. Sizes below 256 share the first
// level 0, whose 32 lists are then exactly 8 bytes (one alignment step) apart.
constexpr int slIndexCountLog2 = 5;
constexpr int slIndexCount = 1 << slIndexCountLog2;
constexpr int flIndexShift = slIndexCountLog2 + alignSizeLog2;
constexpr size_t smallBlockSize = size_t(1) << flIndexShift;

// Blocks stay below 2^32 bytes, so the first level covers powers 8 to 31
// plus level 0 for the small sizes, and every bitmap fits in 32 bits.
constexpr int flIndexMax = 32;
constexpr int flIndexCount = flIndexMax - flIndexShift + 1;

struct BlockHeader
{
    BlockHeader* prevPhys; // valid only while the previous block is free
    size_t size;           // payload bytes, with the two flags below
    BlockHeader* nextFree; // valid only while this block is free
    BlockHeader* prevFree;
};

constexpr size_t freeBit = 1;
constexpr size_t prevFreeBit = 2;
constexpr size_t flagBits = freeBit | prevFreeBit;

constexpr size_t blockOverhead = sizeof(size_t);
constexpr size_t payloadOffset = offsetof(BlockHeader, size) + sizeof(size_t);
constexpr size_t blockSizeMin = sizeof(BlockHeader) - sizeof(BlockHeader*);
constexpr size_t blockSizeMax = size_t(1) << flIndexMax;

// The first block's size word and the end sentinel's size word.
constexpr size_t poolOverhead = 2 * blockOverhead;

struct Control
{
    // Empty lists point here rather than at null, so unlinking never
    // needs to test for the ends of a list.
    BlockHeader blockNull;
    uint32_t flBitmap;
    uint32_t slBitmap[flIndexCount];
    BlockHeader* blocks[flIndexCount][slIndexCount];
};

static_assert(alignSize == 8 && blockSizeMin == 24 && poolOverhead == 16, "block layout");
static_assert(sizeof(Control) == 6536, "control structure layout");
static_assert(flIndexCount <= 32 && slIndexCount <= 32, "bitmaps are 32 bits wide");

int findFirstSet(uint32_t word) { return __builtin_ctz(word); }
int findLastSet(size_t word) { return 63 - __builtin_clzll(static_cast<unsigned long long>(word)); }

size_t alignUp(size_t x) { return (x + (alignSize - 1)) & ~(alignSize - 1); }
size_t alignDown(size_t x) { return x & ~(alignSize - 1); }
bool isAligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & (alignSize - 1)) == 0; }

size_t blockSize(const BlockHeader* block) { return block->size & ~flagBits; }
void setBlockSize(BlockHeader* block, size_t size) { block->size = size | (block->size & flagBits); }
bool isLast(const BlockHeader* block) { return blockSize(block) == 0; }

bool isFree(const BlockHeader* block) { return (block->size & freeBit) != 0; }
void setFree(BlockHeader* block) { block->size |= freeBit; }
void setUsed(BlockHeader* block) { block->size &= ~freeBit; }
bool isPrevFree(const BlockHeader* block) { return (block->size & prevFreeBit) != 0; }
void setPrevFree(BlockHeader* block) { block->size |= prevFreeBit; }
void setPrevUsed(BlockHeader* block) { block->size &= ~prevFreeBit; }

char* toPtr(const BlockHeader* block)
{
    return const_cast<char*>(reinterpret_cast<const char*>(block)) + payloadOffset;
}

BlockHeader* fromPtr(const void* ptr)
{
    return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(ptr)) - payloadOffset);
}

// The next block's header starts in this block's last 8 payload bytes.
BlockHeader* nextPhys(const BlockHeader* block)
{
    return reinterpret_cast<BlockHeader*>(toPtr(block) + blockSize(block) - blockOverhead);
}

BlockHeader* linkNext(BlockHeader* block)
{
    BlockHeader* next = nextPhys(block);
    next->prevPhys = block;
    return next;
}

void markAsFree(BlockHeader* block)
{
    BlockHeader* next = linkNext(block);
    setPrevFree(next);
    setFree(block);
}

void markAsUsed(BlockHeader* block)
{
    setPrevUsed(nextPhys(block));
    setUsed(block);
}

// The list a block of this size is filed in.
void mappingInsert(size_t size, int& fl, int& sl)
{
    if (size < smallBlockSize) {
        fl = 0;
        sl = static_cast<int>(size / alignSize);
    } else {
        const int power = findLastSet(size);
        sl = static_cast<int>(size >> (power - slIndexCountLog2)) ^ slIndexCount;
        fl = power - (flIndexShift - 1);
    }
}

// The first list whose every block can serve the request: rounding up to the
// next second-level boundary means the head of any list found will do, with
// no walk along the list to look for a block that fits.
void mappingSearch(size_t size, int& fl, int& sl)
{
    if (size >= smallBlockSize)
        size += (size_t(1) << (findLastSet(size) - slIndexCountLog2)) - 1;
    mappingInsert(size, fl, sl);
}

BlockHeader* searchSuitableBlock(Control* control, int& fl, int& sl)
{
    // Rounding a request close to the largest size can step past the last
    // first-level list: no block is that large.
    if (fl >= flIndexCount)
        return nullptr;

    uint32_t slMap = control->slBitmap[fl] & (~0u << sl);
    if (slMap == 0) {
        // fl + 1 <= flIndexCount <= 25, so the shift stays within the word.
        const uint32_t flMap = control->flBitmap & (~0u << (fl + 1));
        if (flMap == 0)
            return nullptr;
        fl = findFirstSet(flMap);
        slMap = control->slBitmap[fl];
    }
    sl = findFirstSet(slMap);
    return control->blocks[fl][sl];
}

// The head of the request's own list, when it is large enough: the rounded
// search skips that list, so near a full pool a request could be refused
// while a block that fits is free (a block given back and asked for again at
// the same size, which free puts at the head of its list). Only the head is
// looked at, so malloc stays constant-time. Tried only when that search fails.
BlockHeader* searchOwnList(Control* control, size_t size, int& fl, int& sl)
{
    mappingInsert(size, fl, sl);
    if (fl >= flIndexCount)
        return nullptr;
    BlockHeader* block = control->blocks[fl][sl];
    if (block == &control->blockNull || blockSize(block) < size)
        return nullptr;
    return block;
}

void removeFreeBlock(Control* control, BlockHeader* block, int fl, int sl)
{
    BlockHeader* prev = block->prevFree;
    BlockHeader* next = block->nextFree;
    next->prevFree = prev;
    prev->nextFree = next;

    if (control->blocks[fl][sl] == block) {
        control->blocks[fl][sl] = next;
        if (next == &control->blockNull) {
            control->slBitmap[fl] &= ~(1u << sl);
            if (control->slBitmap[fl] == 0)
                control->flBitmap &= ~(1u << fl);
        }
    }
}

void insertFreeBlock(Control* control, BlockHeader* block, int fl, int sl)
{
    BlockHeader* current = control->blocks[fl][sl];
    block->nextFree = current;
    block->prevFree = &control->blockNull;
    current->prevFree = block;
    control->blocks[fl][sl] = block;
    control->flBitmap |= 1u << fl;
    control->slBitmap[fl] |= 1u << sl;
}

void removeBlock(Control* control, BlockHeader* block)
{
    int fl, sl;
    mappingInsert(blockSize(block), fl, sl);
    removeFreeBlock(control, block, fl, sl);
}

void insertBlock(Control* control, BlockHeader* block)
{
    int fl, sl;
    mappingInsert(blockSize(block), fl, sl);
    insertFreeBlock(control, block, fl, sl);
}

// Appends next's bytes (and its header) to prev; both are out of the lists.
BlockHeader* absorb(BlockHeader* prev, BlockHeader* next)
{
    prev->size += blockSize(next) + blockOverhead;
    linkNext(prev);
    return prev;
}

BlockHeader* mergePrev(Control* control, BlockHeader* block)
{
    if (isPrevFree(block)) {
        BlockHeader* prev = block->prevPhys;
        removeBlock(control, prev);
        block = absorb(prev, block);
    }
    return block;
}

BlockHeader* mergeNext(Control* control, BlockHeader* block)
{
    BlockHeader* next = nextPhys(block);
    if (isFree(next)) {
        removeBlock(control, next);
        block = absorb(block, next);
    }
    return block;
}

// Cuts a free block (already out of the lists) down to size and files the
// tail as a free block of its own, if the tail can stand as a block.
void trimFree(Control* control, BlockHeader* block, size_t size)
{
    if (blockSize(block) < sizeof(BlockHeader) + size)
        return;

    BlockHeader* rest = reinterpret_cast<BlockHeader*>(toPtr(block) + size - blockOverhead);
    rest->size = blockSize(block) - (size + blockOverhead);
    setBlockSize(block, size);
    // rest's previous-free flag stays clear: block is about to be handed out.
    markAsFree(rest);
    insertBlock(control, rest);
}

size_t adjustRequestSize(size_t size)
{
    if (size == 0 || size >= blockSizeMax)
        return 0;
    const size_t aligned = alignUp(size);
    if (aligned >= blockSizeMax)
        return 0;
    return aligned < blockSizeMin ? blockSizeMin : aligned;
}

// Usable bytes a region would give as a pool, or 0 if it cannot be one.
size_t poolUsableBytes(const void* mem, size_t bytes)
{
    if (!isAligned(mem) || bytes < poolOverhead)
        return 0;
    const size_t usable = alignDown(bytes - poolOverhead);
    return usable >= blockSizeMin && usable < blockSizeMax ? usable : 0;
}

} // namespace

size_t tlsf_size() { return sizeof(Control); }

size_t tlsf_pool_overhead() { return poolOverhead; }

bool tlsf_pool_fits(const void* mem, size_t bytes) { return poolUsableBytes(mem, bytes) != 0; }

pool_t tlsf_add_pool(tlsf_t tlsf, void* mem, size_t bytes)
{
    if (!isAligned(mem)) {
        std::fprintf(stderr, "tlsf_add_pool: memory must be aligned to %zu bytes.\n", alignSize);
        return nullptr;
    }
    const size_t usable = poolUsableBytes(mem, bytes);
    if (usable == 0) {
        std::fprintf(stderr, "tlsf_add_pool: memory size must be between %zu and %zu bytes.\n",
                     blockSizeMin + poolOverhead, blockSizeMax - alignSize + poolOverhead);
        return nullptr;
    }

    // The header starts one word before the pool so that its size word is
    // the pool's first word; its back pointer is never used.
    BlockHeader* block = reinterpret_cast<BlockHeader*>(static_cast<char*>(mem) - blockOverhead);
    block->size = usable | freeBit;
    insertBlock(static_cast<Control*>(tlsf), block);

    BlockHeader* sentinel = linkNext(block);
    sentinel->size = prevFreeBit;
    return mem;
}

tlsf_t tlsf_create_with_pool(void* mem, size_t bytes)
{
    if (!isAligned(mem)) {
        std::fprintf(stderr, "tlsf_create: memory must be aligned to %zu bytes.\n", alignSize);
        return nullptr;
    }
    if (bytes < sizeof(Control)) {
        std::fprintf(stderr, "tlsf_create: %zu bytes do not hold the control structure.\n", bytes);
        return nullptr;
    }

    Control* control = static_cast<Control*>(mem);
    control->blockNull.prevPhys = nullptr;
    control->blockNull.size = 0;
    control->blockNull.nextFree = &control->blockNull;
    control->blockNull.prevFree = &control->blockNull;
    control->flBitmap = 0;
    for (int fl = 0; fl < flIndexCount; ++fl) {
        control->slBitmap[fl] = 0;
        for (int sl = 0; sl < slIndexCount; ++sl)
            control->blocks[fl][sl] = &control->blockNull;
    }

    // An instance without its first pool would serve nothing.
    if (tlsf_add_pool(control, tlsf_get_pool(control), bytes - sizeof(Control)) == nullptr)
        return nullptr;
    return control;
}

pool_t tlsf_get_pool(tlsf_t tlsf) { return static_cast<char*>(tlsf) + sizeof(Control); }

void* tlsf_malloc(tlsf_t tlsf, size_t bytes)
{
    Control* control = static_cast<Control*>(tlsf);
    const size_t size = adjustRequestSize(bytes);
    if (size == 0)
        return nullptr;

    int fl, sl;
    mappingSearch(size, fl, sl);
    BlockHeader* block = searchSuitableBlock(control, fl, sl);
    if (block == nullptr)
        block = searchOwnList(control, size, fl, sl);
    if (block == nullptr)
        return nullptr;

    removeFreeBlock(control, block, fl, sl);
    trimFree(control, block, size);
    markAsUsed(block);
    return toPtr(block);
}

void tlsf_free(tlsf_t tlsf, void* ptr)
{
    if (ptr == nullptr)
        return;
    Control* control = static_cast<Control*>(tlsf);
    BlockHeader* block = fromPtr(ptr);
    markAsFree(block);
    block = mergePrev(control, block);
    block = mergeNext(control, block);
    insertBlock(control, block);
}

size_t tlsf_block_size(void* ptr) { return ptr == nullptr ? 0 : blockSize(fromPtr(ptr)); }

void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void* user)
{
    if (walker == nullptr)
        return;
    const BlockHeader* block = reinterpret_cast<BlockHeader*>(static_cast<char*>(pool) - blockOverhead);
    while (!isLast(block)) {
        walker(toPtr(block), blockSize(block), isFree(block) ? 0 : 1, user);
        block = nextPhys(block);
    }
}
