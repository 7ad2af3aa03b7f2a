#pragma once

// One recursion step of four two-pole analog filter sections held in the
// lanes of a vector, for the filters' lane passes.

#if defined(__SSE2__)
#include <emmintrin.h>

//! y = w0 x + w1 xa + w2 xb + r1 ya + r2 yb in each lane, summed in the
//! order of AnalogFilter's own section (xa, ya the last input and output,
//! xb, yb the ones before).
inline __m128 sectionlanes(__m128 w0, __m128 w1, __m128 w2, __m128 r1, __m128 r2, __m128 x,
                           __m128 xa, __m128 xb, __m128 ya, __m128 yb)
{
    const __m128 inputs =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(w0, x), _mm_mul_ps(w1, xa)), _mm_mul_ps(w2, xb));
    return _mm_add_ps(_mm_add_ps(inputs, _mm_mul_ps(r1, ya)), _mm_mul_ps(r2, yb));
}
#endif
