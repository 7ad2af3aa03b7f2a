#pragma once

// Replaces the allocation functions of the test executable with counting
// ones that forward to glibc; a plug-in loaded into it calls them like any
// other code. A test can also make them refuse requests of one size, to see
// what the code under test does when the heap says no. Include this in one
// source file per test executable.

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace heaphooks {

std::atomic<bool> counting{false};
std::atomic<long> heapCalls{0};
//! Requests of exactly this many bytes fail while it is not 0.
std::atomic<size_t> refusedBytes{0};
std::atomic<long> refusals{0};

//! Whether the hooks are in place: the sanitizers bring their own allocator,
//! and there the functions stay glibc's.
constexpr bool active =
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
    HeapCount(const HeapCount&) = delete;
    HeapCount& operator=(const HeapCount&) = delete;
    long calls() const { return heapCalls.load(); }
};

//! Refuses every request of the given size while it lives.
class Refusal
{
public:
    explicit Refusal(size_t bytes)
    {
        refusals = 0;
        refusedBytes = bytes;
    }
    ~Refusal() { refusedBytes = 0; }
    Refusal(const Refusal&) = delete;
    Refusal& operator=(const Refusal&) = delete;
    long refused() const { return refusals.load(); }
};

} // namespace heaphooks

#if !defined(MORV_SANITIZE)

extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* ptr);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace heaphooks {

inline void note()
{
    if (counting.load(std::memory_order_relaxed))
        heapCalls.fetch_add(1, std::memory_order_relaxed);
}

inline bool refuse(size_t size)
{
    const size_t refused = refusedBytes.load(std::memory_order_relaxed);
    if (refused == 0 || size != refused)
        return false;
    refusals.fetch_add(1, std::memory_order_relaxed);
    return true;
}

inline void* take(size_t size)
{
    note();
    return refuse(size) ? nullptr : __libc_malloc(size == 0 ? 1 : size);
}

inline void* takeAligned(size_t size, std::align_val_t alignment)
{
    note();
    return refuse(size) ? nullptr : __libc_memalign(static_cast<size_t>(alignment), size == 0 ? 1 : size);
}

inline void* allocate(size_t size)
{
    if (void* ptr = take(size))
        return ptr;
    throw std::bad_alloc();
}

inline void* allocateAligned(size_t size, std::align_val_t alignment)
{
    if (void* ptr = takeAligned(size, alignment))
        return ptr;
    throw std::bad_alloc();
}

inline void release(void* ptr)
{
    note();
    __libc_free(ptr);
}

} // namespace heaphooks

extern "C" {

void* malloc(size_t size)
{
    heaphooks::note();
    return heaphooks::refuse(size) ? nullptr : __libc_malloc(size);
}

void free(void* ptr)
{
    heaphooks::note();
    __libc_free(ptr);
}

void* calloc(size_t count, size_t size)
{
    heaphooks::note();
    return heaphooks::refuse(count * size) ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* ptr, size_t size)
{
    heaphooks::note();
    return heaphooks::refuse(size) ? nullptr : __libc_realloc(ptr, size);
}

void* memalign(size_t alignment, size_t size)
{
    heaphooks::note();
    return heaphooks::refuse(size) ? nullptr : __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    heaphooks::note();
    return heaphooks::refuse(size) ? nullptr : __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size)
{
    heaphooks::note();
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* ptr = heaphooks::refuse(size) ? nullptr : __libc_memalign(alignment, size);
    if (ptr == nullptr)
        return ENOMEM;
    *result = ptr;
    return 0;
}

} // extern "C"

void* operator new(size_t size) { return heaphooks::allocate(size); }
void* operator new[](size_t size) { return heaphooks::allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return heaphooks::take(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return heaphooks::take(size); }
void* operator new(size_t size, std::align_val_t alignment) { return heaphooks::allocateAligned(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return heaphooks::allocateAligned(size, alignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return heaphooks::takeAligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return heaphooks::takeAligned(size, alignment);
}

void operator delete(void* ptr) noexcept { heaphooks::release(ptr); }
void operator delete[](void* ptr) noexcept { heaphooks::release(ptr); }
void operator delete(void* ptr, size_t) noexcept { heaphooks::release(ptr); }
void operator delete[](void* ptr, size_t) noexcept { heaphooks::release(ptr); }
void operator delete(void* ptr, const std::nothrow_t&) noexcept { heaphooks::release(ptr); }
void operator delete[](void* ptr, const std::nothrow_t&) noexcept { heaphooks::release(ptr); }
void operator delete(void* ptr, std::align_val_t) noexcept { heaphooks::release(ptr); }
void operator delete[](void* ptr, std::align_val_t) noexcept { heaphooks::release(ptr); }
void operator delete(void* ptr, size_t, std::align_val_t) noexcept { heaphooks::release(ptr); }
void operator delete[](void* ptr, size_t, std::align_val_t) noexcept { heaphooks::release(ptr); }
void operator delete(void* ptr, std::align_val_t, const std::nothrow_t&) noexcept { heaphooks::release(ptr); }
void operator delete[](void* ptr, std::align_val_t, const std::nothrow_t&) noexcept { heaphooks::release(ptr); }

#endif // !MORV_SANITIZE
