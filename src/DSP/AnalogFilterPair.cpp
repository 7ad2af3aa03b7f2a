#include "DSP/AnalogFilterPair.h"

#include "DSP/AnalogFilter.h"
#include "DSP/SectionLanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)

using Coeff = AnalogFilter::Coeff;
using fstage = AnalogFilter::fstage;

//! One sample through a two-pole section, in the section's order of operations.
float sectionstep(fstage& h, const Coeff& c, float x)
{
    const float y = c.w0 * x + c.w1 * h.x1 + c.w2 * h.x2 + c.r1 * h.y1 + c.r2 * h.y2;
    h = {x, h.x1, y, h.y1};
    return y;
}

//! The second filter in lane 0 (where a single float stores from), the first
//! in lane 2 (where a shuffle can bring a new input sample beside the first's
//! last output); lanes 1 and 3 are idle.
__m128 lanes(float second, float first) { return _mm_setr_ps(second, 0.0f, first, 0.0f); }

float secondlane(__m128 v) { return _mm_cvtss_f32(v); }
float firstlane(__m128 v) { return _mm_cvtss_f32(_mm_movehl_ps(v, v)); }

//! Both sections over frames samples (at least one) in place: frame 0 through
//! the first alone, then each step takes frame n through the first and frame
//! n - 1 through the second, and the last frame through the second alone.
void pipelined(const AnalogFilter& first, fstage& h1, const AnalogFilter& second, fstage& h2,
               float* smp, int frames)
{
    const Coeff c1 = first.coefficients();
    const Coeff c2 = second.coefficients();
    float carried = sectionstep(h1, c1, smp[0]) * first.outgain;

    if (frames > 1)
    {
        const __m128 w0 = lanes(c2.w0, c1.w0), w1 = lanes(c2.w1, c1.w1), w2 = lanes(c2.w2, c1.w2);
        const __m128 r1 = lanes(c2.r1, c1.r1), r2 = lanes(c2.r2, c1.r2);
        const __m128 gain = lanes(second.outgain, first.outgain);
        __m128 x1 = lanes(h2.x1, h1.x1), x2 = lanes(h2.x2, h1.x2);
        __m128 y1 = lanes(h2.y1, h1.y1), y2 = lanes(h2.y2, h1.y2);
        __m128 out = lanes(0.0f, carried);

        const auto step = [&](__m128 x, __m128 xa, __m128 xb, __m128 ya, __m128 yb) {
            return sectionlanes(w0, w1, w2, r1, r2, x, xa, xb, ya, yb);
        };
        // Frame n for the first filter, the first's output of frame n - 1
        // for the second.
        const auto input = [&](int n) {
            return _mm_shuffle_ps(out, _mm_load_ss(smp + n), _MM_SHUFFLE(0, 0, 2, 2));
        };
        // The second's output of frame n - 1 replaces that frame's input,
        // which the first read a step earlier.
        const auto emit = [&](int n, __m128 y) {
            out = _mm_mul_ps(y, gain);
            _mm_store_ss(smp + n - 1, out);
        };

        int n = 1;
        // Four steps rename the histories instead of moving them; two such
        // bodies a turn leave the loop's own steps to every eighth frame.
#pragma GCC unroll 2
        for (; n + 4 <= frames; n += 4)
        {
            // Read before the steps below write frames n to n + 2.
            const __m128 x = _mm_loadu_ps(smp + n);
            const __m128 xa = _mm_shuffle_ps(out, x, _MM_SHUFFLE(0, 0, 2, 2));
            const __m128 ya = step(xa, x1, x2, y1, y2);
            emit(n, ya);
            const __m128 xb = _mm_shuffle_ps(out, x, _MM_SHUFFLE(1, 1, 2, 2));
            const __m128 yb = step(xb, xa, x1, ya, y1);
            emit(n + 1, yb);
            const __m128 xc = _mm_shuffle_ps(out, x, _MM_SHUFFLE(2, 2, 2, 2));
            const __m128 yc = step(xc, xb, xa, yb, ya);
            emit(n + 2, yc);
            const __m128 xd = _mm_shuffle_ps(out, x, _MM_SHUFFLE(3, 3, 2, 2));
            const __m128 yd = step(xd, xc, xb, yc, yb);
            emit(n + 3, yd);
            x2 = xc;
            x1 = xd;
            y2 = yc;
            y1 = yd;
        }
        for (; n < frames; ++n)
        {
            const __m128 x = input(n);
            const __m128 y = step(x, x1, x2, y1, y2);
            emit(n, y);
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
        }

        h1 = {firstlane(x1), firstlane(x2), firstlane(y1), firstlane(y2)};
        h2 = {secondlane(x1), secondlane(x2), secondlane(y1), secondlane(y2)};
        carried = firstlane(out);
    }

    smp[frames - 1] = sectionstep(h2, c2, carried) * second.outgain;
}

#endif

} // namespace

void AnalogFilterPair::filteroutrange(AnalogFilter* first, AnalogFilter* second, float* smp,
                                      int start, int frames)
{
#if defined(__SSE2__)
    if (first != nullptr && second != nullptr && frames > 0)
    {
        AnalogFilter::fstage* const h1 = first->plainsection();
        AnalogFilter::fstage* const h2 = second->plainsection();
        if (h1 != nullptr && h2 != nullptr)
        {
            pipelined(*first, *h1, *second, *h2, smp, frames);
            return;
        }
    }
#endif
    if (first != nullptr)
        first->filteroutrange(smp, start, frames);
    if (second != nullptr)
        second->filteroutrange(smp, start, frames);
}
