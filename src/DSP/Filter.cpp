#include "DSP/Filter.h"

Filter::Filter(unsigned int srate, int bufsize)
    : outgain(1.0f), samplerate(srate), buffersize(bufsize),
      samplerate_f(static_cast<float>(srate)), halfsamplerate_f(samplerate_f * 0.5f),
      buffersize_f(static_cast<float>(bufsize)), bufferbytes(bufsize * 4)
{
}

float Filter::getrealfreq(float freqpitch)
{
    return exp2f(freqpitch + 9.965784f); // log2 1000
}

bool Filter::fastmove(float stored, float& frequency, bool& above, bool& prevAbove) const
{
    if (!(frequency >= 0.1f))
        frequency = 0.1f;
    float ratio = stored / frequency;
    if (ratio < 1.0f)
        ratio = 1.0f / ratio;
    prevAbove = above;
    above = frequency > nyquistLimit();
    return ratio > 3.0f || above != prevAbove;
}
