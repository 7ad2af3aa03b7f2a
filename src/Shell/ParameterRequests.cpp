/*
 * Passes parameter and program changes between threads without locks. Each slot packs a pending
 * flag, a write count and a value into one atomic word, while settled holds the values reported
 * through settle(). Writers fill a slot or pendingProgram first and raise dirty last, so whoever
 * sees dirty with acquire order also sees the request.
 */
#include "ParameterRequests.h"

ParameterRequests::ParameterRequests(uint32_t count_, const unsigned char* initialValues)
    : count(count_), slots(new std::atomic<uint32_t>[count_]),
      settled(new std::atomic<unsigned char>[count_])
{
    static_assert(std::atomic<uint32_t>::is_always_lock_free, "slots must be lock-free");
    static_assert(std::atomic<unsigned char>::is_always_lock_free, "values must be lock-free");
    for (uint32_t i = 0; i < count; ++i)
    {
        slots[i].store(0, std::memory_order_relaxed);
        settled[i].store(initialValues[i], std::memory_order_relaxed);
    }
}

void ParameterRequests::request(uint32_t index, unsigned char value)
{
    if (index >= count)
        return;
    uint32_t slot = slots[index].load(std::memory_order_relaxed);
    uint32_t next;
    do
    {
        // The count makes a repeated value a different word, so a compare-exchange still holding
        // the older word fails instead of dropping the new request. It wraps within its mask.
        const uint32_t writes = ((slot >> countShift) + 1) & countMask;
        next = pendingBit | (writes << countShift) | value;
    } while (!slots[index].compare_exchange_weak(slot, next, std::memory_order_release,
                                                 std::memory_order_relaxed));
    dirty.store(true, std::memory_order_release);
}

void ParameterRequests::requestProgram(unsigned char program)
{
    // Earlier requests are cancelled before the program is published; ones made afterwards stay
    // pending on top of it.
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t slot = slots[i].load(std::memory_order_relaxed);
        while ((slot & pendingBit) != 0
               && !slots[i].compare_exchange_weak(slot, slot & ~pendingBit, std::memory_order_acq_rel,
                                                  std::memory_order_relaxed))
        {
        }
    }
    pendingProgram.store(program, std::memory_order_release);
    dirty.store(true, std::memory_order_release);
}

unsigned char ParameterRequests::shown(uint32_t index) const
{
    if (index >= count)
        return 0;
    const uint32_t slot = slots[index].load(std::memory_order_acquire);
    // A waiting request wins over the settled value, so a change shows at once.
    if ((slot & pendingBit) != 0)
        return static_cast<unsigned char>(slot & valueMask);
    return settled[index].load(std::memory_order_relaxed);
}

void ParameterRequests::settle(uint32_t index, unsigned char value)
{
    if (index < count)
        settled[index].store(value, std::memory_order_relaxed);
}

unsigned char ParameterRequests::settledValue(uint32_t index) const
{
    return index < count ? settled[index].load(std::memory_order_relaxed) : 0;
}
