/*
 * Runs the same input through a bank of band-passes and sums their outputs, each weighted by its
 * formant's amplitude. The constructor copies what it needs from the record. Between blocks,
 * setpos turns a frequency into a blend of two vowels and retunes the bank; filteroutrange then
 * renders with the amplitudes left in current. A block has to open with start 0, because its
 * amplitude ramps are decided there and kept for its later ranges.
 */
#include "DSP/FormantFilter.h"

#include "DSP/AnalogFilter.h"
#include "Misc/Allocator.h"
#include "Parameters/FilterParams.h"

#include <algorithm>
#include <cmath>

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
            // The change relative to the mean of both amplitudes: 0.49 to 0.5 gives about 0.02,
            // well over the threshold. The 1e-10 keeps the divisor from being 0 when both are 0.
            ramping[i] = 2.0 * static_cast<double>(fabsf(a - o))
                             / static_cast<double>(fabsf(a + 1e-10f + o))
                         > static_cast<double>(0.0001f);
            rampFrom[i] = o;
            // The ramp ends on a, so the next block departs from there; later ranges of this block
            // read rampFrom instead.
            previousAmp[i] = a;
        }
    }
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
    // From here smp collects the sum, so the input had to be copied first; with no formants the
    // result is silence.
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
                // Counted from the block's start, so chunks join without a step. From 0.4 to 0.8
                // over 256 samples, sample 128 gets 0.6, and 0.8 itself falls on the next block's
                // first sample.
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
