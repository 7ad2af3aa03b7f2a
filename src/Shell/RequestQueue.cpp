/*
 * A cell's sequence says whose turn it is: p when free for the push at position p, p + 1 once that
 * request is written, and p + capacity after its pop, which frees it for the next lap. Pushers
 * compete for pushPosition, while popPosition needs no atomic because one thread owns it.
 */
#include "RequestQueue.h"

namespace {

uint32_t powerOfTwoAtLeast(uint32_t n)
{
    // 5 gives 8 and 0 gives 1; the upper bound keeps the shift from reaching 0 and looping
    // forever.
    uint32_t p = 1;
    while (p < n && p < 0x80000000u)
        p <<= 1;
    return p;
}

} // namespace

RequestQueue::RequestQueue(uint32_t capacity_)
    : mask(powerOfTwoAtLeast(capacity_) - 1), cells(new Cell[mask + 1])
{
    static_assert(std::atomic<uint64_t>::is_always_lock_free, "sequences must be lock-free");
    for (uint64_t i = 0; i <= mask; ++i)
        cells[i].sequence.store(i, std::memory_order_relaxed);
}

bool RequestQueue::push(const Request& request)
{
    uint64_t position = pushPosition.load(std::memory_order_relaxed);
    for (;;)
    {
        Cell& cell = cells[position & mask];
        const uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
        // With 4 cells, position 4 meets sequence 1 in cell 0 before its pop (lag -3, full) and 4
        // after it (lag 0).
        const int64_t lag = static_cast<int64_t>(sequence - position);
        if (lag == 0)
        {
            // The cell is free for this position: take the position.
            if (pushPosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
            {
                cell.request = request;
                cell.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
        }
        else if (lag < 0)
        {
            // The cell still holds the request of one lap ago.
            return false;
        }
        else
        {
            position = pushPosition.load(std::memory_order_relaxed);
        }
    }
}

bool RequestQueue::pop(Request& request, uint64_t latestStamp)
{
    Cell& cell = cells[popPosition & mask];
    const uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
    // A claimed but unfinished cell stops the pop even if later ones are ready, which keeps the
    // order. The sequence is tested first because the request may still be being written.
    if (sequence != popPosition + 1 || cell.request.stamp > latestStamp)
        return false;
    request = cell.request;
    // Free for the push one lap ahead.
    cell.sequence.store(popPosition + mask + 1, std::memory_order_release);
    ++popPosition;
    return true;
}
