/*
 * Thickens a signal by reading one delay line at slowly moving points, one per voice, and summing
 * the reads with alternating signs. The constructor and setters lead to updateParameters, which
 * draws each voice's sweep rate and depth and sizes the swing. updateUnisonData then moves the
 * voices one step and sets the two delays between which processRange glides. The ranges of a block
 * must come in order, the first with start 0, since glide and write index carry over.
 */
#include "DSP/Unison.h"

#include "Misc/Util.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <err.h>

namespace {

//! Samples in a line of the given length in samples: the truncated length
//! plus one, at least the shortest line. A length past int is one no pool can
//! hold, and asks for such a line.
int lineLengthFor(float samples)
{
    // Negated so that NaN also gets the shortest line.
    if (!(samples >= 9.0f))
        return Unison::minLineSamples;
    if (samples >= 2147483648.0f) // 2^31
        return INT_MAX;
    return static_cast<int>(samples) + 1;
}

} // namespace

Unison::UnisonVoice::UnisonVoice()
    : step(0.0f), position(SYNTH_T::numRandom() * 1.8f - 0.9f), previousDelay(0.0f),
      currentDelay(0.0f), relativeAmplitude(1.0f)
{
}

Unison::Unison(Allocator* alloc_, int updatePeriodSamples_, float maxDelaySeconds,
               float sampleRateHz)
    : unisonSize(0), baseFreq(1.0f), voice(nullptr),
      updatePeriodSamples(std::max(updatePeriodSamples_, 1)), updatePeriodSampleCounter(0),
      maxDelay(lineLengthFor(maxDelaySeconds * sampleRateHz)), delayK(0), firstTime(false),
      delayBuffer(nullptr), unisonAmplitudeSamples(0.0f), unisonBandwidthCents(10.0f),
      samplerate_f(sampleRateHz), alloc(alloc_), glide(0.0f),
      glideStep(1.0f / static_cast<float>(updatePeriodSamples))
{
    delayBuffer = alloc->valloc<float>(static_cast<size_t>(maxDelay));
    unisonSize = 1;
    try
    {
        voice = alloc->valloc<UnisonVoice>(1);
    }
    catch (...)
    {
        // The destructor does not run for a half-built object.
        alloc->devalloc(delayBuffer);
        throw;
    }
    firstTime = true;
    updateParameters();
}

Unison::~Unison()
{
    alloc->devalloc(delayBuffer);
    alloc->devalloc(voice);
}

void Unison::setSize(int newSize)
{
    unisonSize = std::max(newSize, 1);
    alloc->devalloc(voice);
    voice = alloc->valloc<UnisonVoice>(static_cast<size_t>(unisonSize));
    // New voices hold both delays at 0; the flag makes the coming update set both ends alike, so
    // no glide starts from 0.
    firstTime = true;
    updateParameters();
}

void Unison::setBaseFrequency(float freq)
{
    // Zero, negative or infinite frequencies give infinite or NaN swings.
    if (!(std::isfinite(freq) && freq > 0.0f))
        return;
    baseFreq = freq;
    updateParameters();
}

void Unison::setBandwidth(float bandwidthCents)
{
    // NaN would slip through both range comparisons, so it is tested by itself.
    if (std::isnan(bandwidthCents) || bandwidthCents < 0.0f)
        bandwidthCents = 0.0f;
    if (bandwidthCents > maxBandwidthCents)
        bandwidthCents = maxBandwidthCents;
    unisonBandwidthCents = bandwidthCents;
    updateParameters();
}

