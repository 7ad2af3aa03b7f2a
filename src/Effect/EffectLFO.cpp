#include "EffectLFO.h"

#include "Misc/Util.h"

#include <cmath>

namespace {

//! Cycles per block for a frequency exponent (10 * byte / 127). The
//! comparison is written so that NaN (a sample rate of 0 with frequency 0)
//! also ends at the cap; a faster oscillator would alias at block rate.
float incrementFor(float exponent, float buffersize, float samplerate)
{
    const float speed = (powf(2.0f, exponent) - 1.0f) * 0.03f; // cycles per second
    const float inc = fabsf(speed) * buffersize / samplerate;
    return inc < 0.5f ? inc : 0.5f;
}

} // namespace

EffectLFO::EffectLFO(float srate, float bufsize)
    : Pfreq(40),
      Prandomness(0),
      PLFOtype(0),
      Pstereo(64),
      xl(0.0f),
      xr(0.0f),
      incx(incrementFor(3.1496062f, bufsize, srate)), // 40 * 10/127
      // The declaration order of the four amplitudes is the draw order.
      ampl1(SYNTH_T::numRandom()),
      ampl2(SYNTH_T::numRandom()),
      ampr1(SYNTH_T::numRandom()),
      ampr2(SYNTH_T::numRandom()),
      lfornd(0.0f),
      lfotype(0),
      samplerate_f(srate),
      buffersize_f(bufsize)
{
}

void EffectLFO::updateparams()
{
    incx = incrementFor(Pfreq * 0.07874016f, buffersize_f, samplerate_f); // 10/127

    lfornd = Prandomness * 0.007874016f; // 1/127
    if (lfornd > 1.0f)
        lfornd = 1.0f;

    if (PLFOtype > 1)
        PLFOtype = 1;
    lfotype = PLFOtype;

    // Taken from wherever the left cycle stands now, whichever byte changed.
    const float right = (xl + 1.0f) + (Pstereo - 64) * 0.007874016f; // 1/127
    xr = right - floorf(right);
}

void EffectLFO::setpar(int n, unsigned char value)
{
    switch (n)
    {
        case 0: Pfreq = value; break;
        case 1: Prandomness = value; break;
        case 2: PLFOtype = value; break;
        case 3: Pstereo = value; break;
        default: return;
    }
    updateparams();
}

unsigned char EffectLFO::getpar(int n) const
{
    switch (n)
    {
        case 0: return Pfreq;
        case 1: return Prandomness;
        case 2: return PLFOtype;
        case 3: return Pstereo;
        default: return 0;
    }
}

float EffectLFO::getlfoshape(float x)
{
    if (lfotype == 1) {
        if (x >= 0.0f && x < 0.25f)
            return 4.0f * x;
        if (x >= 0.25f && x < 0.75f)
            return 2.0f - 4.0f * x;
        return 4.0f * x - 4.0f;
    }
    return cosf(x * 6.2831855f); // 2 pi
}

void EffectLFO::effectlfoout(float* outl, float* outr)
{
    // A phase of exactly 1 is kept for this block: both shapes read the same
    // there as at 0.
    float out = getlfoshape(xl) * (ampl1 + (ampl2 - ampl1) * xl);
    xl += incx;
    if (xl > 1.0f) {
        xl -= 1.0f;
        ampl1 = ampl2;
        ampl2 = (1.0f - lfornd) + lfornd * SYNTH_T::numRandom();
    }
    *outl = (out + 1.0f) * 0.5f;

    out = getlfoshape(xr) * (ampr1 + (ampr2 - ampr1) * xr);
    xr += incx;
    if (xr > 1.0f) {
        xr -= 1.0f;
        ampr1 = ampr2;
        ampr2 = (1.0f - lfornd) + lfornd * SYNTH_T::numRandom();
    }
    *outr = (out + 1.0f) * 0.5f;
}
