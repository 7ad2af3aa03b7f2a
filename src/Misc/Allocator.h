#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

//! Header at the start of every pool block the allocator owns.
struct next_t
{
    next_t* next;     //!< next pool, null for the last
    size_t pool_size; //!< size of the whole block, this header included
};

//! Real-time memory pool.
//!
//! The pool is taken from the system heap once, when the allocator is built;
//! after that allocating and freeing are constant-time and never reach the
//! system heap, so an effect may resize buffers between two processed blocks.
//! Not thread-safe: every call comes from the thread that builds, changes and
//! destroys the owning effect.
class Allocator
{
public:
    static constexpr size_t firstPoolBytes = 10 * 1024 * 1024;
    static constexpr size_t transactionCapacity = 256;

    //! Takes the first pool from the system heap; raises std::bad_alloc when
    //! the heap cannot supply it.
    Allocator();
    Allocator(const Allocator&) = delete;
    Allocator& operator=(const Allocator&) = delete;
    virtual ~Allocator();

    //! A block of at least n bytes aligned to 8, or null when none is free.
    virtual void* alloc_mem(size_t n) = 0;
    virtual void dealloc_mem(void* memory) = 0;
    //! Appends a pool that came from the system heap's malloc; the allocator
    //! owns it from then on. A block too small for its pool header is refused
    //! ("FAILED TO INSERT MEMORY POOL") and freed at once.
    virtual void addMemory(void* memory, size_t size) = 0;
    //! True when the pool cannot supply n blocks of chunk bytes at once.
    virtual bool lowMemory(unsigned n, size_t chunk) const = 0;

    //! Builds one T in the pool; never returns null, raises std::bad_alloc.
    //! When T's constructor raises, its block goes back to the pool (unless
    //! an open transaction recorded it: its rollback returns it).
    template <typename T, typename... Ts>
    T* alloc(Ts&&... ts)
    {
        bool recorded = false;
        void* data = takeBlock(sizeof(T), &recorded);
        try
        {
            return new (data) T(std::forward<Ts>(ts)...);
        }
        catch (...)
        {
            if (!recorded)
                dealloc_mem(data);
            throw;
        }
    }

    //! Builds n value-initialised Ts in the pool (plain numbers start at
    //! zero); never returns null, raises std::bad_alloc (also for n = 0).
    template <typename T>
    T* valloc(size_t n)
    {
        // An element count whose byte size wraps around is as unsatisfiable
        // as any other oversize request; let the pool refuse it.
        const size_t bytes = n > SIZE_MAX / sizeof(T) ? SIZE_MAX : n * sizeof(T);
        T* data = static_cast<T*>(takeBlock(bytes));
        for (size_t i = 0; i < n; ++i)
            new (&data[i]) T();
        return data;
    }

    //! Release pattern for objects made with alloc: destroy, return, clear.
    template <typename T>
    void dealloc(T*& object)
    {
        if (object == nullptr)
            return;
        object->~T();
        dealloc_mem(object);
        object = nullptr;
    }

    //! Release pattern for arrays made with valloc: return, clear.
    template <typename T>
    void devalloc(T*& array)
    {
        if (array == nullptr)
            return;
        dealloc_mem(array);
        array = nullptr;
    }

    void beginTransaction();
    void endTransaction();
    //! Returns every block recorded since beginTransaction, in recording order.
    void rollbackTransaction();

    //! Pools in the list, the first one included.
    unsigned memPools() const;
    //! Whether nothing in the pool added through addMemory is allocated.
    bool memFree(const next_t* pool) const;
    //! Pools after the first that are wholly free.
    unsigned freePools() const;
    //! Bytes requested through alloc_mem since construction (failed requests included).
    uint64_t totalAlloced() const;

protected:
    //! Marks the constructor that stays without a pool when the system heap
    //! cannot supply it, instead of raising.
    struct WithoutPoolOnFailure
    {
    };
    explicit Allocator(WithoutPoolOnFailure);

    struct AllocatorImpl;
    AllocatorImpl* impl; //!< null only for an allocator left without a pool

private:
    //! alloc_mem, recording the block in an open transaction (and telling
    //! whether it did); on failure rolls back and raises std::bad_alloc.
    void* takeBlock(size_t bytes, bool* recorded = nullptr);

    void* transaction_alloc_content[transactionCapacity];
    size_t transaction_alloc_index;
    bool transaction_active;
};

//! The allocator every plug-in shell owns: serves requests from its pools.
class AllocatorClass : public Allocator
{
public:
    void* alloc_mem(size_t n) override;
    void dealloc_mem(void* memory) override;
    void addMemory(void* memory, size_t size) override;
    bool lowMemory(unsigned n, size_t chunk) const override;
};

//! An allocator that refuses every request with the exception text
//! "(de)allocation forbidden". It is built while a library loads, where an
//! exception would end the host: if the heap cannot supply its pool it stays
//! without one (it never uses it anyway).
class DummyAllocator : public Allocator
{
public:
    DummyAllocator();

    void* alloc_mem(size_t n) override;
    void dealloc_mem(void* memory) override;
    void addMemory(void* memory, size_t size) override;
    bool lowMemory(unsigned n, size_t chunk) const override;

    [[noreturn]] void not_allowed() const;
};

extern DummyAllocator DummyAlloc;

//! The address 256 bytes past a pool header.
void* data(next_t* pool);
