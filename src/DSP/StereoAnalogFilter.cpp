#include "DSP/StereoAnalogFilter.h"

#include "DSP/AnalogFilter.h"
#include "DSP/SectionLanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SSE2__)

namespace {

using fstage = AnalogFilter::fstage;

constexpr int maxSections = AnalogFilter::maxStages + 1;
constexpr int maxVectors = (maxSections + 1) / 2;
constexpr int laneCount = 4 * maxVectors;

//! Both filters' sections in the lanes of vectors: vector v holds section 2v
//! of the left and the right channel in lanes 0 and 1 and section 2v + 1 in
//! lanes 2 and 3. A lane without a section has zero weights and history.
struct Lanes
{
    alignas(16) float w0[laneCount];
    alignas(16) float w1[laneCount];
    alignas(16) float w2[laneCount];
    alignas(16) float r1[laneCount];
    alignas(16) float r2[laneCount];
    alignas(16) float x1[laneCount];
    alignas(16) float x2[laneCount];
    alignas(16) float y1[laneCount];
    alignas(16) float y2[laneCount];
    int sections;
};

int laneof(int section, int channel)
{
    return 4 * (section / 2) + 2 * (section % 2) + channel;
}

//! What a pass reads and writes.
struct Channels
{
    const float* in[2];
    float* out[2];
    float outgain[2];
    float gain[2];
};

//! Lanes 2 and 3 of a, then lanes 0 and 1 of b.
__m128 uppertolower(__m128 a, __m128 b)
{
    return _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 3, 2));
}

