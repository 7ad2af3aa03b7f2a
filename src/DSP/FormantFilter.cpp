#include "DSP/FormantFilter.h"

#include "DSP/AnalogFilter.h"
#include "DSP/SectionLanes.h"
#include "Misc/Allocator.h"
#include "Parameters/FilterParams.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The filter's tables are indexed by the record's vowel, formant and
// sequence numbers: their sizes must be the record's.
static_assert(FormantFilter::vowelCount == FilterParams::vowelCount, "vowel table");
static_assert(FormantFilter::maxFormants == FilterParams::formantsPerVowel, "formant table");
static_assert(FormantFilter::maxSequence == FilterParams::sequenceLength, "sequence table");

namespace {

constexpr unsigned char bandPass = 4;

} // namespace

FormantFilter::FormantFilter(const FilterParams* pars, Allocator* alloc, unsigned int srate,
                             int bufsize)
    : Filter(srate, bufsize), memory(alloc)
{
    // The record accepts up to 127 formants; the bank holds 12.
    formantCount = std::min<int>(pars->Pnumformants, maxFormants);
    // Null marks the slots not built yet, so the handler below never passes the pool an
    // indeterminate pointer.
    std::fill(std::begin(formants), std::end(formants), nullptr);
    try
    {
        for (int i = 0; i < formantCount; ++i)
            formants[i] = memory->alloc<AnalogFilter>(bandPass, 1000.0f, 10.0f, pars->Pstages,
                                                      srate, bufsize);
    }
    catch (...)
    {
        // No destructor runs for a half-built filter: give back what it took.
        for (int i = 0; i < formantCount; ++i)
            memory->dealloc(formants[i]);
        throw;
    }
    for (int i = 0; i < formantCount; ++i)
        formants[i]->cleanup();

    for (int v = 0; v < vowelCount; ++v)
        for (int i = 0; i < formantCount; ++i)
        {
            const FilterParams::Formant& f = pars->Pvowels[v].Pformants[i];
            vowels[v][i] = {pars->getformantfreq(f.freq), pars->getformantamp(f.amp),
                            pars->getformantq(f.q)};
        }

    std::fill(std::begin(previousAmp), std::end(previousAmp), 1.0f);
    for (int i = 0; i < formantCount; ++i)
        current[i] = {1000.0f, 1.0f, 2.0f};

    // A setting of 0 gives 1, which reaches the target in one update; 64 gives 0.5 cubed, so 0.125
    // of the remaining way per update.
    slowness = powf(1.0f + pars->Pformantslowness * (-0.0078125f), 3.0f); // 1/128

    // The record accepts up to 127 positions; the sequence holds 8.
    sequenceSize = pars->Psequencesize == 0 ? 1 : std::min<int>(pars->Psequencesize, maxSequence);
    std::fill(std::begin(sequence), std::end(sequence), 0);
    for (int i = 0; i < sequenceSize; ++i)
        sequence[i] = pars->Pvowelsequence[i];

    // A setting of 32 gives 1, a gentle crossing; 80 gives 10, which holds each vowel longer and
    // crosses faster. For the stretch, 32 is one pass per octave and 80 a tenth of one.
    clearness = exp10f(static_cast<float>(pars->Pvowelclearness - 32) * 0.020833334f); // 1/48
    stretch = powf(0.1f, static_cast<float>(pars->Psequencestretch - 32) * 0.020833334f);
    if (pars->Psequencereversed)
        stretch = -stretch;

    outgain = dBtoRatio(pars->getgain());

    previousPos = -1.0f;
    smoothedPos = 0.0f;
    qFactor = previousQFactor = pars->getq();
    firstTime = true;

    std::fill(std::begin(rampFrom), std::end(rampFrom), 1.0f);
    std::fill(std::begin(ramping), std::end(ramping), false);
}

FormantFilter::~FormantFilter()
{
    for (int i = 0; i < formantCount; ++i)
        memory->dealloc(formants[i]);
}

void FormantFilter::cleanup()
{
    for (int i = 0; i < formantCount; ++i)
        formants[i]->cleanup();
}

void FormantFilter::setfreq(float frequency)
{
    setpos(frequency);
}

