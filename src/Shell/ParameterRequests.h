#pragma once

#include "RequestQueue.h"

#include <atomic>
#include <cstdint>
#include <memory>

//! Parameter writes and program loads a host makes from any thread, kept
//! until the processing thread applies them between two effect blocks.
//!
//! Lock-free and free of the heap after construction. Every request takes a
//! stamp and goes into a bounded queue; the applying thread runs them one by
//! one in the order they were made, so a host writing between two blocks
//! gets exactly what one immediate change per write would give. When the
//! queue is full a request lands in its parameter's (or the program's)
//! overflow slot instead, which keeps only the latest: an overflowing burst
//! loses its order and its intermediate values, never its last value. The
//! stamps keep each parameter from ever going back to an older value, also
//! when writes from several threads reach the queue out of order.
class ParameterRequests
{
public:
    //! Requests the queue holds between two applications.
    static constexpr uint32_t queueCapacity = 4096;

    //! Allocates (general heap): never call from the audio thread.
    ParameterRequests(uint32_t count, const unsigned char* initialValues);

    //! Any thread.
    void request(uint32_t index, unsigned char value);
    //! Any thread.
    void requestProgram(unsigned char program);
    //! Any thread: the value last written while it waits, else the value the
    //! effect last reported. A program load not yet applied hides the writes
    //! made before it.
    unsigned char shown(uint32_t index) const;
    //! Whether anything waits; any thread.
    bool waiting() const { return dirty.load(std::memory_order_acquire); }

    //! The applying thread: the effect reports a new value for a parameter
    //! (a rebuild wrote it back), without changing what it stands for.
    void settle(uint32_t index, unsigned char value);
    //! The value the effect last reported, whatever waits.
    unsigned char settledValue(uint32_t index) const;

    //! The applying thread: runs every request made before the call, in the
    //! order made, program(p) for a program load and change(index, value) for
    //! a write; value(index) reads what the effect then holds. Requests made
    //! meanwhile wait for the next call, so a host that never stops writing
    //! cannot hold the audio thread here.
    template <class Program, class Change, class Value>
    void apply(Program&& program, Change&& change, Value&& value)
    {
        if (!dirty.exchange(false, std::memory_order_acq_rel))
            return;
        const uint64_t latest = nextStamp.load(std::memory_order_acquire);
        Request request;
        // A request that stays (a later one, or one still being written)
        // raises the flag again once it is in.
        while (queue.pop(request, latest))
            applyOne(request, program, change, value);
        if (!overflowWaiting.exchange(false, std::memory_order_acq_rel))
            return;
        const uint32_t n = takeOverflow();
        for (uint32_t k = 0; k < n; ++k)
            applyOne(overflowed[k], program, change, value);
    }

private:
    // A slot packs a stamp above a byte; stamp 0 means nothing. 56 bits of
    // stamps outlast any session.
    static uint64_t pack(uint64_t stamp, unsigned char value) { return stamp << 8 | value; }
    static uint64_t stampOf(uint64_t slot) { return slot >> 8; }
    static unsigned char valueOf(uint64_t slot) { return static_cast<unsigned char>(slot & 0xffu); }
    //! Stores packed unless the slot already holds a later stamp.
    static void keepLatest(std::atomic<uint64_t>& slot, uint64_t packed);

    void submit(const Request& request);
    //! Empties the overflow slots into overflowed, oldest first; their count.
    uint32_t takeOverflow();

    template <class Program, class Change, class Value>
    void applyOne(const Request& request, Program& program, Change& change, Value& value)
    {
        if (request.target == Request::program)
        {
            if (request.stamp < programStamp)
                return;
            programStamp = request.stamp;
            program(request.value);
            for (uint32_t i = 0; i < count; ++i)
            {
                const uint64_t was = settled[i].load(std::memory_order_relaxed);
                // A write made after this load but applied before it (from
                // another thread, or through the overflow) still wins.
                const bool later = stampOf(was) > request.stamp;
                if (later)
                    change(i, valueOf(was));
                settled[i].store(pack(later ? stampOf(was) : request.stamp, value(i)),
                                 std::memory_order_release);
            }
            return;
        }
        if (request.target >= count)
            return;
        const uint64_t was = settled[request.target].load(std::memory_order_relaxed);
        if (request.stamp < stampOf(was))
            return;
        change(request.target, request.value);
        settled[request.target].store(pack(request.stamp, value(request.target)),
                                      std::memory_order_release);
    }

    const uint32_t count;
    RequestQueue queue{queueCapacity};
    std::atomic<uint64_t> nextStamp{0};
    //! Per parameter, the latest write; what the host reads while it waits.
    std::unique_ptr<std::atomic<uint64_t>[]> written;
    //! The stamp of the latest program load.
    std::atomic<uint64_t> programRequested{0};
    //! Per parameter, then the program: the latest request the queue refused.
    std::unique_ptr<std::atomic<uint64_t>[]> overflow;
    std::atomic<bool> overflowWaiting{false};
    //! Per parameter, the stamp of the request the effect last took and the
    //! value it reported.
    std::unique_ptr<std::atomic<uint64_t>[]> settled;
    std::atomic<bool> dirty{false};

    // The applying thread's own.
    uint64_t programStamp = 0;
    std::unique_ptr<Request[]> overflowed;
};