//! Lanes of a where mask is set, of b elsewhere.
__m128 select(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

//! The last sections' outputs, out of the vector that holds them, as frame
//! m of both channels.
void emit(const Channels& c, __m128 last, int m)
{
    c.out[0][m] = _mm_cvtss_f32(last) * c.outgain[0] * c.gain[0];
    const float right = _mm_cvtss_f32(_mm_shuffle_ps(last, last, _MM_SHUFFLE(1, 1, 1, 1)));
    c.out[1][m] = right * c.outgain[1] * c.gain[1];
}

//! Step n of the pipeline, whichever sections are busy (section j takes
//! frame n - j where that lies in the range): vector v takes the upper
//! lanes of vector v - 1 (the first vector the new frame beside) and its own
//! lower lanes; an idle section's lanes keep their history.
void maskedstep(Lanes& s, const Channels& c, int n, int frames)
{
    const int vectors = (s.sections + 1) / 2;
    const auto busy = [&](int j) {
        return j < s.sections && n - j >= 0 && n - j < frames ? -1 : 0;
    };
    __m128 in[maxVectors];
    const __m128 x = n < frames
                         ? _mm_unpacklo_ps(_mm_load_ss(c.in[0] + n), _mm_load_ss(c.in[1] + n))
                         : _mm_setzero_ps();
    in[0] = _mm_movelh_ps(x, _mm_load_ps(s.y1));
    for (int v = 1; v < vectors; ++v)
        in[v] = uppertolower(_mm_load_ps(s.y1 + 4 * (v - 1)), _mm_load_ps(s.y1 + 4 * v));
    for (int v = 0; v < vectors; ++v)
    {
        const int at = 4 * v;
        const __m128 x1 = _mm_load_ps(s.x1 + at), x2 = _mm_load_ps(s.x2 + at);
        const __m128 y1 = _mm_load_ps(s.y1 + at), y2 = _mm_load_ps(s.y2 + at);
        const __m128 y = sectionlanes(_mm_load_ps(s.w0 + at), _mm_load_ps(s.w1 + at),
                                _mm_load_ps(s.w2 + at), _mm_load_ps(s.r1 + at),
                                _mm_load_ps(s.r2 + at), in[v], x1, x2, y1, y2);
        const int lower = busy(2 * v), upper = busy(2 * v + 1);
        const __m128 mask = _mm_castsi128_ps(_mm_setr_epi32(lower, lower, upper, upper));
        _mm_store_ps(s.x1 + at, select(mask, in[v], x1));
        _mm_store_ps(s.x2 + at, select(mask, x1, x2));
        _mm_store_ps(s.y1 + at, select(mask, y, y1));
        _mm_store_ps(s.y2 + at, select(mask, y1, y2));
    }
    const int last = s.sections - 1;
    if (busy(last) != 0)
    {
        const __m128 y = _mm_load_ps(s.y1 + 4 * (last / 2));
        emit(c, last % 2 == 0 ? y : _mm_movehl_ps(y, y), n - last);
    }
}

//! The pipeline's full steps (every section busy) from n to end, the
//! histories in registers. With one or two sections per channel four steps
//! go a turn, renaming the histories instead of moving them and storing four
//! frames of each channel at once. Returns the step it stopped before.
template <int Sections>
int fullsteps(Lanes& s, const Channels& c, int n, int end)
{
    constexpr int vectors = (Sections + 1) / 2;
    constexpr int delay = Sections - 1;
    __m128 w0[vectors], w1[vectors], w2[vectors], r1[vectors], r2[vectors];
    __m128 x1[vectors], x2[vectors], y1[vectors], y2[vectors];
#pragma GCC unroll 4
    for (int v = 0; v < vectors; ++v)
    {
        w0[v] = _mm_load_ps(s.w0 + 4 * v);
        w1[v] = _mm_load_ps(s.w1 + 4 * v);
        w2[v] = _mm_load_ps(s.w2 + 4 * v);
        r1[v] = _mm_load_ps(s.r1 + 4 * v);
        r2[v] = _mm_load_ps(s.r2 + 4 * v);
        x1[v] = _mm_load_ps(s.x1 + 4 * v);
        x2[v] = _mm_load_ps(s.x2 + 4 * v);
        y1[v] = _mm_load_ps(s.y1 + 4 * v);
        y2[v] = _mm_load_ps(s.y2 + 4 * v);
    }
    const float* const inl = c.in[0];
    const float* const inr = c.in[1];

    if (vectors == 1)
    {
        const bool scaled = c.outgain[0] != 1.0f || c.outgain[1] != 1.0f;
        const __m128 outgainl = _mm_set1_ps(c.outgain[0]), outgainr = _mm_set1_ps(c.outgain[1]);
        const __m128 gainl = _mm_set1_ps(c.gain[0]), gainr = _mm_set1_ps(c.gain[1]);
        for (; n + 4 <= end; n += 4)
        {
            // Read before the stores below may write over frames n - 1 to n + 2.
            const __m128 l = _mm_loadu_ps(inl + n), r = _mm_loadu_ps(inr + n);
            const __m128 early = _mm_unpacklo_ps(l, r), late = _mm_unpackhi_ps(l, r);
            const __m128 xa = _mm_movelh_ps(early, y1[0]);
            const __m128 ya =
                sectionlanes(w0[0], w1[0], w2[0], r1[0], r2[0], xa, x1[0], x2[0], y1[0], y2[0]);
            const __m128 xb = uppertolower(early, ya);
            const __m128 yb =
                sectionlanes(w0[0], w1[0], w2[0], r1[0], r2[0], xb, xa, x1[0], ya, y1[0]);
            const __m128 xc = _mm_movelh_ps(late, yb);
            const __m128 yc =
                sectionlanes(w0[0], w1[0], w2[0], r1[0], r2[0], xc, xb, xa, yb, ya);
            const __m128 xd = uppertolower(late, yc);
            const __m128 yd =
                sectionlanes(w0[0], w1[0], w2[0], r1[0], r2[0], xd, xc, xb, yc, yb);
            x2[0] = xc;
            x1[0] = xd;
            y2[0] = yc;
            y1[0] = yd;
            // The last sections' outputs, [left, right] of each step, as four
            // frames of each channel.
            const __m128 ab = delay == 0 ? _mm_unpacklo_ps(ya, yb) : _mm_unpackhi_ps(ya, yb);
            const __m128 cd = delay == 0 ? _mm_unpacklo_ps(yc, yd) : _mm_unpackhi_ps(yc, yd);
            __m128 left = _mm_movelh_ps(ab, cd);
            __m128 right = _mm_movehl_ps(cd, ab);
            if (scaled)
            {
                left = _mm_mul_ps(left, outgainl);
                right = _mm_mul_ps(right, outgainr);
            }
            _mm_storeu_ps(c.out[0] + (n - delay), _mm_mul_ps(left, gainl));
            _mm_storeu_ps(c.out[1] + (n - delay), _mm_mul_ps(right, gainr));
        }
    }

    for (; n < end; ++n)
    {
        __m128 in[vectors];
        in[0] = _mm_movelh_ps(_mm_unpacklo_ps(_mm_load_ss(inl + n), _mm_load_ss(inr + n)), y1[0]);
#pragma GCC unroll 4
        for (int v = 1; v < vectors; ++v)
            in[v] = uppertolower(y1[v - 1], y1[v]);
#pragma GCC unroll 4
        for (int v = 0; v < vectors; ++v)
        {
            const __m128 y =
                sectionlanes(w0[v], w1[v], w2[v], r1[v], r2[v], in[v], x1[v], x2[v], y1[v], y2[v]);
            x2[v] = x1[v];
            x1[v] = in[v];
            y2[v] = y1[v];
            y1[v] = y;
        }
        const __m128 last = y1[vectors - 1];
        emit(c, delay % 2 == 0 ? last : _mm_movehl_ps(last, last), n - delay);
    }

#pragma GCC unroll 4
    for (int v = 0; v < vectors; ++v)
    {
        _mm_store_ps(s.x1 + 4 * v, x1[v]);
        _mm_store_ps(s.x2 + 4 * v, x2[v]);
        _mm_store_ps(s.y1 + 4 * v, y1[v]);
        _mm_store_ps(s.y2 + 4 * v, y2[v]);
    }
    return n;
}

} // namespace