void FormantFilter::setfreq_and_q(float frequency, float q_)
{
    // Stored first, so that setpos can compare it with previousQFactor and retune even when the
    // position has settled.
    qFactor = q_;
    setpos(frequency);
}

void FormantFilter::setq(float q_)
{
    qFactor = q_;
    for (int i = 0; i < formantCount; ++i)
        formants[i]->setq(qFactor * current[i].q);
}

void FormantFilter::setgain(float)
{
}

void FormantFilter::setpos(float frequency)
{
    float pos = logf(frequency) / 0.6931472f - 9.965784f; // ln 2, log2 1000
    // 0 and infinity (a follower driven far out) and NaN have no place in
    // the sequence: stay where the filter is.
    if (!std::isfinite(pos))
        pos = previousPos;

    // smoothedPos never feeds the blend: its distance from pos only keeps the updates coming while
    // the formants still glide. With slowness 0.125, a settled filter moved by one octave needs
    // about 52 calls before that distance drops below 0.001.
    if (firstTime)
        smoothedPos = pos;
    else
        smoothedPos = slowness * pos + (1.0f - slowness) * smoothedPos;

    if (!(fabsf(previousPos - pos) >= 0.001f || fabsf(smoothedPos - pos) >= 0.001f
          || fabsf(qFactor - previousQFactor) >= 0.001f))
    {
        firstTime = false;
        return;
    }
    previousPos = pos;

    float x = pos * stretch;
    x -= floorf(x);
    const float size = static_cast<float>(sequenceSize);
    // With size 4 and x 0.3, size * x is 1.2, so k2 is 1 and k1 is 0: the blend lies 0.2 of the
    // way from the first sequence entry to the second.
    int k2 = static_cast<int>(lrintf(size * x - 0.5f)); // halfway cases to even
    int k1 = k2 - 1;
    // The last position precedes the first, which closes the sequence into a loop.
    if (k2 <= 0)
        k1 += sequenceSize;
    // x rounded up to 1 lands one past the last position: that vowel's weight
    // is 0 there, and the first position stands for it.
    if (k2 >= sequenceSize)
        k2 = 0;

    float y = size * x;
    y -= floorf(y);
    // An S-curve from 0 to 1 as y goes from 0 to 1. With clearness 1, y = 0.2 gives about 0.16.
    const float w = (atanf((y * 2.0f - 1.0f) * clearness) / atanf(clearness) + 1.0f) * 0.5f;

    const FormantPar* va = vowels[sequence[k1]];
    const FormantPar* vb = vowels[sequence[k2]];
    for (int i = 0; i < formantCount; ++i)
    {
        const FormantPar target = {vb[i].freq * w + va[i].freq * (1.0f - w),
                                   vb[i].amp * w + va[i].amp * (1.0f - w),
                                   vb[i].q * w + va[i].q * (1.0f - w)};
        FormantPar& c = current[i];
        if (firstTime)
        {
            // Jumps straight to the blend instead of gliding; the matching previousAmp spares the
            // next block a ramp from the constructor's 1.
            c = target;
            previousAmp[i] = c.amp;
        }
        else
        {
            c.freq = target.freq * slowness + (1.0f - slowness) * c.freq;
            c.amp = target.amp * slowness + (1.0f - slowness) * c.amp;
            c.q = target.q * slowness + (1.0f - slowness) * c.q;
        }
        formants[i]->setfreq_and_q(c.freq, c.q * qFactor);
    }
    firstTime = false;
    previousQFactor = qFactor;
}

void FormantFilter::filteroutrange(float* smp, int start, int frames)
{
    if (start == 0)
    {
        // Only formants whose amplitude moved noticeably ramp across the block.
        for (int i = 0; i < formantCount; ++i)
        {
            const float a = current[i].amp;
            const float o = previousAmp[i];
            ramping[i] = 2.0 * static_cast<double>(fabsf(a - o))
                             / static_cast<double>(fabsf(a + 1e-10f + o))
                         > static_cast<double>(0.0001f);
            rampFrom[i] = o;
            previousAmp[i] = a;
        }
    }
    if (filterlanes(smp, start, frames))
        return;
    for (int done = 0; done < frames;)
    {
        const int n = std::min(chunkFrames, frames - done);
        filterchunk(smp + done, start + done, n);
        done += n;
    }
}

