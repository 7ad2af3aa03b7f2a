#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

//! One host request: a parameter write or a program load, with the stamp
//! that orders it among all requests.
struct Request
{
    //! The target of a program load; any other target is a parameter index.
    static constexpr uint32_t program = 0xffffffffu;

    uint64_t stamp;
    uint32_t target;
    unsigned char value;
};

//! A bounded queue of requests that any number of threads may push into at
//! once and one thread pops from, in the order the pushes took their cells.
//!
//! Lock-free and free of the heap after construction: each cell carries a
//! sequence number that tells a pusher whether the cell is free and the
//! popper whether it is written, so neither side ever waits for the other.
//! A push that finds the queue full fails at once.
class RequestQueue
{
public:
    //! Allocates (general heap): never call from the audio thread.
    //! capacity is rounded up to a power of two.
    explicit RequestQueue(uint32_t capacity);

    //! Any thread; false when the queue is full.
    bool push(const Request& request);
    //! The one popping thread: takes the next request if it is finished and
    //! stamped at most latestStamp; false otherwise.
    bool pop(Request& request, uint64_t latestStamp);

    uint32_t capacity() const { return mask + 1; }

private:
    struct Cell
    {
        std::atomic<uint64_t> sequence;
        Request request;
    };

    const uint32_t mask;
    std::unique_ptr<Cell[]> cells;
    // Apart, so that pushers and the popper do not share a cache line.
    alignas(64) std::atomic<uint64_t> pushPosition{0};
    alignas(64) uint64_t popPosition = 0;
};