bool StereoAnalogFilter::filterrange(AnalogFilter& left, AnalogFilter& right, const float* inl,
                                     const float* inr, float* outl, float* outr, float gainl,
                                     float gainr, int frames)
{
    fstage* const hl = left.plainsections();
    fstage* const hr = right.plainsections();
    if (hl == nullptr || hr == nullptr || left.stagecount() != right.stagecount())
        return false;

    Lanes s = {};
    s.sections = left.stagecount() + 1;
    AnalogFilter* const filters[2] = {&left, &right};
    fstage* const histories[2] = {hl, hr};
    for (int ch = 0; ch < 2; ++ch)
    {
        const AnalogFilter::Coeff& w = filters[ch]->coefficients();
        for (int j = 0; j < s.sections; ++j)
        {
            const int lane = laneof(j, ch);
            s.w0[lane] = w.w0;
            s.w1[lane] = w.w1;
            s.w2[lane] = w.w2;
            s.r1[lane] = w.r1;
            s.r2[lane] = w.r2;
            const fstage& h = histories[ch][j];
            s.x1[lane] = h.x1;
            s.x2[lane] = h.x2;
            s.y1[lane] = h.y1;
            s.y2[lane] = h.y2;
        }
    }
    const Channels c = {{inl, inr}, {outl, outr}, {left.outgain, right.outgain}, {gainl, gainr}};

    // Section j takes frame n - j at step n: the first steps fill the
    // pipeline and the last ones empty it.
    const int delay = s.sections - 1;
    int n = 0;
    for (; n < delay; ++n)
        maskedstep(s, c, n, frames);
    switch (s.sections)
    {
    case 1: n = fullsteps<1>(s, c, n, frames); break;
    case 2: n = fullsteps<2>(s, c, n, frames); break;
    case 3: n = fullsteps<3>(s, c, n, frames); break;
    case 4: n = fullsteps<4>(s, c, n, frames); break;
    case 5: n = fullsteps<5>(s, c, n, frames); break;
    default: n = fullsteps<6>(s, c, n, frames); break;
    }
    for (; n < frames + delay; ++n)
        maskedstep(s, c, n, frames);

    for (int ch = 0; ch < 2; ++ch)
        for (int j = 0; j < s.sections; ++j)
        {
            const int lane = laneof(j, ch);
            histories[ch][j] = {s.x1[lane], s.x2[lane], s.y1[lane], s.y2[lane]};
        }
    return true;
}

#else

bool StereoAnalogFilter::filterrange(AnalogFilter&, AnalogFilter&, const float*, const float*,
                                     float*, float*, float, float, int)
{
    return false;
}

#endif