void FormantFilter::filterchunk(float* smp, int start, int frames)
{
    // Every formant hears the same input, scaled by the output gain.
    float input[chunkFrames];
    float t[chunkFrames];
    for (int k = 0; k < frames; ++k)
        input[k] = smp[k] * outgain;
    std::fill(smp, smp + frames, 0.0f);
    for (int i = 0; i < formantCount; ++i)
    {
        std::copy(input, input + frames, t);
        formants[i]->filteroutrange(t, start, frames);

        const float a = current[i].amp;
        if (ramping[i])
        {
            const float o = rampFrom[i];
            for (int k = 0; k < frames; ++k)
            {
                const float j = static_cast<float>(start + k);
                smp[k] = (j * (a - o) / buffersize_f + o) * t[k] + smp[k];
            }
        }
        else
        {
            for (int k = 0; k < frames; ++k)
                smp[k] = a * t[k] + smp[k];
        }
    }
}

#if defined(__SSE2__)

namespace {

constexpr int maxGroups = (FormantFilter::maxFormants + 3) / 4;
constexpr int maxSections = AnalogFilter::maxStages + 1;

using Vectors = float[maxGroups][maxSections][4];

//! The formants' band-passes in the lanes of vectors: section j of formants
//! 4g to 4g + 3 in vector (g, j); a lane without a formant has zero weights
//! and history. With each formant's amplitude as this block weighs it: from
//! + rise j / N at block frame j, rise 0 where it does not ramp.
struct Bank
{
    alignas(16) Vectors w0, w1, w2, r1, r2, x1, x2, y1, y2;
    alignas(16) float amp[maxGroups][4];
    alignas(16) float from[maxGroups][4];
    alignas(16) float rise[maxGroups][4];
    int count, groups, sections;
    bool ramp; //!< some formant ramps across this block
    int start;
    float outgain, length;
};

//! Step n of the pipeline formant by formant: section j takes frame n - j
//! where that lies in the range, from the last section down, each reading
//! its predecessor's output of the step before; the last sections' outputs
//! of frame n - (sections - 1) are weighed and summed in formant order.
void scalarstep(Bank& b, float* smp, int n, int frames)
{
    const int last = b.sections - 1;
    const float t = n < frames ? smp[n] * b.outgain : 0.0f;
    float out[FormantFilter::maxFormants];
    for (int i = 0; i < b.count; ++i)
    {
        const int g = i / 4;
        const int p = i % 4;
        for (int j = last; j >= 0; --j)
        {
            const int m = n - j;
            if (m < 0 || m >= frames)
                continue;
            const float x = j == 0 ? t : b.y1[g][j - 1][p];
            const float y = b.w0[g][j][p] * x + b.w1[g][j][p] * b.x1[g][j][p]
                            + b.w2[g][j][p] * b.x2[g][j][p] + b.r1[g][j][p] * b.y1[g][j][p]
                            + b.r2[g][j][p] * b.y2[g][j][p];
            b.x2[g][j][p] = b.x1[g][j][p];
            b.x1[g][j][p] = x;
            b.y2[g][j][p] = b.y1[g][j][p];
            b.y1[g][j][p] = y;
            if (j == last)
                out[i] = y;
        }
    }
    const int m = n - last;
    if (m < 0 || m >= frames)
        return;
    const float j = static_cast<float>(b.start + m);
    float sum = 0.0f;
    for (int i = 0; i < b.count; ++i)
    {
        const int g = i / 4;
        const int p = i % 4;
        const float a = b.ramp ? j * b.rise[g][p] / b.length + b.from[g][p] : b.amp[g][p];
        sum = a * out[i] + sum;
    }
    smp[m] = sum;
}

//! The pipeline's full steps (every section busy) over frames [n, end),
//! four a turn: each step takes the new frame into every formant's first
//! section and each later section's input from the step before; the four
//! frames' outputs, transposed to one vector per formant, are weighed and
//! summed in formant order.
template <int Groups, int Sections, bool Ramp>
int fullsteps(Bank& b, float* smp, int n, int end)
{
    __m128 w0[Groups][Sections], w1[Groups][Sections], w2[Groups][Sections], r1[Groups][Sections],
        r2[Groups][Sections];
    __m128 x1[Groups][Sections], x2[Groups][Sections], y1[Groups][Sections], y2[Groups][Sections];
    __m128 amp[Groups], from[Groups], rise[Groups];
#pragma GCC unroll 4
    for (int g = 0; g < Groups; ++g)
    {
#pragma GCC unroll 8
        for (int j = 0; j < Sections; ++j)
        {
            w0[g][j] = _mm_load_ps(b.w0[g][j]);
            w1[g][j] = _mm_load_ps(b.w1[g][j]);
            w2[g][j] = _mm_load_ps(b.w2[g][j]);
            r1[g][j] = _mm_load_ps(b.r1[g][j]);
            r2[g][j] = _mm_load_ps(b.r2[g][j]);
            x1[g][j] = _mm_load_ps(b.x1[g][j]);
            x2[g][j] = _mm_load_ps(b.x2[g][j]);
            y1[g][j] = _mm_load_ps(b.y1[g][j]);
            y2[g][j] = _mm_load_ps(b.y2[g][j]);
        }
        amp[g] = _mm_load_ps(b.amp[g]);
        from[g] = _mm_load_ps(b.from[g]);
        rise[g] = _mm_load_ps(b.rise[g]);
    }
    const __m128 outgain = _mm_set1_ps(b.outgain);
    const __m128 length = _mm_set1_ps(b.length);
    constexpr int delay = Sections - 1;
    float j = static_cast<float>(b.start + n - delay);

    for (; n + 4 <= end; n += 4)
    {
        // Read before the store below may write over frames n - delay on.
        const __m128 t4 = _mm_mul_ps(_mm_loadu_ps(smp + n), outgain);
        __m128 out[Groups][4];
        const __m128 t[4] = {_mm_shuffle_ps(t4, t4, _MM_SHUFFLE(0, 0, 0, 0)),
                             _mm_shuffle_ps(t4, t4, _MM_SHUFFLE(1, 1, 1, 1)),
                             _mm_shuffle_ps(t4, t4, _MM_SHUFFLE(2, 2, 2, 2)),
                             _mm_shuffle_ps(t4, t4, _MM_SHUFFLE(3, 3, 3, 3))};
#pragma GCC unroll 4
        for (int s = 0; s < 4; ++s)
        {
#pragma GCC unroll 4
            for (int g = 0; g < Groups; ++g)
            {
#pragma GCC unroll 8
                for (int k = Sections - 1; k >= 0; --k)
                {
                    const __m128 x = k == 0 ? t[s] : y1[g][k - 1];
                    const __m128 y = sectionlanes(w0[g][k], w1[g][k], w2[g][k], r1[g][k],
                                                  r2[g][k], x, x1[g][k], x2[g][k], y1[g][k],
                                                  y2[g][k]);
                    x2[g][k] = x1[g][k];
                    x1[g][k] = x;
                    y2[g][k] = y1[g][k];
                    y1[g][k] = y;
                }
                // Block frame j weighs from + rise j / N, or the amplitude.
                const __m128 ramped = _mm_div_ps(_mm_mul_ps(_mm_set1_ps(j), rise[g]), length);
                const __m128 a = Ramp ? _mm_add_ps(ramped, from[g]) : amp[g];
                out[g][s] = _mm_mul_ps(a, y1[g][Sections - 1]);
            }
            if (Ramp)
                j += 1.0f;
        }
        __m128 sum = _mm_setzero_ps();
#pragma GCC unroll 4
        for (int g = 0; g < Groups; ++g)
        {
            _MM_TRANSPOSE4_PS(out[g][0], out[g][1], out[g][2], out[g][3]);
            const int formants = std::min(4, b.count - 4 * g);
#pragma GCC unroll 4
            for (int p = 0; p < 4; ++p)
                if (p < formants)
                    sum = _mm_add_ps(out[g][p], sum);
        }
        _mm_storeu_ps(smp + (n - delay), sum);
    }

#pragma GCC unroll 4
    for (int g = 0; g < Groups; ++g)
#pragma GCC unroll 8
        for (int k = 0; k < Sections; ++k)
        {
            _mm_store_ps(b.x1[g][k], x1[g][k]);
            _mm_store_ps(b.x2[g][k], x2[g][k]);
            _mm_store_ps(b.y1[g][k], y1[g][k]);
            _mm_store_ps(b.y2[g][k], y2[g][k]);
        }
    return n;
}

template <int Groups, int Sections>
int fullsteps(Bank& b, float* smp, int n, int end)
{
    return b.ramp ? fullsteps<Groups, Sections, true>(b, smp, n, end)
                  : fullsteps<Groups, Sections, false>(b, smp, n, end);
}

template <int Groups>
int fullsteps(Bank& b, float* smp, int n, int end)
{
    switch (b.sections)
    {
    case 1: return fullsteps<Groups, 1>(b, smp, n, end);
    case 2: return fullsteps<Groups, 2>(b, smp, n, end);
    case 3: return fullsteps<Groups, 3>(b, smp, n, end);
    case 4: return fullsteps<Groups, 4>(b, smp, n, end);
    case 5: return fullsteps<Groups, 5>(b, smp, n, end);
    default: return fullsteps<Groups, 6>(b, smp, n, end);
    }
}

} // namespace

