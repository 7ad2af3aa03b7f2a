#pragma once

#include "Effect/Effect.h"
#include "FiniteInput.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

//! Walks host blocks of any length over an effect's blocks of its built size
//! and mixes each output frame half dry, half wet.
//!
//! A host block may end anywhere inside an effect block; the next host block
//! continues it. The effect processes each block in the ranges the host
//! blocks cut it into, so the output is the same however the host cuts, and
//! nothing is delayed. Holds no buffers: the wet frames are the effect's own,
//! and the effect reads the host's input through a FiniteInput.
class BlockCursor
{
public:
    explicit BlockCursor(uint32_t blockFrames = 0) : blockSize(blockFrames) {}

    //! A new block size; the next frame starts a block.
    void resize(uint32_t blockFrames)
    {
        blockSize = blockFrames;
        position = 0;
    }
    //! The next frame starts a block.
    void reset() { position = 0; }
    //! Frames of the current block already processed.
    uint32_t blockPosition() const { return position; }

    //! Real-time safe. inputs and outputs may be the same buffers. atBlockStart
    //! runs before the first range of every block; range(n) wraps each range's
    //! processing and mixing of n frames (the shell sets its floating-point
    //! mode there). The effect gets its input through finite; the dry half is
    //! the host's input as it came.
    template <class AtBlockStart, class Range>
    void process(Effect& effect, FiniteInput& finite, const float* const* inputs, float** outputs,
                 uint32_t frames, AtBlockStart&& atBlockStart, Range&& range)
    {
        if (blockSize == 0)
            return;
        uint32_t done = 0;
        while (done < frames)
        {
            if (position == 0)
                atBlockStart();
            const uint32_t n = std::min(frames - done, blockSize - position);
            range([&] {
                // The effect reads its input range before the mix below
                // writes over it, so in-place host buffers are safe.
                effect.outrange(Stereo<float*>(const_cast<float*>(finite.clean(0, inputs[0] + done, n)),
                                               const_cast<float*>(finite.clean(1, inputs[1] + done, n))),
                                static_cast<int>(position), static_cast<int>(n));
                mix(inputs[0] + done, effect.efxoutl + position, outputs[0] + done, n);
                mix(inputs[1] + done, effect.efxoutr + position, outputs[1] + done, n);
            });
            position += n;
            if (position == blockSize)
                position = 0;
            done += n;
        }
    }

    //! out[i] = in[i] / 2 + wet[i] / 2; out may be in (the same memory, not
    //! shifted against it).
    static void mix(const float* in, const float* wet, float* out, uint32_t frames)
    {
        uint32_t i = 0;
#if defined(__SSE2__)
        // Each group reads all it needs before it writes; the products and
        // the sum round exactly as in the loop below.
        const __m128 half = _mm_set1_ps(0.5f);
        for (; i + 8 <= frames; i += 8)
        {
            const __m128 x0 = _mm_loadu_ps(in + i);
            const __m128 x1 = _mm_loadu_ps(in + i + 4);
            const __m128 w0 = _mm_loadu_ps(wet + i);
            const __m128 w1 = _mm_loadu_ps(wet + i + 4);
            _mm_storeu_ps(out + i, _mm_add_ps(_mm_mul_ps(x0, half), _mm_mul_ps(w0, half)));
            _mm_storeu_ps(out + i + 4, _mm_add_ps(_mm_mul_ps(x1, half), _mm_mul_ps(w1, half)));
        }
        if (i + 4 <= frames)
        {
            const __m128 x = _mm_loadu_ps(in + i);
            const __m128 w = _mm_loadu_ps(wet + i);
            _mm_storeu_ps(out + i, _mm_add_ps(_mm_mul_ps(x, half), _mm_mul_ps(w, half)));
            i += 4;
        }
#endif
        for (; i < frames; ++i)
            out[i] = in[i] * 0.5f + wet[i] * 0.5f;
    }

private:
    uint32_t blockSize;
    uint32_t position = 0;
};
