#include "FiniteInput.h"

#include <cmath>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

bool FiniteInput::resize(uint32_t blockFrames)
{
    for (auto& channel : scratch)
        channel.reset();
    capacity = 0;
    for (auto& channel : scratch)
    {
        channel.reset(new (std::nothrow) float[blockFrames]);
        if (!channel)
        {
            for (auto& taken : scratch)
                taken.reset();
            return false;
        }
    }
    capacity = blockFrames;
    return true;
}

bool FiniteInput::sumIsFinite(const float* samples, uint32_t frames)
{
    // Each lane adds up its own samples: an infinity or NaN stays in its
    // lane's sum (as infinity or NaN) whatever comes after it.
    const float* end = samples + frames;
#if defined(__SSE2__)
    __m128 a = _mm_setzero_ps(), b = a, c = a, d = a, e = a, f = a, g = a, h = a;
    for (uint32_t groups = frames / 32; groups > 0; --groups, samples += 32)
    {
        a = _mm_add_ps(a, _mm_loadu_ps(samples));
        b = _mm_add_ps(b, _mm_loadu_ps(samples + 4));
        c = _mm_add_ps(c, _mm_loadu_ps(samples + 8));
        d = _mm_add_ps(d, _mm_loadu_ps(samples + 12));
        e = _mm_add_ps(e, _mm_loadu_ps(samples + 16));
        f = _mm_add_ps(f, _mm_loadu_ps(samples + 20));
        g = _mm_add_ps(g, _mm_loadu_ps(samples + 24));
        h = _mm_add_ps(h, _mm_loadu_ps(samples + 28));
    }
    for (; end - samples >= 4; samples += 4)
        a = _mm_add_ps(a, _mm_loadu_ps(samples));
    const __m128 sum[] = {a, b, c, d, e, f, g, h};
    // x - x is 0 for a finite x and NaN otherwise; each lane is checked on
    // its own, so no sum of sums can overflow.
    const __m128 zero = _mm_setzero_ps();
    __m128 bad = _mm_setzero_ps();
    for (const __m128& lane : sum)
        bad = _mm_or_ps(bad, _mm_cmpneq_ps(_mm_sub_ps(lane, lane), zero));
    if (_mm_movemask_ps(bad) != 0)
        return false;
#endif
    float rest = 0.0f;
    for (; samples < end; ++samples)
        rest += *samples;
    return std::isfinite(rest);
}

const float* FiniteInput::clean(int channel, const float* samples, uint32_t frames)
{
    if (sumIsFinite(samples, frames) || frames > capacity)
        return samples;
    float* out = scratch[channel].get();
    for (uint32_t i = 0; i < frames; ++i)
        out[i] = std::isfinite(samples[i]) ? samples[i] : 0.0f;
    return out;
}