bool FormantFilter::filterlanes(float* smp, int start, int frames)
{
    if (formantCount == 0)
        return false;
    const int sections = formants[0]->stagecount() + 1;
    for (int i = 0; i < formantCount; ++i)
        if (formants[i]->plainsections() == nullptr || formants[i]->stagecount() + 1 != sections
            || formants[i]->outgain != 1.0f)
            return false;

    Bank b;
    b.count = formantCount;
    b.groups = (formantCount + 3) / 4;
    b.sections = sections;
    b.ramp = false;
    b.start = start;
    b.outgain = outgain;
    b.length = buffersize_f;
    for (int g = 0; g < b.groups; ++g)
        for (int p = 0; p < 4; ++p)
        {
            const int i = 4 * g + p;
            const bool formant = i < formantCount;
            const AnalogFilter::Coeff none = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
            const AnalogFilter::Coeff& w = formant ? formants[i]->coefficients() : none;
            const AnalogFilter::fstage* const h = formant ? formants[i]->plainsections() : nullptr;
            for (int j = 0; j < sections; ++j)
            {
                b.w0[g][j][p] = w.w0;
                b.w1[g][j][p] = w.w1;
                b.w2[g][j][p] = w.w2;
                b.r1[g][j][p] = w.r1;
                b.r2[g][j][p] = w.r2;
                b.x1[g][j][p] = formant ? h[j].x1 : 0.0f;
                b.x2[g][j][p] = formant ? h[j].x2 : 0.0f;
                b.y1[g][j][p] = formant ? h[j].y1 : 0.0f;
                b.y2[g][j][p] = formant ? h[j].y2 : 0.0f;
            }
            const float a = formant ? current[i].amp : 0.0f;
            const bool ramps = formant && ramping[i];
            b.amp[g][p] = a;
            b.from[g][p] = ramps ? rampFrom[i] : a;
            b.rise[g][p] = ramps ? a - rampFrom[i] : 0.0f;
            b.ramp = b.ramp || ramps;
        }

    // Section j takes frame n - j at step n: the first steps fill the
    // pipeline and the last ones empty it, formant by formant.
    const int delay = sections - 1;
    int n = 0;
    for (; n < delay; ++n)
        scalarstep(b, smp, n, frames);
    if (n < frames)
    {
        switch (b.groups)
        {
        case 1: n = fullsteps<1>(b, smp, n, frames); break;
        case 2: n = fullsteps<2>(b, smp, n, frames); break;
        default: n = fullsteps<3>(b, smp, n, frames); break;
        }
    }
    for (; n < frames + delay; ++n)
        scalarstep(b, smp, n, frames);

    for (int i = 0; i < formantCount; ++i)
    {
        AnalogFilter::fstage* const h = formants[i]->plainsections();
        for (int j = 0; j < sections; ++j)
        {
            const int g = i / 4, p = i % 4;
            h[j] = {b.x1[g][j][p], b.x2[g][j][p], b.y1[g][j][p], b.y2[g][j][p]};
        }
    }
    return true;
}

#else

bool FormantFilter::filterlanes(float*, int, int)
{
    return false;
}

#endif
