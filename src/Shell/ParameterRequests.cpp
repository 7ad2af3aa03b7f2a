/*
 * Each request is recorded twice: in written or programRequested, which shown() reads back for the
 * host, and in the queue or an overflow slot, from which apply() runs it. A request takes its
 * stamp first, is recorded next and is submitted last. Stamp and value share one 64-bit word, so a
 * single atomic operation moves both and no reader sees a value with another request's stamp.
 */
#include "ParameterRequests.h"

ParameterRequests::ParameterRequests(uint32_t count_, const unsigned char* initialValues)
    : count(count_), written(new std::atomic<uint64_t>[count_]),
      overflow(new std::atomic<uint64_t>[count_ + 1]), settled(new std::atomic<uint64_t>[count_]),
      overflowed(new Request[count_ + 1])
{
    static_assert(std::atomic<uint64_t>::is_always_lock_free, "slots must be lock-free");
    for (uint32_t i = 0; i < count; ++i)
    {
        written[i].store(0, std::memory_order_relaxed);
        overflow[i].store(0, std::memory_order_relaxed);
        settled[i].store(pack(0, initialValues[i]), std::memory_order_relaxed);
    }
    // The slot past the last parameter belongs to program loads.
    overflow[count].store(0, std::memory_order_relaxed);
}

void ParameterRequests::keepLatest(std::atomic<uint64_t>& slot, uint64_t packed)
{
    uint64_t current = slot.load(std::memory_order_relaxed);
    // A failed exchange reloads current, so the stamps are compared again; the loop ends once
    // packed is stored or a stamp at least as late is there.
    while (stampOf(current) < stampOf(packed)
           && !slot.compare_exchange_weak(current, packed, std::memory_order_release,
                                          std::memory_order_relaxed))
    {
    }
}

void ParameterRequests::submit(const Request& request)
{
    if (!queue.push(request))
    {
        const uint32_t slot = request.target == Request::program ? count : request.target;
        keepLatest(overflow[slot], pack(request.stamp, request.value));
        // Raised after the slot is filled and before dirty, the reverse of the order in which
        // apply() reads them, so whoever sees a flag finds the request behind it.
        overflowWaiting.store(true, std::memory_order_release);
    }
    dirty.store(true, std::memory_order_release);
}

void ParameterRequests::request(uint32_t index, unsigned char value)
{
    if (index >= count)
        return;
    // The first stamp is 1, as 0 marks an empty slot.
    const uint64_t stamp = nextStamp.fetch_add(1, std::memory_order_relaxed) + 1;
    keepLatest(written[index], pack(stamp, value));
    submit({stamp, index, value});
}

void ParameterRequests::requestProgram(unsigned char program)
{
    const uint64_t stamp = nextStamp.fetch_add(1, std::memory_order_relaxed) + 1;
    keepLatest(programRequested, pack(stamp, program));
    submit({stamp, Request::program, program});
}

unsigned char ParameterRequests::shown(uint32_t index) const
{
    if (index >= count)
        return 0;
    const uint64_t latest = written[index].load(std::memory_order_acquire);
    const uint64_t applied = settled[index].load(std::memory_order_acquire);
    const uint64_t program = programRequested.load(std::memory_order_acquire);
    // With a write stamped 5, a program load stamped 7 and a settled stamp of 3, the settled value
    // shows; a write stamped 8 would show at once.
    if (stampOf(latest) > stampOf(applied) && stampOf(latest) > stampOf(program))
        return valueOf(latest);
    return valueOf(applied);
}

void ParameterRequests::settle(uint32_t index, unsigned char value)
{
    // Keeping the old stamp leaves a newer write still waiting to be applied.
    if (index < count)
        settled[index].store(pack(stampOf(settled[index].load(std::memory_order_relaxed)), value),
                             std::memory_order_release);
}

unsigned char ParameterRequests::settledValue(uint32_t index) const
{
    return index < count ? valueOf(settled[index].load(std::memory_order_acquire)) : 0;
}

uint32_t ParameterRequests::takeOverflow()
{
    uint32_t n = 0;
    for (uint32_t slot = 0; slot <= count; ++slot)
    {
        // Reading and emptying in one step leaves a request that lands afterwards for a later
        // call.
        const uint64_t packed = overflow[slot].exchange(0, std::memory_order_acq_rel);
        if (packed == 0)
            continue;
        Request request{stampOf(packed), slot == count ? Request::program : slot, valueOf(packed)};
        // Insertion by stamp: a few entries, on the audio thread, no heap.
        uint32_t k = n++;
        for (; k > 0 && overflowed[k - 1].stamp > request.stamp; --k)
            overflowed[k] = overflowed[k - 1];
        overflowed[k] = request;
    }
    return n;
}
