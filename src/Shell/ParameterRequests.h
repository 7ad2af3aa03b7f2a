#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

//! Parameter writes and program loads a host makes from any thread, kept
//! until the processing thread applies them between two effect blocks.
//!
//! Lock-free and free of the heap after construction. Each parameter has one
//! slot: the last value written wins, and a write that arrives while an older
//! one is being applied stays for the next block. A program load drops the
//! parameter writes made before it and is applied before those made after it.
class ParameterRequests
{
public:
    //! Allocates (general heap): never call from the audio thread.
    ParameterRequests(uint32_t count, const unsigned char* initialValues);

    //! Any thread.
    void request(uint32_t index, unsigned char value);
    //! Any thread.
    void requestProgram(unsigned char program);
    //! Any thread: the value last written while it waits, else the value the
    //! effect last reported (settle).
    unsigned char shown(uint32_t index) const;
    //! Whether anything waits; any thread.
    bool waiting() const { return dirty.load(std::memory_order_acquire); }

    //! The applying thread: records what the effect reports for a parameter.
    void settle(uint32_t index, unsigned char value);
    //! The value the effect last reported, whatever waits.
    unsigned char settledValue(uint32_t index) const;

    //! The applying thread: runs program(p) for a waiting program load, then
    //! for each waiting parameter write in index order parameter(index, value),
    //! which returns the value the effect then reports.
    template <class Program, class Parameter>
    void apply(Program&& program, Parameter&& parameter)
    {
        if (!dirty.exchange(false, std::memory_order_acq_rel))
            return;
        const int p = pendingProgram.exchange(noProgram, std::memory_order_acq_rel);
        if (p != noProgram)
            program(static_cast<unsigned char>(p));
        for (uint32_t i = 0; i < count; ++i)
        {
            uint32_t slot = slots[i].load(std::memory_order_acquire);
            if ((slot & pendingBit) == 0)
                continue;
            settled[i].store(parameter(i, static_cast<unsigned char>(slot & valueMask)),
                             std::memory_order_relaxed);
            // A write that came in meanwhile changed the slot: it stays
            // pending, and set the flag again, for the next block.
            slots[i].compare_exchange_strong(slot, slot & ~pendingBit, std::memory_order_acq_rel);
        }
    }

private:
    // A slot: pending flag, a write count that tells two writes of one value
    // apart, and the value.
    static constexpr uint32_t pendingBit = 0x80000000u;
    static constexpr uint32_t valueMask = 0xffu;
    static constexpr uint32_t countShift = 8;
    static constexpr uint32_t countMask = 0x7fffffu;
    static constexpr int noProgram = -1;

    const uint32_t count;
    std::unique_ptr<std::atomic<uint32_t>[]> slots;
    std::unique_ptr<std::atomic<unsigned char>[]> settled;
    std::atomic<int> pendingProgram{noProgram};
    std::atomic<bool> dirty{false};
};
