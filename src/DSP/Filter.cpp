/*
 * Holds what the filter types share: block and rate values, frequency helpers, and the factory
 * that picks a concrete filter from the parameters' category. The factory starts the
 * state-variable and analog filters at 1000 Hz and settles where the gain goes.
 */
#include "DSP/Filter.h"

#include "DSP/AnalogFilter.h"
#include "DSP/FormantFilter.h"
#include "DSP/SVFilter.h"
#include "Misc/Allocator.h"
#include "Misc/Util.h"
#include "Parameters/FilterParams.h"

// halfsamplerate_f is computed from samplerate_f, so samplerate_f must be declared first in the
// class.
Filter::Filter(unsigned int srate, int bufsize)
    : outgain(1.0f), samplerate(srate), buffersize(bufsize),
      samplerate_f(static_cast<float>(srate)), halfsamplerate_f(samplerate_f * 0.5f),
      buffersize_f(static_cast<float>(bufsize)), bufferbytes(bufsize * 4)
{
}

float Filter::getrealfreq(float freqpitch)
{
    // The pitch counts octaves from 1000 Hz: 1 gives 2000 and -1 gives 500.
    return exp2f(freqpitch + 9.965784f); // log2 1000
}

bool Filter::fastmove(float stored, float& frequency, bool& above, bool& prevAbove) const
{
    // Written so that NaN is raised to 0.1 too; the caller sees the change through the reference.
    if (!(frequency >= 0.1f))
        frequency = 0.1f;
    float ratio = stored / frequency;
    // Makes the test symmetric: 1000 to 4000 Hz and 4000 to 1000 Hz both give 4, a fast move.
    if (ratio < 1.0f)
        ratio = 1.0f / ratio;
    // Call this once per change, since a repeat with the same frequency no longer reports the
    // crossing.
    prevAbove = above;
    above = frequency > nyquistLimit();
    return ratio > 3.0f || above != prevAbove;
}

Filter* Filter::generate(Allocator& memory, const FilterParams* pars, unsigned int srate,
                         int bufsize)
{
    // Every filter divides by both; an owner that passes 0 is broken.
    if (srate == 0)
        assertionFailed("srate != 0", __FILE__, __LINE__, __PRETTY_FUNCTION__);
    if (bufsize == 0)
        assertionFailed("bufsize != 0", __FILE__, __LINE__, __PRETTY_FUNCTION__);

    const unsigned char Ftype = pars->Ptype;
    const unsigned char Fstages = pars->Pstages;
    switch (pars->Pcategory)
    {
    case 1:
        return memory.alloc<FormantFilter>(pars, &memory, srate, bufsize);
    case 2:
    {
        const float q = pars->getq();
        Filter* filter = memory.alloc<SVFilter>(Ftype, 1000.0f, q, Fstages, srate, bufsize);
        // Positive gains enter halved in decibels, negative ones in full.
        filter->outgain = dBtoRatio(pars->getgain());
        // The root turns +12 dB into +6 dB, while -12 dB stays as it is.
        if (filter->outgain > 1.0f)
            filter->outgain = sqrtf(filter->outgain);
        return filter;
    }
    default:
    {
        const float q = pars->getq();
        // For types 6 to 8 outgain keeps the constructor's 1, so the gain is not applied twice.
        Filter* filter = memory.alloc<AnalogFilter>(Ftype, 1000.0f, q, Fstages, srate, bufsize);
        // The peak and the shelves take the gain into their coefficients.
        if (Ftype >= 6 && Ftype <= 8)
            filter->setgain(pars->getgain());
        else
            filter->outgain = dBtoRatio(pars->getgain());
        return filter;
    }
    }
}