void Unison::updateParameters()
{
    if (voice == nullptr)
        return;
    const float updatesPerSecond = samplerate_f / static_cast<float>(updatePeriodSamples);
    for (int k = 0; k < unisonSize; ++k)
    {
        const float x = SYNTH_T::numRandom();
        const float base = exp2f(x + x - 1.0f); // 0.5..2
        // base scales a voice's depth and its sweep time alike, so a deeper sweep is also a slower
        // one. With base 1, baseFreq 2 and 100 updates a second, the step is 4 / (0.5 * 100) =
        // 0.08: a full sweep in 50 updates.
        voice[k].relativeAmplitude = base;
        // A full sweep -1 -> 1 -> -1 is four units of position.
        voice[k].step = 4.0f / ((base / baseFreq) * updatesPerSecond);
        if (SYNTH_T::numRandom() < 0.5f)
            voice[k].step = -voice[k].step;
    }

    // The exponential turns cents into a frequency ratio. 10 cents at 44100 Hz and baseFreq 1 give
    // 0.00579 * 0.125 * 44100, about 32 samples; doubling baseFreq halves the swing.
    unisonAmplitudeSamples = (exp2f(unisonBandwidthCents * 0.000833333354f) - 1.0f) // 1/1200
                             * 0.125f * samplerate_f / baseFreq;
    if (unisonAmplitudeSamples >= static_cast<float>(maxDelay - 1))
    {
        warnx("BUG: Unison amplitude samples too big");
        warnx("Unision max_delay should be larger");
        unisonAmplitudeSamples = static_cast<float>(maxDelay - 2);
    }
    updateUnisonData();
}

void Unison::updateUnisonData()
{
    if (voice == nullptr)
        return;
    for (int k = 0; k < unisonSize; ++k)
    {
        UnisonVoice& v = voice[k];
        float pos = v.position + v.step;
        if (pos <= -1.0f)
        {
            // The overshoot is dropped and the step reversed, so pos stays within -1..1, the range
            // the curve below maps onto 0..1.
            pos = -1.0f;
            v.step = -v.step;
        }
        else if (pos >= 1.0f)
        {
            pos = 1.0f;
            v.step = -v.step;
        }
        // 0.75 (q - q^3 / 3) + 0.5: -1..1 onto 0..1, flat at both ends.
        float s = ((pos * pos) * -0.333333343f) * pos + pos;
        s = s * 0.75f + 0.5f;
        // The added 1 keeps the reads behind the slot about to be written: at a delay of exactly
        // 1, processRange lands on slot delayK - 2.
        const float delay = s * (v.relativeAmplitude * unisonAmplitudeSamples) + 1.0f;
        if (firstTime)
        {
            v.previousDelay = v.currentDelay = delay;
        }
        else
        {
            v.previousDelay = v.currentDelay;
            v.currentDelay = delay;
        }
        v.position = pos;
    }
    firstTime = false;
}

void Unison::processRange(int start, int count, float* input, float* output)
{
    if (voice == nullptr || count < 1)
        return;
    if (output == nullptr)
        output = input;

    const float gain = 1.0f / sqrtf(static_cast<float>(unisonSize));
    // A new block derives the glide from the counter, so rounding from repeated additions does not
    // build up; later ranges continue from the stored value.
    if (start == 0)
        glide = static_cast<float>(updatePeriodSampleCounter) * glideStep;
    float t = glide;

    for (int i = 0; i < count; ++i)
    {
        if (updatePeriodSampleCounter >= updatePeriodSamples)
        {
            updateUnisonData();
            updatePeriodSampleCounter = 0;
            t = 0.0f;
        }
        else
        {
            ++updatePeriodSampleCounter;
        }
        t += glideStep;

        // Taken before output[i] is written, since both may be the same buffer.
        const float x = input[i];
        const float end = static_cast<float>(delayK + maxDelay);
        float sum = 0.0f;
        for (int k = 0; k < unisonSize; ++k)
        {
            const UnisonVoice& v = voice[k];
            const float delay = v.previousDelay * (1.0f - t) + v.currentDelay * t;
            // With delayK 5, maxDelay 100 and delay 2.25, q is 101.75: the read mixes a quarter of
            // slot 1 with three quarters of slot 2.
            const float q = (end - delay) - 1.0f;
            // floor(q): q stays far inside the range of int.
            int lower = static_cast<int>(q);
            // The cast truncates towards 0, so a negative q such as -0.25 needs one less to reach
            // its floor.
            if (static_cast<float>(lower) > q)
                --lower;
            const float f = q - static_cast<float>(lower);
            lower = wrapped(lower);
            const int upper = lower + 1 == maxDelay ? 0 : lower + 1;
            const float read = (1.0f - f) * delayBuffer[lower] + f * delayBuffer[upper];
            // Alternating signs: adding the negation is subtracting.
            if (k & 1)
                sum -= read;
            else
                sum += read;
        }
        output[i] = sum * gain;

        delayBuffer[delayK] = x;
        if (++delayK >= maxDelay)
            delayK = 0;
    }
    glide = t;
}
