#include "DSP/SVFilter.h"

#include <cmath>
#include <err.h>

namespace {

constexpr SVFilter::fstage silentStage = {0.0f, 0.0f, 0.0f, 0.0f};

//! One section over a run of samples, returning output Out of each.
template <int Out>
void section(float* smp, int frames, SVFilter::fstage& s, const SVFilter::parameters& p)
{
    float low = s.low;
    float high = s.high;
    float band = s.band;
    float notch = s.notch;
    for (int k = 0; k < frames; ++k)
    {
        low = low + p.freqFactor * band;
        high = (p.dampingRoot * smp[k] - low) - p.damping * band;
        band = p.freqFactor * high + band;
        notch = high + low;
        smp[k] = Out == 0 ? low : Out == 1 ? high : Out == 2 ? band : notch;
    }
    s = {low, high, band, notch};
}

} // namespace

SVFilter::SVFilter(unsigned char Ftype, float Ffreq, float Fq, unsigned char Fstages,
                   unsigned int srate, int bufsize)
    : Filter(srate, bufsize), par{0.0f, 0.0f, 0.0f}, prevPar{0.0f, 0.0f, 0.0f}, type(Ftype),
      stages(Fstages < maxStages ? Fstages : maxStages), freq(Ffreq), q(Fq), gain(1.0f),
      aboveLimit(false), prevAboveLimit(false), crossfadePending(false), firstTime(true),
      typeReported(false)
{
    for (int i = 0; i <= maxStages; ++i)
        st[i] = crossfadeSt[i] = silentStage;
    outgain = 1.0f;
    setfreq(Ffreq);
}

void SVFilter::cleanup()
{
    for (int i = 0; i <= maxStages; ++i)
        st[i] = silentStage;
    aboveLimit = prevAboveLimit = false;
}

void SVFilter::computefiltercoefs()
{
    par.freqFactor = freq / samplerate_f * 4.0f;
    if (!(par.freqFactor < 0.99999f))
        par.freqFactor = 0.99999f;
    // (1 - atan(sqrt Q) 2/pi) shared out over the sections.
    par.damping = powf(1.0f + atanf(sqrtf(q)) * (-0.63661975f), // 2/pi
                       1.0f / static_cast<float>(stages + 1));
    par.dampingRoot = sqrtf(par.damping);
}

void SVFilter::setfreq(float frequency)
{
    if (fastmove(freq, frequency, aboveLimit, prevAboveLimit))
    {
        if (!firstTime)
            crossfadePending = true;
        prevPar = par;
    }
    freq = frequency;
    computefiltercoefs();
    firstTime = false;
}

void SVFilter::setfreq_and_q(float frequency, float q_)
{
    q = q_;
    setfreq(frequency);
}

void SVFilter::setq(float q_)
{
    q = q_;
    computefiltercoefs();
}

void SVFilter::setgain(float dBgain)
{
    gain = dBtoRatio(dBgain);
    computefiltercoefs();
}

void SVFilter::settype(int type_)
{
    type = type_;
    if (type >= 0 && type < typeCount)
        typeReported = false;
    computefiltercoefs();
}

void SVFilter::setstages(int stages_)
{
    stages = std::min(std::max(stages_, 0), maxSetStages);
    cleanup();
    computefiltercoefs();
}

bool SVFilter::checktype()
{
    if (type >= 0 && type < typeCount)
        return true;
    // The owner passes the type on unchecked from stored settings: say so
    // once, and keep the host's process running.
    if (!typeReported)
        warnx("Impossible SVFilter type encountered [%d]", type);
    typeReported = true;
    return false;
}

void SVFilter::singlefilterout(float* smp, int frames, fstage& x, const parameters& p) const
{
    switch (type)
    {
    case 0: section<0>(smp, frames, x, p); break;
    case 1: section<1>(smp, frames, x, p); break;
    case 2: section<2>(smp, frames, x, p); break;
    case 3: section<3>(smp, frames, x, p); break;
    }
}

void SVFilter::filteroutrange(float* smp, int start, int frames)
{
    if (!checktype())
        return;

    // A faded block that arrives whole runs the previous parameters on from
    // the states its first pass leaves, as the filter always has. One cut
    // into ranges must give its first samples before the rest has arrived,
    // so there the second pass starts from the states at the block's start.
    const bool wholeBlock = start == 0 && frames >= buffersize;
    if (crossfadePending && start == 0 && !wholeBlock)
        for (int i = 0; i <= stages; ++i)
            crossfadeSt[i] = st[i];

    for (int i = 0; i <= stages; ++i)
        singlefilterout(smp, frames, st[i], par);

    if (crossfadePending && wholeBlock)
        for (int i = 0; i <= stages; ++i)
            crossfadeSt[i] = st[i];

    if (crossfadePending)
    {
        crossfaderange(smp, start, frames, [this](float* old, int n) {
            for (int i = 0; i <= stages; ++i)
                singlefilterout(old, n, crossfadeSt[i], prevPar);
        });
        if (start + frames >= buffersize)
        {
            for (int i = 0; i <= stages; ++i)
                st[i] = crossfadeSt[i];
            crossfadePending = false;
        }
    }

    applyoutgain(smp, frames);
}
