#pragma once

// The library-wide generator's law, stepped on a copy of its state, for
// tests that predict what a class draws.

#include <cstdint>

namespace referencedraws {

struct Draws
{
    explicit Draws(uint32_t seed) : state(seed) {}
    //! One step and draw, as a value in [0, 1].
    float next()
    {
        state = state * 1103515245u + 12345u;
        return static_cast<float>(state & 0x7fffffffu) * 4.656613e-10f; // 2^-31
    }
    uint32_t state;
};

} // namespace referencedraws
